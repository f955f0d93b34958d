// graph_write_bench: graph writes and point reads through GraphService, each
// write one commit that also rewrites the graph's metadata row.
//
//   graph_write_bench --workload all|node_upsert|edge_upsert|get_node|bulk_load|commit_rows [--num N] [--edges E]
//                     [--reads R] [--dir PATH] [--budget-mb M]
//
//   N nodes [100,000], each with three properties (a name, an age, a score),
//   are upserted into one graph, then E edges [1,000,000] (ten per node over
//   three edge types, endpoints spread over the ids), then R random get_node
//   calls [200,000] on existing ids. Only the named workload's phase is
//   reported ("all" reports every phase); earlier phases still run, untimed.
//
//   bulk_load and commit_rows stand apart from the others: N plain nodes
//   ("n" and eight digits, no properties) and E edges of one type "e" between
//   distinct seeded random endpoints, weights from {0.5, 1, 2, 4}, loaded
//   into an empty graph. bulk_load is one GraphWrites::bulk_insert with
//   chunks of 800; commit_rows commits the rows that load writes (node rows,
//   forward and reverse edge rows, the metadata row) in the same chunks
//   through the graph service's commit path, each chunk's rows made untimed:
//   the storage engine's batch commits, the floor a load can reach. Rates in
//   elements (nodes + edges), reported as graph_bulk_load and
//   graph_commit_rows.
// Without --dir the database is in memory; with --dir it is a durable
// directory with standard durability. Prints `NAME ops_per_sec X peak_rss_mb Y`
// per reported phase, NAME being graph_node_upsert, graph_edge_upsert or
// graph_get_node.
//
// This file has its own main(), which takes precedence over the benchmark
// library's.
#include <array>
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_database.h"
#include "core/json/json_parser.h"
#include "engine/data/graph/graph_edge_row_writer.h"
#include "engine/data/graph/graph_mutation_map.h"
#include "engine/data/graph/graph_write_planner.h"
#include "engine/persistence/data_model_keys.h"

