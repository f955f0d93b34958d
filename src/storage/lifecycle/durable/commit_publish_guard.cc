/*
 * Hands out one shared atomic flag per branch as a movable guard: acquiring swaps it from false to
 * true, releasing or destroying the guard stores false.
 */
#include "storage/lifecycle/durable/commit_publish_guard.h"

#include <random>

namespace morvex::storage::lifecycle::durable {

BranchPublishGuard& BranchPublishGuard::operator=(BranchPublishGuard&& other) noexcept {
  if (this != &other) {
    // Without this, the flag held so far would stay true and its branch could not be acquired
    // again.
    release();
    flag_ = std::move(other.flag_);
  }
  return *this;
}

void BranchPublishGuard::release() {
  // Moved-from guards hold null, so destroying one leaves the new owner's flag set.
  if (flag_ == nullptr) return;
  flag_->store(false, std::memory_order_release);
  flag_.reset();
}

BranchPublishFlags::BranchPublishFlags()
    : flags_(0, branch::SeededBranchIdHash{std::random_device{}() | (uint64_t{std::random_device{}()} << 32)}) {}

std::optional<BranchPublishGuard> BranchPublishFlags::try_acquire(const core::BranchId& branch_id) {
  auto& flag = flags_[branch_id];
  if (flag == nullptr) flag = std::make_shared<std::atomic<bool>>(false);
  bool expected = false;
  // The strong form cannot fail spuriously, so none means the flag really was set.
  if (!flag->compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed)) {
    return std::nullopt;
  }
  return BranchPublishGuard(flag);
}

bool BranchPublishFlags::any_held() const {
  for (const auto& [branch_id, flag] : flags_)
    if (flag->load(std::memory_order_acquire)) return true;
  return false;
}

}  // namespace morvex::storage::lifecycle::durable
