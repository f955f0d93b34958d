// StorageBudgetLedger: the run-time holder of one open database's storage
// budget. Every layer that wants to hold a table reader, memtable, artifact or
// manifest in memory asks it first; it also carries the measured memory of the
// memtables and block cache.
//
// Cheap to copy; copies share one state and may be used from any thread. The
// usage table is guarded by its own mutex, held only to read, check or change
// it; the runtime memory figure is a plain atomic, and so is the pools' byte
// total the table publishes on every change (what the total used reads).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "storage/lifecycle/budget/storage_budget.h"

namespace morvex::storage::lifecycle {

struct StorageBudgetPoolUsage {
  StorageBudgetPool pool = StorageBudgetPool::BlockCache;
  uint64_t used_bytes = 0;
  uint64_t limit_bytes = 0;
  uint64_t used_count = 0;
  // Present for the pools with a count limit.
  std::optional<uint64_t> limit_count;
  bool operator==(const StorageBudgetPoolUsage&) const = default;
};

struct StorageBudgetSnapshot {
  // One entry per pool, in pool order.
  std::array<StorageBudgetPoolUsage, kStorageBudgetPools.size()> pools;
  StorageRuntimeBudget budget;
  bool operator==(const StorageBudgetSnapshot&) const = default;
};

class StorageBudgetLedger;

// Bytes and a count held in one pool of a ledger until this value is released
// or destroyed. Move-only; owned by one thread at a time.
class StorageBudgetReservation {
 public:
  StorageBudgetReservation() = default;
  StorageBudgetReservation(StorageBudgetReservation&& other) noexcept;
  StorageBudgetReservation& operator=(StorageBudgetReservation&& other) noexcept;
  StorageBudgetReservation(const StorageBudgetReservation&) = delete;
  StorageBudgetReservation& operator=(const StorageBudgetReservation&) = delete;
  ~StorageBudgetReservation() { release(); }

  // Gives the bytes and count back to the pool; later calls do nothing.
  void release();

  StorageBudgetPool pool() const { return pool_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t count() const { return count_; }
  bool held() const { return state_ != nullptr; }

 private:
  friend class StorageBudgetLedger;
  struct State;
  StorageBudgetReservation(std::shared_ptr<State> state, StorageBudgetPool pool, uint64_t bytes, uint64_t count)
      : state_(std::move(state)), pool_(pool), bytes_(bytes), count_(count) {}

  std::shared_ptr<State> state_;
  StorageBudgetPool pool_ = StorageBudgetPool::BlockCache;
  uint64_t bytes_ = 0;
  uint64_t count_ = 0;
};

class StorageBudgetLedger {
 public:
  // Validates the budget, then starts with an empty usage table.
  static LifecycleResult<StorageBudgetLedger> create(const StorageRuntimeBudget& budget);

  const StorageRuntimeBudget& budget() const;

  // The pool check against the usage table as it is now; records nothing, so
  // while nothing is reserved it asks whether the single request fits the pool.
  LifecycleResult<void> check_available(StorageBudgetPool pool, uint64_t requested_bytes, uint64_t requested_count,
                                        std::string_view reason) const;

  // Check and record in one step under the usage-table lock, so concurrent
  // reservations can never together exceed a pool's limits. The usage goes
  // back when the reservation is released.
  LifecycleResult<StorageBudgetReservation> reserve(StorageBudgetPool pool, uint64_t requested_bytes,
                                                    uint64_t requested_count, std::string_view reason) const;

  // Saturating sum of the used bytes of every pool plus the runtime memory.
  uint64_t total_used_bytes() const;
  StorageBudgetSnapshot snapshot() const;
  StorageBudgetUsage usage() const;

  // The memory the memtables and block cache hold, as last measured.
  uint64_t runtime_memory_bytes() const;
  void set_runtime_memory_bytes(uint64_t bytes) const;

 private:
  using State = StorageBudgetReservation::State;
  explicit StorageBudgetLedger(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace morvex::storage::lifecycle
