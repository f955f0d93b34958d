// Whether a branch already holds one exact row, asked by WAL replay before it
// re-applies a commit: a checkpoint or an earlier replay may have installed
// the commit's rows already, and replay must neither write them twice nor
// paper over a different row stored under the same internal key.
//
// Only the branch's own sources are searched (memtables and own tables);
// a replayed commit always belongs to the branch itself, so inherited
// layers can never hold it. Reads only: any thread may classify against a
// view that other threads read at the same time.
//
// Replay classifies every row of a long WAL, commit after commit, against
// one view; OwnRowClassifier is that series. It answers each row exactly as
// classify_own_internal_row would, but a table seek that lands in the data
// block the previous seek into that table read takes the block from there:
// rows of a commit come sorted, so most seeks of a replay reuse a block.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_read_view.h"
#include "storage/row.h"
#include "storage/table/table_point_block_memo.h"

namespace morvex::storage::branch {

enum class OwnRowClassification : uint8_t {
  Identical = 0,    // an own source holds a row with the same internal key, equal in every field
  Conflicting = 1,  // own sources hold the internal key, but none with an equal row
  Absent = 2,       // no own source holds the internal key
};

// "identical", "conflicting", "absent".
std::string_view name(OwnRowClassification classification);

// Searches the active memtable (a capture of the view's handle), the frozen
// memtables newest first and the own tables level by level for a row with the
// row's physical key and exactly its commit version. The search goes on after
// a differing row, since an equal one may sit in a later source.
// Errors: InvalidBranchRow "read target branch id does not match read view
// branch" for a row of another branch; TableRuntime for a failed table seek
// or undecodable table key bounds.
Result<OwnRowClassification, BranchRuntimeError> classify_own_internal_row(const BranchReadView& view,
                                                                           const StorageRow& row);

// A series of classifications against one view, which must outlive it. One
// thread at a time; the view itself may be read by others meanwhile.
class OwnRowClassifier {
 public:
  explicit OwnRowClassifier(const BranchReadView& view) : view_(&view) {}

  // What classify_own_internal_row(view, row) answers, with the same errors.
  Result<OwnRowClassification, BranchRuntimeError> classify(const StorageRow& row);

 private:
  // The memo of table `index` of level `level`, made on first use.
  table::TablePointBlockMemo& memo(size_t level, size_t index);

  const BranchReadView* view_;
  std::vector<std::vector<table::TablePointBlockMemo>> memos_;  // by level, then by table
};

}  // namespace morvex::storage::branch
