// VectorDecodedFormCache: the database's decoded forms of vector collections
// (vector_decoded_form.h), one per branch, space and collection, each
// stamped with the state it reflects: the branch's generation, the
// collection's generation and the branch's newest commit version. A form is
// only handed out for a stamp equal to the caller's view of the branch now, so
// any write the vector service did not apply itself (another data model's
// commit on the branch, a promote, a fork, a delete and re-create, a reopen)
// makes it miss. Forms are bounded by a byte budget (a share of the storage
// memory budget), evicting the least recently used.
//
// Shared by the database's vector service views; a mutex guards the map and
// recency list. Handed-out forms are read-only; `take` removes a form, so
// the caller may change it (a copy when a query still holds it) and insert
// it again under a new stamp.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/branch.h"
#include "engine/data/stamped_lru_store.h"
#include "engine/data/vector/vector_decoded_form.h"

namespace morvex::engine::data::vector {

struct VectorDecodedFormId {
  core::BranchId branch;
  std::string space;
  std::string collection;
  auto operator<=>(const VectorDecodedFormId&) const = default;
};

struct VectorDecodedFormStamp {
  uint64_t branch_generation = 0;
  uint64_t collection_generation = 0;
  // The branch's newest commit version; none for a branch without commits.
  std::optional<uint64_t> head_version;
  bool operator==(const VectorDecodedFormStamp&) const = default;
};

struct VectorDecodedFormCacheStats {
  uint64_t budget_bytes = 0;
  uint64_t used_bytes = 0;
  uint64_t forms = 0;
  uint64_t evictions = 0;
  // Lookups that found a form under the asked stamp, and those that did not.
  uint64_t hits = 0;
  uint64_t misses = 0;
};

class VectorDecodedFormCache {
 public:
  explicit VectorDecodedFormCache(uint64_t budget_bytes) : store_(budget_bytes) {}
  VectorDecodedFormCache(const VectorDecodedFormCache&) = delete;
  VectorDecodedFormCache& operator=(const VectorDecodedFormCache&) = delete;

  // The form under `id` when its stamp is `stamp`; refreshes its recency.
  std::shared_ptr<const VectorDecodedForm> lookup(const VectorDecodedFormId& id, const VectorDecodedFormStamp& stamp);
  // Removes the form under `id` and returns it for change when its stamp
  // satisfies `usable`; drops it either way. A copy when a query still holds it.
  template <class Usable>
  std::pair<std::shared_ptr<VectorDecodedForm>, VectorDecodedFormStamp> take(const VectorDecodedFormId& id,
                                                                            Usable usable);
  // Replaces any form under `id`, then evicts least recently used forms while
  // over budget; a form larger than the whole budget is not kept at all.
  void insert(const VectorDecodedFormId& id, const VectorDecodedFormStamp& stamp,
              std::shared_ptr<VectorDecodedForm> form);
  // Drops every form.
  void clear();

  VectorDecodedFormCacheStats stats() const;

 private:
  mutable std::mutex mutex_;
  uint64_t hits_ = 0;
  uint64_t misses_ = 0;
  StampedLruStore<VectorDecodedFormId, VectorDecodedFormStamp, std::shared_ptr<VectorDecodedForm>> store_;
};

template <class Usable>
std::pair<std::shared_ptr<VectorDecodedForm>, VectorDecodedFormStamp> VectorDecodedFormCache::take(
    const VectorDecodedFormId& id, Usable usable) {
  std::lock_guard lock(mutex_);
  const auto* held = store_.find(id);
  if (held == nullptr) return {nullptr, {}};
  const VectorDecodedFormStamp stamp = held->stamp;
  std::shared_ptr<VectorDecodedForm> form = store_.take(id);
  if (!usable(stamp)) return {nullptr, stamp};
  // Someone still reads it: change a copy, never the form under their feet.
  if (form.use_count() > 1) return {std::make_shared<VectorDecodedForm>(*form), stamp};
  return {std::move(form), stamp};
}

}  // namespace morvex::engine::data::vector
