// Nodes: upserts that keep exactly one type-index and binding row, refusals
// that write nothing, deletion with every incident edge row, point reads as
// of a version, listings in id text order and the spread sample.
#include <gtest/gtest.h>

#include "engine/data/graph/graph_stored_ontology.h"
#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

// The tests act through the service and then look beneath it at stored rows, because a stale index
// or binding row would not show in a point read of the node.
class GraphServiceNodesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(service_.catalog().create_graph(g_)); }
  std::vector<std::string> ids(const GraphNodePage& page) {
    std::vector<std::string> out;
    for (const auto& node : page.nodes) out.push_back(node.node_id.as_str());
    return out;
  }
  // Returns 1 for a visible row and 0 for one that is absent or has a tombstone, so a removed row
  // counts the same as one never written. A failed read also gives 0 but fails the test.
  size_t live(RowClass row_class, const RowBytes& key) {
    auto row = store_.persistence().read_row(store_.address(key, row_class), std::nullopt);
    EXPECT_TRUE(row.has_value());
    return row.has_value() && row->has_value() && !(*row)->tombstone ? 1 : 0;
  }
  // Builds the key from the type and id the caller names, not from the node's present state, so a
  // test can still look for the row of a type the node has left.
  RowBytes type_key(std::string_view type, std::string_view id) {
    return persistence::encode_graph_type_index_key(service_.space(), g_, type_name(std::string(type)),
                                                    node_id(std::string(id)));
  }
  RowBytes binding_key(const GraphEntityBinding& binding, std::string_view id) {
    return persistence::encode_graph_binding_key(service_.space(), binding.target, g_, node_id(std::string(id)));
  }
  // Stores a finished ontology row directly, without going through the define and freeze
  // operations. `Person` is the only object type and its `name` property is required, which is
  // what the refusal cases below depend on.
  void freeze_ontology() {
    GraphOntologyRecord ontology(g_);
    GraphPropertyMap person_properties;
    person_properties.emplace("name", GraphPropertyDef::create(std::nullopt, true).value());
    ontology.put_object_type(GraphObjectTypeDef{type_name("Person"), std::move(person_properties)});
    auto knows =
        GraphLinkTypeDef::create(type_name("knows"), type_name("Person"), type_name("Person"), std::nullopt, {});
    ontology.link_types.insert_or_assign(knows->name(), *knows);
    ontology.status = GraphOntologyStatus::Frozen;
    store_.put_raw(persistence::encode_graph_ontology_key(service_.space(), g_), RowClass::GraphOntology,
                   encode_graph_ontology_record(ontology));
  }

  GraphStore store_{false};
  GraphService service_ = store_.service();
  GraphName g_ = graph_name("g");
};

TEST_F(GraphServiceNodesTest, UpsertsReplaceTheWholeNodeAndKeepOneIndexAndBindingRow) {
  auto a = node_id("a");
  auto first_target = binding_to(GraphBindingPrimitive::Kv, "k1");
  auto second_target = binding_to(GraphBindingPrimitive::Json, "d1", "default");
  // The binding is always assigned, even when empty, so each call describes the complete node and
  // the result can be compared with what is stored.
  auto with = [](std::optional<std::string_view> props, std::optional<std::string> type,
                 std::optional<GraphEntityBinding> binding) {
    auto data = node_data(props, std::move(type));
    data.binding = std::move(binding);
    return data;
  };
  ASSERT_OK_AND_ASSIGN(auto created, service_.nodes().upsert_node(g_, a, with(R"({"x":1})", "A", first_target)));
  EXPECT_TRUE(created.created);
  EXPECT_EQ(created.id, "a");
  // Identical data is still written: the node is not reported as created, but it gets a new commit
  // and its version moves to that commit.
  ASSERT_OK_AND_ASSIGN(auto same, service_.nodes().upsert_node(g_, a, with(R"({"x":1})", "A", first_target)));
  EXPECT_FALSE(same.created);
  EXPECT_GT(same.commit.version, created.commit.version);
  ASSERT_OK_AND_ASSIGN(auto node, service_.nodes().get_node(g_, a));
  EXPECT_EQ(node->version, same.commit.version.get());
  EXPECT_EQ(live(RowClass::GraphTypeIndex, type_key("A", "a")), 1u);
  EXPECT_EQ(live(RowClass::GraphBinding, binding_key(first_target, "a")), 1u);

  // Changing type and binding in one write must remove both old rows as well as add the new ones,
  // or the node would stay listed under `A` and bound to the first target.
  ASSERT_OK(service_.nodes().upsert_node(g_, a, with(std::nullopt, "B", second_target)));
  EXPECT_EQ(live(RowClass::GraphTypeIndex, type_key("A", "a")), 0u);
  EXPECT_EQ(live(RowClass::GraphTypeIndex, type_key("B", "a")), 1u);
  EXPECT_EQ(live(RowClass::GraphBinding, binding_key(first_target, "a")), 0u);
  EXPECT_EQ(live(RowClass::GraphBinding, binding_key(second_target, "a")), 1u);
  ASSERT_OK_AND_ASSIGN(node, service_.nodes().get_node(g_, a));
  EXPECT_EQ(node->data, with(std::nullopt, "B", second_target));  // nothing merged from before

  // A bare node has neither type nor binding, so both rows disappear with nothing in their place.
  // After four upserts of the same id the graph still counts one node.
  ASSERT_OK(service_.nodes().upsert_node(g_, a, node_data()));
  EXPECT_EQ(live(RowClass::GraphTypeIndex, type_key("B", "a")), 0u);
  EXPECT_EQ(live(RowClass::GraphBinding, binding_key(second_target, "a")), 0u);
  ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info(g_));
  EXPECT_EQ(info->node_count, 1u);
}

