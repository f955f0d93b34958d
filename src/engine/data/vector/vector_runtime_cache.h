// VectorRuntimeCache: the least-recently-used cache of loaded artifacts (or
// built HNSW runtimes) that the artifact store keeps per kind, bounded by a
// budget of estimated bytes rather than a number of entries. An entry serves
// only the checksum it was inserted under. Values are shared read-only, so a
// query keeps using one after it is evicted or replaced.
//
// No lock: the store's caller has exclusive use (one command at a time).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "core/saturating.h"
#include "engine/data/vector/vector_artifact_identity.h"

namespace morvex::engine::data::vector {

template <class Value>
class VectorRuntimeCache {
 public:
  explicit VectorRuntimeCache(uint64_t budget) : budget_(budget) {}

  // A hit refreshes the entry's recency; an entry under another checksum is
  // a miss and keeps its place.
  std::shared_ptr<const Value> lookup(const VectorArtifactId& id, uint64_t checksum) {
    auto found = entries_.find(id);
    if (found == entries_.end() || found->second.checksum != checksum) return nullptr;
    std::shared_ptr<const Value> value = found->second.value;
    touch(id);
    return value;
  }

  // Replaces any entry under `id`, then evicts from the least recently used
  // end while the budget is exceeded; the new entry goes last, and goes too
  // when the others do not free enough. Returns `value` either way.
  std::shared_ptr<const Value> insert(VectorArtifactId id, uint64_t checksum, std::shared_ptr<const Value> value,
                                      uint64_t bytes) {
    remove(id);
    recency_.push_back(id);
    entries_.insert_or_assign(std::move(id), Entry{value, checksum, bytes});
    used_bytes_ = core::saturating_add(used_bytes_, bytes);
    while (used_bytes_ > budget_) {
      if (recency_.empty()) {
        used_bytes_ = 0;
        break;
      }
      const VectorArtifactId oldest = recency_.front();
      remove(oldest);
    }
    return value;
  }

  uint64_t budget() const { return budget_; }
  uint64_t used_bytes() const { return used_bytes_; }
  // Least recently used first.
  std::vector<VectorArtifactId> ids() const { return {recency_.begin(), recency_.end()}; }

 private:
  struct Entry {
    std::shared_ptr<const Value> value;
    uint64_t checksum = 0;
    uint64_t bytes = 0;
  };

  void touch(const VectorArtifactId& id) {
    std::erase(recency_, id);
    recency_.push_back(id);
  }

  void remove(const VectorArtifactId& id) {
    std::erase(recency_, id);
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    used_bytes_ = used_bytes_ > found->second.bytes ? used_bytes_ - found->second.bytes : 0;
    entries_.erase(found);
  }

  uint64_t budget_;
  std::map<VectorArtifactId, Entry> entries_;
  std::deque<VectorArtifactId> recency_;
  uint64_t used_bytes_ = 0;
};

}  // namespace morvex::engine::data::vector
