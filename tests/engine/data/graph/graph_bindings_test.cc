// Bindings: the listing of the nodes bound to one entity (order, paging by
// cursor, which graphs and rows count, as of a version, damaged rows), and
// the delete policies leaving exactly the rows they should, in one commit
// across graphs, refused whole beyond the storage bound.
#include <gtest/gtest.h>

#include "engine/data/graph/graph_binding_record.h"
#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

// Keeps the page order, so comparing the pairs checks the sorting as well as the membership.
std::vector<std::pair<std::string, std::string>> graph_binding_pairs(const GraphBindingPage& page) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : page.items) out.emplace_back(item.graph.as_str(), item.node_id.as_str());
  return out;
}

using GraphBindingPairs = std::vector<std::pair<std::string, std::string>>;

class GraphServiceBindingsTest : public ::testing::Test {
 protected:
  // The fixed property gives the detach test something to compare: after the binding is gone, the
  // properties and the type must still be there.
  GraphNodeData bound(const GraphEntityBinding& binding, std::optional<std::string> type = std::nullopt) {
    auto data = node_data(R"({"p":1})", std::move(type));
    data.binding = binding;
    return data;
  }
  // A row that was never written and one whose latest version is a tombstone both count as not
  // live. A failed read is recorded as a test failure and also gives false, so a check for absence
  // cannot pass unnoticed on a read error.
  bool live(RowClass row_class, const RowBytes& key) {
    auto row = store_.persistence().read_row(store_.address(key, row_class), std::nullopt);
    EXPECT_TRUE(row.has_value());
    return row.has_value() && row->has_value() && !(*row)->tombstone;
  }
  // The target is part of the row key, ahead of graph and node. A binding row can therefore be
  // placed under one target while its value names another, which the stale and damaged row cases
  // rely on.
  RowBytes binding_key(const GraphEntityBinding& binding, const GraphName& graph, std::string_view id) {
    return persistence::encode_graph_binding_key(service_.space(), binding.target, graph, node_id(std::string(id)));
  }

  // The service is made from the store, and members are initialised in declaration order, so the
  // store has to stay above it.
  GraphStore store_{false};
  GraphService service_ = store_.service();
  GraphName g_ = graph_name("g");
  GraphName g2_ = graph_name("g2");
  // This target and the next differ only in whether the branch is named. They share primitive and
  // key, so a lookup that dropped the branch would mix their nodes.
  GraphEntityBinding target_ = binding_to(GraphBindingPrimitive::Kv, "k");
  GraphEntityBinding named_ = binding_to(GraphBindingPrimitive::Kv, "k", "default");
  GraphEntityBinding other_ = binding_to(GraphBindingPrimitive::Json, "doc");
};

