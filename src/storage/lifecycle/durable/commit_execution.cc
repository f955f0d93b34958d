// Admission, single commit and group commit of a durable runtime.
#include "storage/lifecycle/durable/commit_execution.h"

#include <algorithm>

#include "storage/commit/commit_wal_appender.h"
#include "storage/lifecycle/budget/budgeted_commit_branch.h"
#include "storage/lifecycle/durable/admission_checks.h"
#include "storage/lifecycle/durable/branch_publication.h"

namespace morvex::storage::lifecycle::durable {

namespace {

using commit::CommitRuntimeError;
using commit::CommitUnresolvedDurable;

// The floor a single commit passes to the commit runtime. Group begin raises last_appended before
// group finish moves the visible version, so the visible version alone can lag behind what the WAL
// holds. With visible at 7 and last_appended at 9 the floor is 9; once visible reaches 12 the
// floor is 12.
core::CommitVersion version_floor(const DurableCommitParts& commits) {
  const core::CommitVersion visible = commits.visible.current_visible();
  return visible > commits.last_appended ? visible : commits.last_appended;
}

// Callers read this before and after rows are appended and treat a changed count as a rotation. A
// branch the catalog can't find is an error, not a count of zero.
LifecycleResult<uint64_t> frozen_count(const DurableBranchParts& branches, const core::BranchId& branch_id) {
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, branches.catalog.branch_state(branch_id));
  return static_cast<uint64_t>(state->frozen().size());
}

// Records an unresolved commit, widened to the group's first version; every
// failure on the way is dropped (the caller's result already says uncertain).
void record_unresolved_dropping_errors(DurableCommitParts& commits,
                                       commit::CommitResult<CommitUnresolvedDurable> record,
                                       std::optional<core::CommitVersion> group_first_version) {
  if (!record) return;
  if (group_first_version) record->first_version = *group_first_version;
  // Validated after the widening, because replacing first_version can make a record inconsistent
  // that was well formed when built.
  if (!record->validate()) return;
  [[maybe_unused]] auto recorded = commits.gate->record_unresolved(*record);
}

// For rows the WAL already holds but the branch refused to append. The record is widened to the
// group's first version, so it covers the earlier members of the group as well as the commit that
// failed.
void record_durable_not_applied(DurableCommitParts& commits, const commit::CommitFacts& facts,
                                commit::CommitDurability marker,
                                std::optional<core::CommitVersion> group_first_version) {
  record_unresolved_dropping_errors(
      commits, CommitUnresolvedDurable::durable_not_applied_with_facts(facts, marker, kDurableRowsRejected),
      group_first_version);
}

void record_applied_not_visible(DurableCommitParts& commits, const commit::CommitGroupParticipation& participation,
                                std::string_view reason) {
  // Without an allocation no member of the group received a version, so there is no commit for the
  // record to name.
  if (!participation.last_allocation) return;
  record_unresolved_dropping_errors(
      commits,
      CommitUnresolvedDurable::applied_not_visible(*participation.last_allocation,
                                                   participation.durability.value_or(commit::CommitDurability::NotDurable),
                                                   reason),
      participation.first_version);
}

// Whether the gate holds an unresolved record now (an unreadable gate counts as holding one).
bool gate_holds_unresolved(const DurableCommitParts& commits) {
  auto unresolved = commits.gate->unresolved();
  return !unresolved || unresolved->has_value();
}

// Keeps the order of first insertion. Group finish walks such a list to schedule maintenance, so a
// branch with several committed members is scheduled once.
void add_once(std::vector<core::BranchId>& list, const core::BranchId& branch_id) {
  if (std::find(list.begin(), list.end(), branch_id) == list.end()) list.push_back(branch_id);
}

// The view over both parts records the commit runtime runs a commit with.
struct CommitRun {
  // Members are initialised in declaration order and runtime is built from both appender and
  // target, so it has to stay the last of the three.
  commit::WalServiceCommitAppender appender;
  BudgetedCommitBranch target;
  commit::CommitDurableRuntime runtime;

