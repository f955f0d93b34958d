// Bulk insert: the chunking (sizes, commits, the importing flag as of each
// chunk), refusals before any commit, and the final rows equal to the same
// nodes and edges upserted one call at a time, repeats within a chunk
// included; a chunk of the largest size that rewrites every node's type and
// binding still fits in one commit.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <tuple>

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
  void SetUp() override { ASSERT_OK(service_.catalog().create_graph(g_)); }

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
  ASSERT_OK_AND_ASSIGN(auto outcome, service_.writes().bulk_insert(g_, graph_bulk_plain_nodes(1'025), {}, std::nullopt));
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
    ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info_at(g_, core::CommitVersion(version)));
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
    ASSERT_OK_AND_ASSIGN(auto before, service_.catalog().graph_info(g_));
    ASSERT_OK_AND_ASSIGN(auto outcome, service_.writes().bulk_insert(g_, nodes, edges, c.chunk_size));
    EXPECT_EQ(outcome.commits, c.commits);
    ASSERT_OK_AND_ASSIGN(auto after, service_.catalog().graph_info(g_));
    EXPECT_EQ(after->node_count, before->node_count + c.nodes);
    EXPECT_EQ(after->edge_count, before->edge_count + c.edges);
    EXPECT_FALSE(after->import_pending);
  }
  ASSERT_OK_AND_ASSIGN(auto empty, service_.writes().bulk_insert(g_, {}, {}, 0));
  EXPECT_EQ(empty.commits, 0u);
  EXPECT_FALSE(empty.commit.has_value());
  EXPECT_ERROR_CODE(service_.writes().bulk_insert(graph_name("absent"), {}, {}, std::nullopt), "not_found.engine.graph");
}

TEST_F(GraphServiceBulkTest, BadInputIsRefusedBeforeAnyCommit) {
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("stored"), node_data(std::nullopt, "Robot")));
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
    EXPECT_ERROR_CODE(service_.writes().bulk_insert(g_, nodes, c.edges, 1), c.code);
    EXPECT_EQ(store_.graph_rows(), rows_before);
  }
  // The input's type of an endpoint counts over the stored one, and a
  // repeated id's last occurrence over its earlier ones.
  ASSERT_OK_AND_ASSIGN(auto accepted,
                       service_.writes().bulk_insert(g_,
                                            {{node_id("a"), node_data(std::nullopt, "Robot")},
                                             {node_id("a"), person()},
                                             {node_id("stored"), person()}},
                                            {knows_edge("a", "stored")}, std::nullopt));
  EXPECT_EQ(accepted.commits, 2u);
}

// Stored rows as of the newest version, deletions included, with what reads
// give back: two ways of writing the same items must agree on every byte but
// the versions (the metadata row also carries its writer's own history).
struct LoadedGraph {
  std::vector<std::tuple<RowBytes, bool, RowBytes>> rows;
  std::vector<std::optional<GraphNodeData>> nodes;
  std::vector<std::optional<GraphEdgeData>> edges;
  // Per node, both legs: direction, edge type, neighbor, weight.
  std::vector<std::vector<std::tuple<GraphDirection, std::string, std::string, double>>> neighbors;
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
  bool operator==(const LoadedGraph&) const = default;
};

