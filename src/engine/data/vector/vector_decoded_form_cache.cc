/*
 * Each method here holds the mutex for its whole body, so the forms, their recency and the hit and
 * miss counts stay in step.
 */
#include "engine/data/vector/vector_decoded_form_cache.h"

namespace morvex::engine::data::vector {

std::shared_ptr<const VectorDecodedForm> VectorDecodedFormCache::lookup(const VectorDecodedFormId& id,
                                                                        const VectorDecodedFormStamp& stamp) {
  std::lock_guard lock(mutex_);
  const auto* held = store_.find(id);
  // A form under another stamp also counts as a miss, but it is left in the store.
  if (held == nullptr || held->stamp != stamp) {
    ++misses_;
    return nullptr;
  }
  ++hits_;
  store_.touch(id);
  // The returned pointer shares ownership: the form outlives a later eviction, and take() sees the
  // extra owner and copies.
  return held->value;
}

void VectorDecodedFormCache::insert(const VectorDecodedFormId& id, const VectorDecodedFormStamp& stamp,
                                    std::shared_ptr<VectorDecodedForm> form) {
  std::lock_guard lock(mutex_);
  // Measured before the move below empties `form`.
  const uint64_t bytes = form->estimated_bytes();
  store_.insert(id, stamp, std::move(form), bytes);
}

void VectorDecodedFormCache::clear() {
  std::lock_guard lock(mutex_);
  store_.clear();
}

VectorDecodedFormCacheStats VectorDecodedFormCache::stats() const {
  std::lock_guard lock(mutex_);
  return VectorDecodedFormCacheStats{store_.budget_bytes(), store_.used_bytes(), store_.size(), store_.evictions(),
                                     hits_, misses_};
}

}  // namespace morvex::engine::data::vector
