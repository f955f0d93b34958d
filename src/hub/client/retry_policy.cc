// Backoff arithmetic over whole-range durations, saturating instead of
// wrapping, and the retry table of the download.
#include "hub/client/retry_policy.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace morvex::hub::client {
namespace {

// `d` times `factor`, the largest duration when the product leaves the range.
core::Duration backoff_saturating_mul(core::Duration d, uint32_t factor) {
  const unsigned __int128 nanos = static_cast<unsigned __int128>(d.subsec_nanos()) * factor;
  const unsigned __int128 seconds =
      static_cast<unsigned __int128>(d.seconds()) * factor + nanos / core::Duration::kNanosPerSecond;
  if (seconds > std::numeric_limits<uint64_t>::max()) return core::Duration::max();
  return core::Duration(static_cast<uint64_t>(seconds),
                        static_cast<uint32_t>(nanos % core::Duration::kNanosPerSecond));
}

// A uniform fraction in [0, 1) from 53 random bits of this thread's
// generator, seeded from the operating system.
double backoff_random_fraction() {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }()};
  return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

}  // namespace

core::Duration RetryPolicy::next_delay(uint32_t attempt, std::optional<core::Duration> retry_after) const {
  return next_delay_scaled(attempt, retry_after, disable_jitter ? 1.0 : backoff_random_fraction());
}

core::Duration RetryPolicy::next_delay_scaled(uint32_t attempt, std::optional<core::Duration> retry_after,
                                              double u) const {
  const uint32_t factor = attempt < 32 ? uint32_t{1} << attempt : std::numeric_limits<uint32_t>::max();
  core::Duration delay = backoff_saturating_mul(base_delay, factor);
  if (retry_after) delay = std::max(delay, *retry_after);
  delay = std::min(delay, max_delay);
  if (disable_jitter) return delay;
  const double seconds = (static_cast<double>(delay.seconds()) +
                          static_cast<double>(delay.subsec_nanos()) / core::Duration::kNanosPerSecond) *
                         u;
  // Back to a duration rounded to the nearest nanosecond; a product beyond
  // the range (only from a u outside [0, 1)) saturates.
  if (!(seconds > 0)) return core::Duration::zero();
  if (seconds >= 18446744073709551616.0) return core::Duration::max();
  const double whole = std::floor(seconds);
  auto nanos = static_cast<uint64_t>(std::llround((seconds - whole) * core::Duration::kNanosPerSecond));
  return core::Duration(static_cast<uint64_t>(whole), 0).saturating_add(core::Duration::from_nanos(nanos));
}

bool is_retryable(const ClientError& error) {
  switch (error.kind()) {
    case ClientError::Kind::network: return error.retryable();
    case ClientError::Kind::timeout:
    case ClientError::Kind::rate_limited:
    case ClientError::Kind::service_unavailable: return true;
    case ClientError::Kind::server_error:
      return error.status() == 500 || error.status() == 502 || error.status() == 504;
    default: return false;
  }
}

std::optional<core::Duration> retry_after_of(const ClientError& error) { return error.retry_after(); }

}  // namespace morvex::hub::client
