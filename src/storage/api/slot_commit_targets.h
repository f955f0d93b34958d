// The commit dispatch target of each kind of open runtime slot.
#pragma once

#include <memory>

#include "storage/api/commit_dispatch_target.h"
#include "storage/api/storage_runtime_state.h"

namespace morvex::storage::api {

std::unique_ptr<CommitDispatchTarget> cache_commit_target(const CacheRuntimeSlot& slot);
std::unique_ptr<CommitDispatchTarget> durable_commit_target(const DurableRuntimeSlot& slot);

}  // namespace morvex::storage::api