TEST_F(GraphServiceNodesTest, RefusedWritesReportTheExactErrorAndWriteNothing) {
  // Written while no ontology exists, so `p` is a valid `Person` already stored. Each refused case
  // aims at this id, and a partial write would therefore change its rows.
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("p"), node_data(R"({"name":"p"})", "Person")));
  freeze_ontology();
  auto cross = node_data();
  cross.binding = binding_to(GraphBindingPrimitive::Kv, "k", "dev");
  struct RefusedNodeCase {
    std::string graph;
    GraphNodeData data;
    std::string_view code;
    std::string_view message;
  };
  // Each case breaks one rule: the graph is absent, the binding points at another branch, the type
  // is undeclared, or the required `name` is missing although another property is given.
  for (const auto& c : std::vector<RefusedNodeCase>{
           {"missing", node_data(), "not_found.engine.graph", "graph does not exist"},
           {"g", cross, "unsupported.engine.graph_binding_cross_branch",
            "graph relationship binding targets branch `dev` but the node lives on branch `default`; cross-branch "
            "bindings are not supported"},
           {"g", node_data(std::nullopt, "Robot"), "failed_precondition.engine.graph_ontology_node_type",
            "node object type `Robot` is not declared in the frozen ontology"},
           {"g", node_data(R"({"age":3})", "Person"), "failed_precondition.engine.graph_ontology_required_property",
            "node is missing required property `name` of object type `Person`"},
       }) {
    // The rows are captured anew for each case, so a change is blamed on the case that made it.
    // Whole rows are compared, which also catches an overwrite that keeps the row count.
    auto before = store_.graph_rows();
    test::expect_error(service_.nodes().upsert_node(graph_name(c.graph), node_id("p"), c.data), c.code, c.message);
    EXPECT_EQ(store_.graph_rows(), before) << c.code;
  }
  // An untyped node passes a frozen ontology; a draft restricts nothing.
  EXPECT_OK(service_.nodes().upsert_node(g_, node_id("plain"), node_data()));
  // A second graph gets an ontology record without the frozen status, so the type `Robot`, refused
  // in `g` above, is accepted here.
  ASSERT_OK(service_.catalog().create_graph(graph_name("draft")));
  store_.put_raw(persistence::encode_graph_ontology_key(service_.space(), graph_name("draft")), RowClass::GraphOntology,
                 encode_graph_ontology_record(GraphOntologyRecord(graph_name("draft"))));
  EXPECT_OK(service_.nodes().upsert_node(graph_name("draft"), node_id("r"), node_data(std::nullopt, "Robot")));
  // A binding to an entity never written is accepted.
  auto unbound = node_data();
  unbound.binding = binding_to(GraphBindingPrimitive::Event, "999", "default");
  EXPECT_OK(service_.nodes().upsert_node(g_, node_id("bound"), unbound));
}

