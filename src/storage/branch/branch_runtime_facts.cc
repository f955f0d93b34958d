// The fact consistency rules and the text forms of the branch facts.
#include "storage/branch/branch_runtime_facts.h"

#include "core/enum_names.h"

namespace morvex::storage::branch {

namespace {
// Keeps an absent version apart from version zero in the text: no value prints as None, a held one
// inside Some(...).
std::string optional_version(const std::optional<core::CommitVersion>& v) {
  return v ? "Some(" + core::debug_string(*v) + ")" : std::string("None");
}
}  // namespace

std::string debug_string(const BranchRuntimeFacts& facts) {
  return "BranchRuntimeFacts { max_commit_version: " + optional_version(facts.max_commit_version) +
         ", timestamp_min: " + core::debug_string(facts.timestamp_min) +
         ", timestamp_max: " + core::debug_string(facts.timestamp_max) +
         ", branch_id: " + core::debug_string(facts.branch_id) +
         ", active_row_count: " + std::to_string(facts.active_row_count) +
         ", frozen_table_count: " + std::to_string(facts.frozen_table_count) +
         ", own_table_count: " + std::to_string(facts.own_table_count) +
         ", inherited_layer_count: " + std::to_string(facts.inherited_layer_count) + " }";
}

constexpr core::EnumName<BranchTimestampCoverage::Kind> kBranchTimestampCoverageKindNames[] = {
    {BranchTimestampCoverage::Kind::Unknown, "Unknown"},
    {BranchTimestampCoverage::Kind::CompleteFromBirth, "CompleteFromBirth"},
    {BranchTimestampCoverage::Kind::RetainedFrom, "RetainedFrom"},
};
std::string_view name(BranchTimestampCoverage::Kind kind) {
  return core::enum_name(kBranchTimestampCoverageKindNames, kind, "Unknown");
}

std::string debug_string(const BranchTimestampCoverage& coverage) {
  // The dereference below relies on the private constructor: retained_from is the only factory
  // that sets this kind, and it stores a timestamp with it.
  if (coverage.kind() == BranchTimestampCoverage::Kind::RetainedFrom) {
    return "RetainedFrom(" + core::debug_string(*coverage.retained_from_timestamp()) + ")";
  }
  return std::string(name(coverage.kind()));
}

// The order of the checks matters: each later rule relies on the earlier ones having passed, and a
// caller sees only the first broken one.
Result<void, BranchRuntimeError> check_branch_fact_consistency(const BranchRuntimeFacts& facts) {
  using branch_error::InvalidBranchState;
  if (facts.timestamp_min.has_value() != facts.timestamp_max.has_value()) {
    return std::unexpected(InvalidBranchState{"timestamp_min and timestamp_max must both be present or absent"});
  }
  // Testing the minimum alone is enough before reading both, since the check above made their
  // presence equal. Equal bounds pass, as when all commits share one timestamp.
  if (facts.timestamp_min && *facts.timestamp_min > *facts.timestamp_max) {
    return std::unexpected(InvalidBranchState{"timestamp_min must not exceed timestamp_max"});
  }
  // By now timestamp_min stands for the whole range, so one comparison covers both bounds.
  if (facts.max_commit_version.has_value() != facts.timestamp_min.has_value()) {
    return std::unexpected(
        InvalidBranchState{"max commit version and timestamp range must both be present or absent"});
  }
  // The rule runs one way only: sources without a version pass. With version 7, range 10 to 20 and
  // four zero counts the facts are rejected, but a single inherited layer makes them pass.
  if (facts.max_commit_version && facts.active_row_count == 0 && facts.frozen_table_count == 0 &&
      facts.own_table_count == 0 && facts.inherited_layer_count == 0) {
    return std::unexpected(InvalidBranchState{"empty branch facts cannot report a max commit version"});
  }
  return {};
}

}  // namespace morvex::storage::branch
