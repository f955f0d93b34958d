// The branch catalog's records: one BranchCatalogRecord per branch name
// (active or deleted), the fork facts of its parent, the facts of the last
// promotion into it, and BranchSummary, the public form callers receive
// (everything but the storage identity and the source's merged version).
//
// Plain values; copies are deep. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"
#include "engine/branch/branch_name.h"

namespace morvex::engine::branch {

// Stored as 0 and 1.
enum class BranchStatus : uint8_t { Active = 0, Deleted = 1 };

struct BranchParentRecord {
  BranchName name;
  core::BranchId branch_id;
  uint64_t generation = 0;
  core::CommitVersion fork_version;
  std::optional<core::Timestamp> fork_timestamp;
  bool operator==(const BranchParentRecord&) const = default;
};

struct BranchMergeParentRecord {
  BranchName source_name;
  core::BranchId source_branch_id;
  uint64_t source_generation = 0;
  core::CommitVersion merged_version;
  std::optional<core::Timestamp> merged_timestamp;
  std::optional<core::CommitVersion> source_merged_version;
  bool operator==(const BranchMergeParentRecord&) const = default;
};

struct BranchCatalogRecord {
  BranchName name;
  core::BranchId branch_id;
  core::BranchId storage_branch_id;
  uint64_t generation = 0;
  BranchStatus status = BranchStatus::Active;
  std::optional<BranchParentRecord> parent;
  std::optional<core::CommitVersion> created_version;
  std::optional<core::CommitVersion> deleted_version;
  uint64_t state_revision = 0;
  std::optional<BranchMergeParentRecord> merge_parent;

  // A branch without a parent; identities from the name, active, revision 0.
  static BranchCatalogRecord root(BranchName name, uint64_t generation);
  static BranchCatalogRecord forked(BranchName name, uint64_t generation, BranchParentRecord parent);

  bool active() const { return status == BranchStatus::Active; }
  bool operator==(const BranchCatalogRecord&) const = default;
};

// The catalog, ordered by the names' bytes.
using BranchCatalog = std::map<BranchName, BranchCatalogRecord>;

// Copies of the active records, in name order.
std::vector<BranchCatalogRecord> list_active_branches(const BranchCatalog& catalog);

struct BranchMergeParentSummary {
  BranchName source_name;
  core::BranchId source_branch_id;
  uint64_t source_generation = 0;
  core::CommitVersion merged_version;
  std::optional<core::Timestamp> merged_timestamp;
  bool operator==(const BranchMergeParentSummary&) const = default;
};

struct BranchSummary {
  BranchName name;
  core::BranchId branch_id;
  uint64_t generation = 0;
  BranchStatus status = BranchStatus::Active;
  std::optional<BranchParentRecord> parent;
  std::optional<BranchMergeParentSummary> merge_parent;
  std::optional<core::CommitVersion> created_version;
  std::optional<core::CommitVersion> deleted_version;
  uint64_t state_revision = 0;

  static BranchSummary from_catalog(const BranchCatalogRecord& record);
  bool operator==(const BranchSummary&) const = default;
};

}  // namespace morvex::engine::branch
