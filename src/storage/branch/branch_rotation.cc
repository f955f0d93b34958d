// Memtable rotation: sealing the active memtable to the front of the frozen
// list, where a flush later turns it into a level-0 table. Rotation moves rows
// between sources of the same branch, so facts, row counts and the timeline
// stay as they are; only frozen_bytes grows.
#include <utility>

#include "storage/branch/branch_memtables.h"
#include "core/saturating.h"

namespace morvex::storage::branch {

std::string debug_string(const ActiveRotationOutcome& outcome) {
  if (outcome.is_rotated()) {
    return "Rotated { rows_moved: " + std::to_string(outcome.rows_moved()) +
           ", frozen_len: " + std::to_string(outcome.frozen_len()) + " }";
  }
  return outcome.reason() == ActiveRotationOutcome::NotRotatedReason::ActiveEmpty ? "NotRotated(ActiveEmpty)"
                                                                                  : "NotRotated(FrozenLimitReached)";
}

ActiveRotationOutcome BranchMemtables::rotate_active(const BranchRuntimeConfig& config) {
  const table::TableMemoryFacts facts = active_.facts();
  if (facts.row_count == 0) {
    return ActiveRotationOutcome::not_rotated(ActiveRotationOutcome::NotRotatedReason::ActiveEmpty);
  }
  if (frozen_.size() >= config.max_frozen_tables) {
    return ActiveRotationOutcome::not_rotated(ActiveRotationOutcome::NotRotatedReason::FrozenLimitReached);
  }
  table::MutableTable old = std::exchange(active_, table::MutableTable());
  table::FrozenTable sealed = table::FrozenTable::freeze(old);
  frozen_bytes_ = core::saturating_add(frozen_bytes_, sealed.facts().approximate_bytes);
  frozen_.insert(frozen_.begin(), std::move(sealed));
  return ActiveRotationOutcome::rotated(facts.row_count, frozen_.size());
}

}  // namespace morvex::storage::branch
