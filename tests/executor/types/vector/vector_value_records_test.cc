#include "executor/types/vector/vector_value_records.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "core/json/json_parser.h"
#include "executor/types/vector/vector_history_records.h"
#include "executor/types/vector/vector_index_query_result.h"
#include "executor/types/vector/vector_record_fields.h"
#include "executor/types/vector/vector_record_test_support.h"
#include "fixtures/codec_fuzz.h"
#include "fixtures/record_texts.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::types::vector {
namespace {

using testing::expect_vector_paths;
using testing::expect_vector_reads;
using testing::expect_vector_refusals;
using testing::kVectorReads;
using testing::tree_text_of;
using testing::vector_content;
using testing::vector_read_refusal;
using testing::VectorRefusalCase;

namespace cj = core::json;

// Each width has its own plain-notation range; the value tree widens a
// 32-bit float, so its text shows the widened digits; every finite value
// reads back to the very same bits on both paths.
TEST(VectorValueRecords, FloatsAreWrittenInTheirOwnWidthAndReadBackBitIdentical) {
  constexpr float kF32Inf = std::numeric_limits<float>::infinity();
  struct F32Case {
    float value;
    std::string_view compact;
    std::string_view tree;
  } f32_cases[] = {
      {1.0f, "1.0", "1.0"},
      {0.0f, "0.0", "0.0"},
      {-0.0f, "-0.0", "-0.0"},
      {0.001f, "0.001", "0.0010000000474974513"},
      {1e-7f, "1e-7", "1.0000000116860974e-7"},
      {1.5e20f, "1.5e+20", "1.500000030061316e+20"},
      {std::numeric_limits<float>::denorm_min(), "1e-45", "1.401298464324817e-45"},
      {0.000001f, "0.000001", "9.999999974752427e-7"},
      {1e12f, "1000000000000.0", "999999995904.0"},
      {1e13f, "1e+13", "9999999827968.0"},
      {0.1f, "0.1", "0.10000000149011612"},
      {std::numeric_limits<float>::max(), "3.4028235e+38", "3.4028234663852886e+38"},
      {std::numeric_limits<float>::quiet_NaN(), "null", "null"},
      {kF32Inf, "null", "null"},
      {-kF32Inf, "null", "null"},
  };
  for (const auto& c : f32_cases) {
    const VectorData data{{c.value}, std::nullopt};
    const std::string compact = "{\"embedding\":[" + std::string(c.compact) + "]}";
    const std::string tree = "{\"embedding\":[" + std::string(c.tree) + "]}";
    EXPECT_EQ(test::text_of(data), compact);
    EXPECT_EQ(tree_text_of(data), tree);
    if (!std::isfinite(c.value)) {
      EXPECT_EQ(vector_read_refusal<VectorData>(compact, cj::ContentSource::buffered),
                "invalid type: null, expected f32");
      continue;
    }
    for (const std::string& text : {compact, tree}) {
      for (auto read : {test::from_text<VectorData>(text), test::from_tree<VectorData>(text)}) {
        ASSERT_TRUE(read.has_value()) << text;
        ASSERT_EQ(read->embedding.size(), 1u);
        EXPECT_EQ(std::bit_cast<uint32_t>(read->embedding[0]), std::bit_cast<uint32_t>(c.value)) << text;
      }
    }
  }

  // 64-bit floats (metadata numbers) keep their own width and range.
  struct F64Case {
    double value;
    std::string_view text;
  } f64_cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.001, "0.001"},
      {1e-7, "1e-7"},
      {1.5e20, "1.5e+20"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : f64_cases) {
    const VectorMatch match{"k", 0.5f, cj::JsonContent::floating(c.value)};
    const std::string text = "{\"key\":\"k\",\"score\":0.5,\"metadata\":" + std::string(c.text) + "}";
    EXPECT_EQ(test::text_of(match), text);
    EXPECT_EQ(tree_text_of(match), "{\"key\":\"k\",\"metadata\":" + std::string(c.text) + ",\"score\":0.5}");
    if (!std::isfinite(c.value)) continue;
    for (auto read : {test::from_text<VectorMatch>(text), test::from_tree<VectorMatch>(text)}) {
      ASSERT_TRUE(read.has_value() && read->metadata) << text;
      EXPECT_EQ(std::bit_cast<uint64_t>(read->metadata->float_value), std::bit_cast<uint64_t>(c.value)) << text;
    }
  }
}

