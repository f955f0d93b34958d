// The checkpoint schedule's coverage reload and structural deferral, and the
// coverage watermark's seeding from the manifest facts.
#include "storage/lifecycle/durable/checkpoint_schedule.h"

#include <utility>

#include "storage/lifecycle/checkpoint/checkpoint_durable.h"
#include "storage/lifecycle/durable/close_runner.h"
#include "storage/lifecycle/durable/manifest_error.h"
#include "storage/service/database_manifest_service.h"

namespace morvex::storage::lifecycle::durable {

// Keeps the cached coverage in step with the database manifest and turns a structural checkpoint
// status into a reason text. The watermark is the higher of the two manifest facts: a snapshot at
// 40 with tables flushed through 55 gives 55, and with neither fact it is known to be none.
// Readers get the cached version until it is marked stale, and the reload then goes through the
// same derivation.
DurableCoverageWatermark DurableCoverageWatermark::from_manifest(std::optional<uint64_t> snapshot_watermark,
                                                                 std::optional<uint64_t> flushed_through) {
  if (snapshot_watermark.has_value()) {
    uint64_t covered = *snapshot_watermark;
    if (flushed_through.has_value() && *flushed_through > covered) covered = *flushed_through;
    return known(core::CommitVersion(covered));
  }
  if (flushed_through.has_value()) return known(core::CommitVersion(*flushed_through));
  return known(std::nullopt);
}

LifecycleResult<std::optional<core::CommitVersion>> DurableCheckpointSchedule::current_coverage(
    const service::DatabaseManifestService& manifests) {
  if (!coverage_.stale()) return coverage_.version();
  auto manifest = manifests.load_required();
  if (!manifest) return std::unexpected(manifest_error(std::move(manifest).error()));
  // Replaced only after a successful load. The new mark is not stale even when it holds no
  // version, so "none" is cached too and is not read again on each call.
  coverage_ =
      DurableCoverageWatermark::from_manifest(manifest->snapshot_watermark, manifest->flushed_through_commit_id);
  return coverage_.version();
}

LifecycleResult<std::optional<std::string_view>> DurableCheckpointSchedule::structural_deferral(
    const LifecycleBranchCatalog& catalog, const LifecycleDurableTableCatalog& tables) {
  const CheckpointCoveredTableTestFor covered = covered_by_published_manifests(tables);
  MORVEX_ASSIGN_OR_RETURN(const std::optional<LifecycleCheckpointStatus> status,
                          checkpoint_structural_deferral(catalog, &covered));
  if (!status.has_value()) return std::nullopt;
  switch (*status) {
    case LifecycleCheckpointStatus::DeferredInheritedLayers:
      return std::optional<std::string_view>(
          "checkpoint policy deferred while a branch holds unmaterialized inherited layers");
    // Any other status, a deferral included, is reported here as no reason to defer.
    default:
      return std::nullopt;
  }
}

}  // namespace morvex::storage::lifecycle::durable
