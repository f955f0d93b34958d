/*
 * Checks the JSON forms of vector history items, the history that holds them, and collection
 * descriptions. Each record is compared with its text in declared order and its key-sorted tree
 * text, and is also read from a positional array. Optional histories and lists of collection
 * descriptions have their own read functions, tested on small literals. The refusal table pins
 * which fault is reported first and where buffered content and value trees part ways.
 */
#include "executor/types/vector/vector_history_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "executor/types/vector/vector_record_test_support.h"
#include "fixtures/record_texts.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::types::vector {
namespace {

using engine::data::vector::VectorDistanceMetric;
using testing::expect_vector_paths;
using testing::expect_vector_reads;
using testing::expect_vector_refusals;
using testing::kVectorReads;
using testing::tree_text_of;
using testing::vector_content;
using testing::vector_read_refusal;
using testing::VectorRefusalCase;

namespace cj = core::json;

TEST(VectorHistoryRecords, EveryRecordIsWrittenBothWaysAndReadBackOnEveryPath) {
  // Every optional member is set here. The embedding value 0.5 is exact in binary, so the float
  // prints alike in the text and in the tree.
  const VectorHistoryItem live{"k", VectorData{{0.5f}, cj::JsonContent::unsigned_integer(1)}, 4, 40, 2, false, 41};
  expect_vector_paths(
      live,
      R"({"key":"k","data":{"embedding":[0.5],"metadata":1},"version":4,"timestamp":40,"vector_revision":2,)"
      R"("tombstone":false,"committed_at":41})",
      R"({"committed_at":41,"data":{"embedding":[0.5],"metadata":1},"key":"k","timestamp":40,"tombstone":false,)"
      R"("vector_revision":2,"version":4})",
      R"(["k",[[0.5],1],4,40,2,false,41])");

  // A tombstone leaves its absent members out, never writing null.
  const VectorHistoryItem tombstone{"k", std::nullopt, 5, 50, std::nullopt, true, std::nullopt};
  // In the array form the absent data and vector_revision hold their places with null because
  // required members follow them. The trailing committed_at can simply be left off, giving six
  // elements for seven members.
  expect_vector_paths(tombstone, R"({"key":"k","version":5,"timestamp":50,"tombstone":true})",
                      R"({"key":"k","timestamp":50,"tombstone":true,"version":5})",
                      R"(["k",null,5,50,null,true])");
  // Explicit nulls for the three optional members must equal leaving them out, and the unknown "x"
  // with its nested content is skipped and not refused.
  expect_vector_reads(R"({"key":"k","data":null,"version":5,"timestamp":50,"tombstone":true,"vector_revision":null,)"
                      R"("committed_at":null,"x":{"any":[1]}})",
                      tombstone);

  // The tombstone comes before the live item although its version is higher (5 before 4), and that
  // order must survive writing and reading. The array form below gives one item by position and
  // the other as an object, since the two may be mixed within a list.
  const VectorHistoryResult history{{tombstone, live}};
  expect_vector_paths(history, "{\"items\":[" + test::text_of(tombstone) + "," + test::text_of(live) + "]}",
                      "{\"items\":[" + tree_text_of(tombstone) + "," + tree_text_of(live) + "]}",
                      R"([[["k",null,5,50,null,true],{"key":"k","data":[[0.5],1],"version":4,"timestamp":40,)"
                      R"("vector_revision":2,"tombstone":false,"committed_at":41}]])");

  // The metric is written as a plain string, but the array form reads it as a single-key map with
  // null content, which must give the same variant.
  const VectorCollectionInfo info{"docs", 3, VectorDistanceMetric::DotProduct, 12, "model-a"};
  expect_vector_paths(info, R"({"name":"docs","dimension":3,"metric":"dot_product","count":12,"embedding_model":"model-a"})",
                      R"({"count":12,"dimension":3,"embedding_model":"model-a","metric":"dot_product","name":"docs"})",
                      R"(["docs",3,{"dot_product":null},12,"model-a"])");
  // An empty name and a zero count are still written; just the absent embedding_model is dropped.
  // Being last, it may also be missing from the array, so four elements suffice.
  const VectorCollectionInfo bare{"", 1, VectorDistanceMetric::Euclidean, 0, std::nullopt};
  expect_vector_paths(bare, R"({"name":"","dimension":1,"metric":"euclidean","count":0})",
                      R"({"count":0,"dimension":1,"metric":"euclidean","name":""})", R"(["",1,"euclidean",0])");
  expect_vector_reads(R"({"name":"","dimension":1,"metric":"euclidean","count":0,"embedding_model":null})", bare);
}

TEST(VectorHistoryRecords, OptionalHistoryIsNullWhenAbsent) {
  std::string text;
  cj::JsonWriter writer(text);
  write_optional_vector_history(writer, std::nullopt);
  EXPECT_EQ(text, "null");
  // Null means no history, while an object with an empty item list is a history that is present
  // and empty. The two results must stay distinct.
  ASSERT_OK_AND_ASSIGN(auto none, read_optional_vector_history(vector_content("null")));
  EXPECT_FALSE(none.has_value());
  ASSERT_OK_AND_ASSIGN(auto some, read_optional_vector_history(vector_content(R"({"items":[]})")));
  EXPECT_EQ(some, VectorHistoryResult{});
  // A bare "[]" is neither of those: it is read as the record's positional form with no elements,
  // so the required items list is missing at place 0.
  EXPECT_EQ(read_optional_vector_history(vector_content("[]")).error().message(),
            "invalid length 0, expected struct VectorHistoryResult with 1 element");
  // The outer array is the list and the inner one a positional record, again without its trailing
  // embedding_model.
  ASSERT_OK_AND_ASSIGN(auto infos, read_vector_collection_infos(vector_content(R"([["c",2,"cosine",1]])")));
  EXPECT_EQ(infos, (std::vector<VectorCollectionInfo>{{"c", 2, VectorDistanceMetric::Cosine, 1, std::nullopt}}));
}

TEST(VectorHistoryRecords, RefusalsCarryTheReadersExactMessages) {
  // Each pointer fixes the record type a row is read as, which lets one table hold cases for three
  // different records.
  constexpr auto item = &vector_read_refusal<VectorHistoryItem>;
  constexpr auto history = &vector_read_refusal<VectorHistoryResult>;
  constexpr auto info = &vector_read_refusal<VectorCollectionInfo>;
  // For ["k"] the reader passes over data at place 1 and stops at version, place 2, hence "invalid
  // length 2"; with four elements it passes over vector_revision at place 4 and stops at
  // tombstone, place 5. A bad element is reported before a surplus one, as the row with 0 for
  // tombstone shows. In objects, bad values come before missing fields, and missing fields are
  // named in declared order. Repeated keys survive in buffered content and are refused there, but
  // a tree holds one value per key, so it reads on, or fails later at another field.
  const VectorRefusalCase cases[] = {
      // A short array passes over the optional places it lacks and stops
      // at the next required one.
      {item, "[]", "invalid length 0, expected struct VectorHistoryItem with 7 elements"},
      {item, R"(["k"])", "invalid length 2, expected struct VectorHistoryItem with 7 elements"},
      {item, R"(["k",null])", "invalid length 2, expected struct VectorHistoryItem with 7 elements"},
      {item, R"(["k",null,1])", "invalid length 3, expected struct VectorHistoryItem with 7 elements"},
      {item, R"(["k",null,1,2])", "invalid length 5, expected struct VectorHistoryItem with 7 elements"},
      {item, R"(["k",null,1,2,null])", "invalid length 5, expected struct VectorHistoryItem with 7 elements"},
      {item, R"(["k",null,1,2,null,true,null,0])", "invalid length 8, expected 7 elements in sequence",
       "invalid length 8, expected fewer elements in array"},
      {item, R"(["k",null,1,2,null,0,null,0])", "invalid type: integer `0`, expected a boolean"},
      {history, "[]", "invalid length 0, expected struct VectorHistoryResult with 1 element"},
      {history, "[[],[]]", "invalid length 2, expected 1 element in sequence",
       "invalid length 2, expected fewer elements in array"},
      {info, R"(["c",1,"cosine"])", "invalid length 3, expected struct VectorCollectionInfo with 5 elements"},
      {info, R"(["c"])", "invalid length 1, expected struct VectorCollectionInfo with 5 elements"},
      {info, R"(["c",1,"cosine",0,null,1])", "invalid length 6, expected 5 elements in sequence",
       "invalid length 6, expected fewer elements in array"},
      // Object form.
      {item, "{}", "missing field `key`"},
      {item, R"({"timestamp":1})", "missing field `key`"},
      {item, R"({"key":"k","timestamp":1,"tombstone":true})", "missing field `version`"},
      {item, R"({"key":"k","version":1,"timestamp":2})", "missing field `tombstone`"},
      {item, R"({"key":"k","version":1,"version":1,"timestamp":2,"tombstone":true})", "duplicate field `version`",
       kVectorReads},
      {item, R"({"key":"k","version":-1})", "invalid value: integer `-1`, expected u64"},
      {item, R"({"key":"k","tombstone":0})", "invalid type: integer `0`, expected a boolean"},
      {item, R"({"key":"k","data":{"embedding":[1],"x":0,"embedding":[]}})", "duplicate field `embedding`",
       "missing field `version`"},
      {history, R"({"items":{}})", "invalid type: map, expected a sequence"},
      {history, "{}", "missing field `items`"},
      {history, R"({"items":[1]})", "invalid type: integer `1`, expected struct VectorHistoryItem"},
      {info, R"({"dimension":1})", "missing field `name`"},
      {info, R"({"name":"c","dimension":1,"count":0})", "missing field `metric`"},
      {info, R"({"name":"c","dimension":1,"metric":"Cosine","count":0})",
       "unknown variant `Cosine`, expected one of `cosine`, `euclidean`, `dot_product`"},
      // From buffered content a unit value may be `{}`; a value tree wants null.
      {info, R"({"name":"c","dimension":1,"metric":{"euclidean":{}},"count":0})", "",
       "invalid type: map, expected unit"},
      {info, R"({"name":"c","dimension":1,"metric":2,"count":0})", "invalid type: integer `2`, expected string or map"},
      {info, R"({"name":"c","dimension":1,"metric":{},"count":0})",
       "invalid value: map, expected map with a single key"},
      {info, R"({"name":"c","dimension":1,"metric":"cosine","count":0,"embedding_model":5})",
       "invalid type: integer `5`, expected a string"},
      {info, "true", "invalid type: boolean `true`, expected struct VectorCollectionInfo"},
  };
  expect_vector_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::vector
