// The steps of crash recovery of the seeded branch, in order: preconditions,
// checkpoint, quarantine inventory, table manifest, flush watermark, delta
// base, replay floor, WAL, health, install into the shell.
#include "storage/lifecycle/durable/recovery_runtime.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "storage/lifecycle/recovery/flush_watermark_proof.h"
#include "storage/lifecycle/open_step_times.h"
#include "storage/lifecycle/recovery/open_table_manifests.h"
#include "storage/lifecycle/recovery/open_unlisted_tables.h"
#include "storage/lifecycle/recovery/recovery_checkpoint.h"
#include "storage/lifecycle/recovery/recovery_faults.h"
#include "storage/lifecycle/recovery/recovery_wal.h"
#include "storage/lifecycle/table_manifest/table_manifest_flush_coverage.h"
#include "storage/lifecycle/table_manifest/table_manifest_recovery.h"
#include "storage/lifecycle/table_manifest/table_manifest_recovery_rows.h"

namespace morvex::storage::lifecycle::durable {
namespace recovery_runtime {

using namespace recovery;

using service::QuarantineServiceError;
using service::SnapshotServiceError;

// Strict recovery refuses with this fault's own text, so the refusal says
// which fact is missing rather than only that the health would be degraded.
constexpr std::string_view kDeltaBaseMissing = "delta checkpoint table-manifest base is missing";

void raise_to(std::optional<core::Timestamp>& latest, std::optional<core::Timestamp> candidate) {
  if (candidate && (!latest || *latest < *candidate)) latest = candidate;
}

// Any failure to load the listed snapshot other than its absence.
LifecycleError snapshot_load_error(SnapshotServiceError error) {
  std::string_view reason = "snapshot service failed";
  switch (error.kind()) {
    case SnapshotServiceError::Kind::Decode:
      reason = "snapshot decode failed";
      break;
    case SnapshotServiceError::Kind::CodecMismatch:
      reason = "snapshot codec mismatch";
      break;
    case SnapshotServiceError::Kind::DatabaseMismatch:
      reason = "snapshot database mismatch";
      break;
    case SnapshotServiceError::Kind::SnapshotIdMismatch:
      reason = "snapshot id mismatch";
      break;
    default:
      break;
  }
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, reason, std::move(error));
}

// The inventory failures a lossy recovery may set aside: the stored
// inventory is unreadable or belongs to something else.
bool is_tolerable_inventory_error(QuarantineServiceError::Kind kind) {
  switch (kind) {
    case QuarantineServiceError::Kind::Decode:
    case QuarantineServiceError::Kind::DatabaseMismatch:
    case QuarantineServiceError::Kind::BranchMismatch:
    case QuarantineServiceError::Kind::CodecMismatch:
      return true;
    default:
      return false;
  }
}

// The fault kind of a stage failure a lossy recovery may set aside; none
// for the failures that end the open in both modes.
std::optional<RecoveryFaultKind> stage_fault_kind(const LifecycleError& error) {
  if (error.kind() == LifecycleError::Kind::TableManifestBranchInstallFailed) {
    return RecoveryFaultKind::TableManifestInstall;
  }
  if (error.kind() != LifecycleError::Kind::TableManifestRecoveryMismatch) return std::nullopt;
  const std::string_view reason = error.reason();
  if (reason == kManifestTableMissing || reason == kManifestTableFactsMismatch || reason == kManifestTableInvalid) {
    return RecoveryFaultKind::TableObjectInvalid;
  }
  return RecoveryFaultKind::TableManifestCorrupt;
}

// The snapshot pair of the database manifest must be both present (and
// nonzero) or both absent.
LifecycleResult<void> validate_snapshot_pair(const durable::LifecycleDurableAssemblyFacts& facts) {
  if (facts.snapshot_watermark.has_value()) {
    if (*facts.snapshot_watermark == 0) {
      return std::unexpected(LifecycleError::recovery_failed("manifest snapshot watermark must be nonzero"));
    }
    if (!facts.snapshot_id.has_value()) {
      return std::unexpected(
          LifecycleError::recovery_failed("manifest snapshot id and watermark must be present together"));
    }
    if (*facts.snapshot_id == 0) {
      return std::unexpected(LifecycleError::recovery_failed("manifest snapshot id must be nonzero"));
    }
  } else if (facts.snapshot_id.has_value()) {
    return std::unexpected(
        LifecycleError::recovery_failed("manifest snapshot id and watermark must be present together"));
  }
  return {};
}

// The seeded branch without a manifest: rows of its table objects at or
// below the watermarks the database manifest attests are replayed from no
// WAL record, so the checkpoint rows must hold them.
LifecycleResult<void> require_seeded_unlisted_tables_recovered(const durable::LifecycleDurableAssemblyFacts& facts,
                                                               const LifecycleRecoveredCheckpoint& checkpoint,
                                                               const std::optional<branch::BranchLocalState>& rows,
                                                               const service::TableObjectService& tables,
                                                               const core::BranchId& seed) {
  const uint64_t attested = std::max(checkpoint.installed ? checkpoint.snapshot_watermark.value_or(0) : 0,
                                     facts.flushed_through_commit_id.value_or(0));
  if (attested == 0) return {};
  MORVEX_ASSIGN_OR_RETURN(const std::vector<ObjectName> own, list_branch_table_objects(tables, seed));
  if (own.empty()) return {};
  const RecoveredRowTest in_checkpoint = [&](const StorageRow& row) -> LifecycleResult<bool> {
    if (row.commit_version.get() > attested) return true;
    if (!rows.has_value()) return false;
    auto contains = rows->contains_internal_key(table::TableInternalKeyBytes::from_row(row));
    if (!contains) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(contains).error()));
    return *contains;
  };
  return require_unlisted_table_rows_recovered(tables, seed, own, std::nullopt, in_checkpoint);
}

}  // namespace recovery_runtime

