// CommitFacts: what the allocator hands a mutating commit (its version, its
// timestamp and how the timestamp was chosen), and CommitAllocation, the
// allocation result that is either those facts or a read-only marker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"

namespace morvex::storage::commit {

// How the commit timestamp relates to what was asked for.
enum class CommitTimestampOrigin : uint8_t {
  AsRequested = 0,  // the requested or source value unchanged
  RaisedToFloor = 1,
  Explicit = 2,
};

struct CommitFacts {
  std::optional<core::Timestamp> commit_instant;
  core::BranchId branch_id;
  core::CommitVersion commit_version;
  core::Timestamp timestamp;
  CommitTimestampOrigin timestamp_origin = CommitTimestampOrigin::AsRequested;

  bool operator==(const CommitFacts&) const = default;
};

std::string debug_string(const CommitFacts& facts);

// A read-only diagnostic batch allocates nothing and carries only its branch.
struct CommitAllocation {
  std::optional<CommitFacts> facts;  // none for a read-only allocation
  core::BranchId branch_id;

  bool is_read_only() const { return !facts.has_value(); }
  bool operator==(const CommitAllocation&) const = default;
};

}  // namespace morvex::storage::commit
