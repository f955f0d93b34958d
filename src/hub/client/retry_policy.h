// The backoff of the object download, the only hub request that is retried:
// which failures are worth another request, and how long to wait before it
// (doubling from `base_delay`, raised to the hub's Retry-After, capped at
// `max_delay`, then scaled by a random fraction so that many clients that
// failed together do not come back together).
//
// A policy is a plain value; `next_delay` draws from the calling thread's own
// random generator, so any thread may use a shared const policy.
#pragma once

#include <cstdint>
#include <optional>

#include "core/duration.h"
#include "hub/client/client_error.h"

namespace morvex::hub::client {

struct RetryPolicy {
  core::Duration base_delay = core::Duration::from_millis(250);
  core::Duration max_delay = core::Duration::from_secs(30);
  // Most requests one download may send; 0 counts as 1.
  uint32_t max_attempts = 5;
  bool disable_jitter = false;

  // The wait after failed attempt `attempt` (counting from 0).
  core::Duration next_delay(uint32_t attempt, std::optional<core::Duration> retry_after) const;
  // `next_delay` with the jitter fraction given: u in [0, 1).
  core::Duration next_delay_scaled(uint32_t attempt, std::optional<core::Duration> retry_after, double u) const;
  // The attempt limit: max_attempts, at least 1.
  uint32_t attempt_limit() const { return max_attempts == 0 ? 1 : max_attempts; }

  bool operator==(const RetryPolicy&) const = default;
};

// Whether a failed download request or body is worth another request.
bool is_retryable(const ClientError& error);

// The Retry-After that enters the delay: RateLimited's, ServiceUnavailable's
// when the answer had one, none otherwise.
std::optional<core::Duration> retry_after_of(const ClientError& error);

}  // namespace morvex::hub::client
