/*
 * Carries one batch through to visible rows in a branch that has no log behind it. Checks that
 * need no allocation come first, so a batch refused by them uses up no version; stamping then
 * consumes the batch, and the append is the step that changes the branch. A failure after the
 * append cannot be reported as a plain refusal, so it leaves a record in the gate. Row preparation
 * and conflict checking stand apart from the executor because the durable path uses them too.
 */
#include "storage/commit/commit_cache_executor.h"

#include <limits>

#include "core/saturating.h"
#include "storage/commit/commit_conflict.h"
#include "storage/commit/commit_read_view_conflict_source.h"

namespace morvex::storage::commit {

namespace {

using E = CommitRuntimeError;

// The most rows a kept row list holds room for.
constexpr size_t kKeptRowRoom = 64;

}  // namespace

CommitResult<void> validate_commit_conflicts_for_batch(const CommitBranchApplyTarget& branch,
                                                       const ValidatedCommitBatch& batch,
                                                       core::CommitVersion visible) {
  const auto& facts = batch.validation_facts();
  if (batch.read_only_diagnostic() || batch.unconditional() || (facts.read_facts.empty() && facts.cas_facts.empty()))
    return {};
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchReadView view, branch.capture_read_view());
  // The bound limits the comparison to what is visible at that version, even though the view is of
  // the whole branch.
  const CommitBranchReadViewConflictSource source(branch::BranchReadBound::at_version(visible), view);
  MORVEX_TRY(validate_commit_conflicts(batch, source));
  return {};
}

CommitResult<PreparedCommitRows> prepare_commit_rows(ValidatedCommitBatch&& batch, const CommitFacts& facts,
                                                     const CommitRuntimeConfig& config, std::vector<StorageRow> room) {
  // Counted before stamping, which moves the mutations' keys and values out. A read-only batch
  // keeps both counts at zero and so must stamp to zero rows.
  CommitMutationCounts counts;
  if (!batch.read_only_diagnostic()) {
    for (const auto& m : batch.mutations()) {
      uint64_t& slot = std::holds_alternative<CommitDelete>(m) ? counts.delete_count : counts.put_count;
      if (slot == std::numeric_limits<uint64_t>::max())
        return std::unexpected(E::invalid_commit_state(std::holds_alternative<CommitDelete>(m) ? "delete count overflow"
                                                                                              : "put count overflow"));
      ++slot;
    }
  }
  // The batch and the room are both given up here; a failure further down returns neither to the
  // caller.
  MORVEX_ASSIGN_OR_RETURN(std::vector<StorageRow> rows,
                          std::move(batch).into_stamped_user_rows(facts, std::move(room)));
  MORVEX_TRY(config.validate());
  uint64_t total;
  // Each count fits in 64 bits alone, but their sum might not.
  if (__builtin_add_overflow(counts.put_count, counts.delete_count, &total))
    return std::unexpected(E::invalid_commit_state("mutation count overflow"));
  // One stamped row per mutation.
  if (rows.size() != total) return std::unexpected(E::invalid_commit_state("commit row count overflow"));
  // The same total is held against two limits, so the smaller one decides: with limits of 100
  // mutations and 80 rows, 90 mutations pass here and fail at the next check.
  if (total > config.max_mutations_per_batch)
    return std::unexpected(E::invalid_batch("mutation count exceeds configured limit"));
  if (total > config.max_commit_rows_per_batch)
    return std::unexpected(E::invalid_batch("commit row count exceeds configured limit"));
  return PreparedCommitRows{std::move(rows), counts};
}

