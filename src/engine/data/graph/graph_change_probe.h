// GraphChangeProbe: what a reader of a graph may skip because nothing
// changed: the branch head an index or a proof is stamped with, whether a
// graph's node or edge rows moved since a head, and the heads at which a
// graph is shown to hold no live node or no live edge. The adjacency cache
// restamps and bulk loads skip their reads on these answers, so each one is
// given only when no commit landed while it was worked out. Borrows the
// store it was made from and keeps no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/data/graph/graph_store.h"

namespace morvex::engine::data::graph {

class GraphChangeProbe {
 public:
  explicit GraphChangeProbe(const GraphStore& store) : store_(store) {}

  // The branch's newest commit version; none for a branch without commits.
  EngineResult<std::optional<uint64_t>> head_version(const branch::BranchCatalogRecord& record) const;
  // Whether a node or forward edge row of the graph (deletions included) was
  // committed after `version`.
  EngineResult<bool> graph_topology_changed_since(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                                  uint64_t version) const;
  // The branch head at which the graph was seen to hold no live edge row,
  // when a scan of at most `scan_bound` deleted ones shows that and no commit
  // landed during it; none otherwise.
  EngineResult<std::optional<uint64_t>> proven_edge_free_head(const branch::BranchCatalogRecord& record,
                                                              const GraphName& graph, size_t scan_bound) const;
  // The branch head at which the graph's stored counts say it holds no live
  // node row, when no commit landed while they were read; none otherwise.
  EngineResult<std::optional<uint64_t>> proven_node_free_head(const branch::BranchCatalogRecord& record,
                                                              const GraphName& graph) const;

 private:
  const GraphStore& store_;
};

}  // namespace morvex::engine::data::graph
