// StorageRuntime: the storage engine's one public object per open database,
// and the facade every later storage operation goes through: reads, timeline
// queries, branch actions, commits, explicit maintenance and close. What it
// holds (the open lifecycle runtime in its slot, the reports, the highest
// commit timestamp seen) sits behind it in a StorageRuntimeState
// (storage_runtime_state.h), so including this header does not pull in the
// lifecycle layer. Opening returns a StorageOpened (storage_opened.h).
//
// Shared by reference between threads; the state's own rules apply
// (storage_runtime_state.h). Close runs with exclusive access.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/api/commit_request.h"
#include "storage/api/commit_summary.h"
#include "storage/api/storage_api_error.h"
#include "storage/api/storage_branch_action.h"
#include "storage/api/storage_read_request.h"
#include "storage/api/storage_runtime_records.h"
#include "storage/api/storage_timeline_query.h"

namespace morvex::storage::branch {
class BranchReadView;
}
namespace morvex::storage::commit {
class CommitTimelineView;
}

namespace morvex::storage::api {

class StorageBackend;
class StorageRuntimeState;
struct StorageOpenOptions;
struct StorageOpenReport;
// The operation families that a closed runtime refuses, each with its own reason.
enum class RuntimeOperation : uint8_t { Read, Commit, BranchOperation, Maintenance };
// "read requires an open runtime", "commit requires an open runtime",
// "branch operation requires an open runtime", "maintenance requires an open runtime".
std::string_view requires_open_runtime_reason(RuntimeOperation operation);

struct StorageOpened;
struct StorageMaintenanceRequest;
struct MaintenanceSummary;

class StorageRuntime {
 public:
  // --- opening (storage_runtime_open.cc) ---
  // An in-memory database over a new, empty memory backend. Durable modes are
  // refused: a directory opens only through open_durable_local_owned_with_options.
  static ApiResult<StorageOpened> open(const StorageOpenOptions& options);
  // The in-memory open over `backend`, whose options were validated.
  static ApiResult<StorageOpened> open_cache_with_backend(const StorageOpenOptions& options, StorageBackend backend);
  // The runtime's current visible commit version under the runtime lock;
  // absent when it is 0 or the slot is closed.
  std::optional<core::CommitVersion> current_visible() const;

  // --- data reads (storage_runtime_read.cc): lock-free, on the published views ---
  ApiResult<std::optional<StorageReadRow>> read_point(PointReadRequest request) const;
  // For each key in order, whether read_point without a bound would find a
  // live row (one that is no tombstone): one published view for the whole
  // list, and only the flags handed back (the branch read still selects each
  // row whole). The first key's failure fails the read.
  ApiResult<std::vector<uint8_t>> read_latest_live(const LatestLiveReadRequest& request) const;
  ApiResult<ScanReadOutcome> scan_range(ScanReadRequest request) const;
  ApiResult<ScanReadOutcome> scan_prefix(PrefixScanReadRequest request) const;
  ApiResult<ScanReadOutcome> read_history(HistoryReadRequest request) const;
  // scan_range with each row handed to `visit` as it is found instead of collected: the same rows
  // in the same order, borrowed, nothing copied; `visit` may end the read early. A failure met
  // after some rows were handed over still fails the read.
  ApiResult<void> scan_range_each(ScanReadRequest request, const StorageRowVisitor& visit) const;

  // --- timeline queries (storage_runtime_timeline.cc) ---
  // A view captured under the runtime lock; everything else runs on it unlocked.
  ApiResult<branch::BranchReadView> read_view_for_branch(const core::BranchId& branch_id) const;
  ApiResult<storage::commit::CommitTimelineView> timeline_view(const core::BranchId& branch_id) const;
  ApiResult<StorageTimelineBounds> timeline_bounds(const core::BranchId& branch_id) const;
  ApiResult<std::vector<std::optional<uint64_t>>> commit_instants(std::span<const uint64_t> versions,
                                                                  const core::BranchId& branch_id) const;
  ApiResult<WallClockResolution> resolve_wall_clock(const core::BranchId& branch_id, uint64_t instant) const;