TEST(VectorValueRecords, NumbersOfEveryFormReadAsTheNearestF32) {
  ASSERT_OK_AND_ASSIGN(VectorData data, test::from_text<VectorData>(R"({"embedding":[1,-2,0.5e1,1e39,-1e39,16777217]})"));
  const std::vector<float> expected{1.0f, -2.0f, 5.0f, std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), 16777216.0f};
  EXPECT_EQ(data.embedding, expected);
}

TEST(VectorValueRecords, EveryRecordIsWrittenBothWaysAndReadBackOnEveryPath) {
  const VectorData plain{{0.5f, 1.0f}, std::nullopt};
  expect_vector_paths(plain, R"({"embedding":[0.5,1.0]})", R"({"embedding":[0.5,1.0]})", R"([[0.5,1.0]])");
  expect_vector_paths(VectorData{}, R"({"embedding":[]})", R"({"embedding":[]})", R"([[]])");

  // Metadata is held as a value tree holds it: members in byte order, the
  // last of a repeated name kept.
  const VectorData tagged{{0.1f}, as_metadata(vector_content(R"({"b":"t","a":[1,{"y":null,"x":-2}]})"))};
  expect_vector_paths(tagged, R"({"embedding":[0.1],"metadata":{"a":[1,{"x":-2,"y":null}],"b":"t"}})",
                      R"({"embedding":[0.10000000149011612],"metadata":{"a":[1,{"x":-2,"y":null}],"b":"t"}})",
                      R"([[0.1],{"b":"t","a":[1,{"x":-2,"y":null}]}])");
  expect_vector_reads(R"({"embedding":[0.1],"metadata":{"b":"old","a":[1,{"y":null,"x":-2}],"b":"t"}})", tagged);
  expect_vector_reads(R"({"embedding":[0.5,1],"metadata":null,"other":{"deep":[1]}})", plain);

  const VectorVersionedData versioned{"doc-1", tagged, 7, 1700000000000000, UINT64_MAX};
  expect_vector_paths(
      versioned,
      R"({"key":"doc-1","data":{"embedding":[0.1],"metadata":{"a":[1,{"x":-2,"y":null}],"b":"t"}},"version":7,)"
      R"("timestamp":1700000000000000,"vector_revision":18446744073709551615})",
      R"({"data":{"embedding":[0.10000000149011612],"metadata":{"a":[1,{"x":-2,"y":null}],"b":"t"}},"key":"doc-1",)"
      R"("timestamp":1700000000000000,"vector_revision":18446744073709551615,"version":7})",
      R"(["doc-1",[[0.1],{"a":[1,{"x":-2,"y":null}],"b":"t"}],7,1700000000000000,18446744073709551615])");

  const VectorMatch bare{"k\"\n", 0.75f, std::nullopt};
  expect_vector_paths(bare, R"({"key":"k\"\n","score":0.75})", R"({"key":"k\"\n","score":0.75})", R"(["k\"\n",0.75])");
  const VectorMatch with_metadata{"", -1.5f, cj::JsonContent::string("m")};
  expect_vector_paths(with_metadata, R"({"key":"","score":-1.5,"metadata":"m"})",
                      R"({"key":"","metadata":"m","score":-1.5})", R"(["",-1.5,"m"])");
  expect_vector_reads(R"({"score":1,"key":"k\"\n","extra":[true]})", VectorMatch{"k\"\n", 1.0f, std::nullopt});

  expect_vector_paths(VectorBatchItemResult{3}, R"({"vector_revision":3})", R"({"vector_revision":3})", "[3]");
  expect_vector_paths(VectorBatchItemResult{}, R"({"vector_revision":null})", R"({"vector_revision":null})",
                      "[null]");
  expect_vector_reads("{}", VectorBatchItemResult{});

  const VectorBatchGetItemResult hit{true, versioned};
  expect_vector_paths(hit, "{\"found\":true,\"value\":" + test::text_of(versioned) + "}",
                      "{\"found\":true,\"value\":" + tree_text_of(versioned) + "}",
                      "[true," + test::text_of(versioned) + "]");
  expect_vector_paths(VectorBatchGetItemResult{}, R"({"found":false,"value":null})", R"({"found":false,"value":null})",
                      "[false,null]");
  expect_vector_reads(R"({"found":false})", VectorBatchGetItemResult{});
}