TEST_F(GraphServiceBindingsTest, ListingOrdersPagesAndShowsOnlyLiveGraphs) {
  ASSERT_OK(service_.catalog().create_graph(g_));
  ASSERT_OK(service_.catalog().create_graph(g2_));
  // The nodes go in as g2/a, g/b, g/a, so a listing in insertion order would fail the checks
  // below.
  ASSERT_OK(service_.nodes().upsert_node(g2_, node_id("a"), bound(target_)));
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("b"), bound(target_)));
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("a"), bound(target_)));
  ASSERT_OK_AND_ASSIGN(auto c, service_.nodes().upsert_node(g_, node_id("c"), bound(named_)));
  // The last version before g3 exists and before g2 is marked as being deleted; the listing as of
  // a version further down reads at this point.
  const core::CommitVersion before_g3 = c.commit.version;

  // A limit of zero gives an empty page with no cursor and no claim of more, although three nodes
  // match.
  ASSERT_OK_AND_ASSIGN(auto none, service_.bindings().bindings_for_entity(target_.target, std::nullopt, 0));
  EXPECT_TRUE(none.items.empty());
  EXPECT_FALSE(none.cursor.has_value());
  EXPECT_FALSE(none.has_more);

  ASSERT_OK_AND_ASSIGN(auto all, service_.bindings().bindings_for_entity(target_.target, std::nullopt, 10));
  EXPECT_EQ(graph_binding_pairs(all), (GraphBindingPairs{{"g", "a"}, {"g", "b"}, {"g2", "a"}}));
  ASSERT_OK_AND_ASSIGN(auto node_a, service_.nodes().get_node(g_, node_id("a")));
  // The version and timestamp of a listed item are those of the node, not values of the listing's
  // own.
  EXPECT_EQ(all.items[0], (GraphBinding{g_, node_id("a"), target_, node_a->version, node_a->timestamp}));

  ASSERT_OK_AND_ASSIGN(auto first, service_.bindings().bindings_for_entity(target_.target, std::nullopt, 2));
  EXPECT_EQ(graph_binding_pairs(first), (GraphBindingPairs{{"g", "a"}, {"g", "b"}}));
  // The cursor is graph name, 0x1f, node id of the last item shown. The literal is split because
  // `b` is a hex digit: written as one string, "\x1fb" would be read as a single, longer escape.
  EXPECT_EQ(first.cursor, std::optional<std::string>(std::string("g\x1f") + "b"));
  EXPECT_TRUE(first.has_more);
  // The cursor is exclusive, so the page resumes after g/b. One item is left for a limit of two,
  // which ends the listing without a cursor.
  ASSERT_OK_AND_ASSIGN(auto second, service_.bindings().bindings_for_entity(target_.target, first.cursor, 2));
  EXPECT_EQ(graph_binding_pairs(second), (GraphBindingPairs{{"g2", "a"}}));
  EXPECT_FALSE(second.cursor.has_value());
  EXPECT_FALSE(second.has_more);
  // Any text is a lower bound.
  ASSERT_OK_AND_ASSIGN(auto after_g, service_.bindings().bindings_for_entity(target_.target, std::string("g2"), 5));
  // The bare text "g2" has no separator. It sorts after "g\x1fb", because 0x1f is below the digit
  // 2, and before "g2\x1fa", so only the binding in g2 remains.
  EXPECT_EQ(graph_binding_pairs(after_g), (GraphBindingPairs{{"g2", "a"}}));

  // A target naming the branch is another entity than one naming none; a
  // target naming another branch simply matches nothing.
  ASSERT_OK_AND_ASSIGN(auto named, service_.bindings().bindings_for_entity(named_.target, std::nullopt, 10));
  EXPECT_EQ(graph_binding_pairs(named), (GraphBindingPairs{{"g", "c"}}));
  ASSERT_OK_AND_ASSIGN(auto elsewhere, service_.bindings().bindings_for_entity(
                                           binding_to(GraphBindingPrimitive::Kv, "k", "other").target, std::nullopt, 10));
  EXPECT_TRUE(elsewhere.items.empty());

  // A graph created later is absent as of before; a graph being deleted is
  // hidden although its binding rows are still stored.
  const GraphName g3 = graph_name("g3");
  ASSERT_OK(service_.catalog().create_graph(g3));
  ASSERT_OK(service_.nodes().upsert_node(g3, node_id("z"), bound(target_)));
  // The raw write replaces the metadata of g2 with a record marked as being deleted and touches
  // none of its other rows, the state a swept deletion is in before its first chunk.
  store_.put_raw(persistence::encode_graph_metadata_key(service_.space(), g2_), RowClass::GraphMetadata,
                 encode_graph_metadata_record(StoredGraphMetadata{g2_, std::nullopt, std::nullopt, true, false}));
  ASSERT_OK_AND_ASSIGN(auto latest, service_.bindings().bindings_for_entity(target_.target, std::nullopt, 10));
  EXPECT_EQ(graph_binding_pairs(latest), (GraphBindingPairs{{"g", "a"}, {"g", "b"}, {"g3", "z"}}));
  // At the earlier version g2 was not yet marked and g3 did not exist, so both the graphs and the
  // rows have to be read as of that version. Checking today's metadata against old rows would lose
  // g2.
  ASSERT_OK_AND_ASSIGN(auto then, service_.bindings().bindings_for_entity_at(target_.target, std::nullopt, 10, before_g3));
  EXPECT_EQ(graph_binding_pairs(then), (GraphBindingPairs{{"g", "a"}, {"g", "b"}, {"g2", "a"}}));
  EXPECT_TRUE(live(RowClass::GraphBinding, binding_key(target_, g2_, "a")));

  // Damaged rows fail the listing with their own message.
  auto row = store_.persistence().read_row(store_.address(binding_key(target_, g_, "a"), RowClass::GraphBinding),
                                           std::nullopt);
  ASSERT_TRUE(row.has_value() && row->has_value());
  // The value is removed from a copy of a good row and handed straight to the row reader; the
  // store itself is not changed by this case.
  auto stripped = **row;
  stripped.value.reset();
  test::expect_error(service_.bindings().binding_from_row(stripped), "data_loss.engine.graph_binding_record",
                     "stored graph binding row is missing a value");
  // The key places node m under the first target while the value names the other one. The mismatch
  // fails the whole listing, although g/a and g/b before it are intact; the bad row is not
  // skipped.
  store_.put_raw(binding_key(target_, g_, "m"), RowClass::GraphBinding,
                 encode_graph_binding_record(GraphBindingRecord{g_, node_id("m"), other_}));
  test::expect_error(service_.bindings().bindings_for_entity(target_.target, std::nullopt, 10),
                     "data_loss.engine.graph_binding_record", "stored graph binding target does not match its row key");
}

