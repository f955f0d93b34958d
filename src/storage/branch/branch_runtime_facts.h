// BranchRuntimeFacts, the consistency-checked summary of a branch state that
// every read view is built from, BranchTimestampCoverage, how far back a
// branch's own timeline answers wall-clock questions, and the four fact
// checks shared by the facts query and the read-view captures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/branch.h"
#include "core/result.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"

namespace morvex::storage::branch {

struct BranchRuntimeFacts {
  std::optional<core::CommitVersion> max_commit_version;
  std::optional<core::Timestamp> timestamp_min;
  std::optional<core::Timestamp> timestamp_max;
  core::BranchId branch_id;
  uint64_t active_row_count = 0;
  uint64_t frozen_table_count = 0;
  uint64_t own_table_count = 0;
  uint64_t inherited_layer_count = 0;  // layers, not tables

  bool operator==(const BranchRuntimeFacts&) const = default;
};

std::string debug_string(const BranchRuntimeFacts& facts);

// Unknown: nothing promised. CompleteFromBirth: every commit since the branch
// was born is in its timeline. RetainedFrom(t): history before t was pruned.
class BranchTimestampCoverage {
 public:
  enum class Kind : uint8_t { Unknown, CompleteFromBirth, RetainedFrom };

  static BranchTimestampCoverage unknown() { return BranchTimestampCoverage(Kind::Unknown, std::nullopt); }
  static BranchTimestampCoverage complete_from_birth() {
    return BranchTimestampCoverage(Kind::CompleteFromBirth, std::nullopt);
  }
  static BranchTimestampCoverage retained_from(core::Timestamp from) {
    return BranchTimestampCoverage(Kind::RetainedFrom, from);
  }

  Kind kind() const { return kind_; }
  // The first retained instant of RetainedFrom; none otherwise.
  std::optional<core::Timestamp> retained_from_timestamp() const { return from_; }
  bool operator==(const BranchTimestampCoverage&) const = default;

 private:
  BranchTimestampCoverage(Kind kind, std::optional<core::Timestamp> from) : kind_(kind), from_(from) {}
  Kind kind_;
  std::optional<core::Timestamp> from_;
};

std::string_view name(BranchTimestampCoverage::Kind kind);
std::string debug_string(const BranchTimestampCoverage& coverage);

// InvalidBranchState at the first broken rule: timestamp bounds both present
// or both absent; min not above max; max commit version present exactly when
// the range is; no max commit version when every source count is 0. `facts`
// carries the counts the last rule reads.
Result<void, BranchRuntimeError> check_branch_fact_consistency(const BranchRuntimeFacts& facts);

}  // namespace morvex::storage::branch
