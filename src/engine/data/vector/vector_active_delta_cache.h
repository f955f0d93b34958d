// VectorActiveDeltaCache: the rows an indexed query adds to its artifacts
// (those committed after a version, deletes included), kept per branch,
// space and collection under the stamp of the state they were read at: the
// branch's generation, the collection's generation, the branch's newest
// commit version and the version they follow. Reading them walks every row
// of the collection in storage, so repeating a query over an unchanged
// branch would walk it again for the same answer; any commit on the branch
// moves its newest version and makes the held rows miss. Bounded by a byte
// budget of estimated memory, least recently used evicted first.
//
// No lock: like the artifact store that owns it, used with the exclusive
// use a command has. Handed-out snapshots are shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/data/stamped_lru_store.h"
#include "engine/data/vector/vector_candidate_source.h"
#include "engine/data/vector/vector_decoded_form_cache.h"

namespace morvex::engine::data::vector {

struct VectorActiveDeltaStamp {
  VectorDecodedFormStamp state;
  uint64_t after = 0;
  bool operator==(const VectorActiveDeltaStamp&) const = default;
};

class VectorActiveDeltaCache {
 public:
  explicit VectorActiveDeltaCache(uint64_t budget_bytes) : store_(budget_bytes) {}

  // The rows held under `id` when their stamp is `stamp`; null otherwise.
  std::shared_ptr<const VectorQuerySnapshot> lookup(const VectorDecodedFormId& id, const VectorActiveDeltaStamp& stamp) {
    auto* held = store_.find(id);
    if (held == nullptr || !(held->stamp == stamp)) {
      ++misses_;
      return nullptr;
    }
    ++hits_;
    store_.touch(id);
    return held->value;
  }

  // Replaces what `id` held; rows larger than the whole budget are not kept.
  void insert(const VectorDecodedFormId& id, const VectorActiveDeltaStamp& stamp,
              std::shared_ptr<const VectorQuerySnapshot> snapshot) {
    const uint64_t bytes = estimated_bytes(*snapshot);
    store_.insert(id, stamp, std::move(snapshot), bytes);
  }

  uint64_t hits() const { return hits_; }
  uint64_t misses() const { return misses_; }

 private:
  static uint64_t estimated_bytes(const VectorQuerySnapshot& snapshot) {
    uint64_t bytes = 64;
    for (const VectorRowPair& pair : snapshot.rows) {
      bytes += 128 + pair.row.key.size() + pair.entry.key.size() + 4 * pair.entry.embedding.size();
    }
    for (const VectorTombstone& tombstone : snapshot.tombstones) bytes += 64 + tombstone.key.as_str().size();
    return bytes;
  }

  uint64_t hits_ = 0;
  uint64_t misses_ = 0;
  StampedLruStore<VectorDecodedFormId, VectorActiveDeltaStamp, std::shared_ptr<const VectorQuerySnapshot>> store_;
};

}  // namespace morvex::engine::data::vector
