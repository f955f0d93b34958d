// One pass over the WAL at recovery: counting, watermark check, tail repair.
//
// The newest segment may end in debris: frames past the last sync that a
// power cut tore, zeroed or kept only in part. Such a tail is cut at the last
// whole commit, its bytes are kept aside and a warning says so. Damage is
// refused when the durable WAL commit watermark attests a commit at or behind
// it, since then it lies inside what was once known synced.
#include "storage/lifecycle/recovery/recovery_wal.h"

#include <algorithm>
#include <limits>

#include "storage/layout.h"
#include "storage/lifecycle/event_log.h"
#include "storage/lifecycle/recovery/recovery_faults.h"

namespace morvex::storage::lifecycle::recovery {

LifecycleError wal_recovery_read_error(service::WalServiceError error) {
  using Kind = service::WalServiceError::Kind;
  switch (error.kind()) {
    case Kind::Format:
    case Kind::DatabaseMismatch:
    case Kind::SegmentInventoryGap:
    case Kind::ActiveObjectLost:
      return LifecycleError::recovery_corruption_with("WAL segment failed to decode during recovery", std::move(error));
    default:
      return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "WAL recovery read failed",
                                              std::move(error));
  }
}

namespace {

LifecycleError damaged_tail_error(const service::WalTruncationFact& fact) {
  auto object = ObjectLayout::wal_segment(fact.segment_id);
  if (!object) {
    return LifecycleError::lower_layer_with(LifecycleLowerLayer::Layout, "layout failed", std::move(object).error());
  }
  return LifecycleError::recovery_corruption_with(
      "WAL segment failed to decode during recovery",
      service::WalServiceError::format(service::WalOperation::Read, std::move(object).value(), *fact.damage));
}

}  // namespace

LifecycleResult<LifecycleWalRecoveryOutcome> recover_wal(service::WalService& wal, const WalRecoveryParams& params,
                                                         std::vector<RecoveryFault>& faults) {
  LifecycleWalRecoveryOutcome outcome;
  outcome.replay_floor = params.replay_floor;
  uint64_t contiguous_end = params.replay_floor;
  std::optional<uint64_t> highest;
  // The newest whole commit of the log, below the floor or not: what a
  // damaged tail is judged against.
  uint64_t last_whole = 0;
  // Every frame is decoded whether the floor filters it or not, so the walk
  // starts at the log's beginning and filters here.
  auto visited = wal.visit_records_after(0, [&](format::wal::WalRecord&& record) {
    const uint64_t version = record.commit_version().get();
    last_whole = std::max(last_whole, version);
    if (version <= params.replay_floor) return service::WalVisitControl::Continue;
    highest = std::max(highest.value_or(0), version);
    if (contiguous_end != std::numeric_limits<uint64_t>::max() && version == contiguous_end + 1) {
      contiguous_end = version;
    }
    if (!outcome.latest_timestamp || *outcome.latest_timestamp < record.commit_timestamp()) {
      outcome.latest_timestamp = record.commit_timestamp();
    }
    ++outcome.records_visited;
    return service::WalVisitControl::Continue;
  });
  if (!visited) return std::unexpected(wal_recovery_read_error(std::move(visited.error())));
  outcome.torn_tail = *visited;
  outcome.highest_version = highest;
  if (params.delta_base_missing) {
    outcome.contiguous_end = contiguous_end;
    if (highest) outcome.top_version = std::min(contiguous_end, *highest);
  } else {
    outcome.top_version = highest;
  }

  if (const std::optional<uint64_t> watermark = wal.watermark()) {
    // Damage the watermark vouches for lies inside what was once synced: no
    // power cut's debris, so it is named rather than cut.
    if (outcome.torn_tail && outcome.torn_tail->damage && *watermark > last_whole && !params.lossy) {
      return std::unexpected(damaged_tail_error(*outcome.torn_tail));
    }
    uint64_t recoverable = std::max(params.replay_floor, outcome.top_version.value_or(0));
    if (params.checkpoint_present) recoverable = std::max(recoverable, params.snapshot_watermark);
    if (params.proven_flush_watermark) recoverable = std::max(recoverable, *params.proven_flush_watermark);
    if (*watermark > recoverable) {
      if (!params.lossy) {
        return std::unexpected(LifecycleError::recovery_corruption(
            "durable WAL commit watermark attests commits above every recoverable source"));
      }
      MORVEX_TRY(push_fault(faults, params.max_faults, RecoveryFaultKind::WalChainLoss,
                            "durable WAL commit watermark attests unrecoverable commits"));
    }
  }

  if (outcome.torn_tail) {
    if (params.lossy) {
      MORVEX_TRY(push_fault(faults, params.max_faults, RecoveryFaultKind::WalTailDataLoss,
                            "partial WAL tail repaired with data loss"));
    }
    auto repaired = wal.repair_latest_tail(*outcome.torn_tail);
    if (!repaired) {
      return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Service,
                                                              "WAL latest-tail repair failed", std::move(repaired.error())));
    }
    log_event(EventLevel::Warn, "WAL tail past the last whole commit cut at recovery and set aside",
              {{"segment_id", repaired->segment_id},
               {"offset", repaired->valid_end_offset},
               {"bytes", repaired->truncated_bytes},
               {"damaged", outcome.torn_tail->damage.has_value() ? 1u : 0u}});
    outcome.tail_repair = *repaired;
  }
  return outcome;
}

}  // namespace morvex::storage::lifecycle::recovery