  CommitRun(DurableBranchParts& branches, DurableCommitParts& commits, LifecycleBranchStateWithRegistry state)
      : appender(commits.wal),
        target(*state.state, branches.ledger),
        runtime{commits.config, *state.registry, branches.guards, commits.allocator, target,
                commits.visible, appender,       commits.gate} {}
};

}  // namespace

// Returns the branch's current generation, which the callers then use to look up its writable
// state. It only reads the batch and leaves it whole, so a refused batch can still be handed back.
// The recorded write admission is cleared first, so that a refusal before the pressure check
// doesn't leave the previous batch's result in place.
LifecycleResult<uint64_t> admit_durable_commit(DurableBranchParts& branches, DurableCommitParts& commits,
                                               DurableCommitRuntimeHooks& runtime, const commit::CommitBatch& batch,
                                               uint64_t expected_generation, bool /*group_member*/,
                                               std::optional<uint64_t> estimated_bytes) {
  // Group members and single commits pass the same checks; the group's own
  // gate admission was taken at begin.
  branches.write_admission.clear_last_write_admission();
  MORVEX_TRY(branches.lifecycle.require(LifecycleState::Open));
  const core::BranchId& branch_id = batch.branch_id;
  const commit::CommitBranchDescriptor* record = branches.catalog.registry().find(branch_id);
  if (record == nullptr)
    return std::unexpected(LifecycleError::commit_timeline_error(CommitRuntimeError::branch_not_found(branch_id)));
  // Zero means the caller accepts whatever generation the branch has. With the branch at
  // generation 4, an expected 3 is refused, while an expected 0 passes and 4 is returned.
  if (expected_generation != 0 && expected_generation != record->generation) {
    return std::unexpected(LifecycleError::commit_timeline_error(
        CommitRuntimeError::branch_generation_mismatch(branch_id, record->generation, expected_generation)));
  }
  const uint64_t generation = record->generation;
  // A read-only diagnostic batch needs an open runtime, an existing branch and a matching
  // generation, and nothing more. The durability, gate, guard, health, pressure and budget checks
  // below apply to mutating batches only.
  if (batch.read_only_diagnostic) return generation;
  if (batch.durability == commit::CommitDurability::NotDurable) {
    return std::unexpected(LifecycleError::commit_timeline_error(
        CommitRuntimeError::durability_unavailable("durable commit executor requires durable mode")));
  }
  MORVEX_TRY(require_no_unresolved_durable_commit(*commits.gate));
  MORVEX_TRY(require_branch_commit_guard_available(*branches.guards, branch_id));
  const RecoveryHealth& health = branches.recovery_health;
  const bool healthy = health.is_healthy() ||
                       (health.tag() == RecoveryHealth::Tag::Degraded && health.degradation_level() == 2);
  if (!healthy) {
    return std::unexpected(LifecycleError::storage_pressure_rejected(
        branch_id, LifecycleStoragePressureSeverity::BlockMutatingAdmission, LifecycleStoragePressureReason::None,
        false, kRecoveryHealthBlocksCommit));
  }
  MORVEX_TRY(branches.write_admission.evaluate_mutating_write_admission_for_branch(
      runtime, branch_id, branches.config.maintenance_scheduling_policy));
  MORVEX_TRY(require_projected_mutating_commit_budget(branches.catalog, branches.table_objects, branches.ledger,
                                                      branch_id, batch, estimated_bytes));
  return generation;
}

// Group begin uses this to decide whether a member's batch goes back to the caller. Both
// conditions count: a pressure refusal that isn't retryable keeps its error but returns no batch.
bool refused_for_pressure(const LifecycleError& error) {
  return error.kind() == LifecycleError::Kind::StoragePressureRejected && error.retryable();
}

