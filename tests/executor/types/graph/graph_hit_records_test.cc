/*
 * Pins the exact JSON of three graph result records, a neighbour hit, a binding hit and a graph's
 * counters, and the words with which bad input is refused. Small builders supply fixed records,
 * and the shared helpers write each one both as compact text and through a value tree, then read
 * both texts back over the buffered and the tree route. Compact text keeps the records' own member
 * order, while the value tree prints members in byte order, so each record needs two expected
 * texts. A refusal carries a second message where the routes differ.
 */
#include "executor/types/graph/graph_hit_records.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json_parser.h"
#include "executor/types/graph/graph_record_test_support.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::graph {
namespace graph_hit_records_test {
namespace {

using testing::expect_graph_reads;
using testing::expect_graph_refusals;
using testing::expect_graph_written;
using testing::graph_from_buffered;

namespace cj = core::json;

// The node that neighbor() builds, with version 3 and timestamp 4; its three empty optionals leave
// no member in the text.
constexpr std::string_view kNodeText = R"({"graph":"g","node_id":"n2","version":3,"timestamp":4})";
constexpr std::string_view kNodeTree = R"({"graph":"g","node_id":"n2","timestamp":4,"version":3})";
// The edge says graph h where the node says g, so a hit that took its graph from the wrong part
// would fail the comparison.
constexpr std::string_view kEdgeText =
    R"({"graph":"h","src":"n1","edge_type":"knows","dst":"n2","weight":0.5,"version":5,"timestamp":6})";
constexpr std::string_view kEdgeTree =
    R"({"dst":"n2","edge_type":"knows","graph":"h","src":"n1","timestamp":6,"version":5,"weight":0.5})";

// The neighbour n2 of n1, reached over an edge whose own graph name differs.
GraphNeighborHit neighbor(std::optional<std::string> status) {
  // The flat members are not passed in: make takes graph and node_id from the node, and src,
  // edge_type and dst from the edge.
  return GraphNeighborHit::make({"g", "n2", std::nullopt, std::nullopt, std::nullopt, 3, 4},
                                {"h", "n1", "knows", "n2", 0.5, std::nullopt, 5, 6}, GraphDirection::outgoing,
                                std::move(status));
}

// The outer braces build the binding and the inner ones its target. The target's empty second
// place is left out of the object form but must be held by a null in the array form.
GraphBindingHit binding_hit() { return {"g", "n1", {{GraphBindingPrimitive::kv, std::nullopt, "s", "k"}}, 7, 8}; }

// Six different numbers let the comparison catch two swapped counters, which equal values would
// hide.
GraphInfoData info() { return {"g", 1, 2, 3, 4, 5, 6, true}; }

// Joins views and strings in the order given, so the long expected texts can share their node and
// edge parts. The views need to live only for the call, as the result owns its characters.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out += part;
  return out;
}

TEST(GraphHitRecords, NeighborHitCopiesItsTextsFromNodeAndEdge) {
  const GraphNeighborHit hit = GraphNeighborHit::make({"g", "b", std::nullopt, std::nullopt, std::nullopt, 1, 2},
                                                      {"other", "a", "t", "b", 1.0, std::nullopt, 3, 4},
                                                      GraphDirection::incoming, "deleted");
  // The top-level graph follows the node, not the edge, which keeps its own name "other".
  EXPECT_EQ(hit.graph, "g");
  EXPECT_EQ(hit.node.graph, "g");
  EXPECT_EQ(hit.edge.graph, "other");
  EXPECT_EQ(hit.node_id, hit.node.node_id);
  EXPECT_EQ(hit.src, "a");
  EXPECT_EQ(hit.edge_type, "t");
  EXPECT_EQ(hit.dst, "b");
  EXPECT_EQ(hit.direction, GraphDirection::incoming);
  EXPECT_EQ(hit.target_status, "deleted");
}

TEST(GraphHitRecords, RecordsAreWrittenExactlyAndReadBackOnEveryRoute) {
  // The literal stops just before the node's value, so the callers append kNodeText and then the
  // edge.
  const std::string hit_head = R"({"graph":"g","node_id":"n2","src":"n1","edge_type":"knows","dst":"n2",)"
                               R"("direction":"outgoing","node":)";
  const std::string hit_tree_head = R"({"direction":"outgoing","dst":"n2","edge":)";
  expect_graph_written(neighbor(std::nullopt), cat({hit_head, kNodeText, R"(,"edge":)", kEdgeText, "}"}),
                       cat({hit_tree_head, kEdgeTree, R"(,"edge_type":"knows","graph":"g","node":)", kNodeTree,
                            R"(,"node_id":"n2","src":"n1"})"}));
  // A status adds one last member to the compact text; it is also last in the tree text because
  // target_status sorts after src.
  expect_graph_written(neighbor("present"),
                       cat({hit_head, kNodeText, R"(,"edge":)", kEdgeText, R"(,"target_status":"present"})"}),
                       cat({hit_tree_head, kEdgeTree, R"(,"edge_type":"knows","graph":"g","node":)", kNodeTree,
                            R"(,"node_id":"n2","src":"n1","target_status":"present"})"}));
  expect_graph_written(binding_hit(),
                       R"({"graph":"g","node_id":"n1","binding":{"target":{"primitive":"kv","space":"s","key":"k"}},)"
                       R"("version":7,"timestamp":8})",
                       R"({"binding":{"target":{"key":"k","primitive":"kv","space":"s"}},"graph":"g",)"
                       R"("node_id":"n1","timestamp":8,"version":7})");
  expect_graph_written(info(),
                       R"({"graph":"g","node_count":1,"edge_count":2,"created_version":3,"created_timestamp":4,)"
                       R"("updated_version":5,"updated_timestamp":6,"import_pending":true})",
                       R"({"created_timestamp":4,"created_version":3,"edge_count":2,"graph":"g",)"
                       R"("import_pending":true,"node_count":1,"updated_timestamp":6,"updated_version":5})");

  // A null status is no status; the array form may end before it.
  const std::string hit_array_head =
      cat({R"(["g","n2","n1","knows","n2","outgoing",)", kNodeText, ",", kEdgeText});
  // The array holds nine places, the last being the status. Eight are enough without one, and a
  // ninth sets it.
  expect_graph_reads(cat({hit_array_head, "]"}), neighbor(std::nullopt));
  expect_graph_reads(cat({hit_array_head, R"(,"present"])"}), neighbor("present"));
  expect_graph_reads(cat({hit_head, kNodeText, R"(,"edge":)", kEdgeText, R"(,"target_status":null})"}),
                     neighbor(std::nullopt));
  expect_graph_reads(R"(["g","n1",[["kv",null,"s","k"]],7,8])", binding_hit());
  expect_graph_reads(R"(["g",1,2,3,4,5,6,true])", info());
  // Members come in reverse order with an unknown one at the end, so reading must go by name and
  // skip what it does not know.
  expect_graph_reads(R"({"import_pending":true,"updated_timestamp":6,"updated_version":5,"created_timestamp":4,)"
                     R"("created_version":3,"edge_count":2,"node_count":1,"graph":"g","extra":{"a":[1]}})",
                     info());

  // Lists are arrays of records, anything else is refused.
  auto empty = read_graph_neighbor_hits(cj::JsonContent::sequence({}));
  // The assertion ends the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto not_a_list = read_graph_binding_hits(cj::JsonContent::map({}));
  ASSERT_FALSE(not_a_list.has_value());
  EXPECT_EQ(not_a_list.error().message(), "invalid type: map, expected a sequence");
}

TEST(GraphHitRecords, BadRecordsAreRefusedWithTheReaderMessage) {
  const std::string hit_head = R"({"graph":"g","node_id":"n2","src":"n1","edge_type":"knows","dst":"n2","node":)";
  // Builds a hit with a good node and edge and puts the given members last, so the fault under
  // test is the one that gets reported.
  auto hit_with = [&](std::string_view members) {
    return cat({hit_head, kNodeText, R"(,"edge":)", kEdgeText, ",", members, "}"});
  };
  const std::string hit_direction = hit_with(R"("direction":"outgoing")");
  // Seven places end after the node. The edge, eighth, has no default, so the length is refused,
  // unlike the eight-place array that lacks just the status.
  const std::string hit_array7 = cat({R"(["g","n2","n1","knows","n2","outgoing",)", kNodeText, "]"});
  const std::string sideways = hit_with(R"("direction":"sideways")");
  const std::string null_direction = hit_with(R"("direction":null)");
  const std::string no_key_direction = hit_with(R"("direction":{})");
  // The direction is valid here, which leaves the number in the status as the fault.
  const std::string numeric_status = hit_with(R"("direction":"both","target_status":5)");
  const std::string no_node = R"({"graph":"g","node_id":"n2","src":"n1","edge_type":"knows","dst":"n2",)"
                              R"("direction":"outgoing","edge":)" +
                              std::string(kEdgeText) + "}";
  // A direction may be a plain string or an object with exactly one key, hence the different words
  // for null, which is neither, and for {}, which has no key.
  expect_graph_refusals<GraphNeighborHit>({
      {no_node, "missing field `node`"},
      {hit_array7, "invalid length 7, expected struct GraphNeighborHit with 9 elements"},
      {"[]", "invalid length 0, expected struct GraphNeighborHit with 9 elements"},
      {sideways, "unknown variant `sideways`, expected one of `outgoing`, `incoming`, `both`"},
      {null_direction, "invalid type: null, expected string or map"},
      {no_key_direction, "invalid value: map, expected map with a single key"},
      {numeric_status, "invalid type: integer `5`, expected a string"},
      {"7", "invalid type: integer `7`, expected struct GraphNeighborHit"},
  });
  // Only buffered content takes an empty object as a unit member's value.
  const std::string unit_direction = hit_with(R"("direction":{"incoming":{}})");
  // The buffered route takes {"incoming":{}} as the plain name "incoming"; the same text through a
  // value tree is refused below.
  auto buffered = graph_from_buffered<GraphNeighborHit>(unit_direction);
  ASSERT_TRUE(buffered.has_value()) << buffered.error().message();
  EXPECT_EQ(buffered->direction, GraphDirection::incoming);
  auto tree = test::from_tree<GraphNeighborHit>(unit_direction);
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().message(), "invalid type: map, expected unit");
  // Null is the value that the tree route does accept beside a direction's name.
  EXPECT_TRUE(test::from_tree<GraphNeighborHit>(hit_with(R"("direction":{"both":null})")).has_value());

