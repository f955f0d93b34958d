// Bulk insert: the chunking (sizes, commits, the importing flag as of each
// chunk), refusals before any commit, and the final rows equal to the same
// nodes and edges upserted one call at a time, repeats within a chunk
// included; a chunk of the largest size that rewrites every node's type and
// binding still fits in one commit.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/data/graph/graph_stored_ontology.h"
#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

std::vector<GraphBulkNode> graph_bulk_plain_nodes(size_t count, std::string_view prefix = "n") {
  std::vector<GraphBulkNode> out;
  for (size_t i = 0; i < count; ++i) {
    char id[24];
    std::snprintf(id, sizeof id, "%04zu", i);
    out.push_back(GraphBulkNode{node_id(std::string(prefix) + id), node_data()});
  }
  return out;
}

class GraphServiceBulkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(service_.create_graph(g_)); }

  // Commit versions of the graph's rows written since `after`, with how many
  // rows each wrote.
  std::map<uint64_t, size_t> commits_since(uint64_t after) {
    std::map<uint64_t, size_t> out;
    for (const auto& row : store_.graph_rows()) {
      if (row.commit_version > after) ++out[row.commit_version];
    }
    return out;
  }
  uint64_t newest() {
    uint64_t newest = 0;
    for (const auto& row : store_.graph_rows()) newest = std::max(newest, row.commit_version);
    return newest;
  }

  GraphStore store_{false};
  GraphService service_ = store_.service();
  GraphName g_ = graph_name("g");
};

