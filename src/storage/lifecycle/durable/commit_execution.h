// The durable runtime's side of every write: admission, the single commit,
// and the group commit in its phases (begin under the runtime lock: admit
// and append every member; the deferred row applies, off the lock on the
// members' threads with the branch state checked out of the catalog; finish
// under the lock again: apply what is left, account for the covering WAL
// sync, publish visibility, decide each member's result).
//
// The commit runtime appends, allocates, checks conflicts and publishes; this
// layer decides the order and what a failure after a WAL append leaves
// behind: an unresolved durable commit in the gate, which refuses every
// later mutating commit until recovery reconciles it, and DurabilityUncertain
// for the members concerned. Follow-ups of a successful commit (snapshot
// republication, WAL growth policy, post-commit maintenance) never turn it
// into a failure.
//
// Every function except DurableGroupApplyWork::apply runs under the runtime
// lock, which guards both parts records; apply runs on any thread without it
// and touches only the state it owns and the branch timeline (locked itself).
// Calling order of a group: begin; take_deferred_apply_work; apply (any
// thread); finish_deferred_apply_work; the WAL sync (by the caller, outside
// the lock for always-durable databases); group finish.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/branch.h"
#include "core/version.h"
#include "storage/branch/branch_local_state.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_durable_runtime.h"
#include "storage/commit/commit_durable_gate.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_facts.h"
#include "storage/commit/commit_outcome.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/budget/write_admission.h"
#include "storage/lifecycle/durable/branch_parts.h"
#include "storage/lifecycle/durable/commit_parts.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/row.h"
#include "storage/service/wal_error.h"
#include "storage/service/wal_group_sync_ticket.h"

namespace morvex::storage::lifecycle::durable {

inline constexpr std::string_view kRecoveryHealthBlocksCommit = "durable recovery health blocks mutating commit admission";
inline constexpr std::string_view kGroupAdmissionUnavailable = "write group admission unavailable";
inline constexpr std::string_view kGroupAborted = "write group aborted before this member's WAL append";
inline constexpr std::string_view kDeferredWithoutRows = "deferred group member produced no rows to apply";
inline constexpr std::string_view kDeferredWithoutStamp = "deferred group member recorded no stamp";
inline constexpr std::string_view kSyncCaptureFailed = "write group sync capture failed to flush the WAL append buffer";
inline constexpr std::string_view kCoveringSyncFailed = "write group covering fsync failed after members applied";
inline constexpr std::string_view kDurableRowsRejected = "branch state rejected durable commit rows after WAL append";
inline constexpr std::string_view kBranchRowsRejected = "branch state rejected commit rows";
inline constexpr std::string_view kGroupFailedAfterAppend =
    "write group failed after this member's WAL append; replay must reconcile";

// One member of a group: its batch and the generation its caller expects
// the branch to have (0: none).
struct DurableGroupMember {
  commit::CommitBatch batch;
  uint64_t expected_generation = 0;
  // The batch's active-memtable byte estimate when the group's leader made it
  // already (graded admission needs it for the throttle); none: admission makes it.
  std::optional<uint64_t> estimated_bytes = std::nullopt;
};

struct DurableGroupMemberResult {
  LifecycleResult<commit::CommitOutcome> result;
  // The runtime's last write admission when the result was made; none for
  // members that never reached admission.
  std::optional<LifecycleWriteAdmission> write_admission;
  // The member's batch, untouched, when admission refused it for retryable
  // storage pressure: its committer retries with the same rows.
  std::optional<commit::CommitBatch> refused_batch = std::nullopt;
};

// A member whose WAL record is appended but whose rows are not yet applied.
struct DeferredBranchApply {
  commit::CommitFacts facts;  // version, timestamps, optional commit instant
  std::vector<StorageRow> rows;
  core::BranchId branch_id;
  uint64_t generation = 0;
  commit::CommitDurability marker = commit::CommitDurability::NotDurable;  // the durability claim copied into an unresolved record
};

struct DurableGroupApplyDone {
  branch::BranchLocalState state;
  core::BranchId branch_id;
  uint64_t generation = 0;
  std::optional<commit::CommitRuntimeError> error;
  uint64_t frozen_before = 0;
  commit::CommitFacts facts;
  commit::CommitDurability marker = commit::CommitDurability::NotDurable;
};

// One deferred apply handed to another thread, owning the checked-out state.
struct DurableGroupApplyWork {
  branch::BranchLocalState state;
  StorageBudgetLedger ledger;
  DeferredBranchApply deferred;
  uint64_t frozen_before = 0;