  // --- branch actions (storage_runtime_branch.cc) ---
  ApiResult<StorageBranchActionResult> branch(const StorageBranchRequest& request) const;
  // Deleted branches are found too.
  ApiResult<StorageBranchDescriptor> describe_branch(const core::BranchId& branch_id) const;
  ApiResult<std::vector<StorageBranchDescriptor>> list_branches(bool include_deleted) const;
  // The branch's head version, read from its live state under the runtime
  // lock without capturing a read view: the highest commit version a view
  // captured now would report, with that capture's errors; RetainedHistoryUnavailable
  // "branch has no retained commit history" when it has none.
  ApiResult<uint64_t> current_branch_version(const core::BranchId& branch_id) const;
  ApiResult<StorageBranchActionResult> fork_branch_at_version(const StorageBranchRequest& request,
                                                              const core::BranchId& source_branch_id,
                                                              uint64_t fork_version,
                                                              std::optional<uint64_t> fork_timestamp) const;
  ApiResult<void> require_retained_version_watermark(const core::BranchId& branch_id, uint64_t version) const;
  ApiResult<void> require_fork_version_within_retained_floor(const core::BranchId& branch_id,
                                                             uint64_t version) const;

  explicit StorageRuntime(std::unique_ptr<StorageRuntimeState> state);
  // Only before the runtime is shared; `other` is left Closed.
  StorageRuntime(StorageRuntime&& other) noexcept;
  StorageRuntime& operator=(StorageRuntime&&) = delete;
  StorageRuntime(const StorageRuntime&) = delete;
  StorageRuntime& operator=(const StorageRuntime&) = delete;
  // Drops an open slot: its background work is stopped and joined first, so
  // a durable directory's writer lock is free once this returns.
  ~StorageRuntime();

  bool is_open() const;
  // InvalidRuntimeState with the operation's reason when the slot is Closed.
  ApiResult<void> require_open(RuntimeOperation operation) const;

  const StorageOpenReport& open_report() const;
  const StorageRecoveryDiagnostics& diagnostics() const;
  // Absent until a close succeeds.
  const std::optional<StorageCloseReport>& close_report() const;
  // The highest commit timestamp this object has seen; 0 at open.
  uint64_t last_commit_timestamp() const;
  // The timestamp a commit without an explicit one would be given if it came
  // now: one past the highest seen, or past the recovered floor before any.
  uint64_t next_commit_timestamp() const;

  // What the runtime holds, read-only: for the storage API's own files and
  // white-box tests (storage_runtime_state.h).
  const StorageRuntimeState& state() const { return *state_; }

  // --- commits (storage_runtime_commit.cc) ---
  // Any number of threads may commit at once.

  // Commits at the next source time: one past the highest commit timestamp
  // seen, raised by the allocator to its monotonic floor.
  ApiResult<CommitSummary> commit(const api::commit::CommitRequest& request);
  // The same commit taking the request's keys and values over instead of
  // copying them. A refusal for storage pressure (after the retries) hands the
  // request back whole, so the caller can commit it again; any other outcome
  // leaves it moved from.
  ApiResult<CommitSummary> commit(api::commit::CommitRequest&& request);
  // Commits at exactly `timestamp`; refused below the monotonic floor.
  ApiResult<CommitSummary> commit_at(const api::commit::CommitRequest& request, core::Timestamp timestamp);
  // The same exact-timestamp commit taking the request's keys and values over,
  // with the hand-back rule of the moving `commit`.
  ApiResult<CommitSummary> commit_at(api::commit::CommitRequest&& request, core::Timestamp timestamp);

  // --- explicit maintenance (storage_runtime_maintenance.cc) ---
  // Validates the request and runs it to its end on the calling thread, each
  // lifecycle step under the runtime lock. A refusal of the in-memory runtime
  // and a deferral are summaries with status Deferred; argument, state and
  // lifecycle errors are errors.
  ApiResult<MaintenanceSummary> maintenance(const StorageMaintenanceRequest& request) const;

  // --- close (storage_runtime_close.cc) ---
  // The caller holds the runtime exclusively. Stops background work, closes
  // the lifecycle runtime under the runtime lock and turns the slot Closed. A
  // failed close leaves the runtime open for another attempt; a close of a
  // closed runtime returns the first close's report marked already closed.
  ApiResult<StorageCloseReport> close();
  ApiResult<StorageCloseReport> close_with_options(const StorageCloseOptions& options);

  // The last step of a successful close: the slot becomes Closed (dropping it)
  // and the diagnostics and close report are replaced.
  void mark_closed(StorageRecoveryDiagnostics diagnostics, StorageCloseReport close_report);

 private:
  // Both commit entries: source time, durability check, mapping, dispatch, the
  // retry under storage pressure, the post-commit back-pressure, the summary.
  // `lent`, when set, is `request` itself, whose rows the commit may take over.
  ApiResult<CommitSummary> execute_commit(const api::commit::CommitRequest& request,
                                          std::optional<core::Timestamp> timestamp,
                                          api::commit::CommitRequest* lent = nullptr);

  std::unique_ptr<StorageRuntimeState> state_;
};

}  // namespace morvex::storage::api
