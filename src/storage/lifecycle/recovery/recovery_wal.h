// The WAL side of crash recovery: one visit of every record above the
// replay floor (recovery does not keep the records; completion replays
// them), the check that the durable WAL commit watermark attests nothing
// that every recoverable source has lost, and the judgement and repair of
// the newest segment's tail.
//
// What may be cut. Only bytes that may never have been synced are debris a
// crash can leave; a commit acknowledged after a sync that covered it is
// never cut. The log does not record which durability its writer ran with,
// so the rule holds for either:
// - A frame the durable WAL watermark, the checkpoint's snapshot watermark,
//   the proven flush watermark or a published table manifest attests was
//   synced before that fact was published (rotation and close sync first; a
//   publication's cover syncs every appended frame), and so was everything
//   before it. Damage at or before such a frame is refused.
// - One sync covers at most one commit group, 16 commits; under `always`
//   every group is synced before the next is formed, so at most that many
//   commits are unsynced when the power goes. Damage followed by at least
//   16 whole frames lies in a group that a later sync covered, unless a
//   `standard` writer left it: that writer syncs only at rotation,
//   publication and close, and a power cut may lose any of its pages since,
//   out of order. What such a loss leaves reads as zeros (see
//   wal_tail_survey.h); damage that does not read so (a flipped or
//   overwritten byte) is no lost write, and followed by 16 whole frames or
//   more it is refused. Lost writes in the middle of an `always` log cannot
//   be told from a `standard` writer's without a record of the mode; they
//   are cut, and the open reports it.
// - Anything else (a frame cut short, damage in the last commits, zeros the
//   disk never received) is cut at the first damaged or unfinished frame:
//   the cut bytes are kept under meta/wal-tail, a warning names them, and the
//   outcome carries what was set aside, so the open never reports healthy.
//   Nor does a later one while those bytes are kept: a visit that cuts
//   nothing hands up the kept tail it finds there (wal_kept_tail.h).
// A lossy recovery refuses none of these: it cuts, records the fault and
// reports what it set aside.
//
// A lossy recovery that loses data (a fault of a data-loss kind, a cut tail)
// marks its outcome so, and keeps every record's version and branch, for
// completion to give back only a prefix of the commit order
// (open_lossy_prefix.h).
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

// The most commits one WAL sync covers: a group's leader and its followers.
inline constexpr uint64_t kCommitsOneSyncCovers = 16;

struct WalRecoveryParams {
  uint64_t max_faults = 0;
  bool lossy = false;
  uint64_t replay_floor = 0;
  // The checkpoint cannot serve as the base of the flushed tables: the visit
  // reports how far versions follow each other from the floor without a gap.
  bool delta_base_missing = false;
  // A checkpoint was installed; then `snapshot_watermark` is its watermark.
  bool checkpoint_present = false;
  uint64_t snapshot_watermark = 0;
  std::optional<uint64_t> proven_flush_watermark;
  // The highest commit version a published table manifest read so far holds
  // (the seeded branch's, and the other branches' when they were read).
  std::optional<uint64_t> published_tables_reach;
};

// RecoveryCorruption "WAL segment failed to decode during recovery" for the
// WAL's decode-class errors (Format, DatabaseMismatch, SegmentInventoryGap,
// ActiveObjectLost), LowerLayer Service "WAL recovery read failed" otherwise.
LifecycleError wal_recovery_read_error(service::WalServiceError error);

// Visits the WAL above the floor, checks its commit watermark (strict:
// RecoveryCorruption "durable WAL commit watermark attests commits above
// every recoverable source"; lossy: a WalChainLoss fault), judges a torn or
// damaged tail by the rule above (strict: RecoveryCorruption "WAL segment
// failed to decode during recovery" with a Format source naming the segment
// and the offset of the damage) and repairs it, keeping the cut bytes aside
// and logging a warning (lossy: a WalTailDataLoss fault first; a repair error
// is LowerLayer Service "WAL latest-tail repair failed"). With no tail to cut
// it looks for one an earlier open kept (a failed read of it is LowerLayer
// Service "WAL recovery read failed").
LifecycleResult<LifecycleWalRecoveryOutcome> recover_wal(service::WalService& wal, const WalRecoveryParams& params,
                                                         std::vector<RecoveryFault>& faults);

}  // namespace morvex::storage::lifecycle::recovery
