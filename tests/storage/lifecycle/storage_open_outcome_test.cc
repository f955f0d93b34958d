/*
 * Checks which facts an open outcome accepts and where its final visible version comes from. A
 * cache open must carry no recovered version and no degraded health, while a durable open starts
 * from the recovered version and takes the final one from a recovery report once attached.
 */
#include "storage/lifecycle/storage_open_outcome.h"

#include <gtest/gtest.h>

namespace morvex::storage::lifecycle {
namespace {

RecoveryHealth degraded(uint8_t level) { return RecoveryHealth::degraded(level, {RecoveryFault{"f", std::nullopt, 10}}); }

// The second row breaks both rules and expects the message about visibility, which fixes the
// order: the version is checked before the health.
TEST(StorageOpenOutcomeTest, CacheOpenRefusesDurableFactsFirstTestWins) {
  struct Case {
    std::optional<core::CommitVersion> version;
    RecoveryHealth health;
    const char* message;
  } cases[] = {
      {core::CommitVersion(3), RecoveryHealth::healthy(), "cache mode cannot report recovered durable visibility"},
      {core::CommitVersion(3), degraded(2), "cache mode cannot report recovered durable visibility"},
      {std::nullopt, degraded(2), "cache mode cannot report durable recovery degradation"},
      {std::nullopt, RecoveryHealth::single_fault({"f", std::nullopt, 9}),
       "cache mode cannot report durable recovery degradation"},
  };
  for (const auto& c : cases) {
    // The last argument claims good health in every row, and the refusal comes regardless.
    auto refused = StorageOpenOutcome::create(false, StorageMode::Cache, c.version, c.health, true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::InvalidOpenPlan);
    EXPECT_EQ(refused.error().reason(), c.message);
  }
  auto ok = StorageOpenOutcome::create(false, StorageMode::Cache, std::nullopt, RecoveryHealth::healthy(), true);
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->final_visible_version().has_value());
  EXPECT_FALSE(ok->durable_recovery().has_value());
}

TEST(StorageOpenOutcomeTest, DurableOpenTakesFinalVersionFromRecoveryReport) {
  auto outcome = StorageOpenOutcome::create(true, StorageMode::DurableLocalAlways, core::CommitVersion(40), degraded(2),
                                            durable_health_ok(degraded(2)));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->health_ok());
  // With no report attached yet, the recovered version 40 stands in as the final one.
  EXPECT_EQ(outcome->final_visible_version(), std::optional<uint64_t>(40));

  DurableRecoveryReport report;
  report.checkpoint = DurableRecoveryCheckpointFacts{{"snapshots/1"}, {}, {}, {"inventory absent"}};
  report.wal_replay.records_visited = 5;
  report.final_visible_version = 45;
  // The call consumes the outcome, so only attached is used from here on. The final version moves
  // to the report's 45, while the recovery version stays at 40.
  auto attached = std::move(*outcome).with_durable_recovery_facts(report);
  EXPECT_EQ(attached.final_visible_version(), std::optional<uint64_t>(45));
  EXPECT_EQ(attached.recovery_visible_version(), core::CommitVersion(40));
  ASSERT_TRUE(attached.durable_recovery().has_value());
  EXPECT_EQ(*attached.durable_recovery(), report);
}

// A lower degradation level is worse here: 2 still counts as acceptable, while 1, 0 and a single
// fault do not.
TEST(StorageOpenOutcomeTest, DurableHealthOkOnlyForHealthyOrMildest) {
  EXPECT_TRUE(durable_health_ok(RecoveryHealth::healthy()));
  EXPECT_TRUE(durable_health_ok(degraded(2)));
  EXPECT_FALSE(durable_health_ok(degraded(1)));
  EXPECT_FALSE(durable_health_ok(degraded(0)));
  EXPECT_FALSE(durable_health_ok(RecoveryHealth::single_fault({"f", std::nullopt, 9})));
}

}  // namespace
}  // namespace morvex::storage::lifecycle
