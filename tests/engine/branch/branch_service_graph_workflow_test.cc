// Graphs in the branch workflows: a fork where both sides changed graphs is
// compared entity by entity over the four graph families, while previews and
// promotions leave graph rows alone.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/branch/branch_service.h"
#include "engine/data/graph/graph_service_test_support.h"
#include "engine/data/kv/kv_service.h"

namespace morvex::engine::branch {
namespace {

using data::graph::GraphService;
using data::graph::graph_test::edge_data;
using data::graph::graph_test::edge_type;
using data::graph::graph_test::graph_name;
using data::graph::graph_test::GraphStore;
using data::graph::graph_test::node_data;
using data::graph::graph_test::node_id;
using data::graph::graph_test::row_value;
using persistence::RowClass;
using persistence::RowTag;

EntityBytes graph_flow_bytes(std::string_view text) { return EntityBytes(text.begin(), text.end()); }

// The identity of a graph row: its key after the family's space prefix.
EntityBytes graph_flow_identity(RowTag tag, const EntityBytes& key) {
  // With an empty user part, the encoder gives only the family and space prefix, so its length is
  // the number of bytes to cut. The key must belong to the same family and to the space "default",
  // or the cut falls in the wrong place.
  const auto prefix = persistence::encode_user_key(tag, "default", {});
  return EntityBytes(key.begin() + static_cast<ptrdiff_t>(prefix.size()), key.end());
}
// Also used for ontology rows: both kinds of key are expected to hold the same bytes after their
// prefix, since the graph alone identifies either row.
EntityBytes metadata_identity(std::string graph) {
  return graph_flow_identity(RowTag::GraphMetadata,
                             persistence::encode_graph_metadata_key(test::space("default"), graph_name(graph)));
}
EntityBytes node_identity(std::string graph, std::string node) {
  return graph_flow_identity(
      RowTag::GraphNode, persistence::encode_graph_node_key(test::space("default"), graph_name(graph), node_id(node)));
}
// The arguments follow the order of the key: source, type, target. Swapping the two nodes names
// another edge.
EntityBytes edge_identity(std::string graph, std::string source, std::string type, std::string target) {
  return graph_flow_identity(RowTag::GraphEdge, persistence::encode_graph_edge_key(
                                                    test::space("default"), graph_name(graph), node_id(source),
                                                    edge_type(type), node_id(target)));
}

class GraphBranchWorkflowTest : public ::testing::Test {
 protected:
  GraphService graph(const std::string& branch) const { return store_.service(branch); }

  // Writes through the same store and plane as the graph services, so the branch service sees KV
  // and graph changes together.
  void kv_put(const std::string& branch, std::string_view key, std::string_view value) {
    data::kv::KvService kv(data::DataServiceView(store_.persistence(), store_.plane(), test::name(branch),
                                                 test::space("default")));
    ASSERT_OK(kv.put(test::key(key), graph_flow_bytes(value)));
  }

  // The ontology row written the way every graph write commits: with the
  // graph's metadata row rewritten in the same commit.
  void put_ontology(const std::string& branch, const std::string& graph_text, std::string_view status) {
    const GraphService service = graph(branch);
    // Read once and used for the row address, the metadata row and the commit, so that all three
    // refer to the same state of the branch.
    ASSERT_OK_AND_ASSIGN(auto record, service.store().branch_record());
    const auto g = graph_name(graph_text);
    std::vector<persistence::RowMutation> mutations;
    mutations.push_back(persistence::RowPut{
        service.store().address(record, persistence::encode_graph_ontology_key(service.space(), g), RowClass::GraphOntology),
        row_value(R"({"graph":")" + graph_text + R"(","status":")" + std::string(status) +
                  R"(","object_types":{},"link_types":{}})")});
    ASSERT_OK_AND_ASSIGN(auto metadata, service.store().metadata_mutation_marking(record, g, 0, 0, std::nullopt));
    mutations.push_back(std::move(metadata));
    ASSERT_OK(service.store().commit_batch_maintaining(record, std::move(mutations), 1));
  }

  // Every graph-family row of a branch's default space, deletion markers included.
  std::vector<persistence::PersistenceReadRow> graph_rows_of(const std::string& branch) const {
    const auto record = graph(branch).store().branch_record().value();
    std::vector<persistence::PersistenceReadRow> out;
    // Takes in the reverse edge, binding and type index families too, which the comparison doesn't
    // list as capabilities. A check on these rows therefore also catches a stray write that a
    // comparison would not show.
    for (auto tag : {RowTag::GraphMetadata, RowTag::GraphNode, RowTag::GraphEdge, RowTag::GraphReverseEdge,
                     RowTag::GraphBinding, RowTag::GraphOntology, RowTag::GraphTypeIndex}) {
      auto rows = store_.persistence().scan_prefix_inner(record.storage_branch_id, persistence::row_class(tag),
                                                         persistence::encode_user_key(tag, "default", {}),
                                                         std::nullopt, std::nullopt, std::nullopt);
      // ASSERT macros need a function that returns void, so a failed scan is recorded here and
      // value_or lets the loop go on with no rows.
      EXPECT_TRUE(rows.has_value());
      for (auto& row : rows.value_or(std::vector<persistence::PersistenceReadRow>{})) out.push_back(std::move(row));
    }
    return out;
  }

