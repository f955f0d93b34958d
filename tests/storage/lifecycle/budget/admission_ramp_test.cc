#include "storage/lifecycle/budget/admission_ramp.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/self_exec.h"

namespace morvex::storage::lifecycle {
namespace {

using core::Duration;
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// --- the mode ---

TEST(AdmissionModeTest, OnlyExactLegacySelectsLegacy) {
  EXPECT_EQ(admission_mode_from_value("legacy"), LifecycleAdmissionMode::Legacy);
  for (const char* value : {"Legacy", " legacy", "legacy ", "LEGACY", "", "graded", "legacy\n", "\xff\xfe"}) {
    EXPECT_EQ(admission_mode_from_value(value), LifecycleAdmissionMode::Graded) << '"' << value << '"';
  }
  EXPECT_EQ(admission_mode_from_value(std::nullopt), LifecycleAdmissionMode::Graded);
}

// The mode is read once per process, so each scenario runs in a fresh
// process: this binary re-executed with a filter selecting the child test
// below, with MORVEX_ADMISSION set as the scenario needs.
constexpr const char* kChildVariable = "MORVEX_ADMISSION_MODE_CHILD";
constexpr int kChildLegacy = 10;
constexpr int kChildGraded = 11;
constexpr int kChildNotSticky = 12;

int run_child(const char* admission_value) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    ::setenv(kChildVariable, "1", 1);
    if (admission_value) {
      ::setenv("MORVEX_ADMISSION", admission_value, 1);
    } else {
      ::unsetenv("MORVEX_ADMISSION");
    }
    morvex::testing::exec_self_with_filter("AdmissionModeChild.ReportMode");
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AdmissionModeChild, ReportMode) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP();
  // Concurrent first readers all see the one initialisation.
  std::vector<LifecycleAdmissionMode> seen(4);
  {
    std::vector<std::jthread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = admission_mode_from_env(); });
  }
  const LifecycleAdmissionMode first = seen[0];
  bool sticky = true;
  for (auto mode : seen) sticky = sticky && mode == first;
  // Changing the variable afterwards has no effect in this process.
  ::setenv("MORVEX_ADMISSION", first == LifecycleAdmissionMode::Legacy ? "graded" : "legacy", 1);
  sticky = sticky && admission_mode_from_env() == first;
  std::_Exit(!sticky ? kChildNotSticky : first == LifecycleAdmissionMode::Legacy ? kChildLegacy : kChildGraded);
}

TEST(AdmissionModeTest, ProcessReadsTheVariableOnceAtFirstUse) {
  EXPECT_EQ(run_child("legacy"), kChildLegacy);
  EXPECT_EQ(run_child(nullptr), kChildGraded);
  EXPECT_EQ(run_child("Legacy"), kChildGraded);
  EXPECT_EQ(run_child(""), kChildGraded);
}

// --- the bucket ---

TEST(WriteRateBucketTest, RefillsAtTheRateAndCapsAtOneSecond) {
  const Duration t = Duration::from_secs(100);
  WriteRateBucket bucket{.tokens = 0, .last_refill = t};
  // Half a second refills 500 of 1000 bytes per second.
  EXPECT_EQ(bucket.charge(500, 1000, t.saturating_add(Duration::from_millis(500))), Duration::zero());
  EXPECT_EQ(bucket.tokens, 0u);
  // Nothing left: 3 bytes wait 3 ms, and the bucket stays empty.
  EXPECT_EQ(bucket.charge(3, 1000, t.saturating_add(Duration::from_millis(500))), Duration::from_millis(3));
  EXPECT_EQ(bucket.tokens, 0u);
  EXPECT_EQ(bucket.last_refill, t.saturating_add(Duration::from_millis(500)));
  // An idle hour refills at most one second's worth.
  const Duration later = t.saturating_add(Duration::from_secs(3601));
  EXPECT_EQ(bucket.charge(0, 1000, later), Duration::zero());
  EXPECT_EQ(bucket.tokens, 1000u);
  EXPECT_EQ(bucket.last_refill, later);
}

TEST(WriteRateBucketTest, ShortfallIsNotCarriedForward) {
  const Duration t = Duration::from_secs(5);
  WriteRateBucket bucket{.tokens = 100, .last_refill = t};
  EXPECT_EQ(bucket.charge(600, 1000, t), Duration::from_millis(500));
  EXPECT_EQ(bucket.tokens, 0u);
  // 100 ms later exactly 100 bytes pass, as if the shortfall had never been.
  EXPECT_EQ(bucket.charge(100, 1000, t.saturating_add(Duration::from_millis(100))), Duration::zero());
  EXPECT_EQ(bucket.tokens, 0u);
}

TEST(WriteRateBucketTest, WaitsAreAtLeastOneMillisecond) {
  WriteRateBucket bucket{.tokens = 0, .last_refill = Duration::from_secs(1)};
  // 1 byte at 1,000,000 bytes per second is 1 microsecond, raised to 1 ms.
  EXPECT_EQ(bucket.charge(1, 1'000'000, Duration::from_secs(1)), Duration::from_millis(1));
}

