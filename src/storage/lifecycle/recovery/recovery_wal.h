// The WAL side of crash recovery: one visit of every record above the
// replay floor (recovery does not keep the records; completion replays
// them), the check that the durable WAL commit watermark attests nothing
// that every recoverable source has lost, and the repair of a torn tail.
//
// Runs on the opening thread with the WAL service it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/recovery/recovery_outcome.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/service/wal_error.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle::recovery {

struct WalRecoveryParams {
  uint64_t max_faults = 0;
  bool lossy = false;
  uint64_t replay_floor = 0;
  // The checkpoint cannot serve as the base of the flushed tables: replay
  // reaches only as far as versions follow each other without a gap.
  bool delta_base_missing = false;
  // A checkpoint was installed; then `snapshot_watermark` is its watermark.
  bool checkpoint_present = false;
  uint64_t snapshot_watermark = 0;
  std::optional<uint64_t> proven_flush_watermark;
};

// RecoveryCorruption "WAL segment failed to decode during recovery" for the
// WAL's decode-class errors (Format, DatabaseMismatch, SegmentInventoryGap,
// ActiveObjectLost), LowerLayer Service "WAL recovery read failed" otherwise.
LifecycleError wal_recovery_read_error(service::WalServiceError error);

// Visits the WAL above the floor, checks its commit watermark (strict:
// RecoveryCorruption "durable WAL commit watermark attests commits above
// every recoverable source", or "WAL segment failed to decode during
// recovery" naming the segment when the tail it attests is damaged; lossy: a
// WalChainLoss fault) and repairs a torn or damaged tail, keeping the cut
// bytes aside and logging a warning (lossy: a WalTailDataLoss fault first; a
// repair error is LowerLayer Service "WAL latest-tail repair failed").
LifecycleResult<LifecycleWalRecoveryOutcome> recover_wal(service::WalService& wal, const WalRecoveryParams& params,
                                                         std::vector<RecoveryFault>& faults);

}  // namespace morvex::storage::lifecycle::recovery
