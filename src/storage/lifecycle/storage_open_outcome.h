// StorageOpenOutcome: what an open established, kept by the runtime for
// diagnostics: durability, mode, the visible version recovery reached, the
// recovery health, the capability facts, the budget report and, for a durable
// open, the report of what recovery found (DurableRecoveryReport).
//
// Plain values built by the opening thread and then only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/version.h"
#include "storage/format/snapshot_timeline.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_capability.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/lifecycle/storage_mode.h"
#include "storage/row.h"

namespace morvex::storage::lifecycle {

// The checkpoint a durable recovery started from.
struct DurableRecoveryCheckpointFacts {
  // Object names of the checkpoint snapshot.
  std::vector<std::string> snapshot_objects;
  // Its decoded rows.
  std::vector<StorageRow> rows;
  // Its per-branch commit timeline groups.
  std::vector<format::snapshot_timeline::SnapshotTimelineBranchGroup> timeline_groups;
  // Texts naming what was found (for example the snapshot or inventory in use).
  std::vector<std::string> notes;

  bool operator==(const DurableRecoveryCheckpointFacts&) const = default;
};

// What a durable recovery cut from the end of the newest WAL segment and
// kept aside instead of replaying: at this open, or at an earlier one whose
// kept bytes are still there.
struct DurableWalSetAside {
  uint64_t segment_id = 0;
  // Where the segment was cut: the first damaged or unfinished frame.
  uint64_t offset = 0;
  // The bytes cut from there to the segment's end.
  uint64_t bytes = 0;
  // Whole, checksummed commits among them (the first damaged or unfinished
  // frame is none of them).
  uint64_t commits = 0;
  // The object that holds the cut bytes.
  std::string kept_at;

  bool operator==(const DurableWalSetAside&) const = default;
};

// Where a lossy recovery that lost data stopped: every commit up to
// `through` is in the database, none above it is visible.
struct DurableLossyPrefix {
  uint64_t through = 0;
  // Commits above `through` that a source still held and the open set aside.
  uint64_t commits_dropped = 0;

  bool operator==(const DurableLossyPrefix&) const = default;
};

// What the WAL visit of a durable recovery found.
struct DurableWalReplayFacts {
  // The floor replay started above.
  uint64_t replay_floor = 0;
  // WAL records visited.
  uint64_t records_visited = 0;
  // Present when the checkpoint's delta base was missing: the highest
  // version the log reaches from the floor without a gap.
  std::optional<uint64_t> contiguous_end;
  // The latest segment ended in a torn record that was cut off.
  bool torn_tail_repaired = false;
  // What was cut and where it is kept: present when this open cut a tail,
  // and otherwise while a tail an earlier open cut is kept (the one furthest
  // along the log).
  std::optional<DurableWalSetAside> set_aside;
  // Present when a lossy recovery lost data: where the prefix it gives back ends.
  std::optional<DurableLossyPrefix> lossy_prefix;

  bool operator==(const DurableWalReplayFacts&) const = default;
};

// The durable recovery's report, as the durable recovery produced it.
struct DurableRecoveryReport {
  // Absent when the database had no checkpoint.
  std::optional<DurableRecoveryCheckpointFacts> checkpoint;
  DurableWalReplayFacts wal_replay;
  // A copy of the health assembly and recovery found.
  RecoveryHealth assembly_health;
  // The visible version the runtime holds once recovery completed.
  uint64_t final_visible_version = 0;

  bool operator==(const DurableRecoveryReport&) const = default;
};

class StorageOpenOutcome {
 public:
  // A cache open (`durable` false) refuses, in this order, a recovery visible
  // version (InvalidOpenPlan "cache mode cannot report recovered durable
  // visibility") and a health that is not Healthy (InvalidOpenPlan "cache mode
  // cannot report durable recovery degradation").
  static LifecycleResult<StorageOpenOutcome> create(bool durable, StorageMode storage_mode,
                                                    std::optional<core::CommitVersion> recovery_visible_version,
                                                    RecoveryHealth recovery_health, bool health_ok);

  // Attaches the recovery report and takes its final visible version.
  StorageOpenOutcome with_durable_recovery_facts(DurableRecoveryReport report) &&;

  bool durable() const { return durable_; }
  StorageMode storage_mode() const { return storage_mode_; }
  const std::optional<core::CommitVersion>& recovery_visible_version() const { return recovery_visible_version_; }
  const std::optional<uint64_t>& final_visible_version() const { return final_visible_version_; }
  const RecoveryHealth& recovery_health() const { return recovery_health_; }
  bool health_ok() const { return health_ok_; }
  const std::optional<DurableRecoveryReport>& durable_recovery() const { return durable_recovery_; }

  // Filled in by the opening runtime.
  std::optional<LifecycleCapabilityOutcome> capability;
  std::optional<StorageBudgetSnapshot> budget;

  bool operator==(const StorageOpenOutcome&) const = default;

 private:
  StorageOpenOutcome() = default;

  bool durable_ = false;
  StorageMode storage_mode_ = StorageMode::Cache;
  std::optional<core::CommitVersion> recovery_visible_version_;
  std::optional<uint64_t> final_visible_version_;
  RecoveryHealth recovery_health_;
  bool health_ok_ = false;
  std::optional<DurableRecoveryReport> durable_recovery_;
};

// Whether a durable open counts its health as acceptable: Healthy, or
// Degraded at the mildest level (2).
bool durable_health_ok(const RecoveryHealth& health);

std::string debug_string(const StorageOpenOutcome& outcome);

}  // namespace morvex::storage::lifecycle
