/*
 * Runs PageRank by repeated full updates of a rank vector indexed by node position. Both public
 * functions prepare a teleport vector that sums to about one, use a copy of it as the starting
 * ranks and hand both to power_iteration. Plain PageRank spreads it evenly, while the personalized
 * form first checks and normalises the caller's weights. Both return early for an index without
 * nodes, so the core can divide by the node count.
 */
#include "engine/data/graph/graph_pagerank.h"

#include <cmath>
#include <utility>

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;
using diagnostics::EngineResult;

namespace {

constexpr std::string_view kPageRankOptionsCode = engine_codes::kInvalidArgumentGraphPagerankOptions;
constexpr std::string_view kPersonalizationCode = engine_codes::kInvalidArgumentGraphPersonalization;

// The shared core: `initial` ranks, `teleport` one value per position.
GraphPageRankResult power_iteration(const GraphAdjacencyIndex& index, const GraphPageRankOptions& options,
                                    const std::vector<double>& teleport, std::vector<double> initial,
                                    bool personalized) {
  const uint64_t n = index.node_count();
  std::vector<uint64_t> out_degree(n);
  // Counts entries rather than distinct neighbours, so parallel edges each carry a share of the
  // rank.
  for (uint64_t p = 0; p < n; ++p) out_degree[p] = index.outgoing(p).size();
  GraphPageRankResult result{.ranks = std::move(initial), .iterations = 0};
  // Zero iterations hands back the starting ranks untouched; it also guarantees that the loop
  // below, which counts from 1, can reach its limit.
  if (options.max_iterations() == 0) return result;

  const double d = options.damping();
  const double c = 1.0 / static_cast<double>(n);
  const double e = 1.0 - d;
  std::vector<double>& rank = result.ranks;
  for (uint64_t k = 1;; ++k) {
    // Negative zero is the exact identity of floating-point addition: adding any value to it gives
    // that value back, sign of zero included.
    double dangling = -0.0;
    for (uint64_t p = 0; p < n; ++p) {
      if (out_degree[p] == 0) dangling += rank[p];
    }
    const double g = dangling * d;
    std::vector<double> next(n);
    for (uint64_t j = 0; j < n; ++j) {
      double s = 0.0;
      // An incoming entry's neighbour has this edge among its outgoing ones.
      for (const GraphAdjacencyEdge& entry : index.incoming(j)) {
        // The divisor can't be zero, because the neighbour has at least this one outgoing edge.
        s += rank[entry.neighbor] / static_cast<double>(out_degree[entry.neighbor]);
      }
      const double x = personalized ? teleport[j] : c;
      // Example: two nodes, one edge 0 to 1, d = 0.85, both ranks 0.5. Node 1 dangles, so g =
      // 0.425. Node 0 gets 0.425 * 0.5 + 0.5 * 0.15 = 0.2875, node 1 gets 0.5 * 0.85 more, 0.7125,
      // and the total stays 1.
      next[j] = s * d + (g * x + teleport[j] * e);
    }
    double change = -0.0;
    // Needs the old ranks, so it must run before the move below replaces them.
    for (uint64_t j = 0; j < n; ++j) change += std::fabs(next[j] - rank[j]);
    rank = std::move(next);
    // The comparison is strict, so a tolerance of 0 never stops the loop early and all
    // max_iterations updates are made.
    if (options.tolerance() > change || k == options.max_iterations()) {
      result.iterations = k;
      return result;
    }
  }
}

}  // namespace

EngineResult<GraphPageRankOptions> GraphPageRankOptions::create(uint64_t max_iterations, double damping,
                                                                double tolerance) {
  // Written so that NaN fails each test.
  if (!(std::isfinite(damping) && damping >= 0.0 && damping <= 1.0)) {
    return std::unexpected(EngineError::build(kPageRankOptionsCode, "pagerank damping must be within [0, 1]"));
  }
  if (!(std::isfinite(tolerance) && tolerance >= 0.0)) {
    return std::unexpected(
        EngineError::build(kPageRankOptionsCode, "pagerank tolerance must be non-negative and finite"));
  }
  return GraphPageRankOptions(max_iterations, damping, tolerance);
}

GraphPageRankResult pagerank(const GraphAdjacencyIndex& index, const GraphPageRankOptions& options) {
  const uint64_t n = index.node_count();
  if (n == 0) return GraphPageRankResult{};
  std::vector<double> teleport(n, 1.0 / static_cast<double>(n));
  std::vector<double> initial = teleport;
  return power_iteration(index, options, teleport, std::move(initial), false);
}

EngineResult<GraphPageRankResult> personalized_pagerank(const GraphAdjacencyIndex& index,
                                                        const GraphPageRankOptions& options,
                                                        const GraphPersonalization& personalization) {
  if (personalization.empty()) {
    return std::unexpected(EngineError::build(kPersonalizationCode, "personalization is empty"));
  }
  // Weights are checked before the empty-index return, so a bad weight is refused even when there
  // are no nodes.
  for (const auto& [node_id, weight] : personalization) {
    if (!std::isfinite(weight) || weight < 0.0) {
      return std::unexpected(
          EngineError::build(kPersonalizationCode, "personalization contains a negative, NaN, or infinite weight"));
    }
  }
  const uint64_t n = index.node_count();
  if (n == 0) return GraphPageRankResult{};
  std::vector<double> teleport(n, 0.0);
  for (const auto& [node_id, weight] : personalization) {
    if (auto position = index.node_position(node_id)) teleport[*position] = weight;
  }
  double sum = -0.0;
  for (double value : teleport) sum += value;
  // Catches finite weights whose sum overflows to infinity, as well as a sum of zero when no id
  // matched or every matching weight is 0.
  if (!(std::isfinite(sum) && sum > 0.0)) {
    return std::unexpected(
        EngineError::build(kPersonalizationCode, "personalization has no positive weight on any node in this graph"));
  }
  // Weights 3 and 1 become 0.75 and 0.25; only nodes found in the index count towards the sum.
  for (double& value : teleport) value /= sum;
  std::vector<double> initial = teleport;
  return power_iteration(index, options, teleport, std::move(initial), true);
}

}  // namespace morvex::engine::data::graph
