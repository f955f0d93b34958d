/*
 * Pins the defaults and validation rules of the lifecycle configuration and of the open plan that
 * contains it. Tables of cases turn each validation result into one string and compare it with the
 * exact message, which also fixes the order in which rules are checked. The builder tests show
 * that a change is validated on a copy of the whole configuration, and the plan tests that the
 * configuration is judged before the plan's own rules.
 */
#include "storage/lifecycle/lifecycle_config.h"

#include <string>

#include <gtest/gtest.h>

#include "storage/lifecycle/storage_open_plan.h"

namespace morvex::storage::lifecycle {
namespace {

// Folds success and failure into one string, so a table row needs a single expected text for both.
// It calls error() only when there is no value.
std::string outcome(const LifecycleResult<void>& r) { return r.has_value() ? "ok" : r.error().to_string(); }

// Spells out the defaults as literals, so changing one requires a deliberate edit here. The same
// defaults are the starting point of the table below and must validate.
TEST(LifecycleConfigTest, DefaultsAndConstructor) {
  const LifecycleConfig d;
  EXPECT_TRUE(d.wal_growth_policy.enabled);
  EXPECT_EQ(d.wal_growth_policy.max_retained_wal_bytes, 268'435'456u);
  EXPECT_EQ(d.wal_growth_policy.max_retained_wal_segments, 64u);
  EXPECT_EQ(d.wal_growth_policy.max_total_wal_bytes, 1'073'741'824u);
  EXPECT_EQ(d.wal_growth_policy.max_commits_since_checkpoint, std::nullopt);
  EXPECT_EQ(d.compaction_io_policy.max_bytes_per_task, std::nullopt);
  EXPECT_EQ(d.retained_history_versions, std::nullopt);
  EXPECT_EQ(d.data_block_bytes, std::nullopt);
  EXPECT_FALSE(d.compress_table_blocks);
  EXPECT_TRUE(d.write_throttle_enabled);
  EXPECT_EQ(d.write_throttle_soft_ratio_permille, 700);
  EXPECT_EQ(d.write_throttle_max_delay_millis, 20u);
  EXPECT_EQ(d.write_throttle_max_graded_delay_millis, 250u);
  EXPECT_EQ(d.write_throttle_min_bytes_per_second, 16'384u);
  EXPECT_EQ(d.write_throttle_max_bytes_per_second, 16'777'216u);
  EXPECT_EQ(d.max_maintenance_queue_depth, 1'024u);
  EXPECT_EQ(d.max_recovery_faults, 64u);
  EXPECT_EQ(d.storage_budget, StorageRuntimeBudget::default_budget());
  EXPECT_FALSE(d.allow_lossy_recovery);
  EXPECT_EQ(d.cache_preheat_policy, CachePreheatPolicy::Automatic);
  EXPECT_EQ(d.maintenance_scheduling_policy, MaintenanceSchedulingPolicy::Queued);
  EXPECT_EQ(outcome(d.validate()), "ok");

  // The arguments are the queue depth, the fault limit and the permission for lossy recovery, in
  // that order.
  auto lossy = LifecycleConfig::create(8, 3, true).value();
  EXPECT_EQ(lossy.max_maintenance_queue_depth, 8u);
  EXPECT_EQ(lossy.max_recovery_faults, 3u);
  EXPECT_TRUE(lossy.allow_lossy_recovery);
  // Both limits are wrong, but the queue depth is checked first and is the one reported; the next
  // case has a valid depth and so reaches the fault limit.
  auto both_zero = LifecycleConfig::create(0, 0, false);
  ASSERT_FALSE(both_zero.has_value());
  EXPECT_EQ(both_zero.error().to_string(), "invalid lifecycle config max_maintenance_queue_depth: must be nonzero");
  EXPECT_EQ(both_zero.error().code(), "invalid_argument.lifecycle.config");
  EXPECT_EQ(LifecycleConfig::create(1, 0, false).error().to_string(),
            "invalid lifecycle config max_recovery_faults: must be nonzero");
}

// One case per rule, each naming its field, in validation order.
TEST(LifecycleConfigTest, EveryInvalidFieldIsNamed) {
  // Each row starts from the valid defaults and applies its own change, so the expected message
  // can only come from that change.
  auto with = [](auto change) {
    LifecycleConfig c;
    change(c);
    return c;
  };
  using C = LifecycleConfig;
  // Several rows break two rules at once to pin the order: queue depth before fault limit,
  // retained bytes before total bytes, retained segments before commits, and commits before total
  // bytes. The soft ratio excludes its upper end, so 999 passes while 0 and 1000 are refused.
  // Equal minimum and maximum rates are allowed. Rows expecting "ok" after a zero show fields that
  // are not checked, or not checked while their policy is off.
  struct Case {
    const char* label;
    LifecycleConfig config;
    std::string message;
  } cases[] = {
      {"zero queue depth", with([](C& c) { c.max_maintenance_queue_depth = 0; c.max_recovery_faults = 0; }),
       "invalid lifecycle config max_maintenance_queue_depth: must be nonzero"},
      {"zero fault limit", with([](C& c) { c.max_recovery_faults = 0; }),
       "invalid lifecycle config max_recovery_faults: must be nonzero"},
      {"budget error unchanged", with([](C& c) { c.storage_budget.manifest_catalog_bytes = 0; }),
       "invalid lifecycle config storage_budget.manifest_catalog_bytes: must be nonzero"},
      {"retained bytes", with([](C& c) { c.wal_growth_policy.max_retained_wal_bytes = 0; c.wal_growth_policy.max_total_wal_bytes = 0; }),
       "invalid lifecycle config max_retained_wal_bytes: must be nonzero when WAL growth policy is enabled"},
      {"retained segments", with([](C& c) { c.wal_growth_policy.max_retained_wal_segments = 0; c.wal_growth_policy.max_commits_since_checkpoint = 0; }),
       "invalid lifecycle config max_retained_wal_segments: must be nonzero when WAL growth policy is enabled"},
      {"commits since checkpoint", with([](C& c) { c.wal_growth_policy.max_commits_since_checkpoint = 0; c.wal_growth_policy.max_total_wal_bytes = 0; }),
       "invalid lifecycle config max_commits_since_checkpoint: must be nonzero when WAL growth policy is enabled"},
      {"total wal bytes", with([](C& c) { c.wal_growth_policy.max_total_wal_bytes = 0; }),
       "invalid lifecycle config max_total_wal_bytes: must be nonzero when WAL growth policy is enabled"},
      {"disabled wal policy ignores zeros",
       with([](C& c) { c.wal_growth_policy = {false, 0, 0, 0, uint64_t{0}}; }), "ok"},
      {"compaction io", with([](C& c) { c.compaction_io_policy.max_bytes_per_task = 0; }),
       "invalid lifecycle config compaction_io_policy.max_bytes_per_task: must be nonzero"},
      {"compaction io 1", with([](C& c) { c.compaction_io_policy.max_bytes_per_task = 1; }), "ok"},
      {"soft ratio 999", with([](C& c) { c.write_throttle_soft_ratio_permille = 999; }), "ok"},
      {"soft ratio 1000", with([](C& c) { c.write_throttle_soft_ratio_permille = 1000; }),
       "invalid lifecycle config write_throttle_soft_ratio_permille: must be in 1..1000 when the write throttle is enabled"},
      {"soft ratio 0", with([](C& c) { c.write_throttle_soft_ratio_permille = 0; }),
       "invalid lifecycle config write_throttle_soft_ratio_permille: must be in 1..1000 when the write throttle is enabled"},
      {"max delay", with([](C& c) { c.write_throttle_max_delay_millis = 0; }),
       "invalid lifecycle config write_throttle_max_delay_millis: must be nonzero when the write throttle is enabled"},
      {"equal rate bounds", with([](C& c) { c.write_throttle_min_bytes_per_second = c.write_throttle_max_bytes_per_second = 16'384; }), "ok"},
      {"zero min rate", with([](C& c) { c.write_throttle_min_bytes_per_second = 0; }),
       "invalid lifecycle config write_throttle_rate_bounds: min rate must be nonzero and not exceed max rate"},
      {"min above max", with([](C& c) { c.write_throttle_min_bytes_per_second = 20; c.write_throttle_max_bytes_per_second = 10; }),
       "invalid lifecycle config write_throttle_rate_bounds: min rate must be nonzero and not exceed max rate"},
      {"graded delay", with([](C& c) { c.write_throttle_max_graded_delay_millis = 0; }),
       "invalid lifecycle config write_throttle_max_graded_delay_millis: must be nonzero when the write throttle is enabled"},
      {"disabled throttle ignores its limits",
       with([](C& c) {
         // Turning the throttle off skips its rules altogether: each zero below is refused on its
         // own when the throttle is enabled.
         c.write_throttle_enabled = false;
         c.write_throttle_soft_ratio_permille = 0;
         c.write_throttle_max_delay_millis = 0;
         c.write_throttle_min_bytes_per_second = 0;
         c.write_throttle_max_graded_delay_millis = 0;
       }),
       "ok"},
      {"untested fields", with([](C& c) { c.data_block_bytes = 0; c.retained_history_versions = 0; }), "ok"},
  };
  for (const auto& c : cases) {
    auto result = c.config.validate();
    EXPECT_EQ(outcome(result), c.message) << c.label;
    if (!result.has_value()) {
      // Holds for the budget row too, so a nested budget error has the same kind as the
      // configuration's own errors.
      EXPECT_EQ(result.error().kind(), LifecycleError::Kind::InvalidConfig) << c.label;
    }
  }
}

TEST(LifecycleConfigTest, BuildersValidateTheirCopy) {
  const LifecycleConfig base;
  StorageRuntimeBudget bad_budget = StorageRuntimeBudget::default_budget();
  // Takes 16 MiB off the total and leaves the pools alone. This relies on the default budget
  // having less than 16 MiB to spare; with more slack the sum would still fit and the builder
  // would accept it.
  bad_budget.total_bytes -= 16 * 1024 * 1024;  // pools now exceed the total
  auto refused_budget = base.with_storage_budget(bad_budget);
  ASSERT_FALSE(refused_budget.has_value());
  EXPECT_EQ(refused_budget.error().to_string(),
            "invalid lifecycle config storage_budget.total_bytes: pool byte sum exceeds total");
  // Deriving from a total sizes the pools along with it, so this budget is consistent and passes
  // where the hand-edited one fails.
  auto derived = StorageRuntimeBudget::derived_from_total(64 * 1024 * 1024, StorageMode::Cache).value();
  EXPECT_EQ(base.with_storage_budget(derived).value().storage_budget, derived);

  LifecycleWalGrowthPolicy no_segments;
  no_segments.max_retained_wal_segments = 0;
  EXPECT_EQ(base.with_wal_growth_policy(no_segments).error().to_string(),
            "invalid lifecycle config max_retained_wal_segments: must be nonzero when WAL growth policy is enabled");
  // The same zero limit is accepted once the policy is disabled, and it is stored as given rather
  // than replaced by a default.
  no_segments.enabled = false;
  EXPECT_EQ(base.with_wal_growth_policy(no_segments).value().wal_growth_policy, no_segments);

  EXPECT_EQ(base.with_data_block_bytes(4096).value().data_block_bytes, 4096u);
  EXPECT_EQ(base.with_cache_preheat_policy(CachePreheatPolicy::Disabled).value().cache_preheat_policy,
            CachePreheatPolicy::Disabled);
  EXPECT_EQ(base.with_maintenance_scheduling_policy(MaintenanceSchedulingPolicy::Background)
                .value()
                .maintenance_scheduling_policy,
            MaintenanceSchedulingPolicy::Background);

  // Any builder refuses a configuration that is already invalid elsewhere.
  LifecycleConfig broken;
  broken.write_throttle_max_delay_millis = 0;
  // The value passed in is valid and even equals the default. The refusal comes from the zero
  // delay already in the source, because the builder validates the complete copy and not just the
  // field it sets.
  EXPECT_EQ(broken.with_cache_preheat_policy(CachePreheatPolicy::Automatic).error().field(),
            "write_throttle_max_delay_millis");
  EXPECT_EQ(base, LifecycleConfig{}) << "builders never change their source";
}

// The limit is 128 bytes inclusive, and length is checked before content: 128 letters plus a null
// byte make 129 bytes and are reported as too long, not as containing a null. The row with a null
// in the middle passes its length of 5 explicitly, since a string built from the bare literal
// would end at "ab".
TEST(StorageOpenPlanTest, CodecIdRules) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"identity", "ok"},
      {std::string(128, 'c'), "ok"},
      {"", "invalid storage open plan: codec id must not be empty"},
      {std::string(129, 'c'), "invalid storage open plan: codec id is too long"},
      {std::string(128, 'c') + std::string(1, '\0'), "invalid storage open plan: codec id is too long"},
      {std::string(1, '\0'), "invalid storage open plan: codec id must not contain null bytes"},
      {std::string("ab\0cd", 5), "invalid storage open plan: codec id must not contain null bytes"},
  };
  for (const auto& c : cases) {
    auto id = LifecycleCodecId::create(c.text);
    // The label is the length, because some of the texts contain null bytes or are too long to
    // print usefully.
    EXPECT_EQ(id.has_value() ? "ok" : id.error().to_string(), c.message) << c.text.size();
    if (id.has_value()) {
      EXPECT_EQ(id->as_str(), c.text);
    } else {
      EXPECT_EQ(id.error().code(), "invalid_argument.lifecycle.open_plan");
    }
  }
}

TEST(StorageOpenPlanTest, PlanValidation) {
  // Without a fallback request, a default configuration is valid in each mode listed.
  for (StorageMode mode : {StorageMode::Cache, StorageMode::DurableLocalStandard, StorageMode::DurableLocalAlways,
                           StorageMode::ObjectDurableCandidate}) {
    EXPECT_EQ(outcome(StorageOpenPlan{LifecycleConfig{}, LifecycleCodecId::identity(), false, mode}.validate()), "ok")
        << to_string(mode);
  }
  // Same limits as the defaults, with only the permission for lossy recovery switched on.
  LifecycleConfig lossy = LifecycleConfig::create(1024, 64, true).value();
  LifecycleConfig no_faults;
  no_faults.max_recovery_faults = 0;
  // Requesting the fallback and permitting it are separate: the plan's flag asks, the
  // configuration allows. Durable modes need both, while cache refuses the request even when it is
  // allowed. The last row breaks a configuration rule and the cache rule together, and the
  // configuration error is the one returned.
  struct Case {
    const char* label;
    StorageOpenPlan plan;
    std::string message;
  } cases[] = {
      {"cache fallback even when allowed",
       {lossy, LifecycleCodecId::identity(), true, StorageMode::Cache},
       "invalid storage open plan: cache mode cannot request durable recovery fallback"},
      {"durable fallback not allowed",
       {LifecycleConfig{}, LifecycleCodecId::identity(), true, StorageMode::DurableLocalStandard},
       "invalid storage open plan: lossy recovery must be enabled explicitly"},
      {"durable fallback allowed", {lossy, LifecycleCodecId::identity(), true, StorageMode::DurableLocalAlways}, "ok"},
      {"configuration first",
       {no_faults, LifecycleCodecId::identity(), true, StorageMode::Cache},
       "invalid lifecycle config max_recovery_faults: must be nonzero"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.plan.validate()), c.message) << c.label;
}

}  // namespace
}  // namespace morvex::storage::lifecycle
