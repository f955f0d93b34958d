// One process-wide record behind a mutex: a step ends a few times per open.
#include "storage/lifecycle/open_step_times.h"

#include <chrono>
#include <mutex>

#include "storage/debug_trace.h"

namespace morvex::storage::lifecycle {

namespace {

using Clock = std::chrono::steady_clock;

struct OpenStepRecord {
  std::mutex mutex;
  // Set on first use of the record, so a step ended before any begin_open_steps is measured from
  // that moment.
  Clock::time_point last = Clock::now();
  std::vector<OpenStepTime> steps;
};

OpenStepRecord& record() {
  static OpenStepRecord shared;
  return shared;
}

}  // namespace

void begin_open_steps() {
  OpenStepRecord& r = record();
  const std::lock_guard lock(r.mutex);
  r.steps.clear();
  r.last = Clock::now();
}

void end_open_step(std::string_view step) {
  OpenStepRecord& r = record();
  // Declared outside the locked block so that the trace line is built and written after the mutex
  // is released.
  uint64_t micros = 0;
  {
    const std::lock_guard lock(r.mutex);
    // Read under the lock, so steps ended by two threads are timed in the order they are pushed.
    const Clock::time_point now = Clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - r.last).count();
    micros = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
    r.last = now;
    r.steps.push_back(OpenStepTime{std::string(step), micros});
  }
  if (debug_trace::enabled()) {
    debug_trace::trace("open step " + std::string(step) + " us=" + std::to_string(micros));
  }
}

std::vector<OpenStepTime> last_open_step_times() {
  OpenStepRecord& r = record();
  const std::lock_guard lock(r.mutex);
  // The copy is made while the lock is held; later opens do not change the caller's vector.
  return r.steps;
}

}  // namespace morvex::storage::lifecycle
