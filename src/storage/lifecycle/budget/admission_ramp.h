// The write throttle's process-wide mode and its graded machinery: the token
// bucket a durable runtime charges after each durable commit, and the ramp
// that lowers the admitted write rate as level-zero tables pile up, so that
// writers slow down smoothly before compaction debt turns into refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/duration.h"

namespace morvex::storage::lifecycle {

// Legacy: a delay growing with the square of the storage pressure above a
// soft ratio. Graded: the token bucket at the ramped rate.
enum class LifecycleAdmissionMode : uint8_t { Legacy = 0, Graded = 1 };

std::string_view variant_name(LifecycleAdmissionMode mode);
inline std::string debug_string(LifecycleAdmissionMode mode) { return std::string(variant_name(mode)); }

// The environment variable that chooses the mode, read once per process.
inline constexpr std::string_view kAdmissionModeVariable = "MORVEX_ADMISSION";

// The mode a value of the variable selects (nullopt: unset): exactly "legacy"
// gives Legacy, anything else (empty, other case, spaces, not UTF-8) Graded.
LifecycleAdmissionMode admission_mode_from_value(std::optional<std::string_view> value);

// The process's mode: the first call reads the variable and every later call,
// from any thread, returns that same answer whatever the variable says by then.
LifecycleAdmissionMode admission_mode_from_env();

// A token bucket in bytes. Owned by one durable runtime and used only under
// its runtime lock.
struct WriteRateBucket {
  // Bytes that may pass without waiting; after a refill at most one second's
  // worth of the current rate.
  uint64_t tokens = 0;
  // The maintenance clock's reading at the last charge.
  core::Duration last_refill;

  // Refills for the time since the last charge at `rate` bytes per second (0
  // counts as 1), then lets `bytes` pass: zero when the tokens cover them,
  // otherwise the time the shortfall takes at the rate, at least 1 ms. A
  // shortfall empties the bucket and is not carried into the next charge.
  // A `now` earlier than the last refill refills nothing.
  core::Duration charge(uint64_t bytes, uint64_t rate, core::Duration now);

  bool operator==(const WriteRateBucket&) const = default;
};

std::string debug_string(const WriteRateBucket& bucket);

// Below this many level-zero tables the admitted rate is the maximum.
inline constexpr uint64_t kGradedRampFirstLevelZeroTables = 20;
// Above this many the admitted rate is the floor.
inline constexpr uint64_t kGradedRampLastLevelZeroTables = 33;

// The graded admitted rate for the level-zero table count of the branch with
// the largest write debt: `max_rate` below 20 tables, floor = min(min_rate,
// max_rate) above 33, and floor + (max - floor) * (34 - c)^2 / 196 between.
uint64_t graded_admitted_write_rate(uint64_t level_zero_tables, uint64_t min_rate, uint64_t max_rate);

// The graded throttle's delay for `bytes`: 0 without touching the bucket
// unless the mode is Graded and `admitted_rate` is below `max_rate`;
// otherwise the bucket's wait at `admitted_rate` in whole milliseconds
// (truncated, at least 1 for any wait), capped at `max_delay_millis`.
uint64_t graded_write_throttle_delay_millis(LifecycleAdmissionMode mode, WriteRateBucket& bucket,
                                            uint64_t admitted_rate, uint64_t max_rate, uint64_t max_delay_millis,
                                            uint64_t bytes, core::Duration now);

}  // namespace morvex::storage::lifecycle
