// The commit entry of the storage runtime: the source time of the commit,
// the durability check against the runtime's mode, the mapping into the
// commit runtime's batch, the dispatch (in-memory commit or durable group
// commit) with its retries under storage pressure, the post-commit
// back-pressure, and the summary or the mapped error.
#include <algorithm>
#include <limits>

#include "storage/api/slot_commit_targets.h"
#include "storage/api/map_commit_request.h"
#include "storage/api/map_lower_error.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::api {

namespace {

using commit::CommitDurabilityRequest;
using storage::commit::CommitTimestampPolicy;

constexpr uint64_t kLatestSourceTime = std::numeric_limits<uint64_t>::max();

void raise_to(std::atomic<uint64_t>& cell, uint64_t value) {
  uint64_t seen = cell.load(std::memory_order_acquire);
  while (seen < value && !cell.compare_exchange_weak(seen, value, std::memory_order_acq_rel)) {
  }
}

// The first source time of a runtime that has seen no commit yet: one past
// the floor its allocator recovered.
uint64_t source_past_floor(std::optional<core::Timestamp> floor) {
  if (!floor || floor->get() == 0) return 1;
  return floor->get() == kLatestSourceTime ? kLatestSourceTime : floor->get() + 1;
}

ApiResult<void> refuse_durability(std::string_view reason) {
  return std::unexpected(StorageApiError::unsupported_capability("commit_durability", reason));
}

bool retryable_pressure(const CommitGroupResponse& response) {
  return !response.result && response.result.error().kind() == lifecycle::LifecycleError::Kind::StoragePressureRejected &&
         response.result.error().retryable();
}

}  // namespace

ApiResult<storage::commit::CommitDurability> commit_durability_for(storage::commit::CommitDurability mode,
                                                                   CommitDurabilityRequest request) {
  using D = storage::commit::CommitDurability;
  constexpr std::string_view kCacheCannot = "cache runtime cannot satisfy durable commit requests";
  constexpr std::string_view kNoCacheOnly = "durable runtime cannot accept cache-only commit requests";
  constexpr std::string_view kUnsupported = "commit durability is unsupported for this runtime mode";
  if (mode == D::NotDurable) {
    if (request == CommitDurabilityRequest::RuntimeDefault || request == CommitDurabilityRequest::CacheOnly)
      return D::NotDurable;
    MORVEX_TRY(refuse_durability(kCacheCannot));
  }
  if (request == CommitDurabilityRequest::CacheOnly) MORVEX_TRY(refuse_durability(kNoCacheOnly));
  if (mode != D::Standard && mode != D::Always) MORVEX_TRY(refuse_durability(kUnsupported));
  if (request == CommitDurabilityRequest::Always && mode == D::Standard) {
    MORVEX_TRY(refuse_durability("always commit durability requires an always-durable runtime"));
  }
  if (request == CommitDurabilityRequest::Standard && mode == D::Always) {
    MORVEX_TRY(refuse_durability("standard commit durability cannot weaken an always-durable runtime"));
  }
  return mode;
}

ApiResult<CommitSummary> StorageRuntime::commit(const commit::CommitRequest& request) {
  return execute_commit(request, std::nullopt);
}

ApiResult<CommitSummary> StorageRuntime::commit(commit::CommitRequest&& request) {
  return execute_commit(request, std::nullopt, &request);
}

ApiResult<CommitSummary> StorageRuntime::commit_at(const commit::CommitRequest& request, core::Timestamp timestamp) {
  return execute_commit(request, timestamp);
}

ApiResult<CommitSummary> StorageRuntime::commit_at(commit::CommitRequest&& request, core::Timestamp timestamp) {
  return execute_commit(request, timestamp, &request);
}

uint64_t StorageRuntime::next_commit_timestamp() const {
  const uint64_t last = state_->last_commit_timestamp().load(std::memory_order_acquire);
  if (last != 0) return last == kLatestSourceTime ? kLatestSourceTime : last + 1;
  CommitDispatchTarget* target = state_->commit_target();
  return source_past_floor(target ? target->timestamp_floor() : std::nullopt);
}