  // Four places leave out the timestamp, and a null binding counts as a wrong type, not as a
  // missing member.
  expect_graph_refusals<GraphBindingHit>({
      {R"(["g","n1",[["kv",null,"s","k"]],7])", "invalid length 4, expected struct GraphBindingHit with 5 elements"},
      {R"({"graph":"g","node_id":"n1","version":7,"timestamp":8})", "missing field `binding`"},
      {R"({"graph":"g","node_id":"n1","binding":null,"version":7,"timestamp":8})",
       "invalid type: null, expected struct GraphEntityBinding"},
  });
  // The flag has no default and no numeric form, so leaving it out and giving 0 both fail. With
  // nine places the routes word the surplus differently, so that case lists two messages.
  expect_graph_refusals<GraphInfoData>({
      {R"({"graph":"g","node_count":1,"edge_count":2,"created_version":3,"created_timestamp":4,)"
       R"("updated_version":5,"updated_timestamp":6})",
       "missing field `import_pending`"},
      {R"(["g",1,2,3,4,5,6,0])", "invalid type: integer `0`, expected a boolean"},
      {R"(["g",1,2,3,4,5,6])", "invalid length 7, expected struct GraphInfoData with 8 elements"},
      {R"(["g",1,2,3,4,5,6,true,null])", "invalid length 9, expected 8 elements in sequence",
       "invalid length 9, expected fewer elements in array"},
      {R"("x")", R"(invalid type: string "x", expected struct GraphInfoData)"},
  });
}

}  // namespace
}  // namespace graph_hit_records_test
}  // namespace morvex::executor::types::graph
