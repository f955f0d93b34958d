// GraphAdjacencyCache: the database's adjacency indexes of graphs at their
// latest state, one per branch, space and graph, each stamped with the state
// it was built from: the branch's generation and its newest commit version.
// An index is handed out only for a stamp equal to the caller's view of the
// branch now; after any commit on the branch the caller first proves that
// none touched the graph's node or edge rows and restamps the index, or
// builds a new one. So every write, by this service or any other path (a
// promote, a fork's own commits, a delete and re-create), is seen.
//
// Indexes are bounded by a byte budget (a share of the storage memory
// budget), evicting the least recently used; one larger than the whole
// budget is not kept. Handed-out indexes are immutable and shared, so an
// eviction never pulls one from under a running command. A mutex guards the
// map and recency list.
//
// `set_bypassed(true)` makes the service build every index anew without
// consulting or changing what is held: answers computed that way are the
// reference the reused indexes are checked against.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/branch.h"
#include "engine/data/graph/graph_adjacency_index.h"
#include "engine/data/stamped_lru_store.h"

namespace morvex::engine::data::graph {

struct GraphAdjacencyCacheId {
  core::BranchId branch;
  std::string space;
  std::string graph;
  auto operator<=>(const GraphAdjacencyCacheId&) const = default;
};

struct GraphAdjacencyStamp {
  uint64_t branch_generation = 0;
  uint64_t head_version = 0;
  bool operator==(const GraphAdjacencyStamp&) const = default;
};

struct GraphAdjacencyCacheStats {
  uint64_t budget_bytes = 0;
  uint64_t used_bytes = 0;
  uint64_t indexes = 0;
  uint64_t evictions = 0;
  // Lookups answered by a held index (restamped ones included), and builds.
  uint64_t hits = 0;
  uint64_t builds = 0;
};

class GraphAdjacencyCache {
 public:
  using Shared = std::shared_ptr<const GraphAdjacencyIndex>;

  explicit GraphAdjacencyCache(uint64_t budget_bytes) : store_(budget_bytes) {}
  GraphAdjacencyCache(const GraphAdjacencyCache&) = delete;
  GraphAdjacencyCache& operator=(const GraphAdjacencyCache&) = delete;

  // The index under `id` when its stamp is `stamp`; refreshes its recency.
  Shared lookup(const GraphAdjacencyCacheId& id, const GraphAdjacencyStamp& stamp);
  // The stamp of the index under `id`, if one is held.
  std::optional<GraphAdjacencyStamp> stamp_of(const GraphAdjacencyCacheId& id) const;
  // Moves the index under `id` from `from` to `to` (the graph is known not to
  // have changed between them) and hands it out; nothing when it no longer
  // carries `from`.
  Shared restamp(const GraphAdjacencyCacheId& id, const GraphAdjacencyStamp& from, const GraphAdjacencyStamp& to);
  // Replaces any index under `id`, then evicts least recently used ones
  // while over budget.
  void insert(const GraphAdjacencyCacheId& id, const GraphAdjacencyStamp& stamp, Shared index);
  void clear();

  void set_bypassed(bool bypassed);
  bool bypassed() const;
  GraphAdjacencyCacheStats stats() const;

 private:
  mutable std::mutex mutex_;
  uint64_t hits_ = 0;
  uint64_t builds_ = 0;
  bool bypassed_ = false;
  StampedLruStore<GraphAdjacencyCacheId, GraphAdjacencyStamp, Shared> store_;
};

}  // namespace morvex::engine::data::graph
