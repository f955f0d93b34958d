// The bridge's branch actions: one storage branch call each, checked for the
// branch summary every caller reads; existence tests that treat an unknown
// branch as an answer rather than a failure.
#include <utility>

#include "engine/diagnostics/error_codes.h"
#include "engine/diagnostics/storage_error_mapping.h"
#include "engine/persistence/storage_persistence.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_runtime.h"

namespace morvex::engine::persistence {

namespace api = storage::api;
using diagnostics::map_storage_error;

namespace {

// The kind can be read only from storage's own error, so callers here test it before
// map_storage_error consumes the error.
bool is_kind(const api::StorageApiError& error, api::StorageApiError::Kind kind) { return error.kind() == kind; }

}  // namespace

// `expected_generation` travels unchanged as the request's generation, and absent means none is
// sent. The existence test and the create further down call the runtime directly instead, because
// they must tell one storage error kind from the rest, and that kind is gone once this method has
// mapped the error.
EngineResult<PersistenceBranchOutcome> StoragePersistence::branch_action(const core::BranchId& branch,
                                                                         api::StorageBranchAction action,
                                                                         std::optional<uint64_t> expected_generation) {
  auto result = runtime_->branch(api::StorageBranchRequest{
      .generation = expected_generation, .action = std::move(action), .branch_id = branch});
  if (!result) return std::unexpected(map_storage_error(std::move(result).error()));
  // A successful call with no summary is still refused: the front() below would be undefined on an
  // empty vector, and callers read `summary` without a check of their own.
  if (result->branches.empty()) {
    return std::unexpected(EngineError::build(engine_codes::kDataLossBranchCatalog,
                                              "storage branch operation did not return a branch summary"));
  }
  // Copied, not moved, and taken before the return moves `result` away, so the outcome holds the
  // full branch list and its first entry separately.
  api::StorageBranchDescriptor summary = result->branches.front();
  return PersistenceBranchOutcome{std::move(result).value(), std::move(summary)};
}

EngineResult<PersistenceBranchOutcome> StoragePersistence::describe_branch(const core::BranchId& branch) {
  return branch_action(branch, api::StorageBranchAction::describe(), std::nullopt);
}

// Unlike describe_branch, an unknown branch and an empty summary list both answer false here;
// other storage failures still come back as errors, so a caller must not read an error as
// "absent".
EngineResult<bool> StoragePersistence::branch_exists(const core::BranchId& branch) {
  auto result = runtime_->branch(
      api::StorageBranchRequest{.generation = std::nullopt, .action = api::StorageBranchAction::describe(),
                                .branch_id = branch});
  if (!result) {
    if (is_kind(result.error(), api::StorageApiError::Kind::BranchNotFound)) return false;
    return std::unexpected(map_storage_error(std::move(result).error()));
  }
  // Storage can describe a branch that is already deleted, so a successful describe alone does not
  // prove that the branch exists.
  return !result->branches.empty() && !result->branches.front().deleted;
}

EngineResult<std::optional<uint64_t>> StoragePersistence::branch_head_version(const core::BranchId& branch) {
  auto version = runtime_->current_branch_version(branch);
  if (!version) {
    // This kind stands for a branch with no commit to report, so it becomes an empty answer. It is
    // a success, distinct from version 0.
    if (is_kind(version.error(), api::StorageApiError::Kind::RetainedHistoryUnavailable)) {
      return std::optional<uint64_t>();
    }
    return std::unexpected(map_storage_error(std::move(version).error()));
  }
  return std::optional<uint64_t>(*version);
}

// The check and the create are two separate storage calls, so another thread may create the branch
// in between; the create then fails with BranchAlreadyExists, which counts as done. An existing
// branch is accepted as it is: its generation is not compared with `generation`. A deleted branch
// counts as absent, so a create is attempted for it.
EngineResult<void> StoragePersistence::ensure_branch_created(const core::BranchId& branch, uint64_t generation) {
  MORVEX_ASSIGN_OR_RETURN(const bool exists, branch_exists(branch));
  if (exists) return {};
  auto created = runtime_->branch(api::StorageBranchRequest{
      .generation = generation, .action = api::StorageBranchAction::create(), .branch_id = branch});
  if (!created && !is_kind(created.error(), api::StorageApiError::Kind::BranchAlreadyExists)) {
    return std::unexpected(map_storage_error(std::move(created).error()));
  }
  return {};
}

EngineResult<void> StoragePersistence::force_creation_durability() {
  if (!durable()) return {};
  auto summary = runtime_->maintenance(
      api::StorageMaintenanceRequest{.scope = std::nullopt, .kind = api::StorageMaintenanceKind::Checkpoint});
  if (!summary) return std::unexpected(map_storage_error(std::move(summary).error()));
  // The call can succeed while the checkpoint itself ends in another state, so both are checked;
  // only Completed lets the caller rely on durability.
  if (summary->status != storage::lifecycle::MaintenanceOutcomeStatus::Completed) {
    return std::unexpected(EngineError::build(
        engine_codes::kDataLossControlPlaneMissing,
        "creation durability checkpoint did not complete; the new database's control plane is not yet durable"));
  }
  return {};
}

}  // namespace morvex::engine::persistence