LoadedGraph loaded_graph(const GraphStore& store, const GraphName& graph, int ids, const std::vector<std::string>& types) {
  LoadedGraph state;
  state.rows = store.item_rows();
  const auto service = store.service();
  auto id = [](int i) { return node_id("n" + std::to_string(i)); };
  for (int i = 0; i < ids; ++i) {
    auto node = service.nodes().get_node(graph, id(i));
    EXPECT_TRUE(node.has_value());
    state.nodes.push_back(node && *node ? std::optional((*node)->data) : std::nullopt);
    auto page = service.edges().neighbors(graph, id(i), GraphDirection::Both, std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(page.has_value());
    auto& legs = state.neighbors.emplace_back();
    for (const auto& hit : page ? page->neighbors : std::vector<GraphNeighbor>{}) {
      legs.emplace_back(hit.direction, std::string(hit.edge.edge_type.as_str()), std::string(hit.node.node_id.as_str()),
                        hit.edge.data.weight());
    }
    for (int j = 0; j < ids; ++j) {
      for (const auto& type : types) {
        auto edge = service.edges().get_edge(graph, id(i), edge_type(type), id(j));
        EXPECT_TRUE(edge.has_value());
        state.edges.push_back(edge && *edge ? std::optional((*edge)->data) : std::nullopt);
      }
    }
  }
  auto info = service.catalog().graph_info(graph);
  EXPECT_TRUE(info.has_value() && info->has_value());
  if (info && *info) {
    state.node_count = (*info)->node_count;
    state.edge_count = (*info)->edge_count;
    EXPECT_FALSE((*info)->import_pending);
  }
  return state;
}

// Seeded loads against the same items written one call at a time, from a
// start holding deleted and retyped nodes and deleted and live edges, so the
// loads lay rows over tombstones and tombstones over rows: repeated nodes and
// edges within a chunk and across chunks, types and bindings changing and
// going, properties and weights on both. A load naming a missing endpoint
// is refused first and leaves every row as it was.
TEST_F(GraphServiceBulkTest, StoredRowsAndReadsEqualOneUpsertPerItem) {
  constexpr int kIds = 9;  // n8 is never written: the missing endpoint
  const std::vector<std::string> types = {"t", "u"};
  auto id = [](uint64_t i) { return node_id("n" + std::to_string(i)); };
  const std::optional<uint64_t> kChunks[] = {1, 3, 7, std::nullopt, 2, 800};
  for (uint64_t seed = 0; seed < std::size(kChunks); ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(3207 + seed);
    GraphStore store(false);
    GraphStore mirror_store(false);
    auto service = store.service();
    auto mirror = mirror_store.service();
    auto random_node_data = [&] {
      GraphNodeData data;
      if (rng() % 3) data.object_type = type_name(rng() % 2 ? "A" : "B");
      if (rng() % 2) data.binding = binding_to(GraphBindingPrimitive::Kv, "k" + std::to_string(rng() % 3));
      if (rng() % 2) data.properties = properties_of(R"({"v":)" + std::to_string(rng() % 9) + "}");
      return data;
    };
    auto random_edge_data = [&] {
      const double weights[] = {0.5, 1.0, -2.0, 0.0, 1e-3, 3.25};
      std::optional<std::string> properties;
      if (rng() % 2) properties = R"({"w":[)" + std::to_string(rng() % 5) + R"(],"s":"x"})";
      return edge_data(weights[rng() % std::size(weights)], properties);
    };
    // The same start in both stores: nodes written, some deleted (their edges
    // with them) or retyped, edges written and some deleted.
    std::vector<std::function<EngineResult<void>(GraphService&)>> start;
    for (uint64_t i = 0; i < kIds - 1; ++i) {
      auto data = random_node_data();
      start.push_back([=](GraphService& s) -> EngineResult<void> {
        MORVEX_TRY(s.nodes().upsert_node(graph_name("g"), id(i), data));
        return {};
      });
    }
    for (int i = 0; i < 14; ++i) {
      const uint64_t a = rng() % (kIds - 1), b = rng() % (kIds - 1);
      const auto type = edge_type(types[rng() % types.size()]);
      const auto data = random_edge_data();
      const bool deleted = rng() % 2;
      start.push_back([=](GraphService& s) -> EngineResult<void> {
        MORVEX_TRY(s.edges().upsert_edge(graph_name("g"), id(a), type, id(b), data));
        if (deleted) MORVEX_TRY(s.edges().delete_edge(graph_name("g"), id(a), type, id(b)));
        return {};
      });
    }
    for (int i = 0; i < 3; ++i) {
      const uint64_t gone = rng() % (kIds - 1);
      auto data = random_node_data();
      start.push_back([=](GraphService& s) -> EngineResult<void> {
        MORVEX_TRY(s.nodes().delete_node(graph_name("g"), id(gone)));
        MORVEX_TRY(s.nodes().upsert_node(graph_name("g"), id(gone + 1 == kIds - 1 ? 0 : gone + 1), data));
        return {};
      });
    }
    // Every third load starts from a graph without nodes, empty or holding
    // only deleted ones: then no node of the load is read from storage, and
    // its earlier occurrences must stand in for what it would have read.
    if (seed % 3 == 1) start.clear();
    if (seed % 3 == 2) {
      start.clear();
      for (uint64_t i = 0; i < kIds - 1; ++i) {
        auto data = random_node_data();
        start.push_back([=](GraphService& s) -> EngineResult<void> {
          MORVEX_TRY(s.nodes().upsert_node(graph_name("g"), id(i), data));
          MORVEX_TRY(s.nodes().delete_node(graph_name("g"), id(i)));
          return {};
        });
      }
    }
    for (auto* each : {&service, &mirror}) {
      ASSERT_OK(each->catalog().create_graph(g_));
      for (auto& step : start) ASSERT_OK(step(*each));
    }

    std::vector<GraphBulkNode> nodes;
    for (int i = 0; i < 30; ++i) nodes.push_back(GraphBulkNode{id(rng() % (kIds - 1)), random_node_data()});
    // Every id an edge names is in the input; a few edges of each load
    // repeat an earlier one of it with other data.
    for (uint64_t i = 0; i < kIds - 1; ++i) nodes.push_back(GraphBulkNode{id(i), random_node_data()});
    std::vector<GraphBulkEdge> edges;
    for (int i = 0; i < 40; ++i) {
      if (i > 0 && rng() % 4 == 0) {
        const auto& earlier = edges[rng() % edges.size()];
        edges.push_back(GraphBulkEdge{earlier.source, earlier.edge_type, earlier.destination, random_edge_data()});
        continue;
      }
      edges.push_back(GraphBulkEdge{id(rng() % (kIds - 1)), edge_type(types[rng() % types.size()]),
                                    id(rng() % (kIds - 1)), random_edge_data()});
    }
    const std::optional<uint64_t> chunk = kChunks[seed];
    SCOPED_TRACE(chunk.value_or(0));

    const LoadedGraph before = loaded_graph(store, g_, kIds, types);
    auto refused_edges = edges;
    refused_edges.insert(refused_edges.begin() + static_cast<ptrdiff_t>(rng() % edges.size()),
                         GraphBulkEdge{id(rng() % 2 ? kIds - 1 : 0), edge_type("t"), id(kIds - 1), edge_data(1.0)});
    EXPECT_ERROR_CODE(service.writes().bulk_insert(g_, nodes, refused_edges, chunk),
                      "invalid_argument.engine.graph_edge_endpoint");
    EXPECT_EQ(loaded_graph(store, g_, kIds, types), before);

    ASSERT_OK_AND_ASSIGN(auto outcome, service.writes().bulk_insert(g_, nodes, edges, chunk));
    EXPECT_EQ(outcome.nodes_inserted, nodes.size());
    EXPECT_EQ(outcome.edges_inserted, edges.size());
    for (const auto& node : nodes) ASSERT_OK(mirror.nodes().upsert_node(g_, node.node_id, node.data));
    for (const auto& edge : edges) {
      ASSERT_OK(mirror.edges().upsert_edge(g_, edge.source, edge.edge_type, edge.destination, edge.data));
    }
    EXPECT_EQ(loaded_graph(store, g_, kIds, types), loaded_graph(mirror_store, g_, kIds, types));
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
      ASSERT_OK(each->catalog().create_graph(g_));
      for (int i = 0; i < 8; ++i) ASSERT_OK(each->nodes().upsert_node(g_, node_id("n" + std::to_string(i)), node_data()));
      for (int i = 0; i < c.deleted; ++i) {
        const auto source = node_id("n" + std::to_string(i % 8));
        const auto destination = node_id("n" + std::to_string(i / 8 % 8));
        ASSERT_OK(each->edges().upsert_edge(g_, source, edge_type("d"), destination, edge_data(1.0)));
        ASSERT_OK(each->edges().delete_edge(g_, source, edge_type("d"), destination));
      }
      if (c.live_stored) ASSERT_OK(each->edges().upsert_edge(g_, node_id("n0"), edge_type("t"), node_id("n1"), edge_data(1.0)));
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
      ASSERT_OK(service.writes().bulk_insert(g_, {}, edges, chunk));
      for (const auto& edge : edges) {
        ASSERT_OK(mirror.edges().upsert_edge(g_, edge.source, edge.edge_type, edge.destination, edge.data));
      }
      ASSERT_OK_AND_ASSIGN(auto info, service.catalog().graph_info(g_));
      ASSERT_OK_AND_ASSIGN(auto mirror_info, mirror.catalog().graph_info(g_));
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
  ASSERT_OK(service_.writes().bulk_insert(g_, first, {}, 5'000));
  const uint64_t before = newest();
  ASSERT_OK_AND_ASSIGN(auto outcome, service_.writes().bulk_insert(g_, second, {}, 5'000));
  EXPECT_EQ(outcome.commits, 1u);
  auto commits = commits_since(before);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits.begin()->second, kGraphBulkMaxChunk * kGraphBulkRowsPerNode + 1);
  ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info(g_));
  EXPECT_EQ(info->node_count, kGraphBulkMaxChunk);
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
