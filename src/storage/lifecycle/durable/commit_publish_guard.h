// Per-branch publish guards of a durable runtime: at most one maintenance
// publication (flush, compaction, materialization output) per branch at a
// time. A flag per branch, created on first use and kept for the life of the
// runtime; a guard sets it and clears it again when dropped.
//
// The map is touched only under the runtime lock (try_acquire); the flags are
// atomics shared with the guards, which maintenance threads may drop without
// the lock. Clearing stores with release ordering so the next holder sees
// everything the previous one published.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/branch.h"
#include "storage/branch/branch_snapshot_publisher.h"

namespace morvex::storage::lifecycle::durable {

class BranchPublishGuard {
 public:
  explicit BranchPublishGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  BranchPublishGuard(BranchPublishGuard&& other) noexcept = default;
  BranchPublishGuard& operator=(BranchPublishGuard&& other) noexcept;
  BranchPublishGuard(const BranchPublishGuard&) = delete;
  BranchPublishGuard& operator=(const BranchPublishGuard&) = delete;
  ~BranchPublishGuard() { release(); }

  // Clears the flag now; later calls do nothing.
  void release();

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

class BranchPublishFlags {
 public:
  // A map whose hasher is seeded at random, so crafted ids cannot pile up.
  BranchPublishFlags();

  // The branch's guard, or none while another holder publishes the branch.
  std::optional<BranchPublishGuard> try_acquire(const core::BranchId& branch_id);
  // Whether some branch's guard is held. Under the runtime lock only a
  // publication whose manifest is being written off the lock holds one.
  bool any_held() const;

 private:
  std::unordered_map<core::BranchId, std::shared_ptr<std::atomic<bool>>, branch::SeededBranchIdHash> flags_;
};

}  // namespace morvex::storage::lifecycle::durable
