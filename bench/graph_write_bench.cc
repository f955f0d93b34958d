// graph_write_bench: graph writes and point reads through GraphService, each
// write one commit that also rewrites the graph's metadata row.
//
//   graph_write_bench --workload all|node_upsert|edge_upsert|get_node [--num N] [--edges E] [--reads R]
//                     [--dir PATH] [--budget-mb M]
//
//   N nodes [100,000], each with three properties (a name, an age, a score),
//   are upserted into one graph, then E edges [1,000,000] (ten per node over
//   three edge types, endpoints spread over the ids), then R random get_node
//   calls [200,000] on existing ids. Only the named workload's phase is
//   reported ("all" reports every phase); earlier phases still run, untimed.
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

#include "bench_database.h"
#include "core/json/json_parser.h"

namespace {

using namespace morvex;
using namespace morvex::engine;
using data::graph::GraphService;

constexpr bench::BenchUsage kUsage{
    "graph_write_bench",
    "graph_write_bench --workload all|node_upsert|edge_upsert|get_node [--num N] [--edges E] [--reads R] "
    "[--dir PATH] [--budget-mb M]"};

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
  if (name != "all" && name != "node_upsert" && name != "edge_upsert" && name != "get_node") {
    kUsage.refuse("unknown workload");
  }
  const uint64_t n = args.num.value_or(100'000);
  if (n == 0) kUsage.refuse("--num must be positive");
  std::printf("# %s: %" PRIu64 " nodes (three properties), %" PRIu64 " edges, %" PRIu64 " get_node calls, %s\n",
              name.c_str(), n, edges, reads, bench::place_of(args));

  auto db = bench::open_bench_database(kUsage, args);
  auto service =
      db->graph(branch::BranchName::create("default").value(), data::kv::ProductSpace::create("default").value());
  if (!service) kUsage.fail("graph view", service.error());
  const auto graph = data::graph::GraphName::create("bench").value();
  if (auto created = service->create_graph(graph); !created) kUsage.fail("create graph", created.error());

  auto start = bench::BenchClock::now();
  for (uint64_t i = 0; i < n; ++i) {
    auto written = service->upsert_node(graph, node_id_of(i), node_data_of(i));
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
    auto written = service->upsert_edge(graph, node_id_of(source), types[k % 3], node_id_of(destination), weight);
    if (!written) kUsage.fail("upsert edge", written.error());
  }
  if (name == "all" || name == "edge_upsert") bench::report_since("graph_edge_upsert", edges, start);
  if (name == "edge_upsert") return 0;

  std::mt19937_64 rng(7);
  uint64_t found = 0;
  start = bench::BenchClock::now();
  for (uint64_t i = 0; i < reads; ++i) {
    auto node = service->get_node(graph, node_id_of(rng() % n));
    if (!node) kUsage.fail("get node", node.error());
    found += node->has_value() ? 1 : 0;
  }
  const double seconds = bench::seconds_since(start);
  if (found != reads) kUsage.refuse("a node written earlier was not found");
  bench::report("graph_get_node", reads, seconds);
  return 0;
}
