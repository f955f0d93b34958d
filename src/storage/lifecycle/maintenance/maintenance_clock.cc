// Real and manual maintenance clocks.
#include "storage/lifecycle/maintenance/maintenance_clock.h"

#include <limits>
#include <thread>

namespace morvex::storage::lifecycle {

// Implements two clocks behind one interface: one measures steady time from its origin, the other
// reads a shared nanosecond counter. On the manual clock sleep goes through advance, so both move
// the same counter that now loads.
core::Duration RealMaintenanceClock::now() const {
  return core::Duration::from_chrono(std::chrono::steady_clock::now() - origin_);
}

void RealMaintenanceClock::sleep(core::Duration duration) const {
  std::this_thread::sleep_for(duration.to_chrono());
}

std::string RealMaintenanceClock::debug_string() const {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(origin_.time_since_epoch()).count();
  return "RealMaintenanceClock { origin: " + std::to_string(since_epoch) + "ns }";
}

core::Duration ManualMaintenanceClock::now() const {
  return core::Duration::from_nanos(elapsed_nanos_->load(std::memory_order_acquire));
}

void ManualMaintenanceClock::advance(core::Duration duration) const {
  // as_nanos_saturating gives the largest count for spans beyond 64 bits.
  uint64_t add = duration.as_nanos_saturating();
  uint64_t current = elapsed_nanos_->load(std::memory_order_relaxed);
  uint64_t next;
  do {
    // Testing against max - add avoids wrap-around: with max - 5 elapsed and 10 to add, the count
    // stops at max. A failed exchange reloads current, so next must be worked out again inside the
    // loop or another thread's advance would be lost.
    next = current > std::numeric_limits<uint64_t>::max() - add ? std::numeric_limits<uint64_t>::max()
                                                                : current + add;
  } while (!elapsed_nanos_->compare_exchange_weak(current, next, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed));
}

std::string ManualMaintenanceClock::debug_string() const {
  return "ManualMaintenanceClock { elapsed_nanos: " +
         std::to_string(elapsed_nanos_->load(std::memory_order_acquire)) + " }";
}

}  // namespace morvex::storage::lifecycle
