/*
 * Binds the three counts of a branch cleanup to their wire keys, in the order they are written.
 */
#include "executor/types/kv_branch/branch_cleanup_item.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

MORVEX_DESCRIBED_RECORD(BranchCleanupItem, MORVEX_FIELD(removed_refs), MORVEX_FIELD(releasable_tables),
                        MORVEX_FIELD(protected_tables))

}  // namespace morvex::executor::types::kv_branch
