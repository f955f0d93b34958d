/*
 * Checks how a list of recovery faults becomes a health value, and how health values compare.
 * Faults are collected under a limit, then turned into a degradation level, or refused when
 * recovery is strict. A separate path builds a health value straight from a telemetry reason.
 */
#include "storage/lifecycle/recovery_health.h"

#include <gtest/gtest.h>

namespace morvex::storage::lifecycle {
namespace {

RecoveryFault fault(uint8_t kind) { return RecoveryFault{"fault", std::nullopt, kind}; }

// A list is not graded by its largest or smallest level alone: kinds 10 and 9 together give 2, the
// level of 10, but adding 13, which gives 0 by itself, brings the list to 0.
TEST(RecoveryHealthTest, LevelFromFaultKinds) {
  struct Case {
    std::vector<uint8_t> kinds;
    uint8_t level;
  } cases[] = {
      {{0}, 0},  {{4}, 0},   {{5}, 0},     {{6}, 0},     {{7}, 0},  {{8}, 0},     {{12}, 0},
      {{13}, 0}, {{10}, 2},  {{1}, 1},     {{9}, 1},     {{11}, 1}, {{10, 9}, 2}, {{9, 10, 13}, 0},
      {{2, 3}, 1},
  };
  for (const auto& c : cases) {
    std::vector<RecoveryFault> faults;
    for (uint8_t k : c.kinds) faults.push_back(fault(k));
    // The fallback must be allowed here, because strict recovery refuses a list that has faults.
    auto health = recovery_health_from_faults(faults, /*lossy_recovery_fallback=*/true);
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->tag(), RecoveryHealth::Tag::Degraded);
    EXPECT_EQ(health->degradation_level(), c.level) << ::testing::PrintToString(c.kinds);
    EXPECT_EQ(health->fault_count(), c.kinds.size());
  }
}

TEST(RecoveryHealthTest, StrictRecoveryRefusesFaultsButNotHealth) {
  auto healthy = recovery_health_from_faults({}, false);
  ASSERT_TRUE(healthy.has_value());
  EXPECT_TRUE(healthy->is_healthy());
  auto refused = recovery_health_from_faults({fault(10)}, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "recovery failed: strict recovery cannot return degraded health");
}

// The limit is the number of faults that fit: with 2, the third is refused and the list is left as
// it was.
TEST(RecoveryHealthTest, FaultLimitRefusesTheOneBeyond) {
  std::vector<RecoveryFault> faults;
  ASSERT_TRUE(push_recovery_fault(faults, fault(1), 2).has_value());
  ASSERT_TRUE(push_recovery_fault(faults, fault(2), 2).has_value());
  auto refused = push_recovery_fault(faults, fault(3), 2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "recovery failed: recovery fault limit exceeded");
  EXPECT_EQ(faults.size(), 2u);
}

TEST(RecoveryHealthTest, SeverityRankOrdersHealths) {
  // Listed from mildest to most severe, so the index is the expected rank. A lower degradation
  // level is more severe, and a health is not more severe than itself.
  const RecoveryHealth ordered[] = {
      RecoveryHealth::healthy(),
      RecoveryHealth::degraded(2, {fault(10)}),
      RecoveryHealth::degraded(1, {fault(1)}),
      RecoveryHealth::degraded(0, {fault(0)}),
      RecoveryHealth::single_fault(fault(9)),
  };
  for (size_t i = 0; i < std::size(ordered); ++i) {
    EXPECT_EQ(ordered[i].severity_rank(), i);
    for (size_t j = 0; j < std::size(ordered); ++j) EXPECT_EQ(ordered[i].more_severe_than(ordered[j]), i > j);
  }
  EXPECT_EQ(ordered[4].fault_count(), 1u);
  EXPECT_EQ(ordered[0].fault_count(), 0u);
}

TEST(RecoveryHealthTest, TelemetryHealthDebt) {
  auto debt = telemetry_health_debt("maintenance task failed");
  ASSERT_TRUE(debt.has_value());
  // The level is 2 although a list holding just kind 9 grades as 1 above.
  EXPECT_EQ(*debt, RecoveryHealth::degraded(2, {RecoveryFault{"maintenance task failed", std::nullopt, 9}}));
  EXPECT_EQ(debug_string(*debt),
            "Degraded { degradation_level: 2, faults: [RecoveryFault { reason: \"maintenance task failed\", "
            "branch_id: None, kind: 9 }] }");
  auto empty = telemetry_health_debt("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().to_string(), "recovery failed: recovery fault reason must not be empty");
}

}  // namespace
}  // namespace morvex::storage::lifecycle
