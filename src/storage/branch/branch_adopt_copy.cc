// BranchLocalState::adopt_copy: the copy a new owner keeps as the branch's
// live state. Unlike clone (a frozen-facts copy for off-lock builds), its
// active memtable handle is a live one, so appends through it move the facts
// that rotation, budgets and pressure read.
#include "storage/branch/branch_local_state.h"

namespace morvex::storage::branch {

BranchLocalState BranchLocalState::adopt_copy() const {
  // The copy constructor copies the live handle, which reads its facts from
  // the shared rows on every call.
  BranchLocalState copy(*this);
  return copy;
}

}  // namespace morvex::storage::branch