// The batch is taken by rvalue reference and moved from only when the commit runtime runs it. When
// admission or the state lookup fails, the caller's batch is therefore still intact.
LifecycleResult<commit::CommitOutcome> execute_durable_commit(DurableBranchParts& branches, DurableCommitParts& commits,
                                                              DurableCommitRuntimeHooks& runtime,
                                                              commit::CommitBatch&& batch, uint64_t expected_generation,
                                                              std::optional<uint64_t> estimated_bytes) {
  MORVEX_ASSIGN_OR_RETURN(const uint64_t generation, admit_durable_commit(branches, commits, runtime, batch,
                                                                          expected_generation, false, estimated_bytes));
  // Copied out because the batch is moved into the runtime below, while the id is still needed
  // afterwards for publishing and scheduling.
  const core::BranchId branch_id = batch.branch_id;
  // Admission already found the branch's state (its budget check reads it),
  // so the writable lookup also gives the frozen count rotation is judged by.
  MORVEX_ASSIGN_OR_RETURN(auto state, branches.catalog.branch_state_mut_with_registry(branch_id, generation));
  const uint64_t frozen_before = state.state->frozen().size();
  const core::CommitVersion floor = version_floor(commits);
  CommitRun run(branches, commits, state);
  // No group participation and no apply slot are passed: the commit stands alone, gets its version
  // floor directly, and has no rows deferred for a later step.
  auto outcome = run.runtime.execute_with_role(std::move(batch), expected_generation, nullptr, floor, nullptr);
  if (!outcome) return std::unexpected(LifecycleError::commit_timeline_error(std::move(outcome).error()));
  // The commit stands from here on. Nothing on its way added or dropped a
  // catalog entry, so the state found above is still this branch's.
  if (state.state->frozen().size() != frozen_before) publish_branch_snapshot(branches, branch_id);
  finish_durable_commit_post_publish(branches, commits, runtime, branch_id, state.state);
  return std::move(*outcome);
}

// Runs after any snapshot publish. The release store makes everything written before it, that
// snapshot included, visible to a thread that reads the new version with acquire ordering; storing
// the version earlier would lose that.
void finish_durable_commit_post_publish(DurableBranchParts& branches, DurableCommitParts& commits,
                                        DurableCommitRuntimeHooks& runtime, const core::BranchId& branch_id,
                                        const branch::BranchLocalState* state) {
  commits.published_visible->store(commits.visible.current_visible().get(), std::memory_order_release);
  branches.write_admission.evaluate_and_record_wal_growth_policy(runtime);
  // A scheduling failure is dropped because the commit already stands, and reporting an error here
  // would tell the caller otherwise.
  [[maybe_unused]] auto scheduled = runtime.schedule_post_commit_maintenance_when_due(branch_id, state);
}

// frozen_before has to be read before the rows are appended, or a rotation goes unnoticed and the
// published snapshot stays behind the branch. A count going from 2 to 3 publishes; 2 and still 2
// does nothing.
LifecycleResult<void> republish_branch_snapshot_after_rotation(DurableBranchParts& branches,
                                                               const core::BranchId& branch_id,
                                                               uint64_t frozen_before) {
  MORVEX_ASSIGN_OR_RETURN(const uint64_t frozen_after, frozen_count(branches, branch_id));
  if (frozen_after != frozen_before) publish_branch_snapshot(branches, branch_id);
  return {};
}

