// The evidence under which a branch compaction may drop rows, the row policy
// modes a compaction request names, and the checks a proof must pass: its
// intrinsic checks (run whenever the proof is assembled or used) and its
// checks against the branch state and the candidate it is used for (bound to
// the state by the fingerprint of branch_compaction_pruning_fingerprint.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/branch.h"
#include "core/result.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_levels.h"

namespace morvex::storage::branch {

class BranchLocalState;
struct BranchCompactionCandidate;

// The request's `row_policy` byte. Other byte values can be held; the
// pruning policy keeps every row under them.
enum class BranchCompactionRowPolicy : uint8_t {
  KeepAll = 0,
  PruneVersions = 1,
  ElideTombstones = 2,
  ExpireTtl = 3,
};

std::string_view name(BranchCompactionRowPolicy policy);

// Drop reasons the pruning policy reports to the compaction.
inline constexpr uint8_t kDropSupersededVersion = 1;
inline constexpr uint8_t kDropElidedTombstone = 2;
inline constexpr uint8_t kDropExpiredRow = 3;

// A plain value, copied into each policy that uses it.
struct BranchCompactionPruningProof {
  // Rows at or after it stay; required for pruning. Microseconds.
  std::optional<uint64_t> retained_timestamp_floor;
  std::optional<uint64_t> oldest_pinned_version;
  // Rows whose expiry is at or before it count as expired.
  std::optional<uint64_t> ttl_cutoff;
  // Older values of a key are dropped only after this many of its values were kept.
  std::optional<uint64_t> min_versions_per_key;
  core::BranchId branch_id;
  uint64_t proof_epoch = 0;
  uint64_t recovery_health_epoch = 0;
  uint64_t branch_state_fingerprint = 0;
  // Rows at or after it stay; 0 disables every drop.
  uint64_t retained_version_floor = 0;
  uint64_t visible_version = 0;
  uint64_t table_manifest_coverage = 0;
  bool bottommost_proof = false;
  bool no_readable_inherited_layers = false;
  bool candidate_tables_not_shared = false;
  uint8_t recovery_health = 0;

  // Each sets its field, then runs the intrinsic checks.
  static Result<BranchCompactionPruningProof, BranchRuntimeError> with_recovery_health(
      BranchCompactionPruningProof proof, uint8_t value);
  static Result<BranchCompactionPruningProof, BranchRuntimeError> with_candidate_tables_not_shared(
      BranchCompactionPruningProof proof);
  static Result<BranchCompactionPruningProof, BranchRuntimeError> with_no_readable_inherited_layers(
      BranchCompactionPruningProof proof);

  // The intrinsic checks, then (for a pruning mode) the checks against the
  // state it was made for and the candidate it is used on.
  static Result<void, BranchRuntimeError> validate_for_branch(const BranchCompactionPruningProof& proof,
                                                              const BranchLocalState& state,
                                                              const BranchCompactionCandidate& candidate,
                                                              BranchCompactionRowPolicy mode);

  bool operator==(const BranchCompactionPruningProof&) const = default;
};

// The checks that need no branch state, in order: proof epoch, recovery health
// epoch, fingerprint nonzero, floor not above the visible version, no pinned
// view below the floor, table-manifest coverage not above the floor, TTL
// cutoff not above the timestamp floor.
Result<void, BranchRuntimeError> validate_pruning_proof_intrinsic(const BranchCompactionPruningProof& proof);

// What the mode needs beyond the proof's general checks: tombstone elision and
// TTL expiry only at the bottom of the final level; tombstone elision only
// when no candidate row loses the tombstone that hides an older value.
Result<void, BranchRuntimeError> validate_policy_specific_safety(const BranchLevels& levels,
                                                                 const BranchCompactionCandidate& candidate,
                                                                 BranchCompactionRowPolicy mode,
                                                                 const BranchCompactionPruningProof& proof);

}  // namespace morvex::storage::branch
