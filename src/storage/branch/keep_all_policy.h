// The row policy of a branch compaction without pruning: every row is kept.
#pragma once

#include "storage/table/compaction_policy.h"

namespace morvex::storage::branch {

inline table::TableCompactionDecision keep_all_policy(const table::TableCompactionRowContext&,
                                                      const table::TableRow&) {
  return table::TableCompactionDecision::keep();
}

// `keep_all_policy` as a TableCompactionPolicy object.
inline auto make_keep_all_policy() { return table::policy_from_function(keep_all_policy); }

}  // namespace morvex::storage::branch
