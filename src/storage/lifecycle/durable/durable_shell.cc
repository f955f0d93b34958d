// Assembly of a durable open (the shell), the facts it records, the writer
// guard's release and the mappings of lower failures used by every phase.
#include "storage/lifecycle/durable/durable_shell.h"

#include <utility>

#include "storage/lifecycle/table_manifest_recovery.h"

namespace morvex::storage::lifecycle::durable {

// Wraps failures from the commit, layout, WAL and branch layers as LifecycleError, and holds small
// steps of a durable open. Each mapper takes its error by value and moves it into the result, so
// the original cause travels with it. The rest copies manifest values into a facts record, drops
// the writer guard, and moves a finished recovery stage into the shell.
LifecycleError commit_error(commit::CommitRuntimeError error) {
  return LifecycleError::commit_timeline_error(std::move(error));
}

LifecycleError layout_error(LayoutError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Layout, "layout failed", std::move(error));
}

// Used while opening, where some WAL failures mean the stored log itself cannot be recovered from;
// wal_error makes no such distinction.
LifecycleError wal_open_error(service::WalServiceError error) {
  using K = service::WalServiceError::Kind;
  switch (error.kind()) {
    // These four kinds become recovery corruption: a DatabaseMismatch, for example, is reported
    // that way, not as a service failure.
    case K::Format:
    case K::DatabaseMismatch:
    case K::SegmentInventoryGap:
    case K::ActiveObjectLost:
      return LifecycleError::recovery_corruption_with("WAL segment failed to decode while opening the database",
                                                      std::move(error));
    default:
      return wal_error(std::move(error));
  }
}

LifecycleError wal_error(service::WalServiceError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "WAL service failed", std::move(error));
}

LifecycleError branch_error(branch::BranchRuntimeError error) {
  return LifecycleError::branch_runtime_failed(std::move(error));
}

// Overload for a failure that is already a LifecycleError: it is nested under the BranchRuntime
// layer rather than converted.
LifecycleError branch_error(LifecycleError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::BranchRuntime, "branch runtime failed",
                                          std::move(error));
}

// The manifest's fields are copied whatever manifest_loaded says; the flag is only recorded beside
// them.
LifecycleDurableAssemblyFacts LifecycleDurableAssemblyFacts::create(StorageMode storage_mode, bool manifest_loaded,
                                                                    const service::DatabaseManifest& manifest,
                                                                    service::WalDurabilityPolicy durability_policy,
                                                                    std::string writer_lock_name,
                                                                    bool checkpoint_attested_wal_chain_missing) {
  LifecycleDurableAssemblyFacts facts;
  facts.snapshot_watermark = manifest.snapshot_watermark;
  facts.snapshot_id = manifest.snapshot_id;
  facts.flushed_through_commit_id = manifest.flushed_through_commit_id;
  facts.codec_id = manifest.codec_id;
  facts.writer_lock_name = std::move(writer_lock_name);
  facts.database_id = manifest.database_id;
  facts.active_wal_segment = manifest.active_wal_segment;
  facts.manifest_loaded = manifest_loaded;
  facts.durability_policy = durability_policy;
  facts.checkpoint_attested_wal_chain_missing = checkpoint_attested_wal_chain_missing;
  facts.storage_mode = storage_mode;
  return facts;
}

// Returns true only when this call dropped a held guard, so repeating it is harmless and yields
// false.
bool LifecycleDurableLocalServices::release_writer_guard() {
  if (!writer_guard.has_value()) return false;
  writer_guard.reset();
  return true;
}

// Consumes the stage and replaces both members, so branch state and catalog come from the same
// recovery.
void LifecycleDurableLocalShell::apply_table_manifest_recovery(LifecycleTableManifestRecoveryStage stage) {
  seeded_state_ = std::move(stage.branch_state);
  table_catalog_ = std::move(stage.catalog);
}

}  // namespace morvex::storage::lifecycle::durable
