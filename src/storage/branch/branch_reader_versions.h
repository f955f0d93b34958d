// The commit versions a table's rows carry, read without building a row: a
// proof that asks only which versions a table holds (the flush-watermark
// coverage) walks a table per row, and whole rows cost several times the read.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "storage/branch/branch_error.h"
#include "storage/table/immutable_table_reader.h"

namespace morvex::storage::branch {

// Appends the commit version of every row of the reader that lies in
// [lower, upper], in internal-key order, without filling the block cache.
// Reads, checks and refuses exactly as try_for_each_reader_row does (every
// row still decoded against its key), with the same errors: InvalidBranchState
// "reader cursor seek failed" when no row could be reached, "reader cursor
// advance failed" after one was.
Result<void, BranchRuntimeError> append_reader_commit_versions(const table::ImmutableTableReader& reader,
                                                               uint64_t lower, uint64_t upper,
                                                               std::vector<uint64_t>& out);

}  // namespace morvex::storage::branch
