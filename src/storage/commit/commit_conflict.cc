/*
 * Compares the versions a batch observed with those the source reports now, stopping at the first
 * fact that differs or cannot be read, so the counters reach the caller only when the facts all
 * matched.
 */
#include "storage/commit/commit_conflict.h"

namespace morvex::storage::commit {

namespace {

CommitResult<void> check_fact(CommitConflictKind kind, const PhysicalKey& key, const CommitObservedVersion& expected,
                              const CommitConflictReadSource& source) {
  // A failed read is passed on as it is, not reported as a conflict.
  MORVEX_ASSIGN_OR_RETURN(const CommitObservedVersion actual, source.current_observed_version(key));
  if (actual == expected) return {};
  return std::unexpected(CommitRuntimeError::commit_conflict(CommitConflict::create(kind, key, expected, actual)));
}

}  // namespace

CommitResult<CommitConflictCheck> validate_commit_conflicts(const ValidatedCommitBatch& batch,
                                                            const CommitConflictReadSource& source) {
  // Tested before the facts are touched, so an unconditional batch passes whatever facts it
  // carries.
  if (batch.read_only_diagnostic() || batch.unconditional()) return CommitConflictCheck{0, 0, true};
  const CommitValidationFacts& facts = batch.validation_facts();
  CommitConflictCheck check;
  for (const auto& f : facts.read_facts) {
    MORVEX_TRY(check_fact(CommitConflictKind::ReadSet, f.key, f.observed, source));
    ++check.read_facts_checked;
  }
  for (const auto& f : facts.cas_facts) {
    MORVEX_TRY(check_fact(CommitConflictKind::Cas, f.key, f.expected, source));
    ++check.cas_facts_checked;
  }
  return check;
}

}  // namespace morvex::storage::commit