// Graph g: a and b bound to the target (typed), c unbound, d bound elsewhere;
// edges a→b, a→c, b→b, c→d. Graph g2: x bound, y unbound, x→y. Two binding
// rows under the target are stale (e was rebound, f is gone).
class GraphServiceDeletePolicyTest : public GraphServiceBindingsTest {
 protected:
  void SetUp() override {
    ASSERT_OK(service_.catalog().create_graph(g_));
    ASSERT_OK(service_.catalog().create_graph(g2_));
    // The nodes come before the edges that name them within the batch. This leaves g with five
    // nodes and four edges. Node e is bound elsewhere from the start, so the row added for it
    // under the target below disagrees with the node.
    ASSERT_OK(service_.writes().batch_write(
        g_, {GraphBatchUpsertNode{node_id("a"), bound(target_, "A")}, GraphBatchUpsertNode{node_id("b"), bound(target_, "B")},
             GraphBatchUpsertNode{node_id("c"), node_data()}, GraphBatchUpsertNode{node_id("d"), bound(other_)},
             GraphBatchUpsertNode{node_id("e"), bound(other_)},
             GraphBatchUpsertEdge{node_id("a"), edge_type("t"), node_id("b"), edge_data()},
             GraphBatchUpsertEdge{node_id("a"), edge_type("t"), node_id("c"), edge_data()},
             GraphBatchUpsertEdge{node_id("b"), edge_type("t"), node_id("b"), edge_data()},
             GraphBatchUpsertEdge{node_id("c"), edge_type("t"), node_id("d"), edge_data()}}));
    ASSERT_OK(service_.writes().batch_write(
        g2_, {GraphBatchUpsertNode{node_id("x"), bound(target_)}, GraphBatchUpsertNode{node_id("y"), node_data()},
              GraphBatchUpsertEdge{node_id("x"), edge_type("t"), node_id("y"), edge_data()}}));
    // These rows are written past the service to make the index disagree with the nodes: e exists
    // with another binding, f does not exist at all.
    for (std::string id : {"e", "f"}) {
      store_.put_raw(binding_key(target_, g_, id), RowClass::GraphBinding,
                     encode_graph_binding_record(GraphBindingRecord{g_, node_id(id), target_}));
    }
  }
  // Gives node count and edge count as the catalog reports them. The cascade test also recounts
  // from the rows, so a stored count that drifted would show.
  std::pair<uint64_t, uint64_t> counts(const GraphName& graph) {
    auto info = service_.catalog().graph_info(graph);
    EXPECT_TRUE(info.has_value() && info->has_value());
    return {(*info)->node_count, (*info)->edge_count};
  }
  RowBytes node_key(const GraphName& graph, std::string_view id) {
    return persistence::encode_graph_node_key(service_.space(), graph, node_id(std::string(id)));
  }
  RowBytes type_key(std::string_view type, std::string_view id) {
    return persistence::encode_graph_type_index_key(service_.space(), g_, type_name(std::string(type)),
                                                    node_id(std::string(id)));
  }
  // An edge is stored as two rows, and the reverse key takes the destination first. Both must be
  // live or both gone; a policy that removed one side only fails here whatever the caller
  // expected.
  bool edge_live(const GraphName& graph, std::string_view source, std::string_view destination) {
    auto forward = live(RowClass::GraphEdge, persistence::encode_graph_edge_key(service_.space(), graph,
                                                                                node_id(std::string(source)),
                                                                                edge_type("t"),
                                                                                node_id(std::string(destination))));
    auto reverse = live(RowClass::GraphReverseEdge,
                        persistence::encode_graph_reverse_edge_key(service_.space(), graph,
                                                                   node_id(std::string(destination)), edge_type("t"),
                                                                   node_id(std::string(source))));
    EXPECT_EQ(forward, reverse);
    return forward;
  }
  // Holds after a cascade and after a detach alike, so both tests call it. Node c loses its
  // incoming edge in a cascade but must itself survive, as must its edge to d.
  void expect_untouched_rows() {
    EXPECT_TRUE(live(RowClass::GraphNode, node_key(g_, "c")));
    EXPECT_TRUE(live(RowClass::GraphNode, node_key(g_, "d")));
    EXPECT_TRUE(live(RowClass::GraphNode, node_key(g2_, "y")));
    EXPECT_TRUE(edge_live(g_, "c", "d"));
    EXPECT_TRUE(live(RowClass::GraphBinding, binding_key(other_, g_, "d")));
    // Stale rows are neither counted nor removed.
    EXPECT_TRUE(live(RowClass::GraphBinding, binding_key(target_, g_, "e")));
    EXPECT_TRUE(live(RowClass::GraphBinding, binding_key(target_, g_, "f")));
  }
};

