/*
 * Checks how far a commit got and moves the visible version forward on that evidence. A
 * publication starts from a set of facts, which must name a visible version and pass the ordering
 * check before the tracker compares that version with the one it holds. The tracker's state
 * changes in one place, after the last refusal, so a failed call leaves it as it was.
 */
#include "storage/commit/commit_visibility.h"

namespace morvex::storage::commit {

namespace {

using E = CommitRuntimeError;

// `lower` present requires `upper` present and not below it.
bool bounded_by(const std::optional<core::CommitVersion>& lower, const std::optional<core::CommitVersion>& upper) {
  // An absent lower passes whatever the upper is; lower 5 passes with upper 5 or 7 and fails with
  // upper 4 or none.
  return !lower || (upper && *upper >= *lower);
}

std::string opt(const std::optional<core::CommitVersion>& v) {
  return v ? "Some(" + core::debug_string(*v) + ")" : std::string("None");
}

}  // namespace

CommitResult<void> CommitVisibilityFacts::validate() const {
  if (!bounded_by(durable, allocated))
    return std::unexpected(E::invalid_visibility_facts("durable version must not exceed allocated version"));
  if (!bounded_by(applied, allocated))
    return std::unexpected(E::invalid_visibility_facts("applied version must not exceed allocated version"));
  if (visible) {
    if (!bounded_by(visible, applied))
      return std::unexpected(E::invalid_visibility_facts("visible version must not exceed applied version"));
    // The direct comparison further down needs both values, so a visible version without a
    // timeline version has to be refused here.
    if (!timeline) return std::unexpected(E::invalid_visibility_facts("visible version must not exceed timeline version"));
  }
  if (!visible && !timeline) return {};
  if (timeline) {
    if (!bounded_by(timeline, applied))
      return std::unexpected(E::invalid_visibility_facts("timeline version must not exceed applied version"));
    if (visible && *visible > *timeline)
      return std::unexpected(E::invalid_visibility_facts("visible version must not exceed timeline version"));
  }
  return {};
}

std::string debug_string(const CommitVisibilityFacts& f) {
  return "CommitVisibilityFacts { allocated: " + opt(f.allocated) + ", durable: " + opt(f.durable) +
         ", applied: " + opt(f.applied) + ", visible: " + opt(f.visible) + ", timeline: " + opt(f.timeline) + " }";
}

CommitResult<VisiblePublication> VisibleVersionTracker::publish_from_facts(const CommitVisibilityFacts& facts) {
  if (!facts.visible)
    return std::unexpected(E::invalid_visibility_facts("visibility facts must include visible version"));
  MORVEX_TRY(facts.validate());
  const core::CommitVersion next = *facts.visible;
  if (next < visible_) return std::unexpected(E::invalid_visibility_facts("visible version cannot regress"));
  // Publishing the held version again succeeds without a change: holding 7, facts with 7 give
  // advanced false, 6 is refused, and 9 gives previous 7 and visible 9.
  if (next == visible_) return VisiblePublication{false, visible_, visible_};
  const core::CommitVersion previous = visible_;
  visible_ = next;
  return VisiblePublication{true, previous, next};
}

}  // namespace morvex::storage::commit
