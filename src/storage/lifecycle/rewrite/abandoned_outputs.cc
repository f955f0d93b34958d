/*
 * Walks the names a build reserved, deletes those its registry counts exactly once, and counts
 * only deletes that found an object; without a registry nothing is deleted.
 */
#include "storage/lifecycle/rewrite/abandoned_outputs.h"

namespace morvex::storage::lifecycle {

uint64_t remove_abandoned_outputs(const InFlightOutputsGuard& reservation, const backend::Backend& backend) {
  uint64_t removed = 0;
  for (const ObjectName& name : reservation.reserved()) {
    if (reservation.registry() == nullptr || reservation.registry()->count(name) != 1) continue;
    auto deleted = backend.delete_object(name);
    if (deleted.has_value() && !deleted->already_absent) ++removed;
  }
  return removed;
}

}  // namespace morvex::storage::lifecycle
