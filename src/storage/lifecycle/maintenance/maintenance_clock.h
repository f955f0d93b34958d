// MaintenanceClock: the background controller's notion of time. The threaded
// executor pairs with real monotonic time; the inline executor with manual time
// that moves only when told to, so tests and inline runs never really wait.
//
// Both clocks are callable from any thread without a lock: the real clock is
// immutable and the manual one keeps its count in a shared atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/duration.h"

namespace morvex::storage::lifecycle {

class MaintenanceClock {
 public:
  virtual ~MaintenanceClock() = default;
  // The time on this clock.
  virtual core::Duration now() const = 0;
  virtual void sleep(core::Duration duration) const = 0;
  virtual void advance(core::Duration duration) const = 0;
  virtual std::string debug_string() const = 0;
};

// Time elapsed since the clock was made; `advance` does nothing.
class RealMaintenanceClock final : public MaintenanceClock {
 public:
  RealMaintenanceClock() : origin_(std::chrono::steady_clock::now()) {}
  core::Duration now() const override;
  // Suspends the calling thread.
  void sleep(core::Duration duration) const override;
  void advance(core::Duration) const override {}
  std::string debug_string() const override;

 private:
  std::chrono::steady_clock::time_point origin_;
};

// A nanosecond count starting at 0; `sleep` and `advance` both add to it
// (saturating) and neither blocks. Clocks made from one shared counter move together.
class ManualMaintenanceClock final : public MaintenanceClock {
 public:
  ManualMaintenanceClock() : elapsed_nanos_(std::make_shared<std::atomic<uint64_t>>(0)) {}
  explicit ManualMaintenanceClock(std::shared_ptr<std::atomic<uint64_t>> elapsed_nanos)
      : elapsed_nanos_(std::move(elapsed_nanos)) {}

  core::Duration now() const override;
  void sleep(core::Duration duration) const override { advance(duration); }
  void advance(core::Duration duration) const override;
  std::string debug_string() const override;

 private:
  std::shared_ptr<std::atomic<uint64_t>> elapsed_nanos_;
};

}  // namespace morvex::storage::lifecycle