TEST_F(GraphServiceNodesTest, DeletingANodeRemovesEveryRowOfItsIncidentEdges) {
  for (const char* id : {"n", "x", "y", "z"}) ASSERT_OK(service_.nodes().upsert_node(g_, node_id(id), node_data()));
  auto t = edge_type("t");
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("n"), t, node_id("x"), edge_data()));
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("n"), t, node_id("y"), edge_data()));
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("z"), t, node_id("n"), edge_data()));
  // The self-loop is both an outgoing and an incoming edge of `n`, so a deletion that walks both
  // directions meets it twice and must still count it once. The edge from x to y below does not
  // touch `n` and has to survive.
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("n"), t, node_id("n"), edge_data()));
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("x"), t, node_id("y"), edge_data()));
  auto bound = node_data(std::nullopt, "T");
  bound.binding = binding_to(GraphBindingPrimitive::Kv, "k");
  // Rewriting `n` after its edges exist adds the type index and binding rows and leaves the edges
  // in place, so the deletion has every kind of row to remove.
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("n"), bound));
  // Taken after the last setup write, so the difference is the deletion alone: 1 node, 1 type
  // index, 1 binding and 4 edges at 2 rows each, 11 in all.
  const size_t rows_before = store_.live_rows_of(g_);
  ASSERT_OK_AND_ASSIGN(auto deleted, service_.nodes().delete_node(g_, node_id("n")));
  ASSERT_TRUE(deleted.deleted);
  // The commit's counts are of nodes and edges rather than stored rows, which is why 5 deletions
  // stand against 11 rows gone.
  EXPECT_EQ(deleted.commit->put_count, 0u);
  EXPECT_EQ(deleted.commit->delete_count, 5u);  // the node and its four edges
  // Node, type index, binding and eight edge rows.
  EXPECT_EQ(rows_before - store_.live_rows_of(g_), 11u);
  ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info(g_));
  EXPECT_EQ(info->node_count, 3u);
  EXPECT_EQ(info->edge_count, 1u);
  ASSERT_OK_AND_ASSIGN(auto kept, service_.edges().get_edge(g_, node_id("x"), t, node_id("y")));
  EXPECT_TRUE(kept.has_value());

  // Deleting the node again is not an error; it reports that nothing was deleted and carries no
  // commit.
  ASSERT_OK_AND_ASSIGN(auto nothing, service_.nodes().delete_node(g_, node_id("n")));
  EXPECT_FALSE(nothing.deleted);
  EXPECT_FALSE(nothing.commit.has_value());
}

TEST_F(GraphServiceNodesTest, ANodeDeletionBeyondOneCommitIsRefusedWhole) {
  // 2,048 edges make 4,096 edge rows; with the node and metadata rows the
  // deletion no longer fits one commit and must not be split.
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("hub"), node_data()));
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("leaf"), node_data()));
  // The edges are staged raw, in one commit, with counts to match.
  std::vector<RowMutation> edges;
  // All edges share the same two endpoints, so the type `t0` to `t2047` is what keeps their keys
  // distinct. Each turn stages two puts, 4,096 in total.
  for (int i = 0; i < 2048; ++i) {
    GraphEdgeRecord edge{g_, node_id("hub"), edge_type("t" + std::to_string(i)), node_id("leaf"), edge_data()};
    auto value = encode_graph_edge_record(edge);
    edges.push_back(persistence::RowPut{
        store_.address(persistence::encode_graph_edge_key(service_.space(), g_, edge.src, edge.edge_type, edge.dst),
                       RowClass::GraphEdge),
        value});
    // The reverse key takes the destination first, so edges can be found from the node they point
    // at. Both rows carry the same encoded value.
    edges.push_back(persistence::RowPut{store_.address(persistence::encode_graph_reverse_edge_key(
                                                           service_.space(), g_, edge.dst, edge.edge_type, edge.src),
                                                       RowClass::GraphReverseEdge),
                                        value});
  }
  store_.commit_raw(std::move(edges));
  // Raw rows bypass the service's counting, so the metadata is set by hand to 2 nodes and 2,048
  // edges. The edge count of 0 expected at the end starts from this number.
  store_.put_raw(persistence::encode_graph_metadata_key(service_.space(), g_), RowClass::GraphMetadata,
                 encode_graph_metadata_record(StoredGraphMetadata{g_, std::nullopt, GraphCounts{2, 2048}}));
  auto before = store_.graph_rows();
  EXPECT_ERROR_CODE(service_.nodes().delete_node(g_, node_id("hub")), "invalid_argument.engine.persistence");
  // The refusal must leave the hub, its edges and the counts exactly as they were; removing some
  // edges before failing would show here.
  EXPECT_EQ(store_.graph_rows(), before);
  // One edge fewer fits.
  ASSERT_OK(service_.edges().delete_edge(g_, node_id("hub"), edge_type("t0"), node_id("leaf")));
  // With 2,047 edges left there are 4,094 edge rows, and the node and metadata rows bring the
  // commit to 4,096. The refused attempt needed 4,098.
  ASSERT_OK_AND_ASSIGN(auto deleted, service_.nodes().delete_node(g_, node_id("hub")));
  // The 2,047 remaining edges and the hub itself make 2,048.
  EXPECT_EQ(deleted.commit->delete_count, 2048u);
  ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info(g_));
  EXPECT_EQ(info->edge_count, 0u);
}

