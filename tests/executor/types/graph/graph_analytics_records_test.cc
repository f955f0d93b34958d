/*
 * Pins the text forms of the graph analytics results and the messages for bad ones. The shared
 * helpers do the work: expect_graph_written takes a record with its text in declaration order and
 * in sorted key order, expect_graph_reads takes a text with the record it must give, and
 * expect_graph_refusals takes rows of text and message. The records hold maps keyed by node id, so
 * key order, empty maps and the number rules for scores get most of the cases.
 */
#include "executor/types/graph/graph_analytics_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "executor/types/graph/graph_record_test_support.h"

namespace morvex::executor::types::graph {
namespace graph_analytics_records_test {
namespace {

using graph_input::GraphDirection;
using testing::expect_graph_reads;
using testing::expect_graph_refusals;
using testing::expect_graph_written;

// 2^64 - 1 has no exact double, so a count that passed through floating point on its way would
// come out changed.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(GraphAnalyticsRecords, RecordsAreWrittenExactlyAndReadBackOnEveryRoute) {
  // The components are listed as c, b, a and must be written as a, b, c. The count 2 fits the two
  // distinct labels, a and c.
  expect_graph_written(GraphWccData{"g", {{"c", "c"}, {"b", "a"}, {"a", "a"}}, 2},
                       R"({"graph":"g","components":{"a":"a","b":"a","c":"c"},"component_count":2})",
                       R"({"component_count":2,"components":{"a":"a","b":"a","c":"c"},"graph":"g"})");
  // Node ids are ordered as bytes, never as numbers.
  expect_graph_written(GraphLccData{"g", {{"9", 0.5}, {"10", 1.0}, {"a", 0.0}, {"B", 1e-7}}},
                       R"({"graph":"g","coefficients":{"10":1.0,"9":0.5,"B":1e-7,"a":0.0}})",
                       R"({"coefficients":{"10":1.0,"9":0.5,"B":1e-7,"a":0.0},"graph":"g"})");
  // The two maps need not have the same keys: the source a has distance 0.0 but no predecessor
  // entry, and nothing is written in its place.
  expect_graph_written(GraphSsspData{"g", "a", GraphDirection::both, {{"a", 0.0}, {"b", 2.5}}, {{"b", "a"}}},
                       R"({"graph":"g","source":"a","direction":"both","distances":{"a":0.0,"b":2.5},)"
                       R"("predecessors":{"b":"a"}})",
                       R"({"direction":"both","distances":{"a":0.0,"b":2.5},"graph":"g","predecessors":{"b":"a"},)"
                       R"("source":"a"})");
  expect_graph_written(GraphPagerankData{"g", {{"a", 0.15}}, kMax, false},
                       R"({"graph":"g","ranks":{"a":0.15},"iterations":18446744073709551615,"personalized":false})",
                       R"({"graph":"g","iterations":18446744073709551615,"personalized":false,"ranks":{"a":0.15}})");
  // Empty maps are written, never left out.
  expect_graph_written(GraphCdlpData{"g", {}}, R"({"graph":"g","labels":{}})", R"({"graph":"g","labels":{}})");
  expect_graph_written(GraphCdlpData{"g", {{"b", "a"}}}, R"({"graph":"g","labels":{"b":"a"}})",
                       R"({"graph":"g","labels":{"b":"a"}})");

