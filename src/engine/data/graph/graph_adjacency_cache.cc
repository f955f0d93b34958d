/*
 * Each method takes the one mutex for its whole body, so stamp check, counters and recency change
 * together. A caller whose lookup misses can read the held stamp, then either restamp that index
 * or insert a new one; the lock is released between those calls.
 */
#include "engine/data/graph/graph_adjacency_cache.h"

namespace morvex::engine::data::graph {

GraphAdjacencyCache::Shared GraphAdjacencyCache::lookup(const GraphAdjacencyCacheId& id,
                                                        const GraphAdjacencyStamp& stamp) {
  std::lock_guard lock(mutex_);
  const auto* held = store_.find(id);
  // A stale index is left in the store, so restamp can still move it forward.
  if (held == nullptr || held->stamp != stamp) return nullptr;
  ++hits_;
  store_.touch(id);
  return held->value;
}

std::optional<GraphAdjacencyStamp> GraphAdjacencyCache::stamp_of(const GraphAdjacencyCacheId& id) const {
  std::lock_guard lock(mutex_);
  const auto* held = store_.find(id);
  if (held == nullptr) return std::nullopt;
  return held->stamp;
}

GraphAdjacencyCache::Shared GraphAdjacencyCache::restamp(const GraphAdjacencyCacheId& id,
                                                         const GraphAdjacencyStamp& from,
                                                         const GraphAdjacencyStamp& to) {
  std::lock_guard lock(mutex_);
  auto* held = store_.find(id);
  // Another thread may have changed the entry since stamp_of: if `from` has head version 7 but the
  // entry now has 9, nothing is returned, even when `to` is also 9.
  if (held == nullptr || held->stamp != from) return nullptr;
  held->stamp = to;
  ++hits_;
  store_.touch(id);
  return held->value;
}

void GraphAdjacencyCache::insert(const GraphAdjacencyCacheId& id, const GraphAdjacencyStamp& stamp, Shared index) {
  std::lock_guard lock(mutex_);
  ++builds_;
  // Measured before the call, because std::move may empty `index` before another argument reads
  // it; `index` must not be null.
  const uint64_t bytes = index->estimated_bytes();
  store_.insert(id, stamp, std::move(index), bytes);
}

void GraphAdjacencyCache::clear() {
  std::lock_guard lock(mutex_);
  store_.clear();
}

// Only records the flag; lookup and insert do not consult it, so callers must ask bypassed().
void GraphAdjacencyCache::set_bypassed(bool bypassed) {
  std::lock_guard lock(mutex_);
  bypassed_ = bypassed;
}

bool GraphAdjacencyCache::bypassed() const {
  std::lock_guard lock(mutex_);
  return bypassed_;
}

GraphAdjacencyCacheStats GraphAdjacencyCache::stats() const {
  std::lock_guard lock(mutex_);
  return GraphAdjacencyCacheStats{store_.budget_bytes(), store_.used_bytes(), store_.size(), store_.evictions(), hits_,
                                  builds_};
}

}  // namespace morvex::engine::data::graph
