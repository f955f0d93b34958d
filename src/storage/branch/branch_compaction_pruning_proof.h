// The evidence under which a branch compaction may drop rows, and the row
// policy modes a compaction request names. Only the fields the row policy
// reads are interpreted here; the proof's checks against the branch state
// belong to the branch state that can evaluate them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/branch.h"

namespace morvex::storage::branch {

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

  bool operator==(const BranchCompactionPruningProof&) const = default;
};

}  // namespace morvex::storage::branch
