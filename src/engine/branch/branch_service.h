// BranchService: the branch lifecycle of one database: listing and reading
// branches, creating an empty branch, forking one (at its current state, a
// commit version or a wall-clock time) and deleting one. Every change runs the
// intent protocol (branch_intents.h): validate against the in-memory catalog,
// write an intent, do one storage branch action, then store the final
// catalog record and clear the intent in one control commit. A failure after
// the intent either clears it, rolls the new storage branch back, or (when
// even that cannot be written) leaves the control plane unavailable until
// reopen, so that the open's recovery repairs what is left.
//
// A short-lived view handed out by `Database::branches`; it borrows the
// persistence bridge and holds the control plane exclusively for each call.
// One caller at a time.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "core/time.h"
#include "core/version.h"
#include "engine/branch/branch_catalog_record.h"
#include "engine/branch/branch_compare.h"
#include "engine/branch/branch_preview.h"
#include "engine/branch/branch_promote.h"
#include "engine/control/control_plane.h"
#include "engine/persistence/storage_persistence.h"
#include "storage/api/storage_branch_action.h"

namespace morvex::engine::branch {

using diagnostics::EngineError;
using diagnostics::EngineResult;

struct BranchDeleteOutcome {
  BranchSummary branch;
  // The storage delete's release facts, as storage reported them.
  std::optional<storage::api::StorageBranchRelease> release;
  bool operator==(const BranchDeleteOutcome&) const = default;
};

struct PromotionCommit {
  core::CommitVersion version;
  core::Timestamp timestamp;
};

class BranchService {
 public:
  BranchService(persistence::StoragePersistence& persistence, control::ControlPlane& control)
      : persistence_(persistence), control_(control) {}

  EngineResult<std::vector<BranchSummary>> list() const;
  EngineResult<BranchSummary> get(const BranchName& name) const;
  EngineResult<BranchSummary> create(const BranchName& name);
  EngineResult<BranchSummary> fork_current(const BranchName& source, const BranchName& target);
  EngineResult<BranchSummary> fork_at_version(const BranchName& source, const BranchName& target,
                                              core::CommitVersion version);
  EngineResult<BranchSummary> fork_at_timestamp(const BranchName& source, const BranchName& target,
                                                core::Timestamp timestamp);
  EngineResult<BranchDeleteOutcome> remove(const BranchName& name);

  // The final catalog commit: the branch's required spaces (active records),
  // then record, branch index, empty pending index and the pending record's
  // delete together. On failure the control plane becomes unavailable.
  EngineResult<void> persist_catalog_record(const BranchCatalogRecord& record);

  // --- workflows (branch_service_workflows.cc) ---
  // Both branches read at `at_timestamp` (latest when absent); nothing written.
  EngineResult<BranchComparison> compare(const BranchName& a, const BranchName& b,
                                         std::optional<core::Timestamp> at_timestamp) const;
  EngineResult<BranchPreview> preview(const BranchName& source, const BranchName& target,
                                      PromotionStrategy strategy) const;
  // The source's changes since the base written into the target in one
  // commit, recorded as the target's merge parent; a refused plan writes nothing.
  EngineResult<PromotionOutcome> promote(const BranchName& source, const BranchName& target,
                                         PromotionStrategy strategy);
  // Intent (kind promotion, provisional merge parent), the data commit under
  // the target's generation, then the final record with the intent cleared.
  EngineResult<PromotionCommit> commit_promotion_with_lineage(const BranchCatalogRecord& source,
                                                              const BranchCatalogRecord& target,
                                                              std::vector<persistence::RowMutation> mutations);

 private:
  // A fork at a version or timestamp: the action names the point.
  EngineResult<BranchSummary> fork_at_point(const BranchName& source, const BranchName& target,
                                            storage::api::StorageBranchAction action);
  // The source's active record, after the target's existence test.
  EngineResult<BranchCatalogRecord> fork_source(const BranchName& source, const BranchName& target) const;
  // 1 for a new name, one above the last incarnation (catalog or storage) otherwise.
  EngineResult<uint64_t> next_generation(const BranchName& name) const;
  // The active records of the two names, the first looked up first.
  EngineResult<std::pair<BranchCatalogRecord, BranchCatalogRecord>> workflow_records(const BranchName& first,
                                                                                     const BranchName& second) const;
  // The newest commit version of a storage branch, 0 when it has none.
  EngineResult<uint64_t> newest_version(const core::BranchId& storage_branch) const;
  EngineResult<void> reject_aliasing_storage_branch(const BranchCatalogRecord& record) const;
  EngineError clear_pending_after_storage_error(const BranchName& name, EngineError storage_error);
  EngineError roll_back_forked_branch(BranchCatalogRecord record, EngineError error);
  // Carries the source's own manifests into the new branch, capped at the
  // fork version, in one commit; nothing for a fork at version 0.
  EngineResult<void> materialize_vector_index_manifests_for_fork(const BranchCatalogRecord& source,
                                                                 const BranchCatalogRecord& target,
                                                                 core::CommitVersion fork_version,
                                                                 std::optional<core::Timestamp> fork_timestamp);
  EngineResult<std::vector<persistence::RowMutation>> vector_index_manifest_fork_mutations(
      const BranchCatalogRecord& source, const BranchCatalogRecord& target, core::CommitVersion fork_version,
      const persistence::ReadSelector& read_point);
  void record_unavailable(const EngineError& failure);

  persistence::StoragePersistence& persistence_;
  control::ControlPlane& control_;
};

// Copies the storage's facts about a branch (versions, generation, revision,
// status) into its catalog record.
void copy_storage_facts(BranchCatalogRecord& record, const storage::api::StorageBranchDescriptor& summary);

}  // namespace morvex::engine::branch
