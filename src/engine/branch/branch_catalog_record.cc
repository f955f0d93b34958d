/*
 * Builds catalog records for new branches and derives from stored ones the lists and summaries
 * that callers see. A forked record is a root record with its parent filled in, so both kinds get
 * their identities and starting state in one place. The functions work on values and leave the
 * catalog they read unchanged.
 */
#include "engine/branch/branch_catalog_record.h"

#include "engine/branch/branch_identity.h"

namespace morvex::engine::branch {

BranchCatalogRecord BranchCatalogRecord::root(BranchName name, uint64_t generation) {
  // Must come before `name` is moved into the record below, as the identities are computed from
  // it.
  BranchIdentity identity = branch_identity_for_name(name);
  return BranchCatalogRecord{.name = std::move(name),
                             .branch_id = identity.branch_id,
                             .storage_branch_id = identity.storage_branch_id,
                             .generation = generation,
                             .status = BranchStatus::Active,
                             .parent = std::nullopt,
                             .created_version = std::nullopt,
                             .deleted_version = std::nullopt,
                             .state_revision = 0,
                             .merge_parent = std::nullopt};
}

BranchCatalogRecord BranchCatalogRecord::forked(BranchName name, uint64_t generation, BranchParentRecord parent) {
  BranchCatalogRecord record = root(std::move(name), generation);
  // Only the parent differs from a root; `created_version` is still empty here.
  record.parent = std::move(parent);
  return record;
}

std::vector<BranchCatalogRecord> list_active_branches(const BranchCatalog& catalog) {
  std::vector<BranchCatalogRecord> active;
  for (const auto& [name, record] : catalog) {
    // Deleted branches keep their entry in the catalog, so they have to be filtered out here.
    if (record.active()) active.push_back(record);
  }
  return active;
}

BranchSummary BranchSummary::from_catalog(const BranchCatalogRecord& record) {
  BranchSummary summary{.name = record.name,
                        .branch_id = record.branch_id,
                        .generation = record.generation,
                        .status = record.status,
                        .parent = record.parent,
                        .merge_parent = std::nullopt,
                        .created_version = record.created_version,
                        .deleted_version = record.deleted_version,
                        .state_revision = record.state_revision};
  if (record.merge_parent) {
    const auto& merge = *record.merge_parent;
    // Filled by position, so the order must follow the field order of `BranchMergeParentSummary`.
    // Without a recorded merge the summary's field stays empty.
    summary.merge_parent = BranchMergeParentSummary{merge.source_name, merge.source_branch_id,
                                                    merge.source_generation, merge.merged_version,
                                                    merge.merged_timestamp};
  }
  return summary;
}

}  // namespace morvex::engine::branch
