// One pass over the WAL at recovery: counting, watermark check, tail repair.
#include "storage/lifecycle/recovery/recovery_wal.h"

#include <algorithm>
#include <limits>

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

LifecycleResult<LifecycleWalRecoveryOutcome> recover_wal(service::WalService& wal, const WalRecoveryParams& params,
                                                         std::vector<RecoveryFault>& faults) {
  LifecycleWalRecoveryOutcome outcome;
  outcome.replay_floor = params.replay_floor;
  uint64_t contiguous_end = params.replay_floor;
  std::optional<uint64_t> highest;
  auto visited = wal.visit_records_after(params.replay_floor, [&](format::wal::WalRecord&& record) {
    const uint64_t version = record.commit_version().get();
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
    outcome.tail_repair = *repaired;
  }
  return outcome;
}

}  // namespace morvex::storage::lifecycle::recovery
