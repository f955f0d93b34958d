// The durable runtime's named entries into its commit path, its branch
// actions and its maintenance queue: each hands its own parts to the
// operation that works on them, so callers never hold those parts themselves.
#include <chrono>
#include <utility>

#include "storage/lifecycle/durable/admission_checks.h"
#include "storage/lifecycle/durable/background_outcomes.h"
#include "storage/lifecycle/durable/branch_operations.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {

// An empty optional is a success without a task, so callers check both the result and the
// optional. A task handed out here is closed through finish_started_maintenance_task.
LifecycleResult<std::optional<MaintenanceTask>> LifecycleDurableLocalRuntime::start_next_maintenance_task(
    const MaintenanceTaskPredicate& predicate) {
  return executor_.start_next_matching(branches_.lifecycle, predicate);
}

LifecycleResult<MaintenanceOutcome> LifecycleDurableLocalRuntime::finish_started_maintenance_task(
    const MaintenanceTask& task, MaintenanceOutcome outcome) {
  // The executor finishes the task first, and its result then passes through the health recording.
  // That order lets the recording see the outcome as the executor left it, or the executor's
  // refusal, instead of the outcome the caller passed in.
  return record_publish_phase_health(executor_.finish_started(task, std::move(outcome)));
}

// First step of a group commit. The returned value carries the group through the later steps:
// take_deferred_apply_work borrows it and finish_commit_group consumes it, so the caller keeps it
// intact between them. The runtime passes itself along with its branch and commit parts.
DurableGroupBegin LifecycleDurableLocalRuntime::begin_commit_group(std::vector<DurableGroupMember> members) {
  return execute_durable_commit_group_begin(branches_, commits_, *this, std::move(members));
}

// Takes `begin` by reference because the group is still needed afterwards. Call it before
// finish_commit_group, which takes the same object by value.
std::vector<DurableGroupApplyWork> LifecycleDurableLocalRuntime::take_deferred_apply_work(DurableGroupBegin& begin) {
  return durable::take_deferred_apply_work(branches_, begin);
}

// Receives the finished work by value and gives it up to the operation, so `dones` is spent after
// the call. Unlike the taking step, this one also needs the commit parts.
bool LifecycleDurableLocalRuntime::finish_deferred_apply_work(std::vector<DurableGroupApplyDone> dones,
                                                              std::optional<core::CommitVersion> group_first_version) {
  return durable::finish_deferred_apply_work(branches_, commits_, std::move(dones), group_first_version);
}

std::vector<DurableGroupMemberResult> LifecycleDurableLocalRuntime::finish_commit_group(DurableGroupBegin begin,
                                                                                        DurableGroupSyncOutcome sync,
                                                                                        bool apply_incomplete) {
  // Both the group and the sync outcome are moved in, which makes this the last use of either.
  // `apply_incomplete` is passed on as the caller reports it; nothing in this method checks it
  // against the deferred work.
  return execute_durable_commit_group_finish_with_apply_outcome(branches_, commits_, *this, std::move(begin),
                                                                std::move(sync), apply_incomplete);
}

Result<service::WalGroupSyncTicket, service::WalServiceError> LifecycleDurableLocalRuntime::begin_wal_group_sync() {
  return commits_.wal.begin_group_sync();
}

uint64_t LifecycleDurableLocalRuntime::graded_write_throttle_delay_millis(uint64_t bytes) {
  // The clock is dereferenced here, so it must be set before the first call.
  return branches_.write_admission.graded_write_throttle_delay_millis(branches_.config, *clock_, bytes);
}

void LifecycleDurableLocalRuntime::evaluate_and_record_wal_growth_policy() {
  branches_.write_admission.evaluate_and_record_wal_growth_policy(*this);
}

LifecycleResult<bool> LifecycleDurableLocalRuntime::wal_growth_exceeds_hard_cap() {
  // Needs only the WAL and the configured policy, whereas wal_growth_backpressure_snapshot also
  // takes the database manifests and the visible version.
  return current_wal_growth_exceeds_hard_cap(commits_.wal, branches_.config.wal_growth_policy);
}