// First half of a group commit: it runs the members in order and leaves syncing and visibility to
// group finish. Each member gets exactly one entry in member_results, at its own position,
// whichever way it ends, so callers can match results to members by index.
DurableGroupBegin execute_durable_commit_group_begin(DurableBranchParts& branches, DurableCommitParts& commits,
                                                     DurableCommitRuntimeHooks& runtime,
                                                     std::vector<DurableGroupMember> members) {
  DurableGroupBegin begin;
  auto admission = commits.gate->admit_mutating_commit();
  if (!admission) {
    for (size_t i = 0; i < members.size(); ++i) {
      // A value here means the gate holds no unresolved fact, so admission was refused for some
      // other reason and the general message is used. Otherwise the gate's own error is passed on.
      // It is asked again for each member because the error is moved into that member's result.
      auto refused = commits.gate->require_no_unresolved_fact();
      LifecycleError error = refused ? LifecycleError::commit_timeline_error(
                                           CommitRuntimeError::invalid_commit_state(kGroupAdmissionUnavailable))
                                     : LifecycleError::commit_timeline_error(std::move(refused).error());
      begin.member_results.push_back({std::unexpected(std::move(error)), std::nullopt});
    }
    begin.failed = true;
    return begin;
  }
  // The span stays open until group finish closes it.
  begin.admission.emplace(std::move(*admission));
  begin.begun = true;
  // The participation carries the group's starting versions from one member to the next, which is
  // why the members below run without a floor of their own.
  begin.participation = commit::CommitGroupParticipation::begin(commits.visible.current_visible(), commits.last_appended);
  std::vector<core::BranchId> applied_branches;
  bool aborted = false;

  // A branch's first member is deferred; its later members are applied at once. For members A1,
  // B1, A2, A3: A1 and B1 are deferred, A2 first applies A1 and then runs directly, A3 runs
  // directly, and only B1 remains deferred. A branch therefore has at most one deferred entry at a
  // time.
  for (auto& member : members) {
    // Copied because the batch may be moved into the runtime, while the id is used again after the
    // run.
    const core::BranchId branch_id = member.batch.branch_id;
    if (aborted) {
      begin.member_results.push_back({std::unexpected(LifecycleError::commit_timeline_error(
                                          CommitRuntimeError::durability_unavailable(kGroupAborted))),
                                      std::nullopt});
      continue;
    }
    // An earlier member of this branch is still deferred: apply it first so
    // that this member commits on top of it.
    auto pending = std::find_if(begin.deferred.begin(), begin.deferred.end(),
                                [&](const DeferredBranchApply& d) { return d.branch_id == branch_id; });
    if (pending != begin.deferred.end()) {
      DeferredBranchApply entry = std::move(*pending);
      // Removes the entry by moving the last one into its place; the test avoids moving an element
      // onto itself. This changes the order of the list, which is harmless because no two entries
      // share a branch.
      if (pending != begin.deferred.end() - 1) *pending = std::move(begin.deferred.back());
      begin.deferred.pop_back();
      auto applied = apply_deferred_branch(branches, commits, begin.participation.first_version, entry);
      if (!applied) {
        // This member never ran: its rows would have had to sit on top of rows the branch doesn't
        // have. The members after it are refused as well.
        begin.member_results.push_back({std::unexpected(std::move(applied).error()), std::nullopt});
        aborted = true;
        continue;
      }
      add_once(applied_branches, branch_id);
    }

    // Wrapped in a lambda so that the early returns of the macros end this member only and become
    // its result, instead of leaving the whole group begin.
    auto result = [&]() -> LifecycleResult<commit::CommitOutcome> {
      MORVEX_ASSIGN_OR_RETURN(const uint64_t generation,
                              admit_durable_commit(branches, commits, runtime, member.batch, member.expected_generation,
                                                   true, member.estimated_bytes));
      MORVEX_ASSIGN_OR_RETURN(auto state, branches.catalog.branch_state_mut_with_registry(branch_id, generation));
      const uint64_t frozen_before = state.state->frozen().size();
      CommitRun run(branches, commits, state);
      // Once a deferred entry of this branch has been applied, later members must not be deferred
      // again, or they would miss the order the earlier rows were applied in.
      const bool apply_now =
          std::find(applied_branches.begin(), applied_branches.end(), branch_id) != applied_branches.end();
      if (apply_now) {
        auto outcome = run.runtime.execute_with_role(std::move(member.batch), member.expected_generation,
                                                     &begin.participation, std::nullopt, nullptr);
        if (!outcome) return std::unexpected(LifecycleError::commit_timeline_error(std::move(outcome).error()));
        MORVEX_TRY(republish_branch_snapshot_after_rotation(branches, branch_id, frozen_before));
        return std::move(*outcome);
      }
      commit::CommitApplySlot slot;
      auto outcome = run.runtime.execute_with_role(std::move(member.batch), member.expected_generation,
                                                   &begin.participation, std::nullopt, &slot);
      if (!outcome) return std::unexpected(LifecycleError::commit_timeline_error(std::move(outcome).error()));
      if (!slot)
        return std::unexpected(
            LifecycleError::commit_timeline_error(CommitRuntimeError::invalid_commit_state(kDeferredWithoutRows)));
      const auto& stamp = begin.participation.last_allocation;
      // The deferred entry takes its facts from the group's last allocation, so that allocation
      // must be this very commit's. A mismatch would have the rows applied under another commit's
      // version.
      if (!stamp || !outcome->facts() || stamp->commit_version != outcome->facts()->commit_version) {
        return std::unexpected(
            LifecycleError::commit_timeline_error(CommitRuntimeError::invalid_commit_state(kDeferredWithoutStamp)));
      }
      begin.deferred.push_back(DeferredBranchApply{*stamp, std::move(*slot), branch_id, generation,
                                                   begin.participation.durability.value_or(commit::CommitDurability::NotDurable)});
      MORVEX_TRY(republish_branch_snapshot_after_rotation(branches, branch_id, frozen_before));
      return std::move(*outcome);
    }();

    if (!result) {
      // A refused member doesn't end the group by itself: if the gate is clear, the next member
      // still gets its turn. An unresolved record does end it, since nothing may commit past a
      // commit whose fate is unknown.
      if (gate_holds_unresolved(commits)) aborted = true;
    } else {
      add_once(begin.committed_branches, branch_id);
    }
    std::optional<commit::CommitBatch> refused_batch;
    // The batch is still whole here. Pressure refusals come from admission, which doesn't move it,
    // while errors of the run itself are wrapped as commit timeline errors and don't match.
    if (!result && refused_for_pressure(result.error())) refused_batch.emplace(std::move(member.batch));
    begin.member_results.push_back(
        {std::move(result), branches.write_admission.last_write_admission(), std::move(refused_batch)});
  }

  if (aborted) {
    begin.failed = true;
  } else if (begin.participation.last_allocation) {
    const core::CommitVersion last = begin.participation.last_allocation->commit_version;
    // Raised now, before the group is visible, so that a single commit running between begin and
    // finish gets a floor above the group's versions. The comparison keeps the value from ever
    // moving back.
    if (last > commits.last_appended) commits.last_appended = last;
    // Only the Always policy makes the group wait for a sync. Under other policies no ticket is
    // taken, and group finish skips its sync step.
    if (commits.wal.durability_policy() == service::WalDurabilityPolicy::Always) {
      auto ticket = commits.wal.begin_group_sync();
      if (ticket) {
        begin.sync_ticket.emplace(std::move(*ticket));
      } else {
        // The group's records are already appended at this point, so a missing ticket can't simply
        // undo them. The group is recorded as unresolved and marked failed.
        record_applied_not_visible(commits, begin.participation, kSyncCaptureFailed);
        begin.failed = true;
      }
    }
  }
  begin.open_admission_spans = commits.gate->open_admission_spans();
  return begin;
}

