#include "engine/data/graph/graph_adjacency_cache.h"

namespace morvex::engine::data::graph {

GraphAdjacencyCache::Shared GraphAdjacencyCache::lookup(const GraphAdjacencyCacheId& id,
                                                        const GraphAdjacencyStamp& stamp) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.stamp != stamp) return nullptr;
  ++hits_;
  recency_.splice(recency_.end(), recency_, found->second.recency);
  return found->second.index;
}

std::optional<GraphAdjacencyStamp> GraphAdjacencyCache::stamp_of(const GraphAdjacencyCacheId& id) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  return found->second.stamp;
}

GraphAdjacencyCache::Shared GraphAdjacencyCache::restamp(const GraphAdjacencyCacheId& id,
                                                         const GraphAdjacencyStamp& from,
                                                         const GraphAdjacencyStamp& to) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.stamp != from) return nullptr;
  found->second.stamp = to;
  ++hits_;
  recency_.splice(recency_.end(), recency_, found->second.recency);
  return found->second.index;
}

void GraphAdjacencyCache::remove(std::map<GraphAdjacencyCacheId, Entry>::iterator found) {
  used_bytes_ -= found->second.bytes;
  recency_.erase(found->second.recency);
  entries_.erase(found);
}

void GraphAdjacencyCache::insert(const GraphAdjacencyCacheId& id, const GraphAdjacencyStamp& stamp, Shared index) {
  std::lock_guard lock(mutex_);
  ++builds_;
  if (auto found = entries_.find(id); found != entries_.end()) remove(found);
  const uint64_t bytes = index->estimated_bytes();
  if (bytes > budget_bytes_) {
    ++evictions_;
    return;
  }
  while (used_bytes_ + bytes > budget_bytes_ && !recency_.empty()) {
    remove(entries_.find(recency_.front()));
    ++evictions_;
  }
  recency_.push_back(id);
  entries_.emplace(id, Entry{std::move(index), stamp, bytes, std::prev(recency_.end())});
  used_bytes_ += bytes;
}

void GraphAdjacencyCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  recency_.clear();
  used_bytes_ = 0;
}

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
  return GraphAdjacencyCacheStats{budget_bytes_, used_bytes_, entries_.size(), evictions_, hits_, builds_};
}

}  // namespace morvex::engine::data::graph
