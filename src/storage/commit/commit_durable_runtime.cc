/*
 * Carries a mutating batch through a durable commit: it is validated, admitted, checked for
 * conflicts, given a version, written to the log, applied to the branch and published, in that
 * order. A single commit publishes itself; a group member leaves its facts in the participation,
 * and publish_commit_group() later publishes the last member's version for them all. Rows handed
 * out through the apply slot must be applied by the caller before that. When applying or
 * publishing fails after the append, the commit is recorded in the gate, which refuses further
 * admissions until the record is cleared.
 */
#include "storage/commit/commit_durable_runtime.h"

#include "core/enum_names.h"
#include "storage/commit/commit_cache_executor.h"

namespace morvex::storage::commit {

namespace {

using E = CommitRuntimeError;
using format::wal::WalRecord;
using service::WalDurabilityPolicy;

// Unresolved records keep this as a string_view, so the text must outlive them, which a literal
// does.
constexpr std::string_view kApplyRejected = "branch state rejected durable commit rows after WAL append";

// The reason a failed publication is recorded under: the failure's own when it
// describes the commit state or its facts, else a fixed text.
std::string_view publication_failure_reason(const E& failure) {
  return failure.kind() == E::Kind::InvalidCommitState || failure.kind() == E::Kind::InvalidVisibilityFacts
             ? failure.reason()
             : std::string_view("visible publication failed after durable branch apply");
}

// Uncertain passes the first test but fits neither pair, so it is refused too. The match is exact:
// a Standard batch is turned away by an Always log, just as an Always batch is by a Standard one.
CommitResult<void> check_durability(CommitDurability durability, WalDurabilityPolicy policy) {
  if (durability == CommitDurability::NotDurable)
    return std::unexpected(E::durability_unavailable("durable commit executor requires durable mode"));
  const bool matches = (durability == CommitDurability::Standard && policy == WalDurabilityPolicy::Standard) ||
                       (durability == CommitDurability::Always && policy == WalDurabilityPolicy::Always);
  if (!matches)
    return std::unexpected(E::durability_unavailable("durable commit executor requires matching WAL durability policy"));
  return {};
}

}  // namespace

constexpr core::EnumName<CommitDurableRole> kCommitDurableRoleNames[] = {
    {CommitDurableRole::Single, "Single"},
    {CommitDurableRole::GroupMember, "GroupMember"},
};
std::string_view name(CommitDurableRole role) { return core::enum_name(kCommitDurableRoleNames, role, "Unknown"); }

std::string debug_string(const CommitGroupPublication& p) {
  switch (p.kind) {
    case CommitGroupPublication::Kind::NothingToPublish: return "NothingToPublish";
    case CommitGroupPublication::Kind::Unchanged: return "Unchanged(" + core::debug_string(p.visible) + ")";
    case CommitGroupPublication::Kind::Advanced:
      return "Advanced { previous: " + core::debug_string(p.previous) + ", visible: " + core::debug_string(p.visible) +
             " }";
  }
  return "Unknown";
}

// Takes the rows by value because they travel inside the record: execute_with_role() takes them
// out again after the append and passes them on to the branch. A refusal by the payload or the
// record is wrapped as a WalFormat error with its cause attached.
CommitResult<WalRecord> build_wal_record(const CommitFacts& facts, std::vector<StorageRow> rows) {
  auto payload = format::wal::WalCommitPayload::create(std::move(rows));
  if (!payload.has_value())
    return std::unexpected(E::lower_layer(CommitLowerLayer::WalFormat, "WAL commit payload rejected durable rows",
                                          core::make_error_source(std::move(payload).error())));
  auto record = WalRecord::create(facts.commit_version, facts.branch_id, facts.timestamp, std::move(payload).value());
  if (!record.has_value())
    return std::unexpected(E::lower_layer(CommitLowerLayer::WalFormat, "WAL record rejected durable row facts",
                                          core::make_error_source(std::move(record).error())));
  record->set_committed_at(facts.commit_instant);
  return std::move(record).value();
}

// A group member defers durability, so the always flag is not looked at for it and the group must
// be synced before it is published. For a single commit the append reports whether it was forced:
// Always turns a false into an uncertain-durability error although the append succeeded, while
// Standard accepts either answer.
CommitResult<void> append_record_for_participation(CommitWalAppender& wal, CommitDurableRole role,
                                                   const WalRecord& record, bool always,
                                                   const core::BranchId& branch_id,
                                                   core::CommitVersion commit_version) {
  std::optional<CommitWalAppendFailure> failure;
  if (role == CommitDurableRole::GroupMember) {
    auto appended = wal.append_commit_record_deferring_durability(record);
    if (!appended.has_value()) failure = std::move(appended).error();
  } else {
    auto appended = wal.append_commit_record(record);
    if (!appended.has_value()) {
      failure = std::move(appended).error();
    } else if (always && !*appended) {
      // The caller asked for a commit on stable storage before returning.
      return std::unexpected(E::durability_uncertain(branch_id, commit_version,
                                                     "always durability requires a forced WAL append"));
    }
  }
  if (!failure) return {};
  // Two failures are kept apart: when the appender cannot tell whether the record is durable, the
  // error names branch and version; otherwise the appender's own error is returned unchanged.
  if (failure->durability_uncertain)
    return std::unexpected(E::durability_uncertain(branch_id, commit_version, "WAL append durability is uncertain",
                                                   core::make_error_source(std::move(failure->error))));
  return std::unexpected(std::move(failure->error));
}

// If members 5 and 6 went through and 7 fails to apply, the record made for 7 is widened to 5 to
// 7. A single commit, or the first member of a group, keeps its range of one version.
CommitResult<void> record_unresolved_for_participation(const CommitGroupParticipation* participation,
                                                       CommitUnresolvedDurableGate& gate,
                                                       CommitUnresolvedDurable record) {
  if (participation != nullptr && participation->first_version) {
    // Every version the group appended before this one is as unresolved as it.
    record.first_version = *participation->first_version;
    MORVEX_TRY(record.validate());
  }
  return gate.record_unresolved(record);
}

// For a member this only updates the participation and publishes nothing: first_version is set
// once and last_version moves along, so members 5, 6 and 7 leave 5 and 7. The next member uses
// last_version as its floor.
CommitResult<void> publish_or_defer_to_group(CommitVisiblePublisher& visible,
                                             CommitGroupParticipation* participation,
                                             CommitUnresolvedDurableGate& gate, const CommitFacts& facts,
                                             CommitDurability durability, const CommitVisibilityFacts& visibility) {
  const core::CommitVersion v = facts.commit_version;
  if (participation != nullptr) {
    participation->last_version = v;
    if (!participation->first_version) participation->first_version = v;
    participation->last_allocation = facts;
    participation->durability = durability;
    return {};
  }
  auto published = visible.publish_from_facts(visibility);
  if (published.has_value()) return {};
  // The rows are durable and in the branch above the visible version.
  const std::string_view reason = publication_failure_reason(published.error());
  MORVEX_ASSIGN_OR_RETURN(const CommitUnresolvedDurable record,
                          CommitUnresolvedDurable::applied_not_visible(facts, durability, reason));
  // Recorded before the error is returned, so new admissions are already refused when the caller
  // learns of the failure. If the gate rejects the record, its error is returned in place of the
  // publication failure.
  MORVEX_TRY(gate.record_unresolved(record));
  return std::unexpected(E::durable_but_not_visible_with(facts.branch_id, v, reason, std::move(published).error()));
}

// Publishes once, at the last member's version: with 4 visible and members 5 to 7, the visible
// version is asked to go straight to 7. The caller must have synced the log and applied the
// members' rows before this call.
CommitResult<CommitGroupPublication> publish_commit_group(const CommitGroupParticipation& participation,
                                                          CommitVisiblePublisher& visible,
                                                          CommitUnresolvedDurableGate& gate) {
  using Kind = CommitGroupPublication::Kind;
  const core::CommitVersion current = visible.current_visible();
  // A deferring member sets both fields together, so an empty one means that no member got as far
  // as publication.
  if (!participation.last_allocation || !participation.durability)
    return CommitGroupPublication{Kind::NothingToPublish, current, current};
  const CommitFacts& last_facts = *participation.last_allocation;
  const core::CommitVersion last = last_facts.commit_version;
  // The visible version is not moved back or published twice: with 9 visible and a last member of
  // 7, the result is Unchanged at 9.
  if (last <= current) return CommitGroupPublication{Kind::Unchanged, current, current};

  const CommitVisibilityFacts facts{last, last, last, last, last};
  auto published = visible.publish_from_facts(facts);
  if (published.has_value()) return CommitGroupPublication{Kind::Advanced, published->previous, published->visible};

  // Every member is synced and applied, none visible: record the whole group.
  const std::string_view reason = publication_failure_reason(published.error());
  MORVEX_ASSIGN_OR_RETURN(CommitUnresolvedDurable record,
                          CommitUnresolvedDurable::applied_not_visible(last_facts, *participation.durability, reason));
  // The factory made a record of the last version alone; lowering its start makes it cover the
  // group, for example 5 to 7 and not just 7.
  if (participation.first_version) {
    record.first_version = *participation.first_version;
    MORVEX_TRY(record.validate());
  }
  MORVEX_TRY(gate.record_unresolved(record));
  return std::unexpected(E::durable_but_not_visible_with(last_facts.branch_id, last, reason, std::move(published).error()));
}

// Checks that need no lock or version come first, so a refusal up to and including the conflict
// check consumes no version and writes no row. A null participation means a single commit, which
// passes the gate and publishes by itself.
CommitResult<CommitOutcome> CommitDurableRuntime::execute_with_role(CommitBatch&& input,
                                                                    std::optional<uint64_t> expected_generation,
                                                                    CommitGroupParticipation* participation,
                                                                    std::optional<core::CommitVersion> visible_floor,
                                                                    CommitApplySlot* apply_slot) {
  const CommitDurableRole role = participation != nullptr ? CommitDurableRole::GroupMember : CommitDurableRole::Single;
  // A single commit publishes its version itself, so its rows must be in the
  // branch by then; only a group, which applies before it publishes, may take them.
  if (role == CommitDurableRole::Single && apply_slot != nullptr)
    return std::unexpected(E::invalid_commit_state("single durable commit must apply its own rows"));

  // Used where it lies in the result: moving a whole batch out costs as much as the checks.
  CommitResult<ValidatedCommitBatch> validated = std::move(input).validate(config);
  if (!validated) return std::unexpected(std::move(validated).error());
  // Refers into the result, whose contents are moved into prepare_commit_rows() further down.
  // Whatever is needed after that, such as the durability, has to be copied out before.
  ValidatedCommitBatch& batch = *validated;
  if (batch.read_only_diagnostic())
    return std::unexpected(E::invalid_batch("durable commit executor requires mutating batch"));
  const CommitDurability durability = batch.batch().durability;
  MORVEX_TRY(check_durability(durability, wal.durability_policy()));
  if (batch.branch_id() != branch.branch_id())
    return std::unexpected(E::branch_mismatch(batch.branch_id(), branch.branch_id()));

  // Declared in this order so that, on every return, the branch guard is
  // released before the gate admission. A group member is covered by the
  // group's admission span.
  std::optional<CommitUnresolvedDurableAdmission> gate_admission;
  if (role == CommitDurableRole::Single) {
    MORVEX_ASSIGN_OR_RETURN(CommitUnresolvedDurableAdmission admitted, gate->admit_mutating_commit());
    // Moved to the outer optional so that the span lasts until the function returns; left in the
    // local token, it would end at the closing brace.
    gate_admission.emplace(std::move(admitted));
  }
  // Held until the return, so the conflict check, append, apply and publication of one commit are
  // not interleaved with another holder of this branch's guard. A missing generation is passed as
  // 0.
  MORVEX_ASSIGN_OR_RETURN(CommitBranchAdmissionGuard branch_admission,
                          admit_mutating_commit(registry, guards, batch, expected_generation.value_or(0)));

  // Versions an earlier member or group appended count as visible here: the
  // new version must lie above them.
  core::CommitVersion current = visible.current_visible();
  // With a participation, visible_floor is ignored. Before its first member has finished,
  // last_version is whatever the group was started with.
  const std::optional<core::CommitVersion> floor =
      participation != nullptr ? std::optional(participation->last_version) : visible_floor;
  // The floor can raise current but not lower it: with 4 visible, a floor of 6 gives 6 and a floor
  // of 3 leaves 4.
  if (floor && *floor > current) current = *floor;
  // Rows above current belong to a commit that was applied but not accounted for as visible, so
  // building on them is refused. With current at 6, a branch maximum of 6 passes and 7 does not; a
  // branch that reports no maximum passes.
  if (const auto max = branch.max_commit_version(); max && *max > current)
    return std::unexpected(E::invalid_commit_state("branch has applied rows above current visible version"));

  // Must run before allocation, so that a conflict costs no version, and under the branch guard,
  // so that the versions it compares still hold when the rows are applied.
  MORVEX_TRY(validate_commit_conflicts_for_batch(branch, batch, current));

  // From here on the allocated version is consumed whatever happens.
  MORVEX_ASSIGN_OR_RETURN(const CommitAllocation allocation, allocator.allocate_for_batch(batch));
  // Read-only batches were turned away above; this protects the dereference of the facts that
  // follows.
  if (allocation.is_read_only())
    return std::unexpected(E::invalid_commit_state("durable commit executor expected mutating allocation"));
  const CommitFacts facts = *allocation.facts;
  const core::CommitVersion v = facts.commit_version;
  // Strictly greater: with current at 7, version 7 is refused and 8 passes. An equal version would
  // share its number with rows that already count as committed.
  if (v <= current)
    return std::unexpected(E::invalid_commit_state("allocated commit version must be greater than current visible version"));

  MORVEX_ASSIGN_OR_RETURN(PreparedCommitRows prepared, prepare_commit_rows(std::move(batch), facts, config));
  // Has to come before the append: rows refused here leave no trace in the log, whereas a refusal
  // after it means an unresolved record and a closed gate.
  MORVEX_TRY(branch.validate_committed_rows_before_apply(prepared.rows));
  // Takes just the rows out of prepared; its counts are still needed for the outcome at the end.
  MORVEX_ASSIGN_OR_RETURN(WalRecord record, build_wal_record(facts, std::move(prepared.rows)));

  MORVEX_TRY(
      append_record_for_participation(wal, role, record, durability == CommitDurability::Always, facts.branch_id, v));
  // From here on the commit may be durable: no failure may leave it unrecorded.

  if (apply_slot != nullptr) {
    *apply_slot = std::move(record).into_payload().into_rows();
  } else {
    // The record is written: its rows (the validated batch's, stamped) move
    // on into the memtable, and the commit is dated with them.
    std::vector<StorageRow> rows = std::move(record).into_payload().into_rows();
    auto applied = branch.append_commit_rows_atomically(rows, v, facts.commit_instant);
    if (!applied.has_value()) {
      MORVEX_ASSIGN_OR_RETURN(const CommitUnresolvedDurable unresolved,
                              CommitUnresolvedDurable::durable_not_applied_with_facts(facts, durability, kApplyRejected));
      // The participation is passed along so that the record reaches back to the group's first
      // version. If this step fails, its error is returned in place of the branch's.
      MORVEX_TRY(record_unresolved_for_participation(participation, *gate, unresolved));
      return std::unexpected(E::durable_but_not_visible_with(facts.branch_id, v, kApplyRejected,
                                                             std::move(applied).error()));
    }
  }

  // For a single commit these facts are what gets published. For a group member they describe the
  // state reached once the group is published, since the call below merely notes the commit in the
  // participation.
  const CommitVisibilityFacts visibility{v, v, v, v, v};
  MORVEX_TRY(publish_or_defer_to_group(visible, participation, *gate, facts, durability, visibility));

  // A member's outcome already says Visible although its group is still to be published, so the
  // caller must hold it back until publish_commit_group() has succeeded.
  return CommitOutcome::create(facts.branch_id, CommitOutcomeKind::Visible, CommitPhase::Visible, durability, facts,
                               prepared.counts, visibility, std::nullopt);
}

}  // namespace morvex::storage::commit
