// The proof a recovery needs before it trusts the database manifest's flush
// watermark as a replay floor: some recovered source must hold every commit
// at or below it. Kept apart from the recovery run so that the run (which
// needs the durable shell) can sit above this layer of plain recovery steps.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/recovery/recovery_outcome.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::lifecycle {
struct LifecycleTableManifestRecoveryStage;
}  // namespace morvex::storage::lifecycle

namespace morvex::storage::lifecycle::recovery {

// The flush watermark of the database manifest, proven by the installed
// checkpoint (at or below its watermark), by the staged seeded branch (its
// tables reach the watermark and their commit ranges leave no gap above the
// checkpoint's watermark, or 0), or by the tables of the other branches'
// current manifests reaching it (`other_branches_reach`, their largest
// commit version). Unproven: under lossy recovery with a
// listed but missing snapshot a SnapshotMissing fault and none; otherwise
// RecoveryFailed "manifest flush watermark requires recovered flushed table
// state".
LifecycleResult<std::optional<uint64_t>> validate_flush_watermark_is_recoverable(
    std::optional<uint64_t> flushed_through_commit_id, const LifecycleRecoveredCheckpoint& checkpoint,
    std::optional<uint64_t> staged_flush_fact, const LifecycleTableManifestRecoveryStage* stage,
    std::optional<uint64_t> other_branches_reach, bool lossy, std::vector<RecoveryFault>& faults, uint64_t max_faults);

}  // namespace morvex::storage::lifecycle::recovery
