// Construction and rendering of close outcomes.
#include "storage/lifecycle/lifecycle_close_outcome.h"

#include <cstdio>

namespace morvex::storage::lifecycle {

LifecycleCloseOutcome cache_close_outcome(uint64_t drained_tasks) {
  LifecycleCloseOutcome outcome;
  outcome.drained_tasks = drained_tasks;
  // Bit 2 stays clear in this mask. Fields not set here keep the defaults of the struct, which
  // already describe a finished in-memory close.
  outcome.completed_phases = LifecycleCloseOutcome::kCachePhases;
  return outcome;
}

LifecycleCloseOutcome repeated_close_outcome(const std::optional<LifecycleCloseOutcome>& stored) {
  // Works on a copy, so the stored record stays unmarked. The counts of the first close survive;
  // only the four fields below are overwritten.
  LifecycleCloseOutcome outcome = stored.value_or(cache_close_outcome(0));
  // The OR promotes to int, hence the cast back. For example 0x0B | 0x10 gives 0x1B, and a record
  // that already has the bit is unchanged.
  outcome.completed_phases = static_cast<uint8_t>(outcome.completed_phases | LifecycleCloseOutcome::kRepeatedCloseBit);
  outcome.final_state = LifecycleState::Closed;
  outcome.close_progress = CloseProgress::Repeated;
  outcome.status = LifecycleCloseOutcome::kAlreadyClosed;
  return outcome;
}

std::string debug_string(const LifecycleCloseOutcome& outcome) {
  // "0x" with two hex digits and the terminator takes 5 bytes, and a uint8_t never needs a third
  // digit.
  char phases[8];
  std::snprintf(phases, sizeof(phases), "0x%02X", static_cast<unsigned>(outcome.completed_phases));
  // left_unwritten appears only when nonzero, so a close that wrote everything prints without that
  // field.
  return "LifecycleCloseOutcome { closed_runtimes: " + std::to_string(outcome.closed_runtimes) +
         ", flushed_tables: " + std::to_string(outcome.flushed_tables) +
         ", drained_tasks: " + std::to_string(outcome.drained_tasks) +
         ", synced_objects: " + std::to_string(outcome.synced_objects) +
         ", released_guards: " + std::to_string(outcome.released_guards) + ", completed_phases: " + phases +
         ", final_state: " + std::string(name(outcome.final_state)) +
         ", close_progress: " + std::string(name(outcome.close_progress)) +
         ", status: " + std::to_string(outcome.status) +
         (outcome.left_unwritten != 0 ? ", left_unwritten: " + std::to_string(outcome.left_unwritten) : "") + " }";
}

}  // namespace morvex::storage::lifecycle