// Works on a branch state moved out of the catalog and touches neither catalog nor gate. A
// rejected append is only carried back in the result; finish_deferred_apply_work records it. The
// call consumes the work, since the state is moved on into the result.
DurableGroupApplyDone DurableGroupApplyWork::apply() && {
  std::optional<CommitRuntimeError> error;
  auto appended = state.append_committed_rows_atomically(deferred.rows);
  if (!appended) {
    error = CommitRuntimeError::lower_layer(commit::CommitLowerLayer::BranchRuntime, kBranchRowsRejected,
                                            core::make_error_source(std::move(appended).error()));
  } else if (deferred.facts.commit_instant) {
    BudgetedCommitBranch(state, ledger).observe_commit_instant(deferred.facts.commit_version,
                                                               *deferred.facts.commit_instant);
  }
  return DurableGroupApplyDone{std::move(state), deferred.branch_id, deferred.generation, std::move(error),
                               frozen_before,    deferred.facts,     deferred.marker};
}

// Entries taken here leave begin.deferred, so group finish doesn't apply them a second time. When
// a lookup fails, the entry is put back and the loop stops; group finish then applies whatever is
// left through apply_deferred_branch.
std::vector<DurableGroupApplyWork> take_deferred_apply_work(DurableBranchParts& branches, DurableGroupBegin& begin) {
  std::vector<DurableGroupApplyWork> work;
  if (begin.failed) return work;
  while (!begin.deferred.empty()) {
    DeferredBranchApply entry = std::move(begin.deferred.back());
    begin.deferred.pop_back();
    // Read while the state is still in the catalog; the next step moves it out.
    auto frozen_before = frozen_count(branches, entry.branch_id);
    if (!frozen_before) {
      begin.deferred.push_back(std::move(entry));
      break;
    }
    auto state = branches.catalog.take_branch_state(entry.branch_id, entry.generation);
    if (!state) {
      begin.deferred.push_back(std::move(entry));
      break;
    }
    work.push_back(DurableGroupApplyWork{std::move(*state), branches.ledger, std::move(entry), *frozen_before});
  }
  return work;
}