  // The order matters: branches_ is initialised from store_, and members are built in the order of
  // their declaration.
  GraphStore store_{false};
  BranchService branches_{store_.persistence(), store_.plane()};
};

using GraphFlowShape = std::vector<std::tuple<ComparedCapability, std::vector<EntityBytes>, std::vector<EntityBytes>,
                                              std::vector<EntityBytes>>>;

// Reduces a comparison to families and identities, leaving out versions. Order is kept, so an
// equality check on the result also fixes the order of the families and of the entities within
// them.
GraphFlowShape graph_flow_shape(const BranchComparison& comparison) {
  GraphFlowShape shape;
  for (const auto& entry : comparison.spaces) {
    // Checked here because the shape has no field for the space.
    EXPECT_EQ(entry.space, "default");
    std::vector<EntityBytes> added, removed, modified;
    for (const auto& e : entry.added) added.push_back(e.identity);
    for (const auto& e : entry.removed) removed.push_back(e.identity);
    for (const auto& e : entry.modified) modified.push_back(e.identity);
    shape.emplace_back(entry.capability, added, removed, modified);
  }
  return shape;
}

TEST_F(GraphBranchWorkflowTest, ForkWithGraphChangesOnBothSides) {
  const auto g = graph_name("g");
  {
    const GraphService base = graph("default");
    ASSERT_OK(base.catalog().create_graph(g));
    // The common base is three nodes and two edges, a to b and b to c. It has to be complete
    // before the fork, or these entities would count as additions on one side.
    for (auto id : {"a", "b", "c"}) ASSERT_OK(base.nodes().upsert_node(g, node_id(id), node_data()));
    ASSERT_OK(base.edges().upsert_edge(g, node_id("a"), edge_type("knows"), node_id("b"), edge_data()));
    ASSERT_OK(base.edges().upsert_edge(g, node_id("b"), edge_type("knows"), node_id("c"), edge_data()));
  }
  // Written before the fork, so that the other status set on "f" later shows up as a modified
  // ontology and not as a new one.
  put_ontology("default", "g", "draft");
  kv_put("default", "k", "base");
  ASSERT_OK(branches_.fork_current(test::name("default"), test::name("f")));

  // The source: one node changed, one added, an edge removed and one added,
  // the ontology changed, a new graph; node c rewritten with equal content.
  const GraphService source = graph("f");
  ASSERT_OK(source.nodes().upsert_node(g, node_id("a"), node_data(R"({"x":1})")));
  ASSERT_OK(source.nodes().upsert_node(g, node_id("d"), node_data()));
  // Node c is written again on both branches with the same content. Its commits differ but its
  // value doesn't, so c must be missing from the expected differences.
  ASSERT_OK(source.nodes().upsert_node(g, node_id("c"), node_data()));
  ASSERT_OK(source.edges().delete_edge(g, node_id("b"), edge_type("knows"), node_id("c")));
  // The result is kept because its commit version is compared with the reported edge further down.
  ASSERT_OK_AND_ASSIGN(auto likes, source.edges().upsert_edge(g, node_id("a"), edge_type("likes"), node_id("c"),
                                                      edge_data(2.5)));
  put_ontology("f", "g", "frozen");
  ASSERT_OK(source.catalog().create_graph(graph_name("h2")));
  kv_put("f", "k", "source");

  // The target: another node changed, another graph with a node.
  const GraphService target = graph("default");
  ASSERT_OK(target.nodes().upsert_node(g, node_id("b"), node_data(R"({"y":2})")));
  ASSERT_OK(target.nodes().upsert_node(g, node_id("c"), node_data()));
  ASSERT_OK(target.catalog().create_graph(graph_name("e")));
  ASSERT_OK(target.nodes().upsert_node(graph_name("e"), node_id("z"), node_data()));
  kv_put("default", "k2", "target");

  // Compared from the target's side: the source's entities are B's.
  ASSERT_OK_AND_ASSIGN(auto comparison, branches_.compare(test::name("default"), test::name("f"), std::nullopt));
  // The comparison sets two current states side by side and doesn't ask which branch made a
  // change: node a changed on "f" and node b on "default", and both count as modified. "k2" exists
  // only on "default", so seen from there it is removed. The metadata of g is modified because
  // graph writes rewrite that row. Families without a difference have no entry, which leaves five.
  const GraphFlowShape expected = {
      {ComparedCapability::Kv, {}, {graph_flow_bytes("k2")}, {graph_flow_bytes("k")}},
      {ComparedCapability::GraphMetadata, {metadata_identity("h2")}, {metadata_identity("e")}, {metadata_identity("g")}},
      {ComparedCapability::GraphNode,
       {node_identity("g", "d")},
       {node_identity("e", "z")},
       {node_identity("g", "a"), node_identity("g", "b")}},
      {ComparedCapability::GraphEdge, {edge_identity("g", "a", "likes", "c")}, {edge_identity("g", "b", "knows", "c")},
       {}},
      {ComparedCapability::GraphOntology, {}, {}, {metadata_identity("g")}},
  };
  EXPECT_EQ(graph_flow_shape(comparison), expected);
  // An added edge reports the source's row.
  ASSERT_EQ(comparison.spaces.size(), 5u);
  // Index 3 is the edge entry, following the order of the expected list. A failed EXPECT doesn't
  // stop the test, so the sizes are asserted before indexing.
  ASSERT_EQ(comparison.spaces[3].added.size(), 1u);
  EXPECT_EQ(comparison.spaces[3].added[0].version, likes.commit.version.get());
  // The other way round, added and removed trade places.
  ASSERT_OK_AND_ASSIGN(auto reverse, branches_.compare(test::name("f"), test::name("default"), std::nullopt));
  ASSERT_EQ(reverse.spaces.size(), 5u);
  // Compares the whole entities, versions included, where the shape check below looks at
  // identities only.
  EXPECT_EQ(reverse.spaces[2].added, comparison.spaces[2].removed);
  // The modified list doesn't trade places: a and b stay there, in the same order, from either
  // side.
  EXPECT_EQ(graph_flow_shape(reverse)[2], std::make_tuple(ComparedCapability::GraphNode,
                                                         std::vector<EntityBytes>{node_identity("e", "z")},
                                                         std::vector<EntityBytes>{node_identity("g", "d")},
                                                         std::vector<EntityBytes>{node_identity("g", "a"),
                                                                                  node_identity("g", "b")}));

  // A preview lists the graph families as unsupported and no graph conflict;
  // the promotion writes the KV change alone and no graph row of the target.
  ASSERT_OK_AND_ASSIGN(auto preview, branches_.preview(test::name("f"), test::name("default"),
                                                       PromotionStrategy::SourceWins));
  EXPECT_EQ(preview.coverage.capabilities_unsupported,
            (std::vector<ComparedCapability>{ComparedCapability::VectorCollection, ComparedCapability::Event,
                                             ComparedCapability::GraphMetadata, ComparedCapability::GraphNode,
                                             ComparedCapability::GraphEdge, ComparedCapability::GraphOntology}));
  // Empty even though both branches changed the metadata of g, because unsupported families take
  // no part in finding conflicts.
  ASSERT_EQ(preview.conflicts.size(), 0u);
  // Has to be taken before the promotion, as it is the state that the target's graph rows must
  // still have afterwards.
  const auto rows_before = graph_rows_of("default");
  ASSERT_OK_AND_ASSIGN(auto outcome, branches_.promote(test::name("f"), test::name("default"),
                                                       PromotionStrategy::SourceWins));
  // Only "k" moves. "k2" was added on the target after the fork, so its absence from the source is
  // no deletion, and the deleted list stays empty.
  ASSERT_EQ(outcome.applied.size(), 1u);
  EXPECT_EQ(outcome.applied[0].capability, ComparedCapability::Kv);
  EXPECT_EQ(outcome.applied[0].identity, graph_flow_bytes("k"));
  EXPECT_TRUE(outcome.deleted.empty());
  EXPECT_EQ(outcome.coverage.capabilities_unsupported, preview.coverage.capabilities_unsupported);
  EXPECT_EQ(graph_rows_of("default"), rows_before);
  ASSERT_OK_AND_ASSIGN(auto after, branches_.compare(test::name("default"), test::name("f"), std::nullopt));
  auto after_shape = graph_flow_shape(after);
  ASSERT_EQ(after_shape.size(), 5u);
  // "k" now has the same value on both branches and drops out of the modified list, while "k2" is
  // still found on the target alone.
  EXPECT_EQ(after_shape[0], std::make_tuple(ComparedCapability::Kv, std::vector<EntityBytes>{},
                                            std::vector<EntityBytes>{graph_flow_bytes("k2")},
                                            std::vector<EntityBytes>{}));
  // From index 1 on come the graph families. Their differences must be the same as before the
  // promotion, which shows that it neither carried graph changes over nor hid them from later
  // comparisons.
  EXPECT_EQ(std::vector(after_shape.begin() + 1, after_shape.end()),
            std::vector(expected.begin() + 1, expected.end()));
}

}  // namespace
}  // namespace morvex::engine::branch
