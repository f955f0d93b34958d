// Create, clear, delete, fork and read-view capture of a durable runtime.
#include "storage/lifecycle/durable/branch_operations.h"

#include <memory>

#include "core/hex.h"
#include "storage/format/table/block_frame.h"
#include "storage/lifecycle/durable/branch_publication.h"
#include "storage/lifecycle/rewrite/flush_artifact.h"
#include "storage/lifecycle/rewrite/flush_durable_build.h"
#include "storage/lifecycle/rewrite/flush_errors.h"
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"
#include "storage/table/table_key.h"

namespace morvex::storage::lifecycle::durable {

namespace {

// Wraps a refused quiesce as a commit timeline error. The callers ask for the guard before their
// first catalog change, so a refusal leaves nothing to undo, and they keep it in a named local so
// that it lasts until they return.
LifecycleResult<commit::CommitQuiesceGuard> begin_quiesce(DurableBranchParts& parts) {
  auto guard = parts.guards->try_begin_quiesce();
  if (!guard) return std::unexpected(LifecycleError::commit_timeline_error(std::move(guard).error()));
  return std::move(*guard);
}

// A health debt the operation carries on past.
void record_health_debt(DurableAdmissionRuntime& runtime, std::string_view reason) {
  // When no debt comes back for the reason, nothing is recorded and the caller simply goes on.
  auto debt = telemetry_health_debt(reason);
  if (debt) runtime.record_recovery_health(*debt);
}

// Steps shared by clear and delete once the catalog changed: owe the plan
// and publish both manifests.
LifecycleResult<void> owe_and_publish_release(DurableBranchParts& parts, DurableAdmissionRuntime& runtime,
                                              const branch::BranchReleasePlan& plan) {
  // Protected tables do not stop the release: they are reported as a debt and the plan is still
  // queued below.
  if (!plan.protected_tables().empty()) record_health_debt(runtime, kPinnedViewBlocksRelease);
  // The plan is queued before either publication, so an error from the catalog write does not lose
  // it. That write comes first, and its failure returns before publish_pending_releases runs.
  parts.pending_release_plans.push_back(plan);
  MORVEX_TRY(publish_branch_catalog(parts));
  MORVEX_TRY(publish_pending_releases(parts));
  return {};
}

// What the unsealed-slice builder hands back to the fork for its record.
struct UnsealedTableRecord {
  std::string identity;
  service::TableObjectFacts object_facts;
};

// Turns the source's unsealed rows into one stored table owned by the child: name it, encode it,
// check the budget, store it, open a reader on it. The catalog calls this in the middle of the
// fork through the builder lambda, so the facts the fork needs afterwards travel back through
// `record` and not through the return value.
LifecycleResult<std::optional<branch::BranchOwnedTable>> build_unsealed_slice(
    const DurableBranchParts& parts, const core::BranchId& child_branch_id, core::CommitVersion fork_version,
    std::vector<StorageRow> rows, std::optional<UnsealedTableRecord>& record) {
  // No rows is a success without a table, and `record` stays empty. The return also protects the
  // identity function, which reads the first and last row.
  if (rows.empty()) return std::optional<branch::BranchOwnedTable>();
  auto identity = table::TableIdentity::create(fork_unsealed_table_identity(child_branch_id, fork_version, rows));
  if (!identity) return std::unexpected(flush_table_error(std::move(identity).error()));
  const auto codec = parts.config.compress_table_blocks ? format::table::TableBlockCodec::Zstd
                                                        : format::table::TableBlockCodec::None;
  MORVEX_ASSIGN_OR_RETURN(auto builder, flush_table_builder(parts.config.data_block_bytes, codec));
  auto artifact = builder.build_from_storage_rows(*identity, rows);
  if (!artifact) return std::unexpected(flush_table_error(std::move(artifact).error()));
  // The size is known only after encoding, and the check runs before the store call, so a slice
  // over budget leaves no object behind.
  MORVEX_TRY(parts.ledger.check_available(StorageBudgetPool::GeneratedArtifact, artifact->bytes.size(), 0,
                                          "fork unsealed slice exceeds generated artifact budget"));
  MORVEX_ASSIGN_OR_RETURN(auto stored, publish_or_load_existing(parts.table_objects, child_branch_id, 0,
                                                                identity->str(), artifact->bytes, artifact->facts));
  // The reader is opened with the facts the store returned, not with those of the freshly encoded
  // artifact.
  auto reader = parts.table_objects.open_reader(*identity, stored.object_facts, false, false);
  if (!reader) return std::unexpected(flush_table_error(std::move(reader).error()));
  MORVEX_ASSIGN_OR_RETURN(auto table,
                          branch_owned_table(child_branch_id, *identity, std::move(*reader), artifact->summary));
  // Set last, so a filled record means that every step succeeded. The facts are moved out here,
  // which is why the reader has to be opened earlier.
  record = UnsealedTableRecord{identity->str(), std::move(stored.object_facts)};
  return std::optional<branch::BranchOwnedTable>(std::move(table));
}

}  // namespace

// Only the row count and the two end keys describe the rows, so the same slice must arrive in the
// same order to get the same name. Three rows forked at version 42 give "fork-", the child id,
// "-42-3-" and the 16 digits.
std::string fork_unsealed_table_identity(const core::BranchId& child_branch_id, core::CommitVersion fork_version,
                                         const std::vector<StorageRow>& rows) {
  const auto first = table::TableInternalKeyBytes::from_row(rows.front());
  const auto last = table::TableInternalKeyBytes::from_row(rows.back());
  const std::string digits = core::hex_u64(flush_key_fingerprint(first.span(), last.span()), 16);
  return "fork-" + core::to_string(child_branch_id) + "-" + std::to_string(fork_version.get()) + "-" +
         std::to_string(rows.size()) + "-" + digits;
}

// An error from the catalog publication returns before the views are republished, so the branch is
// then in the in-memory catalog while the published views are still the earlier ones.
LifecycleResult<LifecycleBranchCreated> create_branch(DurableBranchParts& parts, const core::BranchId& branch_id,
                                                      uint64_t generation,
                                                      std::optional<core::CommitVersion> created_at) {
  MORVEX_TRY(parts.lifecycle.require(LifecycleState::Open));
  MORVEX_ASSIGN_OR_RETURN(auto created, parts.catalog.create_branch(branch_id, generation, created_at));
  MORVEX_TRY(publish_branch_catalog(parts));
  republish_all_branch_snapshots(parts);
  return created;
}

// The order carries the guarantees: a closed runtime, a refused quiesce or an error from the
// catalog's clear returns before anything is published. Once both shared manifests are written,
// later failures no longer turn the clear into an error.
LifecycleResult<LifecycleBranchRemoval> clear_branch(DurableBranchParts& parts, DurableAdmissionRuntime& runtime,
                                                     const core::BranchId& branch_id, uint64_t expected_generation) {
  MORVEX_TRY(parts.lifecycle.require(LifecycleState::Open));
  MORVEX_ASSIGN_OR_RETURN(const auto quiesce, begin_quiesce(parts));
  MORVEX_ASSIGN_OR_RETURN(auto removal, parts.catalog.clear_branch(branch_id, expected_generation));
  MORVEX_TRY(owe_and_publish_release(parts, runtime, removal.release_plan));
  // The branch's manifest must stop naming the tables it gave up: until then
  // they stay reachable, so an idle branch would keep them for good. A
  // manifest being written off the lock meanwhile finds its reservation
  // gone at its finish and is replaced from the cleared state.
  auto cleared = parts.catalog.branch_state(branch_id);
  // Starts as false so that a failed branch lookup and a failed publication end in the same health
  // debt.
  bool published = false;
  if (cleared) {
    published = publish_table_manifest_for_branch_with_budget(**cleared, parts.table_manifests, parts.durable_tables,
                                                              &parts.ledger)
                    .has_value();
  }
  if (!published) record_health_debt(runtime, kClearedManifestPublishFailed);
  // The result is dropped on purpose: the clear is already durable and does not fail when the task
  // is not queued.
  [[maybe_unused]] auto queued = runtime.enqueue_maintenance(MaintenanceTaskRequest::table_object_retention(branch_id));
  // Only this branch's view is replaced, unlike create and fork, which republish all of them.
  publish_branch_snapshot(parts, branch_id);
  return removal;
}

LifecycleResult<LifecycleBranchRemoval> delete_branch(DurableBranchParts& parts, DurableAdmissionRuntime& runtime,
                                                      const core::BranchId& branch_id, uint64_t expected_generation,
                                                      std::optional<core::CommitVersion> deleted_at) {
  MORVEX_TRY(parts.lifecycle.require(LifecycleState::Open));
  MORVEX_ASSIGN_OR_RETURN(const auto quiesce, begin_quiesce(parts));
  // Must come before the catalog's delete, because the in-memory change is not rolled back: a
  // refusal here still finds the branch untouched.
  MORVEX_TRY(parts.catalog.require_no_recovery_dependent_children(branch_id));
  MORVEX_ASSIGN_OR_RETURN(auto removal, parts.catalog.delete_branch(branch_id, expected_generation, deleted_at));
  MORVEX_TRY(owe_and_publish_release(parts, runtime, removal.release_plan));
  // The deletion is already published at this point, so a failed removal is recorded as a debt and
  // the remaining steps still run.
  if (!parts.table_manifests.remove_manifest(branch_id)) record_health_debt(runtime, kDeletedManifestRemovalFailed);
  parts.durable_tables.clear_branch_frontier(branch_id);
  [[maybe_unused]] auto queued = runtime.enqueue_maintenance(MaintenanceTaskRequest::table_object_retention(branch_id));
  // An error return above skips this line and leaves the branch's last published view in place.
  parts.snapshots.remove(branch_id);
  return removal;
}

// The catalog does the fork itself and calls back into this file for two things: storing the
// unsealed rows and deciding which source tables may be shared. What follows makes the result
// durable in order: the new table's record, the branch catalog, then the child's own table
// manifest.
LifecycleResult<LifecycleForkOutcome> fork_at_retained_version(DurableBranchParts& parts,
                                                               DurableAdmissionRuntime& runtime,
                                                               const core::BranchId& source_branch_id,
                                                               const core::BranchId& child_branch_id,
                                                               uint64_t child_generation,
                                                               core::CommitVersion fork_version,
                                                               core::CommitVersion retained_floor,
                                                               std::optional<core::CommitVersion> created_at) {
  MORVEX_TRY(parts.lifecycle.require(LifecycleState::Open));
  MORVEX_ASSIGN_OR_RETURN(const auto quiesce, begin_quiesce(parts));

  // Stays empty when the builder is not called or gets no rows. It later decides both whether a
  // table must be recorded and whether the child needs a manifest.
  std::optional<UnsealedTableRecord> unsealed;
  // Captures `parts` and the local `unsealed` by reference, so the builder is valid only while
  // this function runs.
  LifecycleUnsealedForkBuilder builder = [&parts, &unsealed](const core::BranchId& child, core::CommitVersion version,
                                                             std::vector<StorageRow> rows) {
    return build_unsealed_slice(parts, child, version, std::move(rows), unsealed);
  };
  // Only tables recovery can find again through the child's manifest are shared.
  const LifecycleDurableTableCatalog& recorded = parts.durable_tables;
  // A source table missing from the durable table catalog gets false here, even if the source can
  // read it now.
  LifecycleForkTablePredicate predicate = [&recorded](const branch::BranchOwnedTable& table) {
    return recorded.contains(table.identity());
  };
  MORVEX_ASSIGN_OR_RETURN(auto outcome, parts.catalog.fork_at_retained_version_with_unsealed_builder(
                                            source_branch_id, child_branch_id, child_generation, fork_version,
                                            retained_floor, created_at, std::move(builder), std::move(predicate)));

  if (unsealed) {
    // Has to precede the child's manifest publication below, which is handed the same durable
    // table catalog. A failure is only a debt, and the fork continues.
    auto recorded_table = parts.durable_tables.record_table_with_provenance(
        unsealed->identity, unsealed->object_facts, format::table_manifest::TableManifestTableProvenance::flushed());
    if (!recorded_table) record_health_debt(runtime, kForkUnsealedRecordFailed);
  }
  // An error here returns with the child already in the in-memory catalog, before its table
  // manifest is published or a stale one removed.
  MORVEX_TRY(publish_branch_catalog(parts));

  // A child with nothing shared and nothing stored has no manifest yet.
  if (outcome.inherited_layer_count == 0 && !unsealed) {
    // The id may be re-created over a deleted branch whose manifest is still stored.
    if (!parts.table_manifests.remove_manifest(child_branch_id)) record_health_debt(runtime, kForkStaleManifestRemovalFailed);
  } else {
    auto child = parts.catalog.branch_state(child_branch_id);
    // As in clear_branch, a failed lookup of the child counts as a failed publication.
    bool published = false;
    if (child) {
      published = publish_table_manifest_for_branch_with_budget(**child, parts.table_manifests, parts.durable_tables,
                                                                &parts.ledger)
                      .has_value();
    }
    if (!published) record_health_debt(runtime, kForkChildManifestPublishFailed);
  }
  republish_all_branch_snapshots(parts);
  return outcome;
}

// Captures from the branch's live state and not from the published snapshots, and takes no
// quiesce. The state pointer is used only within this call, and the view is returned by value.
LifecycleResult<branch::BranchReadView> read_view_for_branch(const DurableBranchParts& parts,
                                                             const core::BranchId& branch_id) {
  MORVEX_TRY(parts.lifecycle.require(LifecycleState::Open));
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, parts.catalog.branch_state(branch_id));
  auto view = state->capture_read_view();
  if (!view) {
    // The branch layer's own error is passed along inside the lifecycle error, so the caller can
    // still see the cause.
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::BranchRuntime,
                                                            "branch runtime failed", std::move(view).error()));
  }
  return std::move(*view);
}

}  // namespace morvex::storage::lifecycle::durable
