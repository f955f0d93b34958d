#include "engine/data/graph/graph_label_propagation.h"

#include <utility>

namespace morvex::engine::data::graph {

std::vector<uint64_t> cdlp(const GraphAdjacencyIndex& index, uint64_t max_iterations, GraphDirection direction) {
  const uint64_t n = index.node_count();
  std::vector<uint64_t> labels(n);
  for (uint64_t p = 0; p < n; ++p) labels[p] = p;
  if (max_iterations == 0 || n == 0) return labels;

  std::vector<uint64_t> next(n);
  // Labels are positions, so the counts live in a plain array indexed by
  // label; `seen` lists the labels touched for one node so only they are
  // reset. The winner never depends on the order labels were met.
  std::vector<uint64_t> counts(n, 0);
  std::vector<uint64_t> seen;
  for (uint64_t iteration = 1;; ++iteration) {
    bool changed = false;
    for (uint64_t p = 0; p < n; ++p) {
      const GraphAdjacencyLists lists = index.lists(p, direction);
      for (const auto* list : {&lists.first, &lists.second}) {
        for (const GraphAdjacencyEdge& entry : *list) {
          const uint64_t label = labels[entry.neighbor];
          if (counts[label]++ == 0) seen.push_back(label);
        }
      }
      uint64_t chosen = labels[p];
      uint64_t best = 0;
      for (uint64_t label : seen) {
        if (counts[label] > best || (counts[label] == best && label < chosen)) {
          best = counts[label];
          chosen = label;
        }
        counts[label] = 0;
      }
      seen.clear();
      next[p] = chosen;
      if (chosen != labels[p]) changed = true;
    }
    std::swap(labels, next);
    if (!changed || iteration >= max_iterations) return labels;
  }
}

}  // namespace morvex::engine::data::graph
