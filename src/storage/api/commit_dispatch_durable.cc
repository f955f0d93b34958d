// The commit entry's view of a durable runtime slot.
#include "storage/api/commit_dispatch_targets.h"

namespace morvex::storage::api {

std::unique_ptr<CommitDispatchTarget> durable_commit_target(const DurableRuntimeSlot&) { return nullptr; }

}  // namespace morvex::storage::api
