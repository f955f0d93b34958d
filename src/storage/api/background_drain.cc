// Rendering of a drain round's result.
#include "storage/api/background_drain.h"

namespace morvex::storage::api {

std::string debug_string(const BackgroundDrainRound& round) {
  return "BackgroundDrainRound { tasks_run: " + std::to_string(round.tasks_run) +
         ", queued_after: " + std::to_string(round.queued_after) +
         ", progressed: " + (round.progressed ? "true" : "false") + " }";
}

}  // namespace morvex::storage::api
