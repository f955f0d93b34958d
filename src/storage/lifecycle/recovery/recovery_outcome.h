// What crash recovery of the seeded branch hands to the completion of a
// durable open: the parts of the checkpoint it could not install into the
// shell (other branches' rows, every branch's timeline groups), the facts of
// its WAL visit, the staged table manifest and quarantine inventory of the
// seeded branch, the health it reached and the latest commit timestamp it saw.
//
// Plain values built on the opening thread and then only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "storage/branch/branch_snapshot_install.h"
#include "storage/format/snapshot_timeline.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/lifecycle/table_manifest/table_manifest_recovery.h"
#include "storage/row.h"
#include "storage/service/wal_kept_tail.h"
#include "storage/service/wal_retention_types.h"
#include "storage/service/wal_segment.h"
#include "storage/service/wal_tail_survey.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::lifecycle::recovery {

// The identity under which a branch's checkpoint rows become tables.
inline constexpr std::string_view kCheckpointTableIdentity = "lifecycle-checkpoint";

// What recovery kept of the checkpoint snapshot. Default-constructed when the
// database manifest names no snapshot; only `manifest_listed_snapshot` is set
// when a lossy recovery found the listed snapshot missing.
struct LifecycleRecoveredCheckpoint {
  bool manifest_listed_snapshot = false;
  std::optional<uint64_t> snapshot_id;
  std::optional<uint64_t> snapshot_watermark;
  // The snapshot was loaded and its seeded rows installed into a branch state.
  bool installed = false;
  // Rows of every branch other than the seeded one, in snapshot order.
  std::vector<StorageRow> other_branch_rows;
  // Every branch's timeline groups (the seeded branch's included), in section order.
  std::vector<format::snapshot_timeline::SnapshotTimelineBranchGroup> timeline_groups;
  std::optional<table::TableIdentity> checkpoint_table_identity;
  // The install of the seeded branch's rows.
  std::optional<branch::BranchSnapshotInstallOutcome> seeded_install;
  // Every commit the timeline groups list for the seeded branch has a row
  // among the checkpoint's seeded rows: the checkpoint holds that branch
  // whole, whatever tables it had. A commit without one had its rows in a
  // table file.
  bool seeded_commits_held = false;

  bool operator==(const LifecycleRecoveredCheckpoint&) const = default;
};

std::string debug_string(const LifecycleRecoveredCheckpoint& checkpoint);

// One record of the log: the commit's version and its branch.
struct LoggedCommit {
  uint64_t version = 0;
  core::BranchId branch_id;

  bool operator==(const LoggedCommit&) const = default;
};

// What the visit of the WAL above the replay floor found.
struct LifecycleWalRecoveryOutcome {
  // Present only when the checkpoint's delta base is missing: the highest
  // version reached from the floor by records without a version gap.
  std::optional<uint64_t> contiguous_end;
  // A lossy recovery lost data: completion gives back only the prefix of the
  // commit order it can vouch for (open_lossy_prefix.h).
  bool lossy_prefix = false;
  // With `lossy_prefix`: every record of the log, below the floor too, in log order.
  std::vector<LoggedCommit> logged_commits;
  // The visit's tail fact: present when the latest segment ended inside a record.
  std::optional<service::WalTruncationFact> torn_tail;
  // Present when that torn tail was cut off.
  std::optional<service::WalRepairResult> tail_repair;
  // What lay past the cut: the whole commits set aside with the cut bytes.
  std::optional<service::WalTailSurvey> tail_survey;
  // When this visit cut nothing: the tail an earlier open cut and left kept
  // (the one furthest along the log), as found on disk.
  std::optional<service::KeptWalTail> kept_tail;
  // Records at or below this version are already held by the checkpoint or table files.
  uint64_t replay_floor = 0;
  uint64_t records_visited = 0;
  // The highest commit version among the visited records.
  std::optional<uint64_t> highest_version;
  // The highest version replay may reach: `highest_version`, cut to the
  // contiguous end when the delta base is missing.
  std::optional<uint64_t> top_version;
  // The latest commit timestamp among the visited records.
  std::optional<core::Timestamp> latest_timestamp;

  bool operator==(const LifecycleWalRecoveryOutcome&) const = default;
};

std::string debug_string(const LifecycleWalRecoveryOutcome& outcome);

// What loading the seeded branch's quarantine inventory found. After a
// tolerated failure `inventory` holds the failure's text, `exists` is false
// and the counters are zero.
struct LifecycleQuarantineInventoryFacts {
  // The inventory object's name (or the tolerated failure's text).
  std::string inventory;
  bool exists = false;
  uint64_t entry_count = 0;
  // Bytes of the quarantined objects the entries record.
  uint64_t quarantined_bytes = 0;

  bool operator==(const LifecycleQuarantineInventoryFacts&) const = default;
};

std::string debug_string(const LifecycleQuarantineInventoryFacts& facts);

struct LifecycleRecoveryOutcome {
  LifecycleRecoveredCheckpoint checkpoint;
  LifecycleWalRecoveryOutcome wal;
  // The seeded branch's table manifest as staged and installed, when it has one.
  std::optional<LifecycleAppliedTableManifest> table_manifest;
  LifecycleQuarantineInventoryFacts quarantine_inventory;
  // Healthy, or (lossy recovery only) Degraded with the recorded faults.
  RecoveryHealth health;
  // The latest commit timestamp any recovered source holds (checkpoint rows
  // and timelines, the staged tables, the visited WAL records). Completion
  // raises the commit allocator's last timestamp to it, so that commits after
  // the open never go back in time.
  std::optional<core::Timestamp> last_commit_timestamp;

  bool operator==(const LifecycleRecoveryOutcome&) const = default;
};

std::string debug_string(const LifecycleRecoveryOutcome& outcome);

}  // namespace morvex::storage::lifecycle::recovery