ApiResult<CommitSummary> StorageRuntime::execute_commit(const commit::CommitRequest& request,
                                                        std::optional<core::Timestamp> timestamp,
                                                        commit::CommitRequest* lent) {
  CommitDispatchTarget* target = state_->commit_target();

  // 1. Source time: the caller's exact timestamp, or one past the highest
  // seen (seeded once from the allocator's floor), which the allocator raises
  // to its floor.
  CommitTimestampPolicy policy = CommitTimestampPolicy::next();
  if (timestamp) {
    policy = CommitTimestampPolicy::explicit_at(*timestamp);
  } else {
    uint64_t last = state_->last_commit_timestamp().load(std::memory_order_acquire);
    uint64_t source = 0;
    if (last == 0) {
      const std::optional<core::Timestamp> floor = target ? target->timestamp_floor() : std::nullopt;
      raise_to(state_->last_commit_timestamp(), floor ? floor->get() : 1);
      source = source_past_floor(floor);
    } else {
      source = last == kLatestSourceTime ? kLatestSourceTime : last + 1;
    }
    policy = CommitTimestampPolicy::at_least(core::Timestamp(source));
  }

  // 2. Durability against the runtime's mode.
  if (!target) return std::unexpected(StorageApiError::invalid_runtime_state("commit requires an open runtime"));
  MORVEX_ASSIGN_OR_RETURN(
      const storage::commit::CommitDurability durability,
      commit_durability_for(target->durability_mode(state_->open_report().mode), request.options().durability));

  // 3, 4. The expected generation and the mapping; a lent request gives its
  // rows over, and gets them back if the mapping refuses it.
  ApiResult<MappedCommitBatch> mapped = lent ? map_commit_request(std::move(*lent), policy, durability)
                                             : map_commit_request(request, policy, durability);
  if (!mapped) return std::unexpected(std::move(mapped).error());

  // 5-7. Dispatch, retried under retryable storage pressure while the
  // background makes progress. The dispatch takes the mapped batch over
  // where it lies and hands it back with such a refusal; the retry sends it
  // again (the mapping is pure, so it is what mapping anew would give).
  std::optional<core::Duration> retry_deadline;
  std::optional<lifecycle::LifecycleError> full_disk;
  CommitGroupResponse response = target->dispatch(std::move(*mapped));
  for (;;) {
    if (response.queued_maintenance_tasks > 0) target->notify_drain();
    if (!retryable_pressure(response) || !target->controller()) break;
    if (!wait_before_pressure_retry(*target, response.result.error(), retry_deadline, &full_disk)) break;
    if (response.refused_batch) {
      mapped->batch = std::move(*response.refused_batch);
    } else {
      if (lent) break;
      mapped = map_commit_request(request, policy, durability);
      if (!mapped) return std::unexpected(std::move(mapped).error());
    }
    response = target->dispatch(std::move(*mapped));
  }
  if (!response.result) {
    if (lent && response.refused_batch) hand_back_commit_request(std::move(*response.refused_batch), *lent);
    // Refused for pressure that only tables written to a full disk would
    // relieve: the caller learns that the disk is full and which file met it.
    if (full_disk) {
      return std::unexpected(StorageApiError::lower_layer(StorageApiLowerLayer::Lifecycle,
                                                          "internal.storage_api.lifecycle",
                                                          "storage pressure cannot ease while table writes fail",
                                                          core::make_error_source(std::move(*full_disk))));
    }
    return std::unexpected(map_lifecycle_error(std::move(response.result).error()));
  }

  // 8. The highest timestamp seen.
  if (const auto& facts = response.result->facts()) raise_to(state_->last_commit_timestamp(), facts->timestamp.get());

  // 9. Back-pressure after success never turns it into a failure.
  wait_out_wal_growth(*target, response.wal_growth_action);
  wait_out_throttle(*target, response.throttle_delay_ms);

  // 10. The summary.
  return map_commit_summary(*response.result, response.admission);
}

}  // namespace morvex::storage::api
