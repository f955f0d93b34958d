#include "hub/client/retry_policy.h"

#include <gtest/gtest.h>

#include <optional>

namespace morvex::hub::client {
namespace retry_policy_test {

RetryPolicy transport_policy(bool jitter) {
  RetryPolicy policy;
  policy.disable_jitter = !jitter;
  return policy;
}

protocol::ProblemDetails some_problem(uint16_t status) {
  protocol::ProblemDetails problem;
  problem.status = status;
  return problem;
}

}  // namespace retry_policy_test

TEST(RetryPolicyTest, DelaysDoubleUpToTheCapWithoutJitter) {
  const RetryPolicy policy = retry_policy_test::transport_policy(false);
  using core::Duration;
  EXPECT_EQ(policy.next_delay(0, std::nullopt), Duration::from_millis(250));
  EXPECT_EQ(policy.next_delay(1, std::nullopt), Duration::from_millis(500));
  EXPECT_EQ(policy.next_delay(2, std::nullopt), Duration::from_secs(1));
  EXPECT_EQ(policy.next_delay(3, std::nullopt), Duration::from_secs(2));
  EXPECT_EQ(policy.next_delay(0, Duration::from_secs(5)), Duration::from_secs(5));
  EXPECT_EQ(policy.next_delay(0, Duration::from_secs(60)), Duration::from_secs(30));
  EXPECT_EQ(policy.next_delay(4, Duration::from_secs(1)), Duration::from_secs(4));
  EXPECT_EQ(policy.next_delay(40, std::nullopt), policy.max_delay);
  EXPECT_EQ(policy.next_delay(UINT32_MAX, std::nullopt), policy.max_delay);

  // Products beyond the duration range saturate rather than wrap.
  RetryPolicy huge = policy;
  huge.base_delay = Duration(UINT64_MAX / 2, 600'000'000);
  huge.max_delay = Duration::max();
  EXPECT_EQ(huge.next_delay(0, std::nullopt), huge.base_delay);
  // The carried nanoseconds land exactly on the last whole second.
  EXPECT_EQ(huge.next_delay(1, std::nullopt), Duration(UINT64_MAX, 200'000'000));
  EXPECT_EQ(huge.next_delay(2, std::nullopt), Duration::max());
  huge.base_delay = Duration(UINT64_MAX / 2 + 1, 0);
  EXPECT_EQ(huge.next_delay(1, std::nullopt), Duration::max());
}

TEST(RetryPolicyTest, JitterScalesTheCappedDelay) {
  const RetryPolicy policy = retry_policy_test::transport_policy(true);
  using core::Duration;
  EXPECT_EQ(policy.next_delay_scaled(0, std::nullopt, 0.5), Duration::from_millis(125));
  EXPECT_EQ(policy.next_delay_scaled(0, Duration::from_secs(60), 0.5), Duration::from_secs(15));
  EXPECT_EQ(policy.next_delay_scaled(3, std::nullopt, 0.0), Duration::zero());
  EXPECT_EQ(policy.next_delay_scaled(2, std::nullopt, 0.3333333333), Duration::from_nanos(333'333'333));
  for (int i = 0; i < 200; ++i) {
    const Duration delay = policy.next_delay(2, std::nullopt);
    EXPECT_LT(delay, Duration::from_secs(1));
  }
  RetryPolicy wide = policy;
  wide.max_delay = Duration::max();
  EXPECT_LE(wide.next_delay_scaled(40, Duration::max(), 1.0 - 0x1.0p-53), Duration::max());
}

TEST(RetryPolicyTest, AttemptLimitCountsZeroAsOne) {
  RetryPolicy policy;
  EXPECT_EQ(policy.attempt_limit(), 5u);
  policy.max_attempts = 0;
  EXPECT_EQ(policy.attempt_limit(), 1u);
}

TEST(RetryPolicyTest, OnlyTransientFailuresAreRetried) {
  using retry_policy_test::some_problem;
  const std::pair<ClientError, bool> cases[] = {
      {ClientError::network(true, "reset"), true},
      {ClientError::network(false, "builder"), false},
      {ClientError::timeout(core::Duration::from_secs(1)), true},
      {ClientError::rate_limited(core::Duration::from_secs(1), some_problem(429)), true},
      {ClientError::service_unavailable(503, std::nullopt, some_problem(503)), true},
      {ClientError::server_error(500, some_problem(500)), true},
      {ClientError::server_error(501, some_problem(501)), false},
      {ClientError::server_error(505, some_problem(505)), false},
      {ClientError::not_found(some_problem(404)), false},
      {ClientError::bad_request(some_problem(400)), false},
      {ClientError::range_not_satisfiable(10, some_problem(416)), false},
      {ClientError::protocol_violation("html"), false},
      {ClientError::invalid_url("x"), false},
      {ClientError::sink_write("full"), false},
  };
  for (const auto& [error, retried] : cases) EXPECT_EQ(is_retryable(error), retried) << error.to_string();

  EXPECT_EQ(retry_after_of(ClientError::rate_limited(core::Duration::from_secs(7), some_problem(429))),
            core::Duration::from_secs(7));
  EXPECT_EQ(retry_after_of(ClientError::service_unavailable(503, core::Duration::from_secs(3), some_problem(503))),
            core::Duration::from_secs(3));
  EXPECT_EQ(retry_after_of(ClientError::service_unavailable(503, std::nullopt, some_problem(503))), std::nullopt);
  EXPECT_EQ(retry_after_of(ClientError::timeout(core::Duration::from_secs(1))), std::nullopt);
}

}  // namespace morvex::hub::client
