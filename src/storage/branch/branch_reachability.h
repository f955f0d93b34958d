// Which tables a branch reaches: one reference per table it owns or reads
// through an inherited layer, tagged with how it reaches it, gathered into a
// sorted, duplicate-free snapshot. Release planning and shared-table queries
// build on these; installs that rebuild a branch state build one only to prove
// the state is consistent.
//
// Plain values: computed from a branch state under its owner's runtime lock,
// then readable from any thread; they hold nothing of the state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_runtime_config.h"

namespace morvex::storage::branch {

// How a branch reaches a table. The order of the enumerators is the sort rank.
enum class BranchTableRefSource : uint8_t {
  Owned = 0,                   // an own table
  OwnedMaterialized = 1,       // an own table written by materializing an inherited layer
  Inherited = 2,               // a table of an available inherited layer
  InheritedMaterializing = 3,  // a table of a layer being materialized
};
std::string_view name(BranchTableRefSource source);

struct BranchTableRef {
  BranchTableRefSource source = BranchTableRefSource::Owned;
  // The source key: all zero for Owned; the materialization tag with layer
  // index 0 for OwnedMaterialized; the layer's values for the inherited kinds.
  core::BranchId source_branch_id{};
  core::CommitVersion fork_version{0};
  uint64_t layer_index = 0;
  std::string table_identity;
  core::BranchId owner_branch_id{};
  core::BranchId table_branch_id{};  // whose rows the table holds
  uint64_t index = 0;                // position within its level
  BranchLevel level = 0;

  bool operator==(const BranchTableRef&) const = default;
};

class BranchOwnedTable;

// The reference of one of `branch_id`'s own tables at (level, index); a table
// that a materialization wrote carries its layer's source key. The caller
// checks that the identity is not empty, with its own error.
BranchTableRef owned_table_ref(const core::BranchId& branch_id, const BranchOwnedTable& table, BranchLevel level,
                               uint64_t index);

// The total order of references: identity (bytewise), source rank, owner,
// table branch, source branch, fork version, layer index, level, index.
// Negative, zero or positive.
int stable_cmp(const BranchTableRef& a, const BranchTableRef& b);

class BranchReachabilitySnapshot {
 public:
  // Sorts the references stably; InvalidReachability "snapshot table reference
  // owner branch must match snapshot branch" or "snapshot table references
  // must be unique" (exact duplicates only).
  static Result<BranchReachabilitySnapshot, BranchRuntimeError> create(core::BranchId branch_id,
                                                                      std::vector<BranchTableRef> references);

  const core::BranchId& branch_id() const { return branch_id_; }
  const std::vector<BranchTableRef>& references() const { return references_; }
  uint64_t owned_reference_count() const { return owned_reference_count_; }
  uint64_t inherited_reference_count() const { return inherited_reference_count_; }
  uint64_t distinct_table_identity_count() const { return distinct_table_identity_count_; }

 private:
  BranchReachabilitySnapshot() = default;
  core::BranchId branch_id_{};
  std::vector<BranchTableRef> references_;
  uint64_t owned_reference_count_ = 0;
  uint64_t inherited_reference_count_ = 0;
  uint64_t distinct_table_identity_count_ = 0;
};

std::string debug_string(const BranchTableRef& ref);

}  // namespace morvex::storage::branch
