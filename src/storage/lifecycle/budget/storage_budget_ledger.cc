// The shared usage table of a storage budget, its checks and reservations.
#include "storage/lifecycle/budget/storage_budget_ledger.h"

#include <limits>

namespace morvex::storage::lifecycle {

// Keeps one table of bytes and counts per pool, which ledger copies and reservations share through
// a shared_ptr to this State. A reserve call checks the request and adds it under the mutex, then
// hands out a reservation that remembers the pool and amounts; releasing or destroying that
// reservation subtracts them again. Each change to the table republishes the byte total before the
// mutex is given up. The runtime memory figure sits beside the table: it counts in the total used,
// but is not passed to the pool checks.
struct StorageBudgetReservation::State {
  explicit State(const StorageRuntimeBudget& b) : budget(b) {}
  const StorageRuntimeBudget budget;
  mutable std::mutex mutex;
  StorageBudgetUsage usage;  // guarded by mutex
  std::atomic<uint64_t> runtime_memory_bytes{0};
  // The pools' used bytes summed (saturating), stored under the mutex after
  // every change to the table: every commit asks for the total, and reads it
  // without taking the lock.
  std::atomic<uint64_t> pool_bytes_total{0};

  // Called with the mutex held.
  void publish_pool_bytes_total() {
    // Summed in a local so that readers without the lock never see a half-built total. Two pools
    // of 2^63 bytes would wrap to 0; the overflow test pins the total at the maximum instead, and
    // no later pool can change that, so the loop stops.
    uint64_t total = 0;
    for (uint64_t used : usage.used_bytes) {
      if (__builtin_add_overflow(total, used, &total)) {
        total = std::numeric_limits<uint64_t>::max();
        break;
      }
    }
    pool_bytes_total.store(total, std::memory_order_release);
  }
};

StorageBudgetReservation::StorageBudgetReservation(StorageBudgetReservation&& other) noexcept
    : state_(std::move(other.state_)), pool_(other.pool_), bytes_(other.bytes_), count_(other.count_) {
  // The source must end up empty, or its destructor would give the same amounts back a second
  // time. Its pool, bytes and count stay readable; held() tells that they no longer count.
  other.state_ = nullptr;
}

StorageBudgetReservation& StorageBudgetReservation::operator=(StorageBudgetReservation&& other) noexcept {
  if (this != &other) {
    // What this object held goes back to its pool before its fields are overwritten, since nothing
    // else remembers those amounts. The self-assignment test keeps a move onto itself from
    // releasing the reservation.
    release();
    state_ = std::move(other.state_);
    other.state_ = nullptr;
    pool_ = other.pool_;
    bytes_ = other.bytes_;
    count_ = other.count_;
  }
  return *this;
}

void StorageBudgetReservation::release() {
  // Covers a default-built, moved-from or already released reservation, so the destructor may
  // follow an explicit release.
  if (state_ == nullptr) return;
  {
    std::lock_guard lock(state_->mutex);
    uint64_t& used_bytes = state_->usage.used_bytes[pool_index(pool_)];
    uint64_t& used_count = state_->usage.used_count[pool_index(pool_)];
    // Only reserve() adds, and each reservation gives back exactly what it took.
    MORVEX_CHECK(used_bytes >= bytes_ && used_count >= count_, "storage budget reservation released twice");
    used_bytes -= bytes_;
    used_count -= count_;
    state_->publish_pool_bytes_total();
  }
  // Cleared only after the guard's scope has ended: this may be the last owner, and dropping it
  // earlier would destroy a mutex that is still locked.
  state_ = nullptr;
}

LifecycleResult<StorageBudgetLedger> StorageBudgetLedger::create(const StorageRuntimeBudget& budget) {
  MORVEX_TRY(budget.validate());
  return StorageBudgetLedger(std::make_shared<State>(budget));
}

// Read without the lock because the state's budget is const. The reference lasts as long as some
// ledger copy or reservation keeps the state alive.
const StorageRuntimeBudget& StorageBudgetLedger::budget() const { return state_->budget; }

LifecycleResult<void> StorageBudgetLedger::check_available(StorageBudgetPool pool, uint64_t requested_bytes,
                                                           uint64_t requested_count, std::string_view reason) const {
  StorageBudgetUsage usage;
  {
    // The lock covers only the copy, and the check runs on that copy. Its answer can be out of
    // date at once, so a caller that means to hold the memory needs reserve().
    std::lock_guard lock(state_->mutex);
    usage = state_->usage;
  }
  return budget::check_available(state_->budget, usage, pool, requested_bytes, requested_count, reason);
}

LifecycleResult<StorageBudgetReservation> StorageBudgetLedger::reserve(StorageBudgetPool pool,
                                                                       uint64_t requested_bytes,
                                                                       uint64_t requested_count,
                                                                       std::string_view reason) const {
  // One lock spans check and update. With a limit of 100 and 60 used, two requests for 30 could
  // otherwise both pass and reach 120; here the second one sees 90.
  std::lock_guard lock(state_->mutex);
  MORVEX_TRY(budget::check_available(state_->budget, state_->usage, pool, requested_bytes, requested_count, reason));
  // The check proved both sums fit.
  state_->usage.used_bytes[pool_index(pool)] += requested_bytes;
  state_->usage.used_count[pool_index(pool)] += requested_count;
  state_->publish_pool_bytes_total();
  // The reservation co-owns the state, so it can be released after the last ledger copy is gone.
  // The temporary built here dies while the mutex is still held; its release() must find a null
  // state and return before locking.
  return StorageBudgetReservation(state_, pool, requested_bytes, requested_count);
}

StorageBudgetUsage StorageBudgetLedger::usage() const {
  std::lock_guard lock(state_->mutex);
  return state_->usage;
}

uint64_t StorageBudgetLedger::total_used_bytes() const {
  // A saturated pool sum stays saturated whatever the runtime memory adds.
  uint64_t total = state_->pool_bytes_total.load(std::memory_order_acquire);
  if (__builtin_add_overflow(total, state_->runtime_memory_bytes.load(std::memory_order_relaxed), &total))
    return std::numeric_limits<uint64_t>::max();
  return total;
}

StorageBudgetSnapshot StorageBudgetLedger::snapshot() const {
  // One locked copy serves all pools, so their figures belong to the same moment.
  StorageBudgetUsage current = usage();
  StorageBudgetSnapshot snapshot;
  snapshot.budget = state_->budget;
  for (StorageBudgetPool pool : kStorageBudgetPools) {
    const size_t i = pool_index(pool);
    snapshot.pools[i] = StorageBudgetPoolUsage{pool, current.used_bytes[i], state_->budget.limit_bytes(pool),
                                               current.used_count[i], state_->budget.limit_count(pool)};
  }
  return snapshot;
}

uint64_t StorageBudgetLedger::runtime_memory_bytes() const {
  return state_->runtime_memory_bytes.load(std::memory_order_relaxed);
}

// Replaces the figure rather than adding to it, and is seen through every copy of the ledger,
// although the method is const. Relaxed order is enough because no other data is published with
// it.
void StorageBudgetLedger::set_runtime_memory_bytes(uint64_t bytes) const {
  state_->runtime_memory_bytes.store(bytes, std::memory_order_relaxed);
}

}  // namespace morvex::storage::lifecycle