TEST(VectorValueRecords, ListsAreArraysOfRecords) {
  const std::vector<VectorMatch> matches{{"a", 1.0f, std::nullopt}, {"b", 0.5f, cj::JsonContent::boolean(true)}};
  std::string text;
  cj::JsonWriter writer(text);
  write_vector_matches(writer, matches);
  EXPECT_EQ(text, R"([{"key":"a","score":1.0},{"key":"b","score":0.5,"metadata":true}])");
  ASSERT_OK_AND_ASSIGN(auto read, read_vector_matches(vector_content(text)));
  EXPECT_EQ(read, matches);
  ASSERT_OK_AND_ASSIGN(auto none, read_vector_matches(vector_content("[]")));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(read_vector_matches(vector_content(R"({"key":"a","score":1})")).error().message(),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(read_vector_versioned_items(vector_content(R"([["k",[[]],1,2]])")).error().message(),
            "invalid length 4, expected struct VectorVersionedData with 5 elements");
}

TEST(VectorValueRecords, RefusalsCarryTheReadersExactMessages) {
  constexpr auto data = &vector_read_refusal<VectorData>;
  constexpr auto versioned = &vector_read_refusal<VectorVersionedData>;
  constexpr auto match = &vector_read_refusal<VectorMatch>;
  constexpr auto item = &vector_read_refusal<VectorBatchItemResult>;
  constexpr auto get_item = &vector_read_refusal<VectorBatchGetItemResult>;
  const VectorRefusalCase cases[] = {
      // Short arrays name the first missing required (or nullable) place.
      {data, "[]", "invalid length 0, expected struct VectorData with 2 elements"},
      {versioned, R"(["k"])", "invalid length 1, expected struct VectorVersionedData with 5 elements"},
      {versioned, R"(["k",[[]],1,2])", "invalid length 4, expected struct VectorVersionedData with 5 elements"},
      {match, R"(["k"])", "invalid length 1, expected struct VectorMatch with 3 elements"},
      {item, "[]", "invalid length 0, expected struct VectorBatchItemResult with 1 element"},
      {get_item, "[false]", "invalid length 1, expected struct VectorBatchGetItemResult with 2 elements"},
      // Long arrays: every field is read first, then the surplus is refused
      // in each path's words.
      {data, R"([[],null,"x"])", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
      {data, R"([[],null,{"x":1}])", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
      {data, R"([[true],null,1])", "invalid type: boolean `true`, expected f32"},
      {versioned, R"(["k",[[]],1,2,3,4])", "invalid length 6, expected 5 elements in sequence",
       "invalid length 6, expected fewer elements in array"},
      {match, R"(["k",1,null,null])", "invalid length 4, expected 3 elements in sequence",
       "invalid length 4, expected fewer elements in array"},
      {item, "[null,null]", "invalid length 2, expected 1 element in sequence",
       "invalid length 2, expected fewer elements in array"},
      {get_item, "[false,null,1]", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
      {get_item, "[1,null]", "invalid type: integer `1`, expected a boolean"},
      // Object form: the first missing required field, repeats refused
      // (a value tree holds one value per key), types checked.
      {data, "{}", "missing field `embedding`"},
      {versioned, "{}", "missing field `key`"},
      {versioned, R"({"key":"k"})", "missing field `data`"},
      {versioned, R"({"key":"k","data":{"embedding":[]},"version":1,"timestamp":2})", "missing field `vector_revision`"},
      {match, R"({"key":"k"})", "missing field `score`"},
      {get_item, R"({"value":null})", "missing field `found`"},
      {match, R"({"key":"k","key":"k","score":1})", "duplicate field `key`", kVectorReads},
      {data, R"({"embedding":[],"metadata":null,"metadata":1})", "duplicate field `metadata`", kVectorReads},
      {versioned, R"({"key":"k","data":{"embedding":[]},"version":5.0,"timestamp":2,"vector_revision":3})",
       "invalid type: floating point `5.0`, expected u64"},
      {versioned, R"({"key":"k","data":{"embedding":[]},"version":-1,"timestamp":2,"vector_revision":3})",
       "invalid value: integer `-1`, expected u64"},
      {versioned, R"({"key":"k","data":"e","version":1,"timestamp":2,"vector_revision":3})",
       "invalid type: string \"e\", expected struct VectorData"},
      {versioned, R"({"key":7})", "invalid type: integer `7`, expected a string"},
      {match, R"({"key":"k","score":true})", "invalid type: boolean `true`, expected f32"},
      {match, R"({"key":"k","score":null})", "invalid type: null, expected f32"},
      {data, R"({"embedding":{}})", "invalid type: map, expected a sequence"},
      {data, R"({"embedding":null})", "invalid type: null, expected a sequence"},
      {item, R"({"vector_revision":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {get_item, R"({"found":true,"value":5})", "invalid type: integer `5`, expected struct VectorVersionedData"},
      {data, "null", "invalid type: null, expected struct VectorData"},
      {match, "\"k\"", "invalid type: string \"k\", expected struct VectorMatch"},
  };
  expect_vector_refusals(cases);
}

// Any damaged payload is read or refused, never a crash; what reads writes
// back to text that reads as the same record.
template <class R>
void fuzz_vector_reader(const std::string& seed_text, uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 400; ++round) {
    storage::format::Bytes bytes(seed_text.begin(), seed_text.end());
    morvex::testing::mutate(bytes, rng);
    const std::string text(bytes.begin(), bytes.end());
    auto content = cj::parse_content(text);
    if (!content) continue;
    for (const auto source : {cj::ContentSource::buffered, cj::ContentSource::value_tree}) {
      auto read = source == cj::ContentSource::buffered ? R::deserialize(*content, source)
                                                        : R::deserialize(cj::to_value_tree(*content));
      if (!read) continue;
      auto again = test::from_text<R>(test::text_of(*read));
      if (again) { EXPECT_EQ(*again, *read) << text; }  // a non-finite float is written as null
    }
  }
}

TEST(VectorValueRecords, ReadersSurviveDamagedPayloads) {
  const VectorVersionedData versioned{"k", {{0.25f, -1.0f}, vector_content(R"({"a":[1,"x"]})")}, 1, 2, 3};
  fuzz_vector_reader<VectorData>(test::text_of(versioned.data), 11);
  fuzz_vector_reader<VectorVersionedData>(test::text_of(versioned), 12);
  fuzz_vector_reader<VectorVersionedData>(R"(["k",[[0.5],{"m":null}],1,2,3])", 13);
  fuzz_vector_reader<VectorMatch>(R"({"key":"k","score":0.5,"metadata":{"z":[true]}})", 14);
  fuzz_vector_reader<VectorBatchItemResult>(R"({"vector_revision":18446744073709551615})", 15);
  fuzz_vector_reader<VectorBatchGetItemResult>("[true," + test::text_of(versioned) + "]", 16);
  const VectorHistoryItem live{"k", versioned.data, 1, 2, 3, false, 4};
  fuzz_vector_reader<VectorHistoryItem>(test::text_of(live), 17);
  fuzz_vector_reader<VectorHistoryResult>(R"({"items":[["k",null,1,2,null,true,null]]})", 18);
  fuzz_vector_reader<VectorCollectionInfo>(R"({"name":"c","dimension":3,"metric":{"euclidean":null},"count":1})", 19);
  VectorIndexQueryResult query;
  query.matches = {{"a", 0.5f, std::nullopt}};
  query.diagnostics.collection = "c";
  query.diagnostics.manifest_generation = 2;
  query.diagnostics.artifact_sources = {{"art", "loaded", true}};
  fuzz_vector_reader<VectorIndexQueryResult>(test::text_of(query), 20);
}

}  // namespace
}  // namespace morvex::executor::types::vector