CommitResult<CommitOutcome> CommitCacheRuntime::execute(CommitBatch&& input,
                                                        std::optional<uint64_t> expected_generation) {
  // Used where it lies in the result: moving a whole batch out costs as much as the checks.
  CommitResult<ValidatedCommitBatch> validated = std::move(input).validate(config);
  if (!validated) return std::unexpected(std::move(validated).error());
  ValidatedCommitBatch& batch = *validated;
  // This and the next two checks run before any admission is taken, so a batch meant for another
  // executor or branch does not touch the gate or the guards.
  if (batch.read_only_diagnostic()) return std::unexpected(E::invalid_batch("cache commit executor requires mutating batch"));
  if (batch.batch().durability != CommitDurability::NotDurable)
    return std::unexpected(E::durability_unavailable("cache commit executor requires cache durability mode"));
  if (batch.branch_id() != branch.branch_id())
    return std::unexpected(E::branch_mismatch(batch.branch_id(), branch.branch_id()));

  // Declared in this order so that, on every return, the branch guard is
  // released before the gate admission.
  MORVEX_ASSIGN_OR_RETURN(CommitUnresolvedDurableAdmission gate_admission, gate->admit_mutating_commit());
  // An absent generation becomes 0, which admission reads as any generation.
  MORVEX_ASSIGN_OR_RETURN(CommitBranchAdmissionGuard branch_admission,
                          admit_mutating_commit(registry, guards, batch, expected_generation.value_or(0)));

  // Read once, so that the conflict check and the test of the allocated version work from the same
  // number.
  const core::CommitVersion current = visible.current_visible();
  // Rows at version 8 with 7 visible would be missed by a conflict check made at 7, so the commit
  // stops. A maximum equal to the visible version passes, as does a branch that reports none.
  if (const auto max = branch.max_commit_version(); max && *max > current)
    return std::unexpected(E::invalid_commit_state("branch has applied rows above current visible version"));

  // Done before allocation, so a conflicting batch consumes no version.
  MORVEX_TRY(validate_commit_conflicts_for_batch(branch, batch, current));

  // From here on the allocated version is consumed whatever happens.
  MORVEX_ASSIGN_OR_RETURN(const CommitAllocation allocation, allocator.allocate_for_batch(batch));
  // Must precede the dereference of the allocation's facts below.
  if (allocation.is_read_only())
    return std::unexpected(E::invalid_commit_state("cache commit executor expected mutating allocation"));
  const CommitFacts facts = *allocation.facts;
  // With 7 visible, 8 passes and 7 fails: new rows at a version already visible would change what
  // its readers see.
  if (facts.commit_version <= current)
    return std::unexpected(E::invalid_commit_state("allocated commit version must be greater than current visible version"));

  // Moving the kept list out leaves it empty and without storage, so if a later step fails before
  // it is handed back, the next commit starts with a fresh list.
  MORVEX_ASSIGN_OR_RETURN(
      PreparedCommitRows prepared,
      prepare_commit_rows(std::move(batch), facts, config,
                          row_room != nullptr ? std::move(*row_room) : std::vector<StorageRow>{}));
  // Comes before the append so that rows refused here are not in the branch; only the version is
  // spent.
  MORVEX_TRY(branch.validate_committed_rows_before_apply(prepared.rows));
  MORVEX_TRY(branch.append_commit_rows_atomically(prepared.rows, facts.commit_version, facts.commit_instant));
  // Kept only while small: a large commit leaves no large list behind.
  if (row_room && prepared.rows.capacity() <= kKeptRowRoom) {
    // Clearing destroys the rows but keeps the capacity, which is what is being saved. The test
    // above is on capacity, not size: 3 rows in storage for 200 are not kept.
    prepared.rows.clear();
    *row_room = std::move(prepared.rows);
  }

  const core::CommitVersion v = facts.commit_version;
  // Without a log there is a single version to report, so v fills each version slot and the
  // optional one stays empty.
  const CommitVisibilityFacts visibility{v, std::nullopt, v, v, v};
  auto published = visible.publish_from_facts(visibility);
  if (!published.has_value()) {
    // The rows are in the branch above the visible version: record it so that
    // no mutating commit proceeds until it is resolved.
    const E& failure = published.error();
    // Only these two kinds pass on their own reason; any other failure gets the fixed text.
    const std::string_view reason = failure.kind() == E::Kind::InvalidCommitState ||
                                            failure.kind() == E::Kind::InvalidVisibilityFacts
                                        ? failure.reason()
                                        : std::string_view("visible publication failed after branch apply");
    // If building or storing the record fails, that error is returned in place of the one below.
    MORVEX_ASSIGN_OR_RETURN(const CommitUnresolvedDurable record,
                            CommitUnresolvedDurable::applied_not_visible(facts, kClaimNone, reason));
    // Recorded while the branch guard is still held, so the record is in place before the branch
    // is free for another commit.
    MORVEX_TRY(gate->record_unresolved(record));
    // This error tells the caller that the rows are in the branch, unlike the earlier returns, so
    // it must not be treated as a commit that did nothing.
    return std::unexpected(E::applied_but_not_visible(facts.branch_id, v, reason));
  }

  // The counts were taken before stamping and do not depend on the row list, which may be cleared
  // by now.
  return CommitOutcome::create(facts.branch_id, CommitOutcomeKind::Visible, CommitPhase::Visible, kClaimNone, facts,
                               prepared.counts, visibility, std::nullopt);
}

}  // namespace morvex::storage::commit