// Returns true when something failed, the same sense as apply_incomplete in group finish. All
// results are processed even after a failure, because each one holds a branch state that has to go
// back.
bool finish_deferred_apply_work(DurableBranchParts& branches, DurableCommitParts& commits,
                                std::vector<DurableGroupApplyDone> dones,
                                std::optional<core::CommitVersion> group_first_version) {
  bool failed = false;
  for (auto& done : dones) {
    // Checked in first and regardless of the apply error: the republish below finds the branch
    // through the catalog, and a rejected append must not cost the catalog its state.
    if (!branches.catalog.check_in_branch_state(std::move(done.state))) failed = true;
    if (!done.error) {
      commits.note_group_rows_applied(done.branch_id, done.facts.commit_version);
      if (!republish_branch_snapshot_after_rotation(branches, done.branch_id, done.frozen_before)) failed = true;
    } else {
      record_durable_not_applied(commits, done.facts, done.marker, group_first_version);
      failed = true;
    }
  }
  return failed;
}

// Does for a state still in the catalog what taking, applying and finishing apply work do for one
// moved out. Group begin calls it when a later member needs the rows, and group finish calls it
// for leftover entries.
LifecycleResult<void> apply_deferred_branch(DurableBranchParts& branches, DurableCommitParts& commits,
                                            std::optional<core::CommitVersion> group_first_version,
                                            const DeferredBranchApply& entry) {
  MORVEX_ASSIGN_OR_RETURN(const uint64_t frozen_before, frozen_count(branches, entry.branch_id));
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState* state,
                          branches.catalog.branch_state_mut(entry.branch_id, entry.generation));
  auto appended = state->append_committed_rows_atomically(entry.rows);
  if (!appended) {
    // Recorded before the error is returned, so the gate holds the unresolved commit by the time
    // group begin or finish acts on the failure.
    record_durable_not_applied(commits, entry.facts, entry.marker, group_first_version);
    auto rejected = CommitRuntimeError::lower_layer(commit::CommitLowerLayer::BranchRuntime, kBranchRowsRejected,
                                                    core::make_error_source(std::move(appended).error()));
    return std::unexpected(LifecycleError::commit_timeline_error(CommitRuntimeError::durable_but_not_visible_with(
        entry.branch_id, entry.facts.commit_version, kDurableRowsRejected, std::move(rejected))));
  }
  commits.note_group_rows_applied(entry.branch_id, entry.facts.commit_version);
  if (entry.facts.commit_instant) {
    BudgetedCommitBranch(*state, branches.ledger).observe_commit_instant(entry.facts.commit_version,
                                                                         *entry.facts.commit_instant);
  }
  return republish_branch_snapshot_after_rotation(branches, entry.branch_id, frozen_before);
}

