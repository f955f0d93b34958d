// graph_analytics_bench: graph analytics over an adjacency index built from
// a stored graph.
//
//   graph_analytics_bench --workload all|builder|build|scan|bfs|sssp|wcc|lcc|cdlp|pagerank [--num N] [--edges E] [--runs R] [--dir PATH]
//                         [--budget-mb M]
//
//   One graph of N vertices [100,000] and E directed edges [1,000,000] drawn
//   from a fixed seed: uniform random endpoints (self-loops allowed), three
//   edge types, weights uniform in [0, 10), no (source, type, target) twice.
//   Vertex ids are "v" and the decimal index, so their byte order differs
//   from both their creation order and their stored key order. The graph is
//   loaded untimed, in commits of at most 4,096 rows through the graph
//   service's own commit path (node rows, forward and reverse edge rows, the
//   metadata row with its counts).
//
//   builder  one index built straight from the edge list in memory, before
//            the load (no storage involved; the rest of a build's time is
//            the scans and the row decoding)
//   scan   the node and forward edge scans a build makes, each row's bytes
//          touched and nothing built (one under "all", R under "scan"; the
//          rate in rows): what a build costs at the least
//   build  adjacency-index builds of the whole graph at the latest state: one
//          under "all", R under "build"
//   bfs    R [5] breadth-first traversals, outgoing, no limits, from seeded starts
//   sssp   R [5] Dijkstra runs, outgoing, all edge types, from the same starts
// Every workload after build runs on the index that build made (the build is
// reported only by "build" and "all"). Rates are edges processed per second:
// the edges indexed for build, the adjacency entries the traversals read for
// bfs and sssp. Prints `NAME ops_per_sec X peak_rss_mb Y` per reported phase,
// NAME being graph_adjacency_builder, graph_adjacency_build, graph_bfs or graph_sssp, each after a
// `# NAME seconds S edges E runs R` line.
//
// This file has its own main(), which takes precedence over the benchmark
// library's.
#include <array>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_database.h"
#include "engine/data/graph/graph_adjacency_snapshot.h"
#include "engine/data/graph/graph_clustering.h"
#include "engine/data/graph/graph_components.h"
#include "engine/data/graph/graph_label_propagation.h"
#include "engine/data/graph/graph_pagerank.h"
#include "engine/data/graph/graph_traversal.h"
#include "engine/persistence/data_model_keys.h"