TEST_F(GraphServiceDeletePolicyTest, CascadeDeletesBoundNodesWithTheirEdgesAcrossGraphsInOneCommit) {
  ASSERT_OK_AND_ASSIGN(auto outcome,
                       service_.bindings().apply_binding_delete_policy(target_.target, GraphDeletePolicy::Cascade));
  // Counts a, b and x. The stale rows for e and f also sit under the target, and counting index
  // rows without looking at the nodes would give five.
  EXPECT_EQ(outcome.affected, 3u);
  EXPECT_EQ(outcome.policy, GraphDeletePolicy::Cascade);
  ASSERT_TRUE(outcome.commit.has_value());
  // Edges shared by two deleted nodes must be subtracted once. Taken node by node, a has two edges
  // and b has two, but a→b is in both sets, so three edges go and one of the four is left.
  // Subtracting four would leave none.
  EXPECT_EQ(counts(g_), (std::pair<uint64_t, uint64_t>{3, 1}));   // c, d, e; c→d
  EXPECT_EQ(counts(g2_), (std::pair<uint64_t, uint64_t>{1, 0}));  // y
  for (auto [graph, id] : {std::pair{g_, "a"}, std::pair{g_, "b"}, std::pair{g2_, "x"}}) {
    EXPECT_FALSE(live(RowClass::GraphNode, node_key(graph, id))) << id;
    EXPECT_FALSE(live(RowClass::GraphBinding, binding_key(target_, graph, id))) << id;
  }
  // A typed node also has a type index row. Left behind, it would point at a node that is gone.
  EXPECT_FALSE(live(RowClass::GraphTypeIndex, type_key("A", "a")));
  EXPECT_FALSE(live(RowClass::GraphTypeIndex, type_key("B", "b")));
  EXPECT_FALSE(edge_live(g_, "a", "b"));
  EXPECT_FALSE(edge_live(g_, "a", "c"));
  EXPECT_FALSE(edge_live(g_, "b", "b"));
  EXPECT_FALSE(edge_live(g2_, "x", "y"));
  expect_untouched_rows();
  // Both graphs' metadata rows changed in that one commit.
  for (const auto& graph : {g_, g2_}) {
    ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info(graph));
    // Equal versions in both graphs show the single commit; separate commits per graph would give
    // different versions.
    EXPECT_EQ(info->updated.version, outcome.commit->version.get());
  }
  // Recounts g from its rows, so the stored counts checked above are compared with what is really
  // there.
  ASSERT_OK_AND_ASSIGN(auto state, service_.store().scan_graph_state(store_.record(), g_, read_latest()));
  EXPECT_EQ(state.node_count, 3u);
  EXPECT_EQ(state.edge_count, 1u);
}