LifecycleResult<recovery::LifecycleRecoveryOutcome> LifecycleRecoveryRuntime::recover(
    const recovery::LifecycleRecoveryRequest& request) {
  using namespace recovery_runtime;
  // 1. Preconditions.
  MORVEX_TRY(shell_.lifecycle_state().require(LifecycleState::Recovering));
  MORVEX_TRY(request.validate(shell_.plan()));
  MORVEX_ASSIGN_OR_RETURN(const table::TableIdentity identity, request.table_identity());
  const bool lossy = request.lossy;
  const uint64_t max_faults = request.max_faults;
  const durable::LifecycleDurableAssemblyFacts& facts = shell_.facts();
  durable::LifecycleDurableLocalServices& services = shell_.services();
  const core::BranchId seed = shell_.seeded_branch_id();
  std::vector<RecoveryFault> faults;
  LifecycleRecoveryOutcome outcome;

  // 2. Checkpoint: the seeded rows go into a copy of the seeded state; the
  // shell's own state is replaced only at the end.
  MORVEX_TRY(validate_snapshot_pair(facts));
  std::optional<branch::BranchLocalState> checkpoint_state;
  if (facts.snapshot_watermark.has_value()) {
    auto loaded = services.snapshots.load_required_for_codec(*facts.snapshot_id, facts.database_id, facts.codec_id);
    if (!loaded && loaded.error().kind() == SnapshotServiceError::Kind::Missing) {
      if (!lossy) {
        return std::unexpected(LifecycleError::recovery_corruption_with(
            "manifest attests a snapshot but its objects are missing", std::move(loaded.error())));
      }
      MORVEX_TRY(
          push_fault(faults, max_faults, RecoveryFaultKind::SnapshotMissing, "manifest-listed snapshot is missing"));
      outcome.checkpoint.manifest_listed_snapshot = true;
    } else if (!loaded) {
      return std::unexpected(snapshot_load_error(std::move(loaded.error())));
    } else {
      MORVEX_ASSIGN_OR_RETURN(
          SeededCheckpointInstall install,
          install_seeded_checkpoint(*loaded, *facts.snapshot_watermark, request.max_snapshot_sections, shell_.ledger(),
                                    shell_.seeded_state(), identity));
      outcome.checkpoint = std::move(install.checkpoint);
      checkpoint_state = std::move(install.state);
    }
  }

  end_open_step("recovery: checkpoint snapshot");
  // 3. Quarantine inventory of the seeded branch.
  auto inventory = services.quarantine.load_inventory(seed, facts.database_id, facts.codec_id);
  if (inventory) {
    outcome.quarantine_inventory.inventory = inventory->inventory_object.text();
    outcome.quarantine_inventory.exists = inventory->exists;
    outcome.quarantine_inventory.entry_count = inventory->inventory.entries().size();
    uint64_t& bytes = outcome.quarantine_inventory.quarantined_bytes;
    for (const auto& entry : inventory->inventory.entries()) {
      if (__builtin_add_overflow(bytes, entry.byte_count(), &bytes)) bytes = std::numeric_limits<uint64_t>::max();
    }
  } else if (lossy && is_tolerable_inventory_error(inventory.error().kind())) {
    outcome.quarantine_inventory.inventory = inventory.error().to_string();
    MORVEX_TRY(push_fault(faults, max_faults, RecoveryFaultKind::QuarantineInventoryMismatch,
                          "quarantine inventory mismatch", seed, core::make_error_source(inventory.error())));
  } else {
    return std::unexpected(LifecycleError::lower_layer_with(
        LifecycleLowerLayer::Service, "quarantine inventory recovery failed", std::move(inventory.error())));
  }

  // 4. Table manifest of the seeded branch, staged on copies.
  std::optional<LifecycleTableManifestRecoveryStage> stage;
  auto staged = stage_table_manifest_for_branch(shell_.seeded_state(), services.table_manifests, services.table_objects,
                                                shell_.table_catalog(), &shell_.ledger());
  if (staged && !staged->applied.has_value()) {
    if (auto unlisted = require_seeded_unlisted_tables_recovered(facts, outcome.checkpoint, checkpoint_state,
                                                                 services.table_objects, seed);
        !unlisted) {
      staged = std::unexpected(std::move(unlisted).error());
    }
  }
  if (staged) {
    if (staged->applied.has_value()) stage = std::move(*staged);
  } else {
    const std::optional<RecoveryFaultKind> kind = lossy ? stage_fault_kind(staged.error()) : std::nullopt;
    if (!kind) return std::unexpected(std::move(staged.error()));
    MORVEX_TRY(push_fault(faults, max_faults, *kind, staged.error().reason(), seed));
  }
  end_open_step("recovery: quarantine inventory, seeded table manifest");
  std::optional<uint64_t> staged_flush_fact;
  if (stage) {
    outcome.table_manifest = stage->applied;
    if (stage->applied->branch_outcome.max_commit_version) {
      staged_flush_fact = stage->applied->branch_outcome.max_commit_version->get();
    }
  }

  // 5. Flush watermark.
  std::optional<uint64_t> other_branches_reach;
  if (facts.flushed_through_commit_id.has_value()) {
    auto manifests = services.table_manifests.load_all_current();
    if (!manifests) {
      return std::unexpected(LifecycleError::lower_layer_with(
          LifecycleLowerLayer::Service, kTableManifestEnumerationFailed, std::move(manifests.error())));
    }
    for (const auto& manifest : *manifests) {
      if (manifest.branch_id() == seed) continue;
      const std::optional<core::CommitVersion> highest = table_manifest_highest_commit_version(manifest);
      if (highest && (!other_branches_reach || highest->get() > *other_branches_reach)) {
        other_branches_reach = highest->get();
      }
    }
  }
  MORVEX_ASSIGN_OR_RETURN(const std::optional<uint64_t> proven_flush,
                          validate_flush_watermark_is_recoverable(facts.flushed_through_commit_id, outcome.checkpoint,
                                                                  staged_flush_fact, stage ? &*stage : nullptr,
                                                                  other_branches_reach, lossy, faults, max_faults));

  end_open_step("recovery: flush watermark proof");
  // 6. Delta base: a checkpoint only holds the rows no table file held when
  // it was taken, so without the manifest of those tables it is no base.
  // The seeded branch's own tables are the only ones it can have left out,
  // and a table object of the seeded branch still in place was checked
  // against it above. A flush watermark that other branches' published
  // tables reach rests on their tables when the checkpoint holds a row of
  // every seeded commit its timeline lists: the seeded branch may never have
  // flushed at all (a young database does exactly that), and its checkpoint
  // then holds every row it has. A listed commit without a row had it in a
  // table file, and that table is gone with the manifest.
  const bool installed = outcome.checkpoint.installed;
  const uint64_t snapshot_watermark = outcome.checkpoint.snapshot_watermark.value_or(0);
  bool delta_base_missing = false;
  if (installed && facts.flushed_through_commit_id.has_value() && !stage) {
    const uint64_t flushed = *facts.flushed_through_commit_id;
    const bool holds_nothing = !checkpoint_state.has_value() || checkpoint_state->is_empty();
    const bool rests_on_other_branches = other_branches_reach.has_value() && *other_branches_reach >= flushed &&
                                         outcome.checkpoint.seeded_commits_held;
    if ((flushed < snapshot_watermark || holds_nothing) && !rests_on_other_branches) {
      if (!lossy) return std::unexpected(LifecycleError::recovery_failed(kDeltaBaseMissing));
      MORVEX_TRY(push_fault(faults, max_faults, RecoveryFaultKind::DeltaBaseMissing, kDeltaBaseMissing));
      delta_base_missing = true;
    }
  }

  // 7. Replay floor: records at or below it are in the checkpoint or in
  // table files. A lossy recovery that lost stored rows cannot say which
  // commits below it they held, so it replays the whole log: whatever of
  // theirs it still holds comes back (open_lossy_prefix.h).
  const bool stored_rows_lost = delta_base_missing || (lossy && any_fault_means_data_loss(faults));
  uint64_t replay_floor = 0;
  if (!stored_rows_lost) {
    replay_floor = installed ? std::max(snapshot_watermark, proven_flush.value_or(0)) : proven_flush.value_or(0);
  }

  // 8. A lossy open of a directory whose attested WAL is gone.
  if (facts.checkpoint_attested_wal_chain_missing) {
    MORVEX_TRY(push_fault(faults, max_faults, RecoveryFaultKind::WalChainLoss,
                          "checkpoint-attested WAL chain missing at open; recovering from checkpoint alone"));
  }

  // 9. WAL.
  WalRecoveryParams params;
  params.max_faults = max_faults;
  params.lossy = lossy;
  params.replay_floor = replay_floor;
  params.delta_base_missing = delta_base_missing;
  params.checkpoint_present = installed;
  params.snapshot_watermark = snapshot_watermark;
  params.proven_flush_watermark = proven_flush;
  params.published_tables_reach = staged_flush_fact;
  if (other_branches_reach) {
    params.published_tables_reach = std::max(params.published_tables_reach.value_or(0), *other_branches_reach);
  }
  MORVEX_ASSIGN_OR_RETURN(outcome.wal, recover_wal(shell_.wal(), params, faults));

  end_open_step("recovery: WAL scan and tail repair");
  // 10. Health.
  MORVEX_ASSIGN_OR_RETURN(outcome.health, recovery_health_from_faults(std::move(faults), lossy));

  // 11. The seeded branch.
  if (!checkpoint_state.has_value()) {
    if (stage) shell_.apply_table_manifest_recovery(std::move(*stage));
  } else if (!stage) {
    if (!delta_base_missing) shell_.seeded_state() = std::move(*checkpoint_state);
  } else {
    MORVEX_TRY(preflight_table_manifest_with_checkpoint(*checkpoint_state, *stage));
    MORVEX_ASSIGN_OR_RETURN(std::vector<StorageRow> delta,
                            checkpoint_delta_rows(*checkpoint_state, stage->branch_state));
    shell_.apply_table_manifest_recovery(std::move(*stage));
    if (!delta.empty()) {
      auto appended = shell_.seeded_state().append_committed_rows_atomically(delta);
      if (!appended) return std::unexpected(checkpoint_branch_error(std::move(appended.error())));
    }
    seed_branch_timeline_from_groups(shell_.seeded_state(), outcome.checkpoint.timeline_groups);
  }

  // 12. The latest commit timestamp any recovered source holds.
  if (outcome.checkpoint.seeded_install)
    raise_to(outcome.last_commit_timestamp, outcome.checkpoint.seeded_install->max_timestamp);
  for (const StorageRow& row : outcome.checkpoint.other_branch_rows)
    raise_to(outcome.last_commit_timestamp, row.timestamp);
  for (const auto& group : outcome.checkpoint.timeline_groups) {
    if (!group.entries.empty()) raise_to(outcome.last_commit_timestamp, group.entries.back().timestamp);
  }
  if (outcome.table_manifest)
    raise_to(outcome.last_commit_timestamp, outcome.table_manifest->branch_outcome.timestamp_max);
  raise_to(outcome.last_commit_timestamp, outcome.wal.latest_timestamp);
  end_open_step("recovery: seeded branch install");
  return outcome;
}

}  // namespace morvex::storage::lifecycle::durable