namespace {

using namespace morvex;
using namespace morvex::engine;
using data::graph::GraphAdjacencyIndex;
using data::graph::GraphService;

constexpr bench::BenchUsage kUsage{
    "graph_analytics_bench",
    "graph_analytics_bench --workload all|builder|build|scan|bfs|sssp|wcc|lcc|cdlp|pagerank [--num N] [--edges E] [--runs R] [--dir PATH] "
    "[--budget-mb M]"};

// Rows per load commit, the metadata row included.
constexpr size_t kLoadCommitRows = 4096;

data::graph::GraphNodeId vertex_id(uint64_t index) {
  return data::graph::GraphNodeId::create("v" + std::to_string(index)).value();
}

struct BenchEdge {
  uint64_t src;
  uint64_t type;
  uint64_t dst;
  double weight;
};

std::vector<BenchEdge> seeded_edges(uint64_t vertices, uint64_t edges, uint64_t types) {
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> weight(0.0, 10.0);
  std::unordered_set<uint64_t> taken;
  std::vector<BenchEdge> out;
  out.reserve(edges);
  while (out.size() < edges) {
    const uint64_t src = rng() % vertices;
    const uint64_t dst = rng() % vertices;
    const uint64_t type = rng() % types;
    if (!taken.insert((src * types + type) * vertices + dst).second) continue;
    out.push_back(BenchEdge{src, type, dst, weight(rng)});
  }
  return out;
}

// Commits `rows` plus the metadata row moved by the deltas, as one write.
void commit_load(const GraphService& service, const branch::BranchCatalogRecord& record,
                 const data::graph::GraphName& graph, std::vector<persistence::RowMutation>& rows, int64_t nodes,
                 int64_t edges) {
  auto metadata = service.store().metadata_mutation_marking(record, graph, nodes, edges, std::nullopt);
  if (!metadata) kUsage.fail("graph metadata", metadata.error());
  rows.push_back(std::move(*metadata));
  auto committed = service.store().commit_batch_maintaining(record, std::move(rows), 1);
  if (!committed) kUsage.fail("load commit", committed.error());
  rows.clear();
}

void load_graph(const GraphService& service, const data::graph::GraphName& graph, uint64_t vertices,
                const std::vector<BenchEdge>& edges, const std::array<data::graph::GraphEdgeType, 3>& types) {
  auto record = service.store().branch_record();
  if (!record) kUsage.fail("branch", record.error());
  const auto& space = service.space();
  std::vector<persistence::RowMutation> rows;
  int64_t pending = 0;
  for (uint64_t v = 0; v < vertices; ++v) {
    auto id = vertex_id(v);
    auto key = persistence::encode_graph_node_key(space, graph, id);
    auto value = data::graph::encode_graph_node_record(data::graph::GraphNodeRecord{graph, std::move(id), {}});
    rows.push_back(persistence::RowPut{service.store().address(*record, std::move(key), persistence::RowClass::GraphNode),
                                       std::move(value)});
    ++pending;
    if (rows.size() + 1 == kLoadCommitRows) {
      commit_load(service, *record, graph, rows, pending, 0);
      pending = 0;
    }
  }
  if (pending > 0) commit_load(service, *record, graph, rows, pending, 0);
  pending = 0;
  for (const auto& edge : edges) {
    auto src = vertex_id(edge.src);
    auto dst = vertex_id(edge.dst);
    const auto& type = types[edge.type];
    auto data = data::graph::GraphEdgeData::create(edge.weight, std::nullopt);
    if (!data) kUsage.fail("edge data", data.error());
    auto value = data::graph::encode_graph_edge_record(data::graph::GraphEdgeRecord{graph, src, type, dst, *data});
    rows.push_back(
        persistence::RowPut{service.store().address(*record, persistence::encode_graph_edge_key(space, graph, src, type, dst),
                                            persistence::RowClass::GraphEdge),
                            value});
    rows.push_back(persistence::RowPut{
        service.store().address(*record, persistence::encode_graph_reverse_edge_key(space, graph, dst, type, src),
                        persistence::RowClass::GraphReverseEdge),
        std::move(value)});
    ++pending;
    // Room for the metadata row, not for another edge's two rows.
    if (rows.size() + 2 >= kLoadCommitRows) {
      commit_load(service, *record, graph, rows, 0, pending);
      pending = 0;
    }
  }
  if (pending > 0) commit_load(service, *record, graph, rows, 0, pending);
}

// The `# ...` line with the phase's seconds, then the result line.
void report_phase(const char* name, uint64_t edges_processed, uint64_t runs, double seconds) {
  std::printf("# %s seconds %.3f edges %" PRIu64 " runs %" PRIu64 "\n", name, seconds, edges_processed, runs);
  bench::report(name, edges_processed, seconds);
}

// The adjacency entries a run that expanded each of `positions` read.
uint64_t outgoing_entries_of(const GraphAdjacencyIndex& index, const std::vector<uint64_t>& positions) {
  uint64_t entries = 0;
  for (uint64_t p : positions) entries += index.outgoing(p).size();
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  bench::BenchArgs args;
  uint64_t edge_total = 1'000'000;
  uint64_t runs = 5;
  bench::parse_bench_args(kUsage, argc, argv, args, [&](std::string_view flag, const char* value) {
    if (flag == "--edges") {
      edge_total = bench::parse_count(kUsage, value);
      return true;
    }
    if (flag == "--runs") {
      runs = bench::parse_count(kUsage, value);
      return true;
    }
    return false;
  });
  const std::string& name = args.workload;
  if (name != "all" && name != "builder" && name != "build" && name != "scan" && name != "bfs" && name != "sssp" &&
      name != "wcc" && name != "lcc" && name != "cdlp" && name != "pagerank") {
    kUsage.refuse("unknown workload");
  }
  const uint64_t n = args.num.value_or(100'000);
  if (n == 0) kUsage.refuse("--num must be positive");
  if (runs == 0) kUsage.refuse("--runs must be positive");
  if (edge_total > n * n * 3) kUsage.refuse("more edges than distinct (source, type, target) triples");
  std::printf("# %s: %" PRIu64 " vertices, %" PRIu64 " edges (three types, weights in [0, 10)), %" PRIu64
              " runs per traversal, %s\n",
              name.c_str(), n, edge_total, runs, bench::place_of(args));

  auto db = bench::open_bench_database(kUsage, args);
  auto service =
      db->graph(branch::BranchName::create("default").value(), data::kv::ProductSpace::create("default").value());
  if (!service) kUsage.fail("graph view", service.error());
  const auto graph = data::graph::GraphName::create("bench").value();
  if (auto created = service->catalog().create_graph(graph); !created) kUsage.fail("create graph", created.error());
  const std::array<data::graph::GraphEdgeType, 3> types = {data::graph::GraphEdgeType::create("follows").value(),
                                                           data::graph::GraphEdgeType::create("likes").value(),
                                                           data::graph::GraphEdgeType::create("knows").value()};
  const auto edges = seeded_edges(n, edge_total, types.size());
  if (name == "all" || name == "builder") {
    // The same index from ids and records already in memory: the share of a
    // build that is not scanning and decoding stored rows.
    std::vector<data::graph::GraphNodeId> ids;
    for (uint64_t v = 0; v < n; ++v) ids.push_back(vertex_id(v));
    std::vector<data::graph::GraphNodeId> sources, targets;
    for (const auto& edge : edges) {
      sources.push_back(ids[edge.src]);
      targets.push_back(ids[edge.dst]);
    }
    auto start = bench::BenchClock::now();
    data::graph::GraphAdjacencyIndexBuilder builder(graph, data::graph::GraphAdjacencyBudget{n, edge_total});
    for (auto& id : ids) {
      if (auto added = builder.add_node(std::move(id)); !added) kUsage.fail("add node", added.error());
    }
    builder.finish_nodes();
    for (size_t i = 0; i < edges.size(); ++i) {
      auto added = builder.add_edge(sources[i], types[edges[i].type], targets[i], edges[i].weight);
      if (!added) kUsage.fail("add edge", added.error());
    }
    const auto in_memory = std::move(builder).finish();
    report_phase("graph_adjacency_builder", in_memory.edge_count(), 1, bench::seconds_since(start));
    if (name == "builder") return 0;
  }
  auto start = bench::BenchClock::now();
  load_graph(*service, graph, n, edges, types);
  auto info = service->catalog().graph_info(graph);
  if (!info) kUsage.fail("graph info", info.error());
  if (!*info || (*info)->node_count != n || (*info)->edge_count != edge_total) {
    kUsage.refuse("the loaded graph's counts differ from the rows written");
  }
  std::printf("# loaded in %.3f s, peak_rss_mb %.1f\n", bench::seconds_since(start), bench::peak_rss_mb());

  if (name == "all" || name == "scan") {
    // What a build cannot do without: the same two streamed scans, every
    // row's bytes touched and nothing else done with them.
    auto record = service->store().branch_record();
    if (!record) kUsage.fail("branch", record.error());
    uint64_t rows = 0;
    uint64_t bytes = 0;
    start = bench::BenchClock::now();
    for (uint64_t run = 0; run < (name == "scan" ? runs : 1); ++run) {
      auto count = [&](const persistence::PersistenceReadRowView& row) {
        ++rows;
        bytes += row.key.size() + row.value.size() + (row.key.empty() ? 0 : row.key.back());
        return true;
      };
      if (auto scanned = service->store().node_rows_each(*record, graph, data::read_latest(), count); !scanned) {
        kUsage.fail("node scan", scanned.error());
      }
      if (auto scanned = service->store().edge_rows_each(*record, graph, data::read_latest(), count); !scanned) {
        kUsage.fail("edge scan", scanned.error());
      }
    }
    const double scan_seconds = bench::seconds_since(start);
    std::printf("# graph_row_scan rows %" PRIu64 " bytes %" PRIu64 "\n", rows, bytes);
    report_phase("graph_row_scan", rows, name == "scan" ? runs : 1, scan_seconds);
    if (name == "scan") return 0;
  }
  // "build" alone builds R times, for a profile of the build itself.
  const uint64_t build_runs = name == "build" ? runs : 1;
  start = bench::BenchClock::now();
  auto built = data::graph::adjacency_index(service->store(), graph, data::graph::GraphAdjacencyBudget{n, edge_total});
  for (uint64_t again = 1; again < build_runs && built; ++again) {
    built = data::graph::adjacency_index(service->store(), graph, data::graph::GraphAdjacencyBudget{n, edge_total});
  }
  const double build_seconds = bench::seconds_since(start);
  if (!built) kUsage.fail("adjacency index", built.error());
  const GraphAdjacencyIndex index = std::move(built).value();
  if (index.node_count() != n || index.edge_count() != edge_total) kUsage.refuse("the index lost vertices or edges");
  if (name == "all" || name == "build") {
    report_phase("graph_adjacency_build", index.edge_count() * build_runs, build_runs, build_seconds);
  }

  std::mt19937_64 rng(77);
  std::vector<data::graph::GraphNodeId> starts;
  for (uint64_t i = 0; i < runs; ++i) starts.push_back(vertex_id(rng() % n));

  if (name == "all" || name == "bfs") {
    const data::graph::GraphBfsOptions options{UINT64_MAX, std::nullopt, std::nullopt,
                                               data::graph::GraphDirection::Outgoing};
    uint64_t entries = 0;
    double seconds = 0;
    for (const auto& from : starts) {
      start = bench::BenchClock::now();
      auto result = data::graph::bfs(index, from, options);
      seconds += bench::seconds_since(start);
      if (!result) kUsage.fail("bfs", result.error());
      entries += outgoing_entries_of(index, result->visited);
    }
    report_phase("graph_bfs", entries, runs, seconds);
  }

  if (name == "all" || name == "sssp") {
    const data::graph::GraphSsspOptions options{std::nullopt, data::graph::GraphDirection::Outgoing};
    uint64_t entries = 0;
    double seconds = 0;
    for (const auto& from : starts) {
      start = bench::BenchClock::now();
      auto result = data::graph::sssp_with(index, from, options);
      seconds += bench::seconds_since(start);
      if (!result) kUsage.fail("sssp", result.error());
      std::vector<uint64_t> reached;
      for (uint64_t p = 0; p < index.node_count(); ++p) {
        if (result->distances[p]) reached.push_back(p);
      }
      entries += outgoing_entries_of(index, reached);
    }
    report_phase("graph_sssp", entries, runs, seconds);
  }

  // Component and community analytics on the same index, under "all": each
  // one timed run. Edges processed: every edge once for WCC and LCC; the
  // entries both directions read per iteration for CDLP (10 iterations at
  // most: it stops early once no label changes); every incoming entry per
  // iteration for PageRank (20 iterations, tolerance 0, damping 0.85).
  if (name == "all" || name == "wcc") {
    start = bench::BenchClock::now();
    const auto components = data::graph::wcc(index);
    report_phase("graph_wcc", index.edge_count(), 1, bench::seconds_since(start));
    std::printf("# graph_wcc components %" PRIu64 "\n", components.component_count);
  }
  if (name == "all" || name == "lcc") {
    start = bench::BenchClock::now();
    const auto coefficients = data::graph::lcc(index);
    report_phase("graph_lcc", index.edge_count(), 1, bench::seconds_since(start));
    if (coefficients.size() != n) kUsage.refuse("lcc lost vertices");
  }
  if (name == "all" || name == "cdlp") {
    constexpr uint64_t kCdlpIterations = 10;
    start = bench::BenchClock::now();
    const auto labels = data::graph::cdlp(index, kCdlpIterations, data::graph::GraphDirection::Both);
    const double cdlp_seconds = bench::seconds_since(start);
    if (labels.size() != n) kUsage.refuse("cdlp lost vertices");
    // The iterations that ran (untimed): the first whose labels equal the
    // previous iteration's ends the run.
    uint64_t cdlp_iterations = kCdlpIterations;
    auto previous = data::graph::cdlp(index, 0, data::graph::GraphDirection::Both);
    for (uint64_t k = 1; k < kCdlpIterations; ++k) {
      auto current = data::graph::cdlp(index, k, data::graph::GraphDirection::Both);
      if (current == previous) {
        cdlp_iterations = k;
        break;
      }
      previous = std::move(current);
    }
    std::printf("# graph_cdlp iterations %" PRIu64 "\n", cdlp_iterations);
    report_phase("graph_cdlp", cdlp_iterations * 2 * index.edge_count(), 1, cdlp_seconds);
  }
  if (name == "all" || name == "pagerank") {
    const auto options = data::graph::GraphPageRankOptions::create(20, 0.85, 0.0);
    if (!options) kUsage.fail("pagerank options", options.error());
    start = bench::BenchClock::now();
    const auto ranks = data::graph::pagerank(index, *options);
    report_phase("graph_pagerank", ranks.iterations * index.edge_count(), 1, bench::seconds_since(start));
  }
  return 0;
}
