// The probes an adjacency cache restamps on and a bulk load skips its reads
// on: a graph's topology moves only with its own node and forward edge rows
// (deletions included); the edge-free proof holds only while every stored
// edge row is a tombstone and no more of them than the bound; the node-free
// proof only on stored counts of no node. Each proof names the head it holds
// at.
#include "engine/data/graph/graph_change_probe.h"

#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

class GraphChangeProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(service_.catalog().create_graph(g_));
    ASSERT_OK(service_.catalog().create_graph(graph_name("other")));
  }

  uint64_t head() const { return probe_.head_version(store_.record()).value().value(); }
  void edge(bool put, const char* source, const char* destination) const {
    if (put) {
      ASSERT_OK(service_.edges().upsert_edge(g_, node_id(source), edge_type("e"), node_id(destination), edge_data()));
    } else {
      ASSERT_OK(service_.edges().delete_edge(g_, node_id(source), edge_type("e"), node_id(destination)));
    }
  }

  GraphStore store_{false};
  GraphService service_ = store_.service();
  GraphChangeProbe probe_{service_.store()};
  GraphName g_ = graph_name("g");
};

TEST_F(GraphChangeProbeTest, TopologyMovesOnlyWithTheGraphsOwnNodeAndEdgeRows) {
  const auto record = store_.record();
  auto changed_since = [&](uint64_t version) {
    return probe_.graph_topology_changed_since(record, g_, version).value();
  };
  uint64_t before = head();
  EXPECT_FALSE(changed_since(before));
  ASSERT_OK(service_.nodes().upsert_node(graph_name("other"), node_id("x"), node_data()));
  EXPECT_FALSE(changed_since(before)) << "another graph's node";
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("a"), node_data()));
  EXPECT_TRUE(changed_since(before)) << "a node of the graph";
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("b"), node_data()));
  before = head();
  edge(true, "a", "b");
  EXPECT_TRUE(changed_since(before)) << "an edge of the graph";
  before = head();
  edge(false, "a", "b");
  EXPECT_TRUE(changed_since(before)) << "a deleted edge";
  EXPECT_FALSE(changed_since(head()));
}

TEST_F(GraphChangeProbeTest, EdgeAndNodeFreeProofsHoldOnlyOnWhatTheGraphStores) {
  const auto record = store_.record();
  auto edge_free = [&](size_t bound) { return probe_.proven_edge_free_head(record, g_, bound).value(); };
  auto node_free = [&] { return probe_.proven_node_free_head(record, g_).value(); };
  EXPECT_EQ(edge_free(0), head());
  EXPECT_EQ(node_free(), head());

  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("a"), node_data()));
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("b"), node_data()));
  EXPECT_EQ(node_free(), std::nullopt);
  edge(true, "a", "b");
  edge(true, "b", "a");
  EXPECT_EQ(edge_free(10), std::nullopt) << "live edges";
  edge(false, "a", "b");
  EXPECT_EQ(edge_free(10), std::nullopt) << "one edge still live";
  edge(false, "b", "a");
  EXPECT_EQ(edge_free(2), head()) << "two tombstones within the bound";
  EXPECT_EQ(edge_free(1), std::nullopt) << "more tombstones than the bound";

  ASSERT_OK(service_.nodes().delete_node(g_, node_id("a")));
  ASSERT_OK(service_.nodes().delete_node(g_, node_id("b")));
  EXPECT_EQ(node_free(), head());
  EXPECT_ERROR_CODE(probe_.proven_node_free_head(record, graph_name("missing")), "not_found.engine.graph");
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