  // Appends the rows to the owned state; any thread, no runtime lock.
  DurableGroupApplyDone apply() &&;
};

struct DurableGroupBegin {
  // The group's admission span in the gate, open from begin until group
  // finish closes it (or, should the record be dropped unfinished, until then).
  std::optional<commit::CommitUnresolvedDurableAdmission> admission;
  commit::CommitGroupParticipation participation;
  std::optional<service::WalGroupSyncTicket> sync_ticket;
  std::vector<DurableGroupMemberResult> member_results;
  // Branches with at least one successful member, in order of first success.
  std::vector<core::BranchId> committed_branches;
  std::vector<DeferredBranchApply> deferred;
  uint64_t open_admission_spans = 0;
  bool failed = false;  // an abort, or the sync ticket could not be captured
  bool begun = false;   // false when the gate refused the whole group
};

// What the caller's covering WAL sync did.
struct DurableGroupSyncOutcome {
  enum class Kind : uint8_t { NotNeeded, Synced, Failed };
  Kind kind = Kind::NotNeeded;
  std::optional<service::WalServiceError> error;  // Failed only

  static DurableGroupSyncOutcome not_needed() { return {}; }
  static DurableGroupSyncOutcome synced() { return {Kind::Synced, std::nullopt}; }
  static DurableGroupSyncOutcome failed_with(service::WalServiceError error) {
    return {Kind::Failed, std::move(error)};
  }
};

// The branch's generation when the batch may go on to the commit runtime.
// A read-only batch is admitted before any gate, guard, pressure or budget check.
LifecycleResult<uint64_t> admit_durable_commit(DurableBranchParts& branches, DurableCommitParts& commits,
                                               DurableCommitRuntimeHooks& runtime, const commit::CommitBatch& batch,
                                               uint64_t expected_generation, bool group_member,
                                               std::optional<uint64_t> estimated_bytes = std::nullopt);

// A refusal whose committer retries with the same batch: admission turned it
// away for storage pressure that background work relieves. Admission reads the
// batch only, so the batch is still whole.
bool refused_for_pressure(const LifecycleError& error);

// One commit admitted, appended, applied and published on its own.
LifecycleResult<commit::CommitOutcome> execute_durable_commit(DurableBranchParts& branches, DurableCommitParts& commits,
                                                              DurableCommitRuntimeHooks& runtime,
                                                              commit::CommitBatch&& batch, uint64_t expected_generation,
                                                              std::optional<uint64_t> estimated_bytes = std::nullopt);

// After a successful commit: the visible cell, the WAL growth policy and the
// branch's post-commit maintenance (whose failure is dropped). `state` is the
// branch's state when the caller holds it (null: looked up).
void finish_durable_commit_post_publish(DurableBranchParts& branches, DurableCommitParts& commits,
                                        DurableCommitRuntimeHooks& runtime, const core::BranchId& branch_id,
                                        const branch::BranchLocalState* state);

// Republishes the branch's snapshot when its frozen-memtable count moved.
LifecycleResult<void> republish_branch_snapshot_after_rotation(DurableBranchParts& branches,
                                                               const core::BranchId& branch_id,
                                                               uint64_t frozen_before);

DurableGroupBegin execute_durable_commit_group_begin(DurableBranchParts& branches, DurableCommitParts& commits,
                                                     DurableCommitRuntimeHooks& runtime,
                                                     std::vector<DurableGroupMember> members);

// Checks deferred applies out of the catalog for the members' threads; what
// cannot be checked out stays in `begin` for group finish.
std::vector<DurableGroupApplyWork> take_deferred_apply_work(DurableBranchParts& branches, DurableGroupBegin& begin);

// Checks the states back in; true when any apply or check-in failed (a failed
// apply leaves a durable-not-applied record in the gate).
bool finish_deferred_apply_work(DurableBranchParts& branches, DurableCommitParts& commits,
                                std::vector<DurableGroupApplyDone> dones,
                                std::optional<core::CommitVersion> group_first_version);

// Applies one deferred member under the lock.
LifecycleResult<void> apply_deferred_branch(DurableBranchParts& branches, DurableCommitParts& commits,
                                            std::optional<core::CommitVersion> group_first_version,
                                            const DeferredBranchApply& entry);

std::vector<DurableGroupMemberResult> execute_durable_commit_group_finish_with_apply_outcome(
    DurableBranchParts& branches, DurableCommitParts& commits, DurableCommitRuntimeHooks& runtime,
    DurableGroupBegin begin, DurableGroupSyncOutcome sync, bool apply_incomplete);

// The branch's publish guard, or none while another publication holds it.
std::optional<BranchPublishGuard> try_acquire_branch_publish_guard(DurableCommitParts& commits,
                                                                   const core::BranchId& branch_id);

}  // namespace morvex::storage::lifecycle::durable
