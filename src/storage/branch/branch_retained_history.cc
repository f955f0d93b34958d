// The retained history of a branch state: its birth, the floors a pruning
// rewrite raises, and what a capture attaches to its view.
#include "storage/branch/branch_retained_history.h"

#include "storage/branch/branch_compaction_pruning_proof.h"

namespace morvex::storage::branch {

void BranchRetainedHistory::mark_complete_from_birth() {
  timeline_->mark_complete_from_birth();
  timestamp_coverage_ = BranchTimestampCoverage::complete_from_birth();
}

void BranchRetainedHistory::record_pruned_history(const BranchCompactionPruningProof& proof) {
  // Only ever raised: a later proof with lower floors must not re-admit reads
  // of history an earlier pruning already removed.
  const core::CommitVersion floor(proof.retained_version_floor);
  if (!retained_history_floor_ || *retained_history_floor_ < floor) retained_history_floor_ = floor;
  if (!proof.retained_timestamp_floor.has_value()) return;
  const core::Timestamp from(*proof.retained_timestamp_floor);
  switch (timestamp_coverage_.kind()) {
    case BranchTimestampCoverage::Kind::Unknown:
      break;
    case BranchTimestampCoverage::Kind::CompleteFromBirth:
      timestamp_coverage_ = BranchTimestampCoverage::retained_from(from);
      break;
    case BranchTimestampCoverage::Kind::RetainedFrom:
      if (*timestamp_coverage_.retained_from_timestamp() < from) {
        timestamp_coverage_ = BranchTimestampCoverage::retained_from(from);
      }
      break;
  }
}

void BranchRetainedHistory::attach_to(BranchReadView& view, bool bounded_timeline) const {
  view.attach_capture_state(retained_history_floor_, timestamp_coverage_,
                            BranchViewTimeline{timeline_, bounded_timeline});
}

}  // namespace morvex::storage::branch