TEST(WriteRateBucketTest, RateZeroCountsAsOneBytePerSecond) {
  WriteRateBucket bucket{.tokens = 0, .last_refill = Duration::zero()};
  EXPECT_EQ(bucket.charge(1, 0, Duration::from_secs(1)), Duration::zero());
  EXPECT_EQ(bucket.charge(2, 0, Duration::from_secs(1)), Duration::from_secs(2));
  // Tokens never exceed one second's worth of the (raised) rate.
  EXPECT_EQ(bucket.charge(0, 0, Duration::from_secs(100)), Duration::zero());
  EXPECT_EQ(bucket.tokens, 1u);
}

TEST(WriteRateBucketTest, ClockGoingBackwardsRefillsNothing) {
  WriteRateBucket bucket{.tokens = 10, .last_refill = Duration::from_secs(10)};
  EXPECT_EQ(bucket.charge(10, 1000, Duration::from_secs(9)), Duration::zero());
  EXPECT_EQ(bucket.tokens, 0u);
  EXPECT_EQ(bucket.last_refill, Duration::from_secs(9));
}

TEST(WriteRateBucketTest, ExtremesSaturateInsteadOfWrapping) {
  // A refill far beyond 2^64 fills the bucket to the rate.
  WriteRateBucket full{.tokens = kU64Max - 1, .last_refill = Duration::zero()};
  EXPECT_EQ(full.charge(0, kU64Max, Duration::max()), Duration::zero());
  EXPECT_EQ(full.tokens, kU64Max);
  // A lowered rate caps what was held before.
  WriteRateBucket lowered{.tokens = 5000, .last_refill = Duration::zero()};
  EXPECT_EQ(lowered.charge(0, 1000, Duration::zero()), Duration::zero());
  EXPECT_EQ(lowered.tokens, 1000u);
  // A wait whose nanoseconds do not fit 64 bits saturates.
  WriteRateBucket empty{.tokens = 0, .last_refill = Duration::zero()};
  EXPECT_EQ(empty.charge(kU64Max, 1, Duration::zero()), Duration::from_nanos(kU64Max));
  EXPECT_EQ(empty.tokens, 0u);
}

// --- the ramp ---

TEST(GradedRampTest, RateFollowsLevelZeroTableCount) {
  constexpr uint64_t kMin = 16'384;
  constexpr uint64_t kMax = 16'777'216;
  const std::vector<std::pair<uint64_t, uint64_t>> cases = {
      {0, kMax},         {19, kMax},      {20, kMax},      {21, 14'468'325},
      {27, 4'206'592},   {33, 101'898},   {34, kMin},      {1000, kMin},
  };
  for (const auto& [count, rate] : cases) {
    EXPECT_EQ(graded_admitted_write_rate(count, kMin, kMax), rate) << count;
  }
  // A minimum above the maximum: the floor is the maximum.
  EXPECT_EQ(graded_admitted_write_rate(40, 5000, 1000), 1000u);
  EXPECT_EQ(graded_admitted_write_rate(25, 5000, 1000), 1000u);
  // Huge bounds stay exact in 128-bit arithmetic.
  EXPECT_EQ(graded_admitted_write_rate(20, 0, kU64Max), kU64Max);
  EXPECT_EQ(graded_admitted_write_rate(33, 0, kU64Max), kU64Max / 196);
}

TEST(GradedThrottleTest, EngagedOnlyInGradedModeBelowTheMaximumRate) {
  WriteRateBucket bucket{.tokens = 0, .last_refill = Duration::zero()};
  const Duration now = Duration::from_millis(10);
  // At the maximum rate, or in Legacy mode, nothing is charged.
  EXPECT_EQ(graded_write_throttle_delay_millis(LifecycleAdmissionMode::Graded, bucket, 1000, 1000, 250, 5000, now), 0u);
  EXPECT_EQ(graded_write_throttle_delay_millis(LifecycleAdmissionMode::Legacy, bucket, 10, 1000, 250, 5000, now), 0u);
  EXPECT_EQ(bucket, (WriteRateBucket{.tokens = 0, .last_refill = Duration::zero()}));
  // Engaged: 10 ms refilled 9 of 999 bytes per second; 109 bytes wait 100.1 ms.
  EXPECT_EQ(graded_write_throttle_delay_millis(LifecycleAdmissionMode::Graded, bucket, 999, 1000, 250, 109, now), 100u);
  EXPECT_EQ(bucket.last_refill, now);
  // The delay is capped.
  EXPECT_EQ(graded_write_throttle_delay_millis(LifecycleAdmissionMode::Graded, bucket, 999, 1000, 250, 999, now), 250u);
}

}  // namespace
}  // namespace morvex::storage::lifecycle