TEST_F(GraphServiceNodesTest, ListingsPageInIdTextOrderWithPrefixAndCursor) {
  // The ids are written out of order, so a listing in insertion order would fail the cases below.
  for (const char* id : {"b", "ab", "a", "c"}) ASSERT_OK(service_.nodes().upsert_node(g_, node_id(id), node_data()));
  struct PageCase {
    std::optional<std::string> prefix;
    std::optional<std::string> cursor;
    uint64_t limit;
    std::vector<std::string> ids;
    std::optional<std::string> next;
  };
  // With four nodes, limit 4 fits exactly and gives no cursor, while limit 3 stops at `b`. The
  // cursor `aa` names no node and resumes at `ab`. The largest limit must not wrap when one is
  // added to look for a further row.
  for (const auto& c : std::vector<PageCase>{
           {std::nullopt, std::nullopt, 2, {"a", "ab"}, "ab"},
           {std::nullopt, "ab", 2, {"b", "c"}, std::nullopt},
           {std::nullopt, std::nullopt, 4, {"a", "ab", "b", "c"}, std::nullopt},
           {std::nullopt, std::nullopt, 3, {"a", "ab", "b"}, "b"},
           {"a", std::nullopt, 10, {"a", "ab"}, std::nullopt},
           {"a", "aa", 10, {"ab"}, std::nullopt},
           {std::nullopt, "zz", 10, {}, std::nullopt},
           {std::nullopt, std::nullopt, 0, {}, std::nullopt},
           {std::nullopt, std::nullopt, UINT64_MAX, {"a", "ab", "b", "c"}, std::nullopt},
       }) {
    ASSERT_OK_AND_ASSIGN(auto page, service_.nodes().list_nodes(g_, c.prefix, c.cursor, c.limit));
    EXPECT_EQ(ids(page), c.ids) << c.limit;
    EXPECT_EQ(page.next_cursor, c.next);
    EXPECT_EQ(page.has_more, c.next.has_value());
  }
  // A limit of 0 does not skip the check that the graph exists.
  test::expect_error(service_.nodes().list_nodes(graph_name("missing"), std::nullopt, std::nullopt, 0),
                     "not_found.engine.graph", "graph does not exist");
}

TEST_F(GraphServiceNodesTest, SamplesSpreadEvenlyOverTheIdOrder) {
  // Written from n9 down to n0, so the expected samples show id order and not write order.
  for (int i = 9; i >= 0; --i) ASSERT_OK(service_.nodes().upsert_node(g_, node_id("n" + std::to_string(i)), node_data()));
  struct SampleCase {
    uint64_t n;
    std::vector<std::string> ids;
  };
  // Three of ten nodes fall at positions 0, 3 and 6, which fits i * 10 / 3 rounded down. Asking
  // for 11 returns each of the ten once, without repeats or an error.
  for (const auto& c : std::vector<SampleCase>{
           {3, {"n0", "n3", "n6"}},
           {0, {}},
           {10, {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"}},
           {11, {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"}},
       }) {
    ASSERT_OK_AND_ASSIGN(auto sample, service_.nodes().sample_nodes(g_, c.n));
    // The total is the size of the whole graph, whatever the sample size, and holds even when no
    // node is asked for.
    EXPECT_EQ(sample.total, 10u);
    std::vector<std::string> got;
    for (const auto& node : sample.nodes) got.push_back(node.node_id.as_str());
    EXPECT_EQ(got, c.ids) << c.n;
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