  // Integers in a score map are floats; extra members (even a name differing only in case) are skipped.
  expect_graph_reads(R"({"Graph":1,"graph":"g","coefficients":{"a":1,"b":-2}})",
                     GraphLccData{"g", {{"a", 1.0}, {"b", -2.0}}});
  // Array places follow the declaration order: graph, components, component_count.
  expect_graph_reads(R"(["g",{"a":"a"},1])", GraphWccData{"g", {{"a", "a"}}, 1});
  // The direction may be a map with the variant name as its one key and null as its value. The
  // empty maps must still be given, since they hold their places.
  expect_graph_reads(R"(["g","a",{"incoming":null},{},{}])", GraphSsspData{"g", "a", GraphDirection::incoming, {}, {}});
  expect_graph_reads(R"(["g",{},0,true])", GraphPagerankData{"g", {}, 0, true});
}

TEST(GraphAnalyticsRecords, ANonFiniteScoreIsWrittenAsNullAndRefusedOnReading) {
  // JSON has no number for NaN or an infinity. A NaN is also unequal to itself, so a record
  // holding one could not be checked by equality, and the texts are compared instead.
  for (double score : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    const GraphPagerankData record{"g", {{"a", score}, {"b", 0.5}}, 3, true};
    const std::string text = test::text_of(record);
    EXPECT_EQ(text, R"({"graph":"g","ranks":{"a":null,"b":0.5},"iterations":3,"personalized":true})");
    EXPECT_EQ(testing::graph_tree_text(record),
              R"({"graph":"g","iterations":3,"personalized":true,"ranks":{"a":null,"b":0.5}})");
    // A single null score refuses the whole record, even though b holds a good 0.5, so a record
    // with such a score can be written but not read back.
    testing::expect_graph_refused<GraphPagerankData>(text, "invalid type: null, expected f64");
  }
}

TEST(GraphAnalyticsRecords, BadRecordsAreRefusedWithTheReaderMessage) {
  // A row with a third string has two wordings for an array that is too long, the last being the
  // one a value tree read gives; the other rows have one message. The count 3.0 is refused
  // although it is whole, because a number written with a fraction is a float.
  expect_graph_refusals<GraphWccData>({
      {R"(["g",{}])", "invalid length 2, expected struct GraphWccData with 3 elements"},
      {"[]", "invalid length 0, expected struct GraphWccData with 3 elements"},
      {R"(["g",{},1,2])", "invalid length 4, expected 3 elements in sequence",
       "invalid length 4, expected fewer elements in array"},
      {R"({"graph":"g","components":{"a":null},"component_count":1})", "invalid type: null, expected a string"},
      {R"({"graph":"g","components":{},"component_count":3.0})", "invalid type: floating point `3.0`, expected u64"},
      {R"({"graph":"g","components":{},"component_count":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"graph":"g","component_count":1})", "missing field `components`"},
      {"null", "invalid type: null, expected struct GraphWccData"},
  });
  // The float rule goes one way: an integer score is taken as a float, but a number inside a
  // string is not converted. An empty array does not pass for an empty map.
  expect_graph_refusals<GraphLccData>({
      {R"({"graph":"g","coefficients":{"a":"1"}})", "invalid type: string \"1\", expected f64"},
      {R"({"graph":"g","coefficients":[]})", "invalid type: sequence, expected a map"},
      {R"(["g"])", "invalid length 1, expected struct GraphLccData with 2 elements"},
      {R"("g")", "invalid type: string \"g\", expected struct GraphLccData"},
  });
  // The first text lacks both source and predecessors, and the field declared first is the one
  // named. A null direction is refused as neither a string nor a map, the two forms a variant may
  // take.
  expect_graph_refusals<GraphSsspData>({
      {R"({"graph":"g","direction":"both","distances":{}})", "missing field `source`"},
      {R"({"graph":"g","source":"a","direction":null,"distances":{},"predecessors":{}})",
       "invalid type: null, expected string or map"},
      {R"({"graph":"g","source":"a","direction":"sideways","distances":{},"predecessors":{}})",
       "unknown variant `sideways`, expected one of `outgoing`, `incoming`, `both`"},
      {R"({"graph":"g","source":"a","direction":"both","distances":{"a":null},"predecessors":{}})",
       "invalid type: null, expected f64"},
      {R"(["g","a","both",{},{},1])", "invalid length 6, expected 5 elements in sequence",
       "invalid length 6, expected fewer elements in array"},
      {"1", "invalid type: integer `1`, expected struct GraphSsspData"},
  });
  // An exponent also makes a number a float, so 1e3 is refused as 1000.0 where a u64 is expected.
  // Neither 1 nor the string "true" stands for a boolean.
  expect_graph_refusals<GraphPagerankData>({
      {R"({"graph":"g","ranks":{},"iterations":1,"personalized":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"graph":"g","ranks":{},"iterations":1,"personalized":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"graph":"g","ranks":{},"iterations":1e3,"personalized":true})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"(["g",{},1])", "invalid length 3, expected struct GraphPagerankData with 4 elements"},
  });
  // A null past the last place still counts as an element, so ["g",{},null] has length 3 and is
  // refused.
  expect_graph_refusals<GraphCdlpData>({
      {R"({"labels":{}})", "missing field `graph`"},
      {R"({"graph":"g","labels":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {R"(["g",{},null])", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
  });
}

}  // namespace
}  // namespace graph_analytics_records_test
}  // namespace morvex::executor::types::graph
