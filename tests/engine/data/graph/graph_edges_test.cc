// Edges: upserts between existing nodes written as forward and reverse rows
// and counted once, refusals that write nothing, deletion, and point reads as
// of a version.
#include <gtest/gtest.h>

#include "engine/data/graph/graph_stored_ontology.h"
#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

// Every test starts from a graph with two nodes and no edges. Only a has an object type, so the
// starting rows are one metadata row, two node rows and one type index row, four in all. The row
// counts in the tests build on that four, so a change to the setup changes them too.
class GraphServiceEdgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(service_.catalog().create_graph(g_));
    ASSERT_OK(service_.nodes().upsert_node(g_, a_, node_data(R"({"name":"a"})", "Person")));
    ASSERT_OK(service_.nodes().upsert_node(g_, b_, node_data()));
  }
  // Reads the count the catalog reports, not a count of rows, so a test can set the two against
  // each other. The result is unwrapped unchecked: the graph must exist.
  uint64_t edge_count() { return service_.catalog().graph_info(g_).value()->edge_count; }

  // Must stay declared above service_, which is built from it, since members are initialised in
  // order of declaration.
  GraphStore store_{false};
  GraphService service_ = store_.service();
  GraphName g_ = graph_name("g");
  GraphNodeId a_ = node_id("a");
  GraphNodeId b_ = node_id("b");
  GraphEdgeType t_ = edge_type("t");
};

TEST_F(GraphServiceEdgesTest, UpsertsWriteBothRowsCountOnceAndReplaceTheData) {
  ASSERT_OK_AND_ASSIGN(auto first, service_.edges().upsert_edge(g_, a_, t_, b_, edge_data(1.0, R"({"p":1})")));
  EXPECT_TRUE(first.created);
  ASSERT_OK_AND_ASSIGN(auto second, service_.edges().upsert_edge(g_, a_, t_, b_, edge_data(3.0)));
  EXPECT_FALSE(second.created);
  EXPECT_EQ(edge_count(), 1u);
  ASSERT_OK_AND_ASSIGN(auto edge, service_.edges().get_edge(g_, a_, t_, b_));
  ASSERT_TRUE(edge.has_value());
  // The second write gives no properties, so equality here also shows that the first write's p is
  // gone: an upsert replaces the data and does not merge it.
  EXPECT_EQ(edge->data, edge_data(3.0));
  EXPECT_EQ(edge->version, second.commit.version.get());
  EXPECT_EQ(edge->timestamp, second.commit.timestamp.get());
  // Another type, the other direction and a self-loop are three more edges.
  ASSERT_OK(service_.edges().upsert_edge(g_, a_, edge_type("u"), b_, edge_data()));
  ASSERT_OK(service_.edges().upsert_edge(g_, b_, t_, a_, edge_data()));
  ASSERT_OK_AND_ASSIGN(auto loop, service_.edges().upsert_edge(g_, a_, t_, a_, edge_data()));
  EXPECT_TRUE(loop.created);
  EXPECT_EQ(edge_count(), 4u);
  // Node, type index, metadata... and two rows per edge.
  EXPECT_EQ(store_.live_rows_of(g_), 1u + 2u + 1u + 8u);
}

TEST_F(GraphServiceEdgesTest, RefusedEdgesReportTheExactErrorAndWriteNothing) {
  // A node that was written and then deleted must be refused as an endpoint just like one that
  // never existed.
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("gone"), node_data()));
  ASSERT_OK(service_.nodes().delete_node(g_, node_id("gone")));
  struct RefusedEdgeCase {
    std::string graph;
    std::string source;
    std::string type;
    std::string destination;
    bool frozen;
    std::string_view code;
    std::string_view message;
  };
  constexpr std::string_view kEndpoint = "graph edge endpoints must exist before an edge can be written";
  // The frozen case stands last because the ontology row it stores stays in place for whatever
  // case follows it.
  for (const auto& c : std::vector<RefusedEdgeCase>{
           {"missing", "a", "t", "b", false, "not_found.engine.graph", "graph does not exist"},
           {"g", "nope", "t", "b", false, "invalid_argument.engine.graph_edge_endpoint", kEndpoint},
           {"g", "a", "t", "gone", false, "invalid_argument.engine.graph_edge_endpoint", kEndpoint},
           {"g", "a", "t", "b", true, "failed_precondition.engine.graph_ontology_edge_type",
            "edge type `t` is not a declared link type in the frozen ontology"},
       }) {
    // The ontology is put straight into the store as a frozen record. It declares the object type
    // Person and no link type, so both endpoints exist and it is the edge type t that is refused.
    if (c.frozen) {
      GraphOntologyRecord ontology(g_);
      ontology.put_object_type(GraphObjectTypeDef{type_name("Person"), {}});
      ontology.status = GraphOntologyStatus::Frozen;
      store_.put_raw(persistence::encode_graph_ontology_key(service_.space(), g_), RowClass::GraphOntology,
                     encode_graph_ontology_record(ontology));
    }
    // Taken after the ontology row is stored, so that a difference can only come from the refused
    // upsert.
    auto before = store_.graph_rows();
    test::expect_error(service_.edges().upsert_edge(graph_name(c.graph), node_id(c.source), edge_type(c.type),
                                            node_id(c.destination), edge_data()),
                       c.code, c.message);
    EXPECT_EQ(store_.graph_rows(), before) << c.code;
  }
}

TEST_F(GraphServiceEdgesTest, DeletionRemovesBothRowsAndADeleteOfNothingCommitsNothing) {
  ASSERT_OK_AND_ASSIGN(auto written, service_.edges().upsert_edge(g_, a_, t_, b_, edge_data()));
  ASSERT_OK_AND_ASSIGN(auto deleted, service_.edges().delete_edge(g_, a_, t_, b_));
  // The commit is optional and empty when nothing was deleted, so the test has to stop here before
  // reading through it.
  ASSERT_TRUE(deleted.deleted);
  EXPECT_EQ(deleted.commit->put_count, 0u);
  // The commit does not count rows here: the edge's forward and reverse rows both go, yet this is
  // one delete.
  EXPECT_EQ(deleted.commit->delete_count, 1u);
  EXPECT_EQ(edge_count(), 0u);
  EXPECT_EQ(store_.live_rows_of(g_), 1u + 2u + 1u);
  // Endpoints are not looked at when there is nothing to delete.
  ASSERT_OK_AND_ASSIGN(auto nothing, service_.edges().delete_edge(g_, node_id("x"), t_, node_id("y")));
  EXPECT_FALSE(nothing.deleted);
  EXPECT_FALSE(nothing.commit.has_value());

  struct EdgeAtCase {
    uint64_t version;
    bool present;
  };
  // A read at a version includes that version's own commit. The edge is therefore absent at v - 1,
  // present at v, and already absent at the version that deleted it.
  const uint64_t v = written.commit.version.get();
  for (const auto& c :
       {EdgeAtCase{v - 1, false}, EdgeAtCase{v, true}, EdgeAtCase{deleted.commit->version.get(), false}}) {
    ASSERT_OK_AND_ASSIGN(auto edge, service_.edges().get_edge_at(g_, a_, t_, b_, core::CommitVersion(c.version)));
    EXPECT_EQ(edge.has_value(), c.present) << c.version;
    if (edge) {
      EXPECT_EQ(edge->version, v);
    }
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
