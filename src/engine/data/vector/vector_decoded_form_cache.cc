#include "engine/data/vector/vector_decoded_form_cache.h"

namespace morvex::engine::data::vector {

std::shared_ptr<const VectorDecodedForm> VectorDecodedFormCache::lookup(const VectorDecodedFormId& id,
                                                                        const VectorDecodedFormStamp& stamp) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.stamp != stamp) {
    ++misses_;
    return nullptr;
  }
  ++hits_;
  recency_.splice(recency_.end(), recency_, found->second.recency);
  return found->second.form;
}

std::shared_ptr<VectorDecodedForm> VectorDecodedFormCache::take_entry(
    std::map<VectorDecodedFormId, Entry>::iterator found) {
  std::shared_ptr<VectorDecodedForm> form = std::move(found->second.form);
  remove(found);
  // Someone still reads it: change a copy, never the form under their feet.
  if (form.use_count() > 1) return std::make_shared<VectorDecodedForm>(*form);
  return form;
}

void VectorDecodedFormCache::remove(std::map<VectorDecodedFormId, Entry>::iterator found) {
  used_bytes_ -= found->second.bytes;
  recency_.erase(found->second.recency);
  entries_.erase(found);
}

void VectorDecodedFormCache::insert(const VectorDecodedFormId& id, const VectorDecodedFormStamp& stamp,
                                    std::shared_ptr<VectorDecodedForm> form) {
  std::lock_guard lock(mutex_);
  if (auto found = entries_.find(id); found != entries_.end()) remove(found);
  const uint64_t bytes = form->estimated_bytes();
  if (bytes > budget_bytes_) {
    ++evictions_;
    return;
  }
  while (used_bytes_ + bytes > budget_bytes_ && !recency_.empty()) {
    remove(entries_.find(recency_.front()));
    ++evictions_;
  }
  recency_.push_back(id);
  entries_.emplace(id, Entry{std::move(form), stamp, bytes, std::prev(recency_.end())});
  used_bytes_ += bytes;
}

void VectorDecodedFormCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  recency_.clear();
  used_bytes_ = 0;
}

VectorDecodedFormCacheStats VectorDecodedFormCache::stats() const {
  std::lock_guard lock(mutex_);
  return VectorDecodedFormCacheStats{budget_bytes_, used_bytes_, entries_.size(), evictions_, hits_, misses_};
}

}  // namespace morvex::engine::data::vector
