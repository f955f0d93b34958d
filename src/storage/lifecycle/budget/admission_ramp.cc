// The admission mode cell, the token bucket and the graded rate ramp.
#include "storage/lifecycle/budget/admission_ramp.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {

namespace {

using u128 = unsigned __int128;
// A write's delay is found in two steps: the level-zero table count gives an admitted rate, and
// the bucket turns that rate and the write's size into a wait. Rates are bytes per second and time
// is counted in nanoseconds, with products taken in 128 bits. The bucket is the only state that
// changes between calls, apart from the mode, which is fixed at first use.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kNanosPerSecond = 1'000'000'000;
constexpr uint64_t kNanosPerMilli = 1'000'000;

// Widens before multiplying, because a large count of seconds times a billion does not fit 64
// bits.
u128 total_nanos(core::Duration d) { return static_cast<u128>(d.seconds()) * kNanosPerSecond + d.subsec_nanos(); }

}  // namespace

constexpr core::EnumName<LifecycleAdmissionMode> kLifecycleAdmissionModeVariantNames[] = {
    {LifecycleAdmissionMode::Legacy, "Legacy"},
    {LifecycleAdmissionMode::Graded, "Graded"},
};
std::string_view variant_name(LifecycleAdmissionMode mode) {
  return core::enum_name(kLifecycleAdmissionModeVariantNames, mode, "Graded");
}

LifecycleAdmissionMode admission_mode_from_value(std::optional<std::string_view> value) {
  return value.has_value() && *value == "legacy" ? LifecycleAdmissionMode::Legacy : LifecycleAdmissionMode::Graded;
}

LifecycleAdmissionMode admission_mode_from_env() {
  // A function-local static: initialised exactly once, concurrent first
  // callers wait for that one initialisation.
  static const LifecycleAdmissionMode mode = [] {
    // The name is copied into a string because getenv needs a terminated one. The value is read
    // inside this initialiser and only the resulting mode is kept.
    const char* raw = std::getenv(std::string(kAdmissionModeVariable).c_str());
    return admission_mode_from_value(raw == nullptr ? std::nullopt : std::optional<std::string_view>(raw));
  }();
  return mode;
}

core::Duration WriteRateBucket::charge(uint64_t bytes, uint64_t rate, core::Duration now) {
  // Keeps the division by the rate below defined when the rate is 0.
  rate = std::max<uint64_t>(rate, 1);
  const u128 elapsed = total_nanos(now.saturating_sub(last_refill));
  // elapsed < 2^94 and rate < 2^64 would not always fit 128 bits; an overflow
  // means a refill far beyond 2^64, which fills the bucket anyway.
  u128 product = 0;
  if (__builtin_mul_overflow(elapsed, static_cast<u128>(rate), &product)) {
    tokens = rate;
  } else {
    const u128 refill = product / kNanosPerSecond;
    const u128 sum = static_cast<u128>(tokens) + refill;
    // The cap also applies when the rate has dropped: 5,000 saved tokens shrink to 1,000 at a rate
    // of 1,000.
    tokens = refill > kU64Max || sum > kU64Max ? rate : std::min<uint64_t>(rate, static_cast<uint64_t>(sum));
  }
  last_refill = now;

  if (bytes <= tokens) {
    tokens -= bytes;
    return core::Duration::zero();
  }
  // At rate 1,000 with 500 tokens, a charge of 800 bytes is short by 300 and waits 300 ms.
  const u128 wait_nanos = static_cast<u128>(bytes - tokens) * kNanosPerSecond / rate;
  tokens = 0;
  const core::Duration wait =
      core::Duration::from_nanos(wait_nanos > kU64Max ? kU64Max : static_cast<uint64_t>(wait_nanos));
  return std::max(wait, core::Duration::from_millis(1));
}

std::string debug_string(const WriteRateBucket& bucket) {
  return "WriteRateBucket { tokens: " + std::to_string(bucket.tokens) +
         ", last_refill: " + core::debug_string(bucket.last_refill) + " }";
}

uint64_t graded_admitted_write_rate(uint64_t level_zero_tables, uint64_t min_rate, uint64_t max_rate) {
  // Taking the smaller value keeps the subtraction below from wrapping when min_rate exceeds
  // max_rate; the result is then max_rate at every count.
  const uint64_t floor = std::min(min_rate, max_rate);
  if (level_zero_tables < kGradedRampFirstLevelZeroTables) return max_rate;
  if (level_zero_tables > kGradedRampLastLevelZeroTables) return floor;
  const u128 steps = kGradedRampLastLevelZeroTables + 1 - level_zero_tables;  // 14 down to 1
  // The divisor is 14 squared, so it must change along with the ramp's bounds. For rates 100 and
  // 2,060, 20 tables give 2,060, 27 give 100 + 1,960 * 49 / 196 = 590, and 33 give 110.
  return floor + static_cast<uint64_t>(static_cast<u128>(max_rate - floor) * steps * steps / 196);
}

uint64_t graded_write_throttle_delay_millis(LifecycleAdmissionMode mode, WriteRateBucket& bucket,
                                            uint64_t admitted_rate, uint64_t max_rate, uint64_t max_delay_millis,
                                            uint64_t bytes, core::Duration now) {
  if (mode != LifecycleAdmissionMode::Graded || admitted_rate >= max_rate) return 0;
  const core::Duration wait = bucket.charge(bytes, admitted_rate, now);
  if (wait.is_zero()) return 0;
  const uint64_t millis = std::max<uint64_t>(wait.as_millis_saturating(), 1);
  // The cap shortens only the returned delay. The bucket has already been emptied, and the part of
  // the wait above the cap is not charged later.
  return std::min(millis, max_delay_millis);
}

}  // namespace morvex::storage::lifecycle
