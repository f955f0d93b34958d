// PostCommitCadence: decides whether a commit's post-commit maintenance
// evaluation can be skipped. The evaluation (memory total over every branch,
// storage pressure, compaction scores) costs more than a small commit itself,
// yet between two commits of one branch its answer only moves when the branch
// crossed a threshold: its memtable grew by another sixteenth of the rotation
// size, a rotation froze it, a flush or compaction changed its tables, or the
// runtime's memory use moved by another thirty-second of the budget. The
// cadence remembers where the last evaluation stood and asks for the next one
// only past such a step; any other branch, or a first commit, is evaluated.
//
// Plain data, used only under the durable runtime lock.
#pragma once

#include <cstdint>
#include <optional>

#include "core/branch.h"
#include "storage/branch/branch_local_state.h"

namespace morvex::storage::lifecycle::durable {

class PostCommitCadence {
 public:
  // Whether the branch's state, now, calls for an evaluation; remembers the
  // state when it does. `used_bytes` and `budget_bytes` are the runtime's
  // memory use and total budget (0: none).
  bool evaluation_due(const core::BranchId& branch_id, const branch::BranchLocalState& state, uint64_t used_bytes,
                      uint64_t budget_bytes);
  // Forgets the last evaluation, so the next commit is evaluated.
  void reset() { last_.reset(); }

 private:
  struct Mark {
    core::BranchId branch_id;
    uint64_t active_step = 0;
    uint64_t frozen_count = 0;
    uint64_t frozen_bytes = 0;
    uint64_t table_count = 0;
    uint64_t table_reader_bytes = 0;
    uint64_t memory_step = 0;
    bool operator==(const Mark&) const = default;
  };
  std::optional<Mark> last_;
};

}  // namespace morvex::storage::lifecycle::durable
