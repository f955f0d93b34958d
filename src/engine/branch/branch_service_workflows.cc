// BranchService's comparison, preview and promotion: the catalog lookups and
// the promotion's commit under the intent protocol; the reading and planning
// live in branch_compare, branch_preview and branch_promote.
#include "engine/branch/branch_service.h"

#include "engine/diagnostics/storage_error_mapping.h"
#include "storage/api/storage_runtime.h"

namespace morvex::engine::branch {

// Health is tested before either lookup, so an unusable control plane is reported ahead of a
// missing branch. When both names are missing, the error names only `first`. The pair keeps
// argument order, which the callers rely on to tell source from target.
EngineResult<std::pair<BranchCatalogRecord, BranchCatalogRecord>> BranchService::workflow_records(
    const BranchName& first, const BranchName& second) const {
  MORVEX_TRY(control_.require_healthy());
  auto first_record = control_.active_record(first);
  if (!first_record) return std::unexpected(control::branch_not_found(first));
  auto second_record = control_.active_record(second);
  if (!second_record) return std::unexpected(control::branch_not_found(second));
  return std::pair(std::move(*first_record), std::move(*second_record));
}

EngineResult<BranchComparison> BranchService::compare(const BranchName& a, const BranchName& b,
                                                      std::optional<core::Timestamp> at_timestamp) const {
  // The same name may be given twice; no step here rejects it, and both records then describe one
  // branch.
  MORVEX_ASSIGN_OR_RETURN(auto records, workflow_records(a, b));
  // Unlike preview and promote, this passes the whole catalog along, because the lineage of two
  // arbitrary branches cannot be read from their two records alone.
  return compare_branches(persistence_, control_.catalog(), records.first, records.second, at_timestamp);
}

EngineResult<BranchPreview> BranchService::preview(const BranchName& source, const BranchName& target,
                                                   PromotionStrategy strategy) const {
  MORVEX_ASSIGN_OR_RETURN(auto records, workflow_records(source, target));
  return preview_branches(persistence_, records.first, records.second, strategy);
}

// Planning and the acceptance test both come before the first write, so a refused plan returns
// with no intent stored and the target's record untouched.
EngineResult<PromotionOutcome> BranchService::promote(const BranchName& source, const BranchName& target,
                                                      PromotionStrategy strategy) {
  MORVEX_ASSIGN_OR_RETURN(auto records, workflow_records(source, target));
  const auto& [source_record, target_record] = records;
  MORVEX_ASSIGN_OR_RETURN(PromotionPlan plan, plan_promotion(persistence_, source_record, target_record, strategy));
  MORVEX_TRY(require_acceptable(plan, strategy, source, target));
  PromotionOutcome outcome{.source = source_record.name.as_str(),
                           .target = target_record.name.as_str(),
                           .branch_point = plan.branch_point,
                           .strategy = strategy,
                           .target_version = std::nullopt,
                           .target_timestamp = std::nullopt,
                           .applied = {},
                           .deleted = {},
                           .conflicts = {},
                           .coverage = {}};
  // A plan without mutations skips the commit altogether: no intent is written, the target keeps
  // its earlier merge parent, and both target fields of the outcome stay empty. Callers can read
  // an empty `target_version` as "nothing was committed".
  if (!plan.mutations.empty()) {
    MORVEX_ASSIGN_OR_RETURN(PromotionCommit committed, commit_promotion_with_lineage(source_record, target_record,
                                                                                      std::move(plan.mutations)));
    outcome.target_version = committed.version;
    outcome.target_timestamp = committed.timestamp;
  }
  // Worked out while `plan` still holds its applied, deleted and conflict lists; the moves below
  // take them away.
  const auto changed = changed_capabilities(plan);
  outcome.applied = std::move(plan.applied);
  outcome.deleted = std::move(plan.deleted);
  outcome.conflicts = std::move(plan.conflicts);
  MORVEX_ASSIGN_OR_RETURN(outcome.coverage,
                          branch_workflow_coverage(persistence_, source_record, target_record, changed));
  return outcome;
}

EngineResult<uint64_t> BranchService::newest_version(const core::BranchId& storage_branch) const {
  auto bounds = persistence_.runtime().timeline_bounds(storage_branch);
  if (!bounds) return std::unexpected(diagnostics::map_storage_error(std::move(bounds).error()));
  // A branch without commits yields 0 instead of an error, so a promotion can record it as a plain
  // number.
  return bounds->latest_version.value_or(0);
}

// Works on copies of the target's record, so the caller's stays as it was. Suppose the target's
// newest version is 40 and the source's is 55: the intent stores 40 as `merged_version` and 55 as
// `source_merged_version`. If the data commit then returns version 43, the final record holds 43
// and still 55.
EngineResult<PromotionCommit> BranchService::commit_promotion_with_lineage(
    const BranchCatalogRecord& source, const BranchCatalogRecord& target,
    std::vector<persistence::RowMutation> mutations) {
  MORVEX_ASSIGN_OR_RETURN(const uint64_t target_newest, newest_version(target.storage_branch_id));
  MORVEX_ASSIGN_OR_RETURN(const uint64_t source_newest, newest_version(source.storage_branch_id));
  BranchCatalogRecord pending = target;
  // Replaces whatever merge parent the copied record had. The merged version is provisional, since
  // the real one is known only after the data commit, and the timestamp stays empty for the same
  // reason.
  pending.merge_parent = BranchMergeParentRecord{.source_name = source.name,
                                                 .source_branch_id = source.branch_id,
                                                 .source_generation = source.generation,
                                                 .merged_version = core::CommitVersion(target_newest),
                                                 .merged_timestamp = std::nullopt,
                                                 .source_merged_version = core::CommitVersion(source_newest)};
  // Must precede the data commit: an interruption between the two then leaves a stored intent that
  // tells recovery a promotion was under way.
  MORVEX_TRY(control_.begin_branch_operation(persistence_, pending, control::PendingOperationKind::Promotion));
  auto committed = persistence_.commit(
      persistence::CommitPlan{target.generation, std::move(mutations), target.storage_branch_id});
  // The data commit reported failure, so the intent is withdrawn, and the error handed back by
  // that cleanup becomes the result.
  if (!committed) return std::unexpected(clear_pending_after_storage_error(target.name, std::move(committed).error()));
  BranchCatalogRecord merged = std::move(pending);
  merged.merge_parent->merged_version = committed->version;
  merged.merge_parent->merged_timestamp = committed->timestamp;
  // The data is already committed here, so a failure is not answered by clearing the intent as
  // above; it goes straight to the caller.
  MORVEX_TRY(persist_catalog_record(merged));
  return PromotionCommit{committed->version, committed->timestamp};
}

}  // namespace morvex::engine::branch
