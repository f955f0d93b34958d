// DurableWriteAdmission: what a durable runtime remembers between commits to
// push back on writers: the admission mode and admitted write rate with the
// token bucket they charge, the branches marked as blocked, the last
// storage-pressure admission and WAL growth evaluation, and the flush
// watermark cached for the WAL back-pressure measurements. Everything starts afresh at every open.
//
// Owned by one durable runtime; every method runs on a committing thread or
// the group leader's thread under that runtime's lock, which guards all of
// this state (none of it has a lock of its own).
#pragma once

#include <cstdint>
#include <optional>

#include "core/duration.h"
#include "storage/lifecycle/budget/admission_ramp.h"
#include "storage/lifecycle/budget/wal_growth.h"
#include "storage/lifecycle/budget/write_admission.h"
#include "storage/lifecycle/lifecycle_config.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_clock.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/service/database_manifest_service.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle {

// The durable runtime's own operations that admission calls back into, under
// the runtime lock the caller already holds.
class DurableAdmissionRuntime {
 public:
  virtual ~DurableAdmissionRuntime() = default;
  // The branch's storage pressure against the runtime's budget and queue.
  virtual LifecycleResult<LifecycleStoragePressure> storage_pressure_for_branch(const core::BranchId& branch_id) = 0;
  // The same measurement written over `into`, a measurement kept from an
  // earlier commit; a runtime that can rewrite it in place spares building a
  // new one on every commit.
  virtual LifecycleResult<void> refresh_storage_pressure_for_branch(const core::BranchId& branch_id,
                                                                    LifecycleStoragePressure& into) {
    MORVEX_ASSIGN_OR_RETURN(into, storage_pressure_for_branch(branch_id));
    return {};
  }
  virtual LifecycleResult<MaintenanceEnqueueReceipt> enqueue_maintenance(const MaintenanceTaskRequest& request) = 0;
  // Runs the queued task at once on the calling thread.
  virtual LifecycleResult<MaintenanceOutcome> run_inline_maintenance_task(MaintenanceTaskKind kind,
                                                                         uint64_t task_id) = 0;
  virtual LifecycleResult<LifecycleWalGrowthOutcome> evaluate_wal_growth_policy() = 0;
  // When the evaluation would find the policy disabled or the WAL within its
  // limits, writes that outcome over `into` and says so; otherwise (a limit
  // passed, a measurement failed) leaves `into` alone for the whole
  // evaluation. Every durable commit evaluates, and almost every one is
  // within limits.
  virtual bool refresh_wal_growth_within_limits(LifecycleWalGrowthOutcome& /*into*/) { return false; }
  // Keeps the more severe of the runtime's health and `health`.
  virtual void record_recovery_health(const RecoveryHealth& health) = 0;
};

class DurableWriteAdmission {
 public:
  // The process's admission mode, the configured maximum rate, and an empty
  // bucket whose last refill is `clock_now`, the maintenance clock's reading
  // when the runtime is built.
  static DurableWriteAdmission create(const LifecycleConfig& config, core::Duration clock_now);
  DurableWriteAdmission(LifecycleAdmissionMode mode, uint64_t initial_admitted_write_rate, core::Duration clock_now);

  LifecycleAdmissionMode mode() const { return mode_; }
  uint64_t admitted_write_rate() const { return admitted_write_rate_; }
  const WriteRateBucket& write_rate_bucket() const { return bucket_; }
  const AdmissionMarks& admission_marks() const { return marks_; }
  const std::optional<LifecycleWriteAdmission>& last_write_admission() const {
    return admission_current_ ? kept_admission_ : kNoAdmission;
  }
  const std::optional<LifecycleWalGrowthOutcome>& last_wal_growth_outcome() const { return last_wal_growth_outcome_; }

  // --- write throttle ---

  // The admitted-rate refresh after branch shapes change: in Graded mode the
  // ramped rate for the level-zero table count of the most indebted branch;
  // in Legacy mode the rate keeps its initial value.
  void refresh_admitted_write_rate(uint64_t level_zero_tables, const LifecycleConfig& config);

  // The graded delay for `bytes` after a durable commit (see
  // graded_write_throttle_delay_millis in budget/admission_ramp.h), charged to this
  // runtime's bucket at the clock's current reading.
  uint64_t graded_write_throttle_delay_millis(const LifecycleConfig& config, const MaintenanceClock& clock,
                                              uint64_t bytes);

  // --- storage-pressure admission ---

  // Forgets the last admission; the commit admission calls it first.
  void clear_last_write_admission() { admission_current_ = false; }
  // Runs the shared admission against this runtime's marks and, when it lets
  // the commit pass, records the decision as the last admission.
  LifecycleResult<LifecycleWriteAdmission> admit_pressure(const LifecycleStoragePressure& pressure);

  // The branch's admission: forgets the last admission, measures the
  // branch's pressure and admits it; under the Inline scheduling policy an
  // urgent pressure's task is queued and run at once. A refused enqueue or a
  // failed inline run never fails the commit. Records the decision when the
  // commit may pass. The branch must be in the catalog.
  LifecycleResult<void> evaluate_mutating_write_admission_for_branch(DurableAdmissionRuntime& runtime,
                                                                    const core::BranchId& branch_id,
                                                                    MaintenanceSchedulingPolicy scheduling_policy);

  // --- WAL back-pressure ---

  // Forgets the cached flush watermark; every step that changes the database
  // manifest calls it.
  void invalidate_flush_watermark_cache() { flush_watermark_cache_.reset(); }
  bool flush_watermark_cached() const { return flush_watermark_cache_.has_value(); }

  // Commits the flush watermark lags behind `last_visible_version`, loading
  // the manifest only when nothing is cached; a manifest failure is mapped by
  // durable::manifest_error and leaves the cache empty.
  LifecycleResult<uint64_t> commits_since_flush_watermark(const service::DatabaseManifestService& manifests,
                                                          uint64_t last_visible_version);

  // The growth facts, the watermark lag and the hard trigger the storage API
  // holds writers back on.
  LifecycleResult<LifecycleWalGrowthBackpressure> current_wal_growth_backpressure_snapshot(
      service::WalService& wal, const service::DatabaseManifestService& manifests,
      const LifecycleWalGrowthPolicy& policy, uint64_t last_visible_version);

  // After a durable commit: evaluates the WAL growth policy and keeps its
  // outcome as the last one; a failed evaluation becomes a Deferred outcome,
  // and a deferral's maintenance debt is folded into the runtime's health.
  void evaluate_and_record_wal_growth_policy(DurableAdmissionRuntime& runtime);

 private:
  LifecycleAdmissionMode mode_;
  uint64_t admitted_write_rate_;
  WriteRateBucket bucket_;
  static inline const std::optional<LifecycleWriteAdmission> kNoAdmission;
  // The last admission's record, kept after it is forgotten so that the next
  // admission measures over it in place; `admission_current_` says whether
  // it is the last admission's.
  std::optional<LifecycleWriteAdmission> kept_admission_;
  bool admission_current_ = false;
  std::optional<LifecycleWalGrowthOutcome> last_wal_growth_outcome_;
  // Empty: not loaded; loaded: the effective flush watermark, if any.
  std::optional<std::optional<uint64_t>> flush_watermark_cache_;
  AdmissionMarks marks_;
};

}  // namespace morvex::storage::lifecycle