TEST_F(GraphServiceDeletePolicyTest, DetachUnbindsAndKeepDanglingChangesNothing) {
  const auto rows_before = store_.graph_rows();
  ASSERT_OK_AND_ASSIGN(auto kept, service_.bindings().apply_binding_delete_policy(target_.target, GraphDeletePolicy::KeepDangling));
  // Keeping dangling bindings still reports how many nodes are bound, but without a commit. A
  // caller cannot take a nonzero count as a sign that something was written.
  EXPECT_EQ(kept.affected, 3u);
  EXPECT_FALSE(kept.commit.has_value());
  EXPECT_EQ(store_.graph_rows(), rows_before);

  ASSERT_OK_AND_ASSIGN(auto detached, service_.bindings().apply_binding_delete_policy(target_.target, GraphDeletePolicy::Detach));
  EXPECT_EQ(detached.affected, 3u);
  ASSERT_TRUE(detached.commit.has_value());
  // Detaching removes no node and no edge, so the counts stay at their initial values.
  EXPECT_EQ(counts(g_), (std::pair<uint64_t, uint64_t>{5, 4}));
  EXPECT_EQ(counts(g2_), (std::pair<uint64_t, uint64_t>{2, 1}));
  ASSERT_OK_AND_ASSIGN(auto a, service_.nodes().get_node(g_, node_id("a")));
  // The expected data has no binding while type and properties are as before. The node row itself
  // is rewritten, which is why its version moves to the detach commit.
  EXPECT_EQ(a->data, node_data(R"({"p":1})", "A"));
  EXPECT_EQ(a->version, detached.commit->version.get());
  EXPECT_TRUE(live(RowClass::GraphTypeIndex, type_key("A", "a")));
  for (auto [graph, id] : {std::pair{g_, "a"}, std::pair{g_, "b"}, std::pair{g2_, "x"}}) {
    EXPECT_FALSE(live(RowClass::GraphBinding, binding_key(target_, graph, id))) << id;
  }
  EXPECT_TRUE(edge_live(g_, "a", "b"));
  expect_untouched_rows();
  for (const auto& graph : {g_, g2_}) {
    ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info(graph));
    // The graph counts as updated by a detach even though its counts did not change.
    EXPECT_EQ(info->updated.version, detached.commit->version.get());
  }
  // Nothing is bound any more: every policy finds nothing and commits nothing.
  for (auto policy : {GraphDeletePolicy::Cascade, GraphDeletePolicy::Detach, GraphDeletePolicy::KeepDangling}) {
    const auto rows = store_.graph_rows();
    // The stale rows for e and f are still stored under the target here. They must not lead to a
    // commit, so a repeated call leaves the rows as they are.
    ASSERT_OK_AND_ASSIGN(auto again, service_.bindings().apply_binding_delete_policy(target_.target, policy));
    EXPECT_EQ(again.affected, 0u) << name(policy);
    EXPECT_FALSE(again.commit.has_value());
    EXPECT_EQ(store_.graph_rows(), rows);
  }
}

TEST_F(GraphServiceDeletePolicyTest, AnotherBranchIsRefused) {
  const auto rows_before = store_.graph_rows();
  // Listing for a target on another branch gives an empty page, but a delete policy is refused
  // with an error. The caller therefore learns that nothing was done, which zero affected nodes
  // would not make clear.
  test::expect_error(
      service_.bindings().apply_binding_delete_policy(binding_to(GraphBindingPrimitive::Kv, "k", "other").target,
                                           GraphDeletePolicy::Cascade),
      "unsupported.engine.graph_binding_cross_branch",
      "graph relationship binding targets branch `other` but the node lives on branch `default`; cross-branch "
      "bindings are not supported");
  EXPECT_EQ(store_.graph_rows(), rows_before);
}

TEST_F(GraphServiceBindingsTest, CascadeIsOneCommitUpToTheStorageBoundAndNoneBeyond) {
  ASSERT_OK(service_.catalog().create_graph(g_));
  // An untyped bound hub with 2,047 edges: node, binding, two rows per edge
  // and the metadata row make 4,097 row mutations.
  std::vector<GraphBulkNode> nodes{{node_id("hub"), bound(target_)}};
  std::vector<GraphBulkEdge> edges;
  for (int i = 0; i < 2'047; ++i) {
    nodes.push_back(GraphBulkNode{node_id("n" + std::to_string(i)), node_data()});
    edges.push_back(GraphBulkEdge{node_id("hub"), edge_type("t"), node_id("n" + std::to_string(i)), edge_data()});
  }
  ASSERT_OK(service_.writes().bulk_insert(g_, nodes, edges, std::nullopt));
  const auto rows_before = store_.graph_rows();
  // Going one mutation over the bound refuses the commit as a whole. The row comparison after it
  // shows that the cascade was not split into smaller commits.
  EXPECT_ERROR_CODE(service_.bindings().apply_binding_delete_policy(target_.target, GraphDeletePolicy::Cascade),
                    "invalid_argument.engine.persistence");
  EXPECT_EQ(store_.graph_rows(), rows_before);

  // Typed, with one edge fewer: 4,096 exactly.
  ASSERT_OK(service_.edges().delete_edge(g_, node_id("hub"), edge_type("t"), node_id("n0")));
  // The type adds an index row to the deletion, and the removed edge takes two away: node,
  // binding, type index, 2 × 2,046 edge rows and metadata are 1 + 1 + 1 + 4,092 + 1 = 4,096. The
  // bound itself is still accepted.
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("hub"), bound(target_, "T")));
  ASSERT_OK_AND_ASSIGN(auto outcome, service_.bindings().apply_binding_delete_policy(target_.target, GraphDeletePolicy::Cascade));
  ASSERT_TRUE(outcome.commit.has_value());
  EXPECT_EQ(outcome.affected, 1u);
  ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info(g_));
  // Of the 2,048 nodes only the hub is gone. Node n0 lost its edge earlier but is still counted.
  EXPECT_EQ(info->node_count, 2'047u);
  EXPECT_EQ(info->edge_count, 0u);
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