bool LifecycleDurableLocalRuntime::flush_wal_if_due() {
  // The flush runs only when the due check passes, through short-circuit evaluation. False
  // therefore means either that nothing was due or that the flush gave no value; the caller cannot
  // tell which.
  return commits_.wal.flush_due(std::chrono::steady_clock::now()) && commits_.wal.flush_pending().has_value();
}

std::optional<std::chrono::steady_clock::time_point> LifecycleDurableLocalRuntime::flush_wal_on_timer(
    std::chrono::steady_clock::time_point now) {
  // Keep this to the WAL service alone: the timer flush is the one entry called without the
  // runtime mutex, so reading other runtime members here would race with threads that hold it.
  return commits_.wal.flush_on_timer(now);
}

void LifecycleDurableLocalRuntime::attach_wal_flush_signal(std::shared_ptr<service::WalFlushSignal> signal) {
  commits_.wal.attach_flush_signal(std::move(signal));
}

LifecycleResult<void> LifecycleDurableLocalRuntime::cover_wal_for_publication() {
  if (auto covered = commits_.wal.cover_for_publication(); !covered) {
    // The service's error is translated to a lifecycle error here, so the branch operations below
    // can return it unchanged.
    return std::unexpected(wal_error(std::move(covered).error()));
  }
  return {};
}

LifecycleResult<std::optional<service::WalGroupSyncTicket>>
LifecycleDurableLocalRuntime::begin_wal_publication_cover() {
  auto ticket = commits_.wal.begin_publication_cover();
  if (!ticket) return std::unexpected(wal_error(std::move(ticket).error()));
  // Success may still hold an empty optional, meaning there is no ticket; only a service failure
  // becomes an error.
  return std::move(ticket).value();
}

LifecycleResult<LifecycleWalGrowthBackpressure> LifecycleDurableLocalRuntime::wal_growth_backpressure_snapshot() {
  return branches_.write_admission.current_wal_growth_backpressure_snapshot(commits_.wal, services_.database_manifests,
                                                                            branches_.config.wal_growth_policy,
                                                                            commits_.visible.current_visible().get());
}

std::optional<BranchPublishGuard> LifecycleDurableLocalRuntime::try_acquire_branch_publish_guard(
    const core::BranchId& branch_id) {
  // An empty optional means no guard was obtained, so the caller must check it before going on to
  // publish.
  return durable::try_acquire_branch_publish_guard(commits_, branch_id);
}

LifecycleResult<LifecycleBranchCreated> LifecycleDurableLocalRuntime::create_branch(
    const core::BranchId& branch_id, uint64_t generation, std::optional<core::CommitVersion> created_at) {
  // Covering the WAL comes first: if it fails, the macro returns the error and the branch
  // operation never starts.
  MORVEX_TRY(cover_wal_for_publication());
  return durable::create_branch(branches_, branch_id, generation, created_at);
}

LifecycleResult<LifecycleBranchRemoval> LifecycleDurableLocalRuntime::clear_branch(const core::BranchId& branch_id,
                                                                                   uint64_t expected_generation) {
  MORVEX_TRY(cover_wal_for_publication());
  // Clear, delete and fork receive the runtime itself besides the branch parts; create works with
  // the branch parts alone.
  return durable::clear_branch(branches_, *this, branch_id, expected_generation);
}

LifecycleResult<LifecycleBranchRemoval> LifecycleDurableLocalRuntime::delete_branch(
    const core::BranchId& branch_id, uint64_t expected_generation, std::optional<core::CommitVersion> deleted_at) {
  MORVEX_TRY(cover_wal_for_publication());
  return durable::delete_branch(branches_, *this, branch_id, expected_generation, deleted_at);
}

LifecycleResult<LifecycleForkOutcome> LifecycleDurableLocalRuntime::fork_at_retained_version(
    const core::BranchId& source_branch_id, const core::BranchId& child_branch_id, uint64_t child_generation,
    core::CommitVersion fork_version, core::CommitVersion retained_floor,
    std::optional<core::CommitVersion> created_at) {
  // One cover precedes the whole fork, before either the source or the child branch is handled.
  MORVEX_TRY(cover_wal_for_publication());
  return durable::fork_at_retained_version(branches_, *this, source_branch_id, child_branch_id, child_generation,
                                           fork_version, retained_floor, created_at);
}

}  // namespace morvex::storage::lifecycle::durable
