// A background drain: the bounded unit of maintenance the background runtime
// controller runs on its executor. The controller knows nothing of what a
// drain does; the runtime slot binds its lifecycle runtime to the drain-round
// function of the runtime's kind and hands the controller this callable.
//
// BackgroundDrain is immutable and shared; any thread may call it, any number
// at once (the bound drain round takes the runtime lock itself).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/duration.h"
#include "storage/lifecycle/maintenance/maintenance_clock.h"

namespace morvex::storage::api {

// The bounds of one drain round.
struct BackgroundDrainLimits {
  uint64_t max_tasks = 0;
  core::Duration max_runtime;
  bool operator==(const BackgroundDrainLimits&) const = default;
};

// What one drain round did.
struct BackgroundDrainRound {
  // Maintenance steps completed.
  uint64_t tasks_run = 0;
  // Maintenance work still queued when the round ended.
  uint64_t queued_after = 0;
  // The round changed something: ran a step, wrote pending log bytes or queued work.
  bool progressed = false;
  bool operator==(const BackgroundDrainRound&) const = default;
};

std::string debug_string(const BackgroundDrainRound& round);

class BackgroundDrain {
 public:
  using Function =
      std::function<BackgroundDrainRound(const BackgroundDrainLimits&, std::shared_ptr<const lifecycle::MaintenanceClock>)>;

  explicit BackgroundDrain(Function round) : round_(std::move(round)) {}

  // Runs one drain round.
  BackgroundDrainRound operator()(const BackgroundDrainLimits& limits,
                                  std::shared_ptr<const lifecycle::MaintenanceClock> clock) const {
    return round_(limits, std::move(clock));
  }

 private:
  Function round_;
};

using SharedBackgroundDrain = std::shared_ptr<const BackgroundDrain>;

}  // namespace morvex::storage::api