namespace {

using namespace morvex;
using namespace morvex::engine;
using data::graph::GraphService;

constexpr bench::BenchUsage kUsage{
    "graph_write_bench",
    "graph_write_bench --workload all|node_upsert|edge_upsert|get_node|bulk_load|commit_rows [--num N] [--edges E] "
    "[--reads R] [--dir PATH] [--budget-mb M]"};

constexpr uint64_t kLoadChunk = 800;

data::graph::GraphNodeId node_id_of(uint64_t index) {
  char text[24];
  std::snprintf(text, sizeof(text), "n%08" PRIu64, index);
  return data::graph::GraphNodeId::create(text).value();
}

data::graph::GraphNodeData node_data_of(uint64_t index) {
  char text[128];
  std::snprintf(text, sizeof(text), "{\"name\":\"node-%" PRIu64 "\",\"age\":%" PRIu64 ",\"score\":%.1f}", index,
                index % 90, static_cast<double>(index) * 0.5);
  auto tree = core::json::parse_value_tree(text);
  if (!tree) kUsage.refuse("node properties do not parse");
  auto properties = data::graph::GraphProperties::create(std::move(*tree));
  if (!properties) kUsage.fail("node properties", properties.error());
  data::graph::GraphNodeData data;
  data.properties = std::move(*properties);
  return data;
}

struct LoadInput {
  std::vector<data::graph::GraphBulkNode> nodes;
  std::vector<data::graph::GraphBulkEdge> edges;
};

LoadInput load_input(uint64_t n, uint64_t edges) {
  LoadInput input;
  input.nodes.reserve(n);
  for (uint64_t i = 0; i < n; ++i) input.nodes.push_back(data::graph::GraphBulkNode{node_id_of(i), {}});
  const auto type = data::graph::GraphEdgeType::create("e").value();
  constexpr std::array<double, 4> kWeights = {0.5, 1.0, 2.0, 4.0};
  std::mt19937_64 rng(20261216);
  std::unordered_set<uint64_t> taken;
  input.edges.reserve(edges);
  while (input.edges.size() < edges) {
    const uint64_t source = rng() % n;
    const uint64_t destination = rng() % n;
    if (source == destination || !taken.insert(source * n + destination).second) continue;
    input.edges.push_back(data::graph::GraphBulkEdge{
        node_id_of(source), type, node_id_of(destination),
        data::graph::GraphEdgeData::create(kWeights[rng() % 4], std::nullopt).value()});
  }
  return input;
}

// The rows bulk_insert writes for a graph it finds empty, committed chunk by
// chunk; only the commits are timed.
double commit_load_rows(const GraphService& service, const data::graph::GraphName& graph, const LoadInput& input) {
  auto record = service.store().branch_record();
  if (!record) kUsage.fail("branch", record.error());
  double seconds = 0.0;
  auto commit = [&](data::graph::MutationMap rows, int64_t nodes, int64_t edges) {
    auto metadata = service.store().metadata_mutation_marking(*record, graph, nodes, edges, std::nullopt);
    if (!metadata) kUsage.fail("graph metadata", metadata.error());
    auto& put = std::get<persistence::RowPut>(*metadata);
    rows.put(std::move(put.address), std::move(put.value));
    auto mutations = std::move(rows).into_mutations();
    const auto start = bench::BenchClock::now();
    auto committed = service.store().commit_batch_maintaining(*record, std::move(mutations), 1);
    seconds += bench::seconds_since(start);
    if (!committed) kUsage.fail("load commit", committed.error());
  };
  const data::graph::GraphWritePlanner planner(service.space());
  for (size_t begin = 0; begin < input.nodes.size(); begin += kLoadChunk) {
    const size_t end = std::min(input.nodes.size(), begin + kLoadChunk);
    data::graph::MutationMap rows;
    for (size_t i = begin; i < end; ++i) {
      planner.plan_node_upsert(*record, graph, input.nodes[i].node_id, std::nullopt, input.nodes[i].data, rows);
    }
    commit(std::move(rows), static_cast<int64_t>(end - begin), 0);
  }
  data::graph::GraphEdgeRowWriter writer(service.space(), graph, record->storage_branch_id);
  for (size_t begin = 0; begin < input.edges.size(); begin += kLoadChunk) {
    const size_t end = std::min(input.edges.size(), begin + kLoadChunk);
    data::graph::MutationMap rows;
    rows.reserve(2 * (end - begin) + 1);
    for (size_t i = begin; i < end; ++i) {
      const auto& edge = input.edges[i];
      writer.put(edge.source, edge.edge_type, edge.destination, edge.data, rows);
    }
    commit(std::move(rows), 0, static_cast<int64_t>(end - begin));
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  bench::BenchArgs args;
  uint64_t edges = 1'000'000;
  uint64_t reads = 200'000;
  bench::parse_bench_args(kUsage, argc, argv, args, [&](std::string_view flag, const char* value) {
    if (flag == "--edges") {
      edges = bench::parse_count(kUsage, value);
      return true;
    }
    if (flag == "--reads") {
      reads = bench::parse_count(kUsage, value);
      return true;
    }
    return false;
  });
  const std::string& name = args.workload;
  const bool loading = name == "bulk_load" || name == "commit_rows";
  if (name != "all" && name != "node_upsert" && name != "edge_upsert" && name != "get_node" && !loading) {
    kUsage.refuse("unknown workload");
  }
  const uint64_t n = args.num.value_or(100'000);
  if (n == 0) kUsage.refuse("--num must be positive");
  if (loading) {
    if (n < 2 || edges > n * (n - 1)) kUsage.refuse("the graph cannot hold that many distinct edges");
    std::printf("# %s: %" PRIu64 " plain nodes, %" PRIu64 " edges, chunks of %" PRIu64 ", %s\n", name.c_str(), n, edges,
                kLoadChunk, bench::place_of(args));
    const LoadInput input = load_input(n, edges);
    auto db = bench::open_bench_database(kUsage, args);
    auto service =
        db->graph(branch::BranchName::create("default").value(), data::kv::ProductSpace::create("default").value());
    if (!service) kUsage.fail("graph view", service.error());
    const auto graph = data::graph::GraphName::create("bench").value();
    if (auto created = service->catalog().create_graph(graph); !created) kUsage.fail("create graph", created.error());
    if (name == "commit_rows") {
      bench::report("graph_commit_rows", n + edges, commit_load_rows(*service, graph, input));
      return 0;
    }
    const auto start = bench::BenchClock::now();
    auto loaded = service->writes().bulk_insert(graph, input.nodes, input.edges, kLoadChunk);
    const double seconds = bench::seconds_since(start);
    if (!loaded) kUsage.fail("bulk insert", loaded.error());
    bench::report("graph_bulk_load", n + edges, seconds);
    return 0;
  }
  std::printf("# %s: %" PRIu64 " nodes (three properties), %" PRIu64 " edges, %" PRIu64 " get_node calls, %s\n",
              name.c_str(), n, edges, reads, bench::place_of(args));

  auto db = bench::open_bench_database(kUsage, args);
  auto service =
      db->graph(branch::BranchName::create("default").value(), data::kv::ProductSpace::create("default").value());
  if (!service) kUsage.fail("graph view", service.error());
  const auto graph = data::graph::GraphName::create("bench").value();
  if (auto created = service->catalog().create_graph(graph); !created) kUsage.fail("create graph", created.error());

  auto start = bench::BenchClock::now();
  for (uint64_t i = 0; i < n; ++i) {
    auto written = service->nodes().upsert_node(graph, node_id_of(i), node_data_of(i));
    if (!written) kUsage.fail("upsert node", written.error());
  }
  if (name == "all" || name == "node_upsert") bench::report_since("graph_node_upsert", n, start);
  if (name == "node_upsert") return 0;

  const std::array<data::graph::GraphEdgeType, 3> types = {data::graph::GraphEdgeType::create("follows").value(),
                                                           data::graph::GraphEdgeType::create("likes").value(),
                                                           data::graph::GraphEdgeType::create("knows").value()};
  const auto weight = data::graph::GraphEdgeData::create(1.0, std::nullopt).value();
  start = bench::BenchClock::now();
  for (uint64_t i = 0; i < edges; ++i) {
    // Edge k of a node goes to a distinct destination, so no triple repeats.
    const uint64_t source = i % n;
    const uint64_t k = i / n;
    const uint64_t destination = (source * 31 + k * 977 + 1) % n;
    auto written = service->edges().upsert_edge(graph, node_id_of(source), types[k % 3], node_id_of(destination), weight);
    if (!written) kUsage.fail("upsert edge", written.error());
  }
  if (name == "all" || name == "edge_upsert") bench::report_since("graph_edge_upsert", edges, start);
  if (name == "edge_upsert") return 0;

  std::mt19937_64 rng(7);
  uint64_t found = 0;
  start = bench::BenchClock::now();
  for (uint64_t i = 0; i < reads; ++i) {
    auto node = service->nodes().get_node(graph, node_id_of(rng() % n));
    if (!node) kUsage.fail("get node", node.error());
    found += node->has_value() ? 1 : 0;
  }
  const double seconds = bench::seconds_since(start);
  if (found != reads) kUsage.refuse("a node written earlier was not found");
  bench::report("graph_get_node", reads, seconds);
  return 0;
}
