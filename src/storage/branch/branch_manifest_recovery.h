// Table-manifest recovery install: at recovery a branch's own tables by level
// and its inherited layers, opened from its table manifest, are checked and
// installed into the branch's still empty state. Holds the request (checked
// when made, and checked again at install), the outcome and the two rules a
// manifest's tables must obey: well-formed inherited layers and no table
// identity twice across the whole branch.
//
// Recovery runs single-threaded before the branch's read view is published;
// nothing here takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_levels.h"
#include "storage/branch/branch_runtime_facts.h"

namespace morvex::storage::branch {

class BranchLocalState;
struct BranchTableManifestRecoveryOutcome;

// InvalidInheritedLayer at the first layer, nearest first, whose source is the
// branch itself, repeats an earlier source, has a fork version above the
// previous layer's, or is Unavailable (tested in that order per layer).
Result<void, BranchRuntimeError> validate_manifest_recovery_inherited_layers(
    const core::BranchId& branch_id, const std::vector<BranchInheritedLayer>& layers);

// InvalidBranchState when one table identity occurs twice among the own
// levels and the inherited layers' tables taken together.
Result<void, BranchRuntimeError> validate_manifest_recovery_table_identities(
    const BranchLevels& levels, const std::vector<BranchInheritedLayer>& layers);

class BranchTableManifestRecoveryRequest {
 public:
  // Runs both rules above; on success the request has no retained-history
  // floor and Unknown timestamp coverage (set them from the manifest after).
  static Result<BranchTableManifestRecoveryRequest, BranchRuntimeError> create(
      core::BranchId branch_id, BranchLevels levels, std::vector<BranchInheritedLayer> inherited_layers);

  std::optional<core::CommitVersion> retained_history_floor;
  BranchTimestampCoverage timestamp_coverage = BranchTimestampCoverage::unknown();

  const BranchLevels& levels() const { return levels_; }
  const std::vector<BranchInheritedLayer>& inherited_layers() const { return inherited_layers_; }
  const core::BranchId& branch_id() const { return branch_id_; }

 private:
  friend Result<BranchTableManifestRecoveryOutcome, BranchRuntimeError> install_table_manifest_recovery(
      BranchLocalState& state, BranchTableManifestRecoveryRequest request);
  BranchTableManifestRecoveryRequest(core::BranchId branch_id, BranchLevels levels,
                                     std::vector<BranchInheritedLayer> inherited_layers)
      : levels_(std::move(levels)), inherited_layers_(std::move(inherited_layers)), branch_id_(branch_id) {}

  BranchLevels levels_;
  std::vector<BranchInheritedLayer> inherited_layers_;
  core::BranchId branch_id_;
};

struct BranchTableManifestRecoveryOutcome {
  std::optional<core::CommitVersion> max_commit_version;
  std::optional<core::Timestamp> timestamp_max;
  core::BranchId branch_id;
  uint64_t own_table_count = 0;
  uint64_t inherited_layer_count = 0;
  uint64_t inherited_table_count = 0;

  bool operator==(const BranchTableManifestRecoveryOutcome&) const = default;
};

std::string debug_string(const BranchTableManifestRecoveryOutcome& outcome);

// Replaces `state`, still empty, by one holding the manifest's tables and
// layers: a fresh state is filled and checked (level rules, layer rules,
// identities, facts, reachability, a validating capture) and takes the old
// one's place only at the very end; on failure `state` is unchanged.
Result<BranchTableManifestRecoveryOutcome, BranchRuntimeError> install_table_manifest_recovery(
    BranchLocalState& state, BranchTableManifestRecoveryRequest request);

}  // namespace morvex::storage::branch
