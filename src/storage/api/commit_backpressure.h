// The three kinds of back-pressure a committer undergoes, and what they
// measure: a commit refused under retryable storage pressure is retried
// while background maintenance makes progress (each 30 s window must see
// some); a commit that queued WAL-growth maintenance waits while the WAL is
// past its hard limits and that maintenance moves; and a throttled commit is
// held for its delay. Without a background controller nothing waits. Every
// wait is sliced on the controller's clock and holds no lock; probes and
// scheduling that fail are ignored and never reach the committer.
//
// Functions run on the committing thread; the snapshots are plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/duration.h"
#include "storage/lifecycle/budget/storage_pressure.h"
#include "storage/lifecycle/budget/wal_growth.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::api {

class CommitDispatchTarget;

// A branch's storage pressure as the retry loop compares it: seven backlog
// measures (frozen tables, frozen bytes, active bytes, level-0 tables, the
// branch's own tables, inherited layers, queued tasks) and the severity.
struct CommitPressureSnapshot {
  std::array<uint64_t, 7> backlog{};
  lifecycle::LifecycleStoragePressureSeverity severity = lifecycle::LifecycleStoragePressureSeverity::None;
  static CommitPressureSnapshot of(const lifecycle::LifecycleStoragePressure& pressure);
  bool operator==(const CommitPressureSnapshot&) const = default;
};

// The runtime's own maintenance queue: queued tasks and whether one is running.
struct CommitLifecycleWork {
  uint64_t queued = 0;
  bool active = false;
  bool operator==(const CommitLifecycleWork&) const = default;
};

// The WAL's growth as the WAL back-pressure compares it.
struct CommitWalGrowthSnapshot {
  uint64_t retained_bytes = 0;
  uint64_t retained_segments = 0;
  uint64_t commits_since_flush_watermark = 0;
  // Past the hard trigger of the growth policy.
  bool over_limit = false;
  static CommitWalGrowthSnapshot of(const lifecycle::LifecycleWalGrowthBackpressure& backpressure);
  bool operator==(const CommitWalGrowthSnapshot&) const = default;
};

// The retry window and its slices.
inline constexpr core::Duration kPressureRetryWindow = core::Duration::from_secs(30);
inline constexpr core::Duration kBackpressureSlice = core::Duration::from_millis(250);
// How often a committer held back by WAL growth looks at the WAL again.
inline constexpr core::Duration kWalReliefStep = core::Duration::from_millis(5);

// How many maintenance tasks failed so far, and the last one's error.
struct MaintenanceFailures {
  uint64_t count = 0;
  std::optional<lifecycle::LifecycleError> last;
};

// For a frozen backlog: one of the frozen measures or the active bytes fell.
// For any other reason: the severity fell or any measure did.
bool pressure_improved(lifecycle::LifecycleStoragePressureReason reason, const CommitPressureSnapshot& before,
                       const CommitPressureSnapshot& after);

// The WAL shrank in bytes, segments or commits behind the watermark, or is no longer over its limit.
bool wal_growth_improved(const CommitWalGrowthSnapshot& before, const CommitWalGrowthSnapshot& after);

// After a retryable StoragePressureRejected on a runtime with a controller:
// one wait for maintenance progress of at most 250 ms. False (give up) when
// the 30 s window in `deadline` has run out; the window starts again
// whenever progress is seen. Also false when a maintenance task failed
// during the wait for want of room on the disk: the tables that would relieve
// the pressure cannot be written until room is freed, so waiting on is
// pointless; that failure is then put in `full_disk`, for the committer to
// be refused with its cause.
bool wait_before_pressure_retry(CommitDispatchTarget& target, const lifecycle::LifecycleError& refusal,
                                std::optional<core::Duration>& deadline,
                                std::optional<lifecycle::LifecycleError>* full_disk = nullptr);

// After a successful commit whose WAL-growth evaluation queued maintenance:
// holds the committer while the WAL stays past its limits and maintenance
// moves, at most 30 s. `action` is the evaluation's LifecycleWalGrowthAction
// byte, the one thing of it the wait reads.
void wait_out_wal_growth(CommitDispatchTarget& target, std::optional<uint8_t> action);

// Holds the committer for at most `delay_ms` (less when background work runs dry).
void wait_out_throttle(CommitDispatchTarget& target, uint64_t delay_ms);

}  // namespace morvex::storage::api
