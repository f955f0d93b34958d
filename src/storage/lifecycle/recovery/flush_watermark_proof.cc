// The flush watermark's proof from the recovered checkpoint, the staged
// seeded table manifest or the other branches' published tables.
#include "storage/lifecycle/recovery/flush_watermark_proof.h"

#include <algorithm>

#include "storage/lifecycle/recovery/recovery_faults.h"
#include "storage/lifecycle/table_manifest/table_manifest_flush_coverage.h"
#include "storage/lifecycle/table_manifest/table_manifest_recovery.h"

namespace morvex::storage::lifecycle::recovery {

LifecycleResult<std::optional<uint64_t>> validate_flush_watermark_is_recoverable(
    std::optional<uint64_t> flushed_through_commit_id, const LifecycleRecoveredCheckpoint& checkpoint,
    std::optional<uint64_t> staged_flush_fact, const LifecycleTableManifestRecoveryStage* stage,
    std::optional<uint64_t> other_branches_reach, bool lossy, std::vector<RecoveryFault>& faults, uint64_t max_faults) {
  if (!flushed_through_commit_id) return std::optional<uint64_t>();
  const uint64_t flushed = *flushed_through_commit_id;
  const bool installed = checkpoint.installed && checkpoint.snapshot_watermark.has_value();
  if (installed && flushed <= *checkpoint.snapshot_watermark) return std::optional<uint64_t>(flushed);
  if (stage != nullptr && staged_flush_fact && *staged_flush_fact >= flushed) {
    const uint64_t lower = installed ? *checkpoint.snapshot_watermark : 0;
    if (branch_durable_ranges_cover_interval(stage->branch_state.levels(), stage->branch_state.inherited(), lower,
                                             flushed)) {
      return std::optional<uint64_t>(flushed);
    }
  }
  // Raised over several branches, the watermark rests on their tables
  // together: the seeded branch's alone leave gaps where others committed.
  // Each version's own branch is not known here (a deleted branch's are
  // gone with it), so the published tables together need only reach it.
  const uint64_t seeded_reach = stage != nullptr ? staged_flush_fact.value_or(0) : 0;
  if (other_branches_reach && std::max(seeded_reach, *other_branches_reach) >= flushed) {
    return std::optional<uint64_t>(flushed);
  }
  if (lossy && !installed && checkpoint.manifest_listed_snapshot) {
    MORVEX_TRY(push_fault(faults, max_faults, RecoveryFaultKind::SnapshotMissing,
                          "manifest flush watermark lost with missing snapshot"));
    return std::optional<uint64_t>();
  }
  return std::unexpected(
      LifecycleError::recovery_failed("manifest flush watermark requires recovered flushed table state"));
}

}  // namespace morvex::storage::lifecycle::recovery
