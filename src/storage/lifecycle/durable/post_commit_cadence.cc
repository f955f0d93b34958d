// The thresholds of the post-commit evaluation.
#include "storage/lifecycle/durable/post_commit_cadence.h"

#include <algorithm>

namespace morvex::storage::lifecycle::durable {

namespace post_commit_cadence {

// With a rotation size of 64 MiB a step is 4 MiB, so an active memtable growing from 7 to 9 MiB
// moves from step 1 to step 2.
constexpr uint64_t kActiveSteps = 16;
constexpr uint64_t kMemorySteps = 32;

// The step width is at least 1, which avoids a division by zero when whole is smaller than steps:
// 10 / 16 would be 0.
uint64_t step_of(uint64_t value, uint64_t whole, uint64_t steps) {
  // Without a bound every change is a step of its own.
  if (whole == 0) return value;
  return value / std::max<uint64_t>(1, whole / steps);
}

}  // namespace post_commit_cadence

bool PostCommitCadence::evaluation_due(const core::BranchId& branch_id, const branch::BranchLocalState& state,
                                       uint64_t used_bytes, uint64_t budget_bytes) {
  using post_commit_cadence::step_of;
  const Mark now{branch_id,
                 step_of(state.active().approximate_size_bytes(), state.config().active_rotation_bytes,
                         post_commit_cadence::kActiveSteps),
                 static_cast<uint64_t>(state.frozen().size()),
                 state.memtables().frozen_bytes(),
                 state.own_tables().table_count() + state.inherited_layers().table_count(),
                 state.own_tables().reader_bytes(),
                 step_of(used_bytes, budget_bytes, post_commit_cadence::kMemorySteps)};
  // Any difference counts, so a fall in memory use is due as well as a rise. Only one mark is
  // kept, so commits alternating between two branches are evaluated each time.
  if (last_ && *last_ == now) return false;
  last_ = now;
  return true;
}

}  // namespace morvex::storage::lifecycle::durable
