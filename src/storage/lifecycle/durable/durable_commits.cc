// DurableCommits' members: each hands the runtime's branch and commit parts
// to the commit path (commit_execution.h) or the WAL service, so callers never
// hold those parts themselves.
#include "storage/lifecycle/durable/durable_commits.h"

#include <chrono>
#include <utility>

#include "storage/lifecycle/durable/admission_checks.h"
#include "storage/lifecycle/durable/background_outcomes.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {

// Forwards commit and WAL work to the parts the runtime owns, keeping no state between calls. A
// group travels as one DurableGroupBegin: it is made here, lent by reference while the deferred
// applies are taken out, and moved into finish_commit_group at the end. Failures come back in
// three forms: a LifecycleResult, the WAL service's own error, or a plain bool, so check which one
// a member uses.
DurableGroupBegin DurableCommits::begin_commit_group(std::vector<DurableGroupMember> members) {
  return execute_durable_commit_group_begin(runtime_.branches_, runtime_.commits_, runtime_, std::move(members));
}

// Borrows begin instead of consuming it, because the same object must still be handed to
// finish_commit_group.
std::vector<DurableGroupApplyWork> DurableCommits::take_deferred_apply_work(DurableGroupBegin& begin) {
  return durable::take_deferred_apply_work(runtime_.branches_, begin);
}

// True means failure here, the reverse of flush_wal_if_due, and matches the sense of
// apply_incomplete in finish_commit_group.
bool DurableCommits::finish_deferred_apply_work(std::vector<DurableGroupApplyDone> dones,
                                                std::optional<core::CommitVersion> group_first_version) {
  return durable::finish_deferred_apply_work(runtime_.branches_, runtime_.commits_, std::move(dones),
                                             group_first_version);
}

std::vector<DurableGroupMemberResult> DurableCommits::finish_commit_group(DurableGroupBegin begin,
                                                                          DurableGroupSyncOutcome sync,
                                                                          bool apply_incomplete) {
  return execute_durable_commit_group_finish_with_apply_outcome(runtime_.branches_, runtime_.commits_, runtime_,
                                                                std::move(begin), std::move(sync), apply_incomplete);
}

// Hands back the raw WalServiceError, whereas begin_wal_publication_cover converts its error with
// wal_error.
Result<service::WalGroupSyncTicket, service::WalServiceError> DurableCommits::begin_wal_group_sync() {
  return runtime_.commits_.wal.begin_group_sync();
}

// Call once per commit: the bytes are charged on every call, so asking twice counts them twice.
uint64_t DurableCommits::graded_write_throttle_delay_millis(uint64_t bytes) {
  return runtime_.branches_.write_admission.graded_write_throttle_delay_millis(runtime_.branches_.config,
                                                                               *runtime_.clock_, bytes);
}

void DurableCommits::evaluate_and_record_wal_growth_policy() {
  runtime_.branches_.write_admission.evaluate_and_record_wal_growth_policy(runtime_);
}

LifecycleResult<bool> DurableCommits::wal_growth_exceeds_hard_cap() {
  // Measures the WAL at the time of the call rather than reading the last recorded outcome.
  return current_wal_growth_exceeds_hard_cap(runtime_.commits_.wal, runtime_.branches_.config.wal_growth_policy);
}

bool DurableCommits::flush_wal_if_due() {
  // The order matters: && stops before flush_pending when nothing is due. False therefore means
  // either not due or a failed flush, and the error itself is dropped.
  return runtime_.commits_.wal.flush_due(std::chrono::steady_clock::now()) &&
         runtime_.commits_.wal.flush_pending().has_value();
}

std::optional<std::chrono::steady_clock::time_point> DurableCommits::flush_wal_on_timer(
    std::chrono::steady_clock::time_point now) {
  // Runs without the runtime mutex, so reading any other changing runtime field here would be a
  // data race.
  return runtime_.commits_.wal.flush_on_timer(now);
}

void DurableCommits::attach_wal_flush_signal(std::shared_ptr<service::WalFlushSignal> signal) {
  runtime_.commits_.wal.attach_flush_signal(std::move(signal));
}

LifecycleResult<void> DurableCommits::cover_wal_for_publication() {
  if (auto covered = runtime_.commits_.wal.cover_for_publication(); !covered) {
    return std::unexpected(wal_error(std::move(covered).error()));
  }
  return {};
}

LifecycleResult<std::optional<service::WalGroupSyncTicket>> DurableCommits::begin_wal_publication_cover() {
  auto ticket = runtime_.commits_.wal.begin_publication_cover();
  // This tests the result, not the optional inside it: a success without a ticket passes through
  // as an empty value, so callers must check both levels.
  if (!ticket) return std::unexpected(wal_error(std::move(ticket).error()));
  return std::move(ticket).value();
}

LifecycleResult<LifecycleWalGrowthBackpressure> DurableCommits::wal_growth_backpressure_snapshot() {
  // The visible version is read at this call and passed as a plain number, so the snapshot does
  // not follow later commits.
  return runtime_.branches_.write_admission.current_wal_growth_backpressure_snapshot(
      runtime_.commits_.wal, runtime_.services_.database_manifests, runtime_.branches_.config.wal_growth_policy,
      runtime_.commits_.visible.current_visible().get());
}

std::optional<BranchPublishGuard> DurableCommits::try_acquire_branch_publish_guard(const core::BranchId& branch_id) {
  return durable::try_acquire_branch_publish_guard(runtime_.commits_, branch_id);
}

LifecycleResult<commit::CommitOutcome> DurableCommits::execute_commit(commit::CommitBatch&& batch,
                                                                      uint64_t expected_generation,
                                                                      std::optional<uint64_t> estimated_bytes) {
  // The batch is passed on as an rvalue, so callers should treat it as given up even when the
  // commit returns an error.
  return execute_durable_commit(runtime_.branches_, runtime_.commits_, runtime_, std::move(batch), expected_generation,
                                estimated_bytes);
}

}  // namespace morvex::storage::lifecycle::durable