// Second half of a group commit. The order matters: remaining rows are applied, then the sync
// result is judged, then the gate is checked, and only then is the group made visible as a whole.
std::vector<DurableGroupMemberResult> execute_durable_commit_group_finish_with_apply_outcome(
    DurableBranchParts& branches, DurableCommitParts& commits, DurableCommitRuntimeHooks& runtime,
    DurableGroupBegin begin, DurableGroupSyncOutcome sync, bool apply_incomplete) {
  if (!begin.begun) return std::move(begin.member_results);
  const auto& participation = begin.participation;
  // Starts as failed and is cleared only by a successful publish, so every early return below
  // counts as a failure.
  bool group_failed = true;
  // A lambda, so that its early returns still reach the end of the admission span and the
  // rewriting of results below.
  [&] {
    if (begin.failed || apply_incomplete) return;
    for (const auto& entry : begin.deferred) {
      if (!apply_deferred_branch(branches, commits, participation.first_version, entry)) return;
    }
    if (begin.sync_ticket) {
      const service::WalGroupSyncTicket& ticket = *begin.sync_ticket;
      if (sync.kind == DurableGroupSyncOutcome::Kind::Synced) {
        commits.wal.note_group_sync_succeeded(ticket);
      } else if (sync.kind == DurableGroupSyncOutcome::Kind::Failed && sync.error) {
        commits.wal.note_group_sync_failed(*sync.error);
        // A later group's sync may already have covered this one.
        if (commits.wal.durability_watermark()->load(std::memory_order_acquire) < ticket.append_sequence()) {
          record_applied_not_visible(commits, participation, kCoveringSyncFailed);
          return;
        }
      }
    }
    auto unresolved = commits.gate->unresolved();
    // If the gate can't be read, an overlap can't be ruled out, so the group isn't published.
    if (!unresolved) return;
    // Versions decide the overlap. For a group ending at 15, an unresolved record starting at 12
    // blocks it, while one starting at 18 lies wholly after the group and doesn't.
    if (*unresolved && participation.last_allocation &&
        (*unresolved)->first_version <= participation.last_allocation->commit_version) {
      return;  // an overlapping unresolved commit: the group must stay invisible
    }
    group_failed = !commit::publish_commit_group(participation, commits.visible, *commits.gate).has_value();
  }();
  // Ended on success and failure alike, and only after the publish attempt, so the span covers the
  // group from its admission to its outcome.
  if (begin.admission) begin.admission->end();

  if (group_failed) {
    for (auto& member : begin.member_results) {
      // Members that already failed keep their own, more exact error. Only reported successes turn
      // into uncertain ones, since their records may be in the WAL though the group never became
      // visible.
      if (!member.result) continue;
      const commit::CommitOutcome& outcome = *member.result;
      // An outcome without facts has no commit version; zero stands in for it in the error.
      const core::CommitVersion version = outcome.facts() ? outcome.facts()->commit_version : core::CommitVersion(0);
      member.result = std::unexpected(LifecycleError::commit_timeline_error(
          CommitRuntimeError::durability_uncertain(outcome.branch_id(), version, kGroupFailedAfterAppend)));
    }
  } else if (participation.last_allocation) {
    // Reached only when the group allocated a version. A group whose members were all refused has
    // moved nothing, so there is no version to store and no maintenance to schedule.
    commits.published_visible->store(commits.visible.current_visible().get(), std::memory_order_release);
    branches.write_admission.evaluate_and_record_wal_growth_policy(runtime);
    for (const auto& branch_id : begin.committed_branches) {
      // No branch state is at hand here, unlike after a single commit, so null is passed. Errors
      // are dropped because the group is already visible.
      [[maybe_unused]] auto scheduled = runtime.schedule_post_commit_maintenance_when_due(branch_id, nullptr);
    }
  }
  return std::move(begin.member_results);
}

std::optional<BranchPublishGuard> try_acquire_branch_publish_guard(DurableCommitParts& commits,
                                                                   const core::BranchId& branch_id) {
  return commits.publish_flags.try_acquire(branch_id);
}

}  // namespace morvex::storage::lifecycle::durable
