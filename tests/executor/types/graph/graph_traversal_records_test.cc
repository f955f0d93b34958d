/*
 * Pins the JSON of a graph walk: its start, the visited nodes in order, a depth for each node, the
 * edges and a truncation flag. One builder gives a typical walk, and the shared helpers check its
 * two written texts and read them back over the buffered and the tree route. Weights that are not
 * finite get a test of their own, since they can be written but not read back. The last test lists
 * broken records and edges with the message expected from each route.
 */
#include "executor/types/graph/graph_traversal_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "executor/types/graph/graph_record_test_support.h"

namespace morvex::executor::types::graph {
namespace graph_traversal_records_test {
namespace {

using testing::expect_graph_reads;
using testing::expect_graph_refusals;
using testing::expect_graph_written;

// A walk from a that reached c against an edge's direction; depths were added out of byte order.
GraphBfsData walk() {
  // Depths and edges start empty and are filled below. The visited list keeps a, b, B as given,
  // since there the order carries meaning.
  GraphBfsData record{"g", "a", {"a", "b", "B"}, {}, {}, true};
  // The insertion order b, a, B must not show in the text. Byte order writes B, a, b, as capitals
  // sort before small letters.
  record.depths["b"] = 1;
  record.depths["a"] = 0;
  record.depths["B"] = 1;
  record.edges = {{"a", "b", "knows", 0.5}, {"a", "B", "likes", 1.0}};
  return record;
}

TEST(GraphTraversalRecords, RecordsAreWrittenExactlyAndReadBackOnEveryRoute) {
  // The weight 1.0 keeps its decimal part in the text, so it stays a floating-point number rather
  // than becoming the integer 1.
  expect_graph_written(walk(),
                       R"({"graph":"g","start":"a","visited":["a","b","B"],"depths":{"B":1,"a":0,"b":1},)"
                       R"("edges":[{"src":"a","dst":"b","edge_type":"knows","weight":0.5},)"
                       R"({"src":"a","dst":"B","edge_type":"likes","weight":1.0}],"truncated":true})",
                       R"({"depths":{"B":1,"a":0,"b":1},"edges":[{"dst":"b","edge_type":"knows","src":"a",)"
                       R"("weight":0.5},{"dst":"B","edge_type":"likes","src":"a","weight":1.0}],"graph":"g",)"
                       R"("start":"a","truncated":true,"visited":["a","b","B"]})");
  // Empty members are still written, never left out or null.
  expect_graph_written(GraphBfsData{"g", "a", {}, {}, {}, false},
                       R"({"graph":"g","start":"a","visited":[],"depths":{},"edges":[],"truncated":false})",
                       R"({"depths":{},"edges":[],"graph":"g","start":"a","truncated":false,"visited":[]})");

  // An integer weight is a float; an unknown member is dropped; a repeated depth keeps the last.
  GraphBfsData integral{"g", "a", {"a", "a"}, {{"a", 2}}, {{"a", "b", "t", 1.0}}, false};
  // The repeated "a" survives in the visited list but not in the depths, where 2 replaces 0. The
  // map accepts the repeat on the buffered route too, although a repeated member of the record is
  // refused there.
  expect_graph_reads(R"({"extra":[1],"truncated":false,"edges":[{"src":"a","dst":"b","edge_type":"t","weight":1}],)"
                     R"("depths":{"a":0,"a":2},"visited":["a","a"],"start":"a","graph":"g"})",
                     integral);
  // The edges may be arrays inside the array form, but the depths stay an object because they are
  // a map with free keys.
  expect_graph_reads(R"(["g","a",["a","a"],{"a":2},[["a","b","t",1]],false])", integral);
}

// JSON has no form for NaN or infinity, so both give the same text with null. The general helper
// does not fit here: it expects every written text to read back as the record.
TEST(GraphTraversalRecords, ANonFiniteWeightIsWrittenAsNullAndRefusedOnReading) {
  for (double weight : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    GraphBfsData record{"g", "a", {"a", "b"}, {{"a", 0}, {"b", 1}}, {{"a", "b", "t", weight}}, false};
    const std::string text = test::text_of(record);
    EXPECT_EQ(text, R"({"graph":"g","start":"a","visited":["a","b"],"depths":{"a":0,"b":1},)"
                    R"("edges":[{"src":"a","dst":"b","edge_type":"t","weight":null}],"truncated":false})");
    EXPECT_EQ(testing::graph_tree_text(record), R"({"depths":{"a":0,"b":1},"edges":[{"dst":"b","edge_type":"t",)"
                                                R"("src":"a","weight":null}],"graph":"g","start":"a",)"
                                                R"("truncated":false,"visited":["a","b"]})");
    // Null is not turned back into a number, so such a record is lost on reading; both routes give
    // the same message.
    testing::expect_graph_refused<GraphBfsData>(text, "invalid type: null, expected f64");
  }
}

TEST(GraphTraversalRecords, BadRecordsAreRefusedWithTheReaderMessage) {
  // Where several members are absent, the first in the record's order is named: the second text
  // lacks graph and truncated, and graph is reported. A repeated graph stops the buffered route at
  // once, while the tree holds it once and goes on to find start missing. The depth -3 is an
  // integer out of range and so an invalid value, whereas 1.5 is an invalid type.
  expect_graph_refusals<GraphBfsData>({
      {R"({"graph":"g","start":"a","visited":[],"depths":{},"edges":[]})", "missing field `truncated`"},
      {R"({"start":"a","visited":[],"depths":{},"edges":[]})", "missing field `graph`"},
      {R"({"graph":"g","graph":"g"})", "duplicate field `graph`", "missing field `start`"},
      {R"(["g","a",[],{},[]])", "invalid length 5, expected struct GraphBfsData with 6 elements"},
      {R"(["g","a",[],{},[],false,1])", "invalid length 7, expected 6 elements in sequence",
       "invalid length 7, expected fewer elements in array"},
      {R"({"graph":"g","start":"a","visited":[],"depths":{"a":-3},"edges":[],"truncated":false})",
       "invalid value: integer `-3`, expected u64"},
      {R"({"graph":"g","start":"a","visited":[],"depths":{"a":1.5},"edges":[],"truncated":false})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"graph":"g","start":"a","visited":[],"depths":[],"edges":[],"truncated":false})",
       "invalid type: sequence, expected a map"},
      {R"({"graph":"g","start":"a","visited":[1],"depths":{},"edges":[],"truncated":false})",
       "invalid type: integer `1`, expected a string"},
      {R"({"graph":"g","start":"a","visited":"a","depths":{},"edges":[],"truncated":false})",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"graph":"g","start":"a","visited":[],"depths":{},"edges":[],"truncated":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"graph":"g","start":"a","visited":[],"depths":{},"edges":[{"src":"a","dst":"b","edge_type":"t"}],)"
       R"("truncated":false})",
       "missing field `weight`"},
      {R"({"graph":"g","start":"a","visited":[],"depths":{},"edges":[["a","b","t"]],"truncated":false})",
       "invalid length 3, expected struct GraphBfsEdgeData with 4 elements"},
      {"null", "invalid type: null, expected struct GraphBfsData"},
  });
  // An edge read on its own follows the same rules: a fifth place is refused, and the string "1"
  // is not converted to a weight, although the integer 1 is.
  expect_graph_refusals<GraphBfsEdgeData>({
      {R"(["a","b","t",1,2])", "invalid length 5, expected 4 elements in sequence",
       "invalid length 5, expected fewer elements in array"},
      {R"({"src":"a","dst":"b","edge_type":"t","weight":"1"})", "invalid type: string \"1\", expected f64"},
      {"true", "invalid type: boolean `true`, expected struct GraphBfsEdgeData"},
  });
}

}  // namespace
}  // namespace graph_traversal_records_test
}  // namespace morvex::executor::types::graph