TEST_F(GraphServiceBulkTest, NodesGoInChunksWithTheImportingFlagUntilTheLast) {
  const uint64_t before = newest();
  ASSERT_OK_AND_ASSIGN(auto outcome, service_.bulk_insert(g_, graph_bulk_plain_nodes(1'025), {}, std::nullopt));
  EXPECT_EQ(outcome.commits, 3u);
  EXPECT_EQ(outcome.nodes_inserted, 1'025u);
  EXPECT_EQ(outcome.edges_inserted, 0u);
  ASSERT_TRUE(outcome.commit.has_value());
  auto commits = commits_since(before);
  ASSERT_EQ(commits.size(), 3u);
  // Each commit: its node rows plus the metadata row (rewritten in place, so
  // only the last version still shows it).
  std::vector<std::pair<uint64_t, bool>> expected_states = {{512, true}, {1'024, true}, {1'025, false}};
  size_t index = 0;
  for (const auto& [version, rows] : commits) {
    SCOPED_TRACE(index);
    EXPECT_EQ(rows, index == 0 ? 512u : index == 1 ? 512u : 2u);
    ASSERT_OK_AND_ASSIGN(auto info, service_.graph_info_at(g_, core::CommitVersion(version)));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->node_count, expected_states[index].first);
    EXPECT_EQ(info->import_pending, expected_states[index].second);
    ++index;
  }
  EXPECT_EQ(commits.rbegin()->first, outcome.commit->version.get());
}

TEST_F(GraphServiceBulkTest, ChunkSizesAreSettledAndNodesPrecedeEdges) {
  struct Case {
    std::optional<uint64_t> chunk_size;
    size_t nodes;
    size_t edges;
    uint64_t commits;
  };
  const std::vector<Case> cases = {{0, 3, 2, 5}, {5'000, 801, 801, 4}, {2, 5, 3, 5}, {std::nullopt, 3, 0, 1}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(round);
    const std::string prefix = "r" + std::to_string(round++) + "_";
    auto nodes = graph_bulk_plain_nodes(c.nodes, prefix);
    std::vector<GraphBulkEdge> edges;
    // Edges to the last node of the list: known only from the input.
    for (size_t i = 0; i < c.edges; ++i) {
      edges.push_back(GraphBulkEdge{nodes[i % c.nodes].node_id, edge_type("t" + std::to_string(i)),
                                    nodes.back().node_id, edge_data()});
    }
    ASSERT_OK_AND_ASSIGN(auto before, service_.graph_info(g_));
    ASSERT_OK_AND_ASSIGN(auto outcome, service_.bulk_insert(g_, nodes, edges, c.chunk_size));
    EXPECT_EQ(outcome.commits, c.commits);
    ASSERT_OK_AND_ASSIGN(auto after, service_.graph_info(g_));
    EXPECT_EQ(after->node_count, before->node_count + c.nodes);
    EXPECT_EQ(after->edge_count, before->edge_count + c.edges);
    EXPECT_FALSE(after->import_pending);
  }
  ASSERT_OK_AND_ASSIGN(auto empty, service_.bulk_insert(g_, {}, {}, 0));
  EXPECT_EQ(empty.commits, 0u);
  EXPECT_FALSE(empty.commit.has_value());
  EXPECT_ERROR_CODE(service_.bulk_insert(graph_name("absent"), {}, {}, std::nullopt), "not_found.engine.graph");
}

TEST_F(GraphServiceBulkTest, BadInputIsRefusedBeforeAnyCommit) {
  ASSERT_OK(service_.upsert_node(g_, node_id("stored"), node_data(std::nullopt, "Robot")));
  GraphOntologyRecord ontology(g_);
  ontology.put_object_type(GraphObjectTypeDef{type_name("Person"), {}});
  ontology.put_object_type(GraphObjectTypeDef{type_name("Robot"), {}});
  auto knows = GraphLinkTypeDef::create(type_name("knows"), type_name("Person"), type_name("Person"), std::nullopt, {});
  ontology.link_types.insert_or_assign(knows->name(), *knows);
  ontology.status = GraphOntologyStatus::Frozen;
  store_.put_raw(persistence::encode_graph_ontology_key(service_.space(), g_), RowClass::GraphOntology,
                 encode_graph_ontology_record(ontology));
  auto person = [] { return node_data(std::nullopt, "Person"); };
  auto knows_edge = [](std::string source, std::string destination) {
    return GraphBulkEdge{node_id(std::move(source)), edge_type("knows"), node_id(std::move(destination)), edge_data()};
  };
  auto cross_branch = person();
  cross_branch.binding = binding_to(GraphBindingPrimitive::Kv, "k", "other");
  struct Case {
    std::string name;
    std::vector<GraphBulkNode> nodes;
    std::vector<GraphBulkEdge> edges;
    std::string_view code;
  };
  const std::vector<Case> cases = {
      {"missing endpoint", {{node_id("a"), person()}}, {knows_edge("a", "nowhere")},
       "invalid_argument.engine.graph_edge_endpoint"},
      {"stored endpoint of the wrong type", {{node_id("a"), person()}}, {knows_edge("a", "stored")},
       "failed_precondition.engine.graph_ontology_endpoint_type"},
      {"cross-branch binding", {{node_id("a"), cross_branch}}, {}, "unsupported.engine.graph_binding_cross_branch"},
      {"undeclared type", {{node_id("a"), node_data(std::nullopt, "Alien")}}, {},
       "failed_precondition.engine.graph_ontology_node_type"},
      {"repeated endpoint whose last occurrence has the wrong type",
       {{node_id("a"), person()}, {node_id("b"), person()}, {node_id("b"), node_data(std::nullopt, "Robot")}},
       {knows_edge("a", "b")}, "failed_precondition.engine.graph_ontology_endpoint_type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Many chunks of good nodes before the bad item: none may land.
    auto nodes = graph_bulk_plain_nodes(10);
    nodes.insert(nodes.end(), c.nodes.begin(), c.nodes.end());
    const auto rows_before = store_.graph_rows();
    EXPECT_ERROR_CODE(service_.bulk_insert(g_, nodes, c.edges, 1), c.code);
    EXPECT_EQ(store_.graph_rows(), rows_before);
  }
  // The input's type of an endpoint counts over the stored one, and a
  // repeated id's last occurrence over its earlier ones.
  ASSERT_OK_AND_ASSIGN(auto accepted,
                       service_.bulk_insert(g_,
                                            {{node_id("a"), node_data(std::nullopt, "Robot")},
                                             {node_id("a"), person()},
                                             {node_id("stored"), person()}},
                                            {knows_edge("a", "stored")}, std::nullopt));
  EXPECT_EQ(accepted.commits, 2u);
}

TEST_F(GraphServiceBulkTest, FinalRowsEqualOneUpsertPerItem) {
  GraphStore mirror_store(false);
  auto mirror = mirror_store.service();
  ASSERT_OK(mirror.create_graph(g_));
  std::mt19937_64 rng(3207);
  for (std::optional<uint64_t> chunk : {std::optional<uint64_t>(1), std::optional<uint64_t>(3),
                                        std::optional<uint64_t>(7), std::optional<uint64_t>()}) {
    SCOPED_TRACE(chunk.value_or(0));
    // Every id an edge may use is in the input, first untyped.
    std::vector<GraphBulkNode> nodes;
    for (int i = 0; i < 8; ++i) nodes.push_back(GraphBulkNode{node_id("n" + std::to_string(i)), node_data()});
    for (int i = 0; i < 40; ++i) {
      GraphNodeData data;
      if (rng() % 3) data.object_type = type_name(rng() % 2 ? "A" : "B");
      if (rng() % 2) data.binding = binding_to(GraphBindingPrimitive::Kv, "k" + std::to_string(rng() % 3));
      if (rng() % 2) data.properties = properties_of(R"({"v":)" + std::to_string(rng() % 9) + "}");
      // Few ids, so repeats land in the same chunk and in later ones.
      nodes.push_back(GraphBulkNode{node_id("n" + std::to_string(rng() % 8)), std::move(data)});
    }
    std::vector<GraphBulkEdge> edges;
    for (int i = 0; i < 30; ++i) {
      edges.push_back(GraphBulkEdge{node_id("n" + std::to_string(rng() % 8)), edge_type(rng() % 2 ? "t" : "u"),
                                    node_id("n" + std::to_string(rng() % 8)),
                                    edge_data(static_cast<double>(rng() % 4))});
    }
    ASSERT_OK_AND_ASSIGN(auto outcome, service_.bulk_insert(g_, nodes, edges, chunk));
    EXPECT_EQ(outcome.nodes_inserted, nodes.size());
    EXPECT_EQ(outcome.edges_inserted, edges.size());
    for (const auto& node : nodes) ASSERT_OK(mirror.upsert_node(g_, node.node_id, node.data));
    for (const auto& edge : edges) {
      ASSERT_OK(mirror.upsert_edge(g_, edge.source, edge.edge_type, edge.destination, edge.data));
    }
    EXPECT_EQ(store_.live_item_rows(), mirror_store.live_item_rows());
    ASSERT_OK_AND_ASSIGN(auto info, service_.graph_info(g_));
    ASSERT_OK_AND_ASSIGN(auto mirror_info, mirror.graph_info(g_));
    EXPECT_EQ(info->node_count, mirror_info->node_count);
    EXPECT_EQ(info->edge_count, mirror_info->edge_count);
    EXPECT_FALSE(info->import_pending);
  }
}

// A load tells new edges from stored ones without reading each edge's row
// while the graph holds no edge row but its own; the edge count must come out
// as one upsert at a time gives it from every starting state: no edge ever,
// only deleted ones (fewer and more than the load has edges), and an edge the
// load repeats already stored, alone or behind deleted ones.
TEST_F(GraphServiceBulkTest, EdgeCountsAreRightFromEveryStartingState) {
  struct Case {
    const char* name;
    int deleted;       // edges written then deleted before the load
    bool live_stored;  // an edge the load repeats is stored before it
  };
  const Case cases[] = {{"no edge ever", 0, false},
                        {"a few deleted", 3, false},
                        {"more deleted than loaded", 40, false},
                        {"a loaded edge stored alone", 0, true},
                        {"a loaded edge stored among deleted ones", 3, true},
                        {"a loaded edge stored behind more deleted than loaded", 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphStore store(false);
    GraphStore mirror_store(false);
    auto service = store.service();
    auto mirror = mirror_store.service();
    for (auto* each : {&service, &mirror}) {
      ASSERT_OK(each->create_graph(g_));
      for (int i = 0; i < 8; ++i) ASSERT_OK(each->upsert_node(g_, node_id("n" + std::to_string(i)), node_data()));
      for (int i = 0; i < c.deleted; ++i) {
        const auto source = node_id("n" + std::to_string(i % 8));
        const auto destination = node_id("n" + std::to_string(i / 8 % 8));
        ASSERT_OK(each->upsert_edge(g_, source, edge_type("d"), destination, edge_data(1.0)));
        ASSERT_OK(each->delete_edge(g_, source, edge_type("d"), destination));
      }
      if (c.live_stored) ASSERT_OK(each->upsert_edge(g_, node_id("n0"), edge_type("t"), node_id("n1"), edge_data(1.0)));
    }
    std::vector<GraphBulkEdge> edges;
    std::mt19937_64 rng(65);
    edges.push_back(GraphBulkEdge{node_id("n0"), edge_type("t"), node_id("n1"), edge_data(2.0)});
    for (int i = 0; i < 20; ++i) {
      // Few ids: repeats land in one chunk and in later ones.
      edges.push_back(GraphBulkEdge{node_id("n" + std::to_string(rng() % 4)), edge_type("t"),
                                    node_id("n" + std::to_string(rng() % 4)), edge_data(static_cast<double>(i))});
    }
    for (std::optional<uint64_t> chunk : {std::optional<uint64_t>(1), std::optional<uint64_t>(6)}) {
      ASSERT_OK(service.bulk_insert(g_, {}, edges, chunk));
      for (const auto& edge : edges) {
        ASSERT_OK(mirror.upsert_edge(g_, edge.source, edge.edge_type, edge.destination, edge.data));
      }
      ASSERT_OK_AND_ASSIGN(auto info, service.graph_info(g_));
      ASSERT_OK_AND_ASSIGN(auto mirror_info, mirror.graph_info(g_));
      EXPECT_EQ(info->edge_count, mirror_info->edge_count);
      EXPECT_EQ(store.live_item_rows(), mirror_store.live_item_rows());
    }
  }
}

TEST_F(GraphServiceBulkTest, AFullChunkRewritingEveryTypeAndBindingFitsOneCommit) {
  std::vector<GraphBulkNode> first;
  std::vector<GraphBulkNode> second;
  for (size_t i = 0; i < kGraphBulkMaxChunk; ++i) {
    auto id = node_id("n" + std::to_string(i));
    auto a = node_data(std::nullopt, "A");
    a.binding = binding_to(GraphBindingPrimitive::Kv, "k1");
    auto b = node_data(std::nullopt, "B");
    b.binding = binding_to(GraphBindingPrimitive::Kv, "k2");
    first.push_back(GraphBulkNode{id, std::move(a)});
    second.push_back(GraphBulkNode{id, std::move(b)});
  }
  ASSERT_OK(service_.bulk_insert(g_, first, {}, 5'000));
  const uint64_t before = newest();
  ASSERT_OK_AND_ASSIGN(auto outcome, service_.bulk_insert(g_, second, {}, 5'000));
  EXPECT_EQ(outcome.commits, 1u);
  auto commits = commits_since(before);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits.begin()->second, kGraphBulkMaxChunk * kGraphBulkRowsPerNode + 1);
  ASSERT_OK_AND_ASSIGN(auto info, service_.graph_info(g_));
  EXPECT_EQ(info->node_count, kGraphBulkMaxChunk);
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
