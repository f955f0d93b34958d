// Stamps for the table shape of a branch (its own levels with their
// compaction pointers, and its inherited layers): every change of a shape
// takes a fresh stamp, copies keep theirs, and no stamp is handed out twice
// in a process. Equal stamps therefore mean equal shapes, so an answer
// computed from a shape (such as its compaction score) can be kept under its
// stamp instead of being recomputed for every commit.
#pragma once

#include <cstdint>

namespace morvex::storage::branch {

// A stamp never handed out before (never 0); any thread.
uint64_t next_branch_shape_stamp();

}  // namespace morvex::storage::branch
