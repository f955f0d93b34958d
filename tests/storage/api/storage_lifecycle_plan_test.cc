/*
 * Checks the plan lifecycle_plan makes from open options and a host memory prober. The tests start
 * from valid_options, change a few fields, then compare the budget, its source, the storage mode,
 * the scheduling policy and the recovery settings. The budget has three sources: an explicit size,
 * a share of host memory, or the default. The prober passed in doubles as a check, since one
 * variant returns chosen figures and the other fails the test if it is called at all.
 */
#include "storage/api/storage_lifecycle_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/lifecycle/maintenance/background_test_support.h"
#include "storage_test_options.h"

namespace morvex::storage::api {
namespace {

using lifecycle::EventLevel;
using lifecycle::LoggedEvent;
using lifecycle::MaintenanceSchedulingPolicy;
using lifecycle::StorageMode;
using lifecycle::StorageRuntimeBudget;
using lifecycle::testing::EventCapture;
using testing::valid_options;

constexpr uint64_t kMiB = 1'048'576;
constexpr uint64_t kGiB = 1'073'741'824;

// The lambda captures both figures by value, so the prober stays usable after this function has
// returned.
HostMemoryProber fixed_probe(std::optional<uint64_t> host, std::optional<uint64_t> cgroup) {
  return [=] { return HostMemoryProbe{host, cgroup}; };
}

// ADD_FAILURE marks the test failed without stopping it, so the lambda still has to return a
// probe; the empty one lets the plan finish and the later expectations run.
HostMemoryProber forbidden_probe() {
  return [] {
    ADD_FAILURE() << "the host was probed";
    return HostMemoryProbe{};
  };
}

// Usable memory is the smaller of the figures that are present, and the budget is a quarter of it
// held within 1 MiB and 8 GiB. For example 3 GiB of host and 2 GiB of cgroup memory give 2 GiB
// usable and 512 MiB of budget, while 64 GiB usable would give 16 GiB and is cut to 8 GiB. A
// reported 0 is a known figure, so it yields the 1 MiB minimum and not the default budget.
TEST(StorageLifecyclePlanTest, HostDerivedBudgetIsAQuarterOfUsableMemoryWithinBounds) {
  struct Case {
    std::optional<uint64_t> host;
    std::optional<uint64_t> cgroup;
    uint64_t usable;
    uint64_t total;
  };
  const Case cases[] = {
      {3 * kGiB, 2 * kGiB, 2 * kGiB, 512 * kMiB},  // the smaller figure counts
      {2 * kMiB, std::nullopt, 2 * kMiB, kMiB},    // raised to 1 MiB
      {std::nullopt, 64 * kGiB, 64 * kGiB, 8 * kGiB},
      {64 * kGiB, 128 * kGiB, 64 * kGiB, 8 * kGiB},  // capped at 8 GiB
      {0, std::nullopt, 0, kMiB},
  };
  for (const Case& c : cases) {
    StorageOpenOptions options = valid_options();
    options.derive_budget_from_host_memory = true;
    // The capture is made anew for each case and before the plan, so the comparison at the end of
    // the loop sees just the event of this case.
    EventCapture capture;
    auto planned = lifecycle_plan(options, fixed_probe(c.host, c.cgroup));
    ASSERT_TRUE(planned.has_value()) << c.usable;
    EXPECT_EQ(planned->budget_source, StorageBudgetSource::HostDerived);
    EXPECT_EQ(planned->budget_total_bytes, c.total);
    EXPECT_EQ(planned->usable_host_bytes, c.usable);
    // Rebuilding the budget from the expected total checks how the pools are split as well as the
    // sum. The mode given here has to agree with the one valid_options picks when called without
    // an argument.
    auto derived = StorageRuntimeBudget::derived_from_total(c.total, StorageMode::DurableLocalStandard);
    ASSERT_TRUE(derived.has_value());
    EXPECT_EQ(planned->plan.config.storage_budget, *derived);
    // Comparing the whole list demands exactly one event, with its level, text and the order of
    // its two fields.
    EXPECT_EQ(capture.events(), (std::vector<LoggedEvent>{{EventLevel::Info,
                                                           "storage memory budget derived from host memory",
                                                           {{"total_bytes", c.total}, {"usable_host_bytes", c.usable}}}}));
  }
}

// Asking for derivation is not an error when neither figure is known. The usable size is then
// reported as 0, just as for a host that reported 0 bytes, so budget_source is what tells the two
// cases apart.
TEST(StorageLifecyclePlanTest, UnknownHostMemoryFallsBackToTheDefaultBudget) {
  StorageOpenOptions options = valid_options(StorageOpenMode::Cache);
  options.derive_budget_from_host_memory = true;
  EventCapture capture;
  auto planned = lifecycle_plan(options, fixed_probe(std::nullopt, std::nullopt));
  ASSERT_TRUE(planned.has_value());
  EXPECT_EQ(planned->budget_source, StorageBudgetSource::Default);
  EXPECT_EQ(planned->budget_total_bytes, 512 * kMiB);
  EXPECT_EQ(planned->usable_host_bytes, 0u);
  // The default is split by the durable rule even for an in-memory database.
  EXPECT_EQ(planned->plan.config.storage_budget, StorageRuntimeBudget::default_budget());
  EXPECT_TRUE(capture.events().empty());
}

TEST(StorageLifecyclePlanTest, WithoutDerivationTheHostIsNotProbed) {
  StorageOpenOptions options = valid_options();
  auto planned = lifecycle_plan(options, forbidden_probe());
  ASSERT_TRUE(planned.has_value());
  EXPECT_EQ(planned->budget_source, StorageBudgetSource::Default);

  // Both budget settings are now on. The explicit size is taken before the prober would be needed,
  // which forbidden_probe confirms.
  options.derive_budget_from_host_memory = true;
  options.memory_budget_bytes = 100 * kMiB;  // an explicit budget wins
  planned = lifecycle_plan(options, forbidden_probe());
  ASSERT_TRUE(planned.has_value());
  EXPECT_EQ(planned->budget_source, StorageBudgetSource::Explicit);
  EXPECT_EQ(planned->budget_total_bytes, 100 * kMiB);
}

// The same 100 MiB, or 104'857'600 bytes, is divided differently by mode. Cache gives 2% to the
// block cache and 40% to the active mutable data; the two durable modes give 15/32 and 1/8.
TEST(StorageLifecyclePlanTest, ExplicitBudgetIsSplitByTheRuleOfTheMode) {
  struct Case {
    StorageOpenMode mode;
    uint64_t block_cache;
    uint64_t active_mutable;
  };
  const Case cases[] = {
      {StorageOpenMode::Cache, 2'097'152, 41'943'040},
      {StorageOpenMode::DurableLocalStandard, 49'152'000, 13'107'200},
      {StorageOpenMode::DurableLocalAlways, 49'152'000, 13'107'200},
  };
  for (const Case& c : cases) {
    StorageOpenOptions options = valid_options(c.mode);
    options.memory_budget_bytes = 100 * kMiB;
    auto planned = lifecycle_plan(options, forbidden_probe());
    ASSERT_TRUE(planned.has_value()) << name(c.mode);
    const StorageRuntimeBudget& budget = planned->plan.config.storage_budget;
    EXPECT_EQ(budget.total_bytes, 100 * kMiB);
    EXPECT_EQ(budget.block_cache_bytes, c.block_cache) << name(c.mode);
    EXPECT_EQ(budget.active_mutable_bytes, c.active_mutable) << name(c.mode);
    // These three limits are counts, not bytes, and come out the same for the three modes at this
    // budget.
    EXPECT_EQ(budget.max_open_readers, 65'536u);
    EXPECT_EQ(budget.max_frozen_tables, 1'024u);
    EXPECT_EQ(budget.max_pending_maintenance_tasks, 1'024u);
  }
}

// A nonzero total can still be refused, because each pool must get something. The error names the
// pool that came out empty, not memory_budget_bytes, the option the caller set.
TEST(StorageLifecyclePlanTest, BudgetTooSmallForAPoolIsRefusedWithTheLifecycleField) {
  StorageOpenOptions options = valid_options();
  options.memory_budget_bytes = 100;
  auto planned = lifecycle_plan(options, forbidden_probe());
  ASSERT_FALSE(planned.has_value());
  EXPECT_EQ(planned.error().kind(), StorageApiError::Kind::InvalidArgument);
  EXPECT_EQ(planned.error().field(), "storage_budget.maintenance_queue_bytes");
  EXPECT_EQ(planned.error().to_string(),
            "invalid storage API argument storage_budget.maintenance_queue_bytes: must be nonzero");
}

TEST(StorageLifecyclePlanTest, OptionsAreCarriedIntoTheConfiguration) {
  StorageOpenOptions options = valid_options(StorageOpenMode::DurableLocalAlways);
  options.data_block_bytes = 8'192;
  options.compress_table_blocks = true;
  options.retained_history_versions = 12;
  options.cache_preheat_policy = lifecycle::CachePreheatPolicy::Disabled;
  // The arguments are retained bytes, retained segments and commits since the last checkpoint, in
  // that order.
  options.wal_growth = StorageWalGrowthOption::limits(4'096, 3, 100);
  auto planned = lifecycle_plan(options, forbidden_probe());
  ASSERT_TRUE(planned.has_value());
  const lifecycle::StorageOpenPlan& plan = planned->plan;
  EXPECT_EQ(plan.storage_mode, StorageMode::DurableLocalAlways);
  EXPECT_EQ(plan.codec_id.as_str(), "identity");
  EXPECT_FALSE(plan.lossy_recovery_fallback);
  // The plan holds this value as an optional, so comparing with a filled optional also fails if
  // the setting was dropped on the way.
  EXPECT_EQ(plan.config.data_block_bytes, std::optional<uint32_t>(8'192));
  EXPECT_TRUE(plan.config.compress_table_blocks);
  EXPECT_EQ(plan.config.retained_history_versions, std::optional<uint64_t>(12));
  EXPECT_EQ(plan.config.cache_preheat_policy, lifecycle::CachePreheatPolicy::Disabled);
  EXPECT_EQ(plan.config.wal_growth_policy, options.wal_growth.policy());
  EXPECT_FALSE(plan.config.allow_lossy_recovery);
  EXPECT_EQ(plan.config.max_maintenance_queue_depth, 1'024u);
  EXPECT_EQ(plan.config.max_recovery_faults, 64u);
  EXPECT_TRUE(plan.validate().has_value());

  // Nothing else differs from the defaults.
  lifecycle::LifecycleConfig expected;
  // No budget was requested, so expected keeps the default storage_budget. A configuration field
  // that the planner starts to set must be added here, or the comparison of the whole struct
  // fails.
  expected.data_block_bytes = 8'192;
  expected.compress_table_blocks = true;
  expected.retained_history_versions = 12;
  expected.cache_preheat_policy = lifecycle::CachePreheatPolicy::Disabled;
  expected.wal_growth_policy = options.wal_growth.policy();
  expected.maintenance_scheduling_policy = MaintenanceSchedulingPolicy::Background;
  EXPECT_EQ(plan.config, expected);
}

// Threaded and Inline both become the Background policy, so the policy alone cannot tell them
// apart; only Queued has one of its own. Running the full product of nine pairs shows that neither
// choice affects the other.
TEST(StorageLifecyclePlanTest, ModesAndBackgroundModesChooseModeAndScheduling) {
  const std::pair<StorageOpenMode, StorageMode> modes[] = {
      {StorageOpenMode::Cache, StorageMode::Cache},
      {StorageOpenMode::DurableLocalStandard, StorageMode::DurableLocalStandard},
      {StorageOpenMode::DurableLocalAlways, StorageMode::DurableLocalAlways},
  };
  const std::pair<StorageBackgroundMode, MaintenanceSchedulingPolicy> policies[] = {
      {StorageBackgroundMode::Threaded, MaintenanceSchedulingPolicy::Background},
      {StorageBackgroundMode::Inline, MaintenanceSchedulingPolicy::Background},
      {StorageBackgroundMode::Queued, MaintenanceSchedulingPolicy::Queued},
  };
  for (auto [open_mode, storage_mode] : modes) {
    for (auto [background_mode, policy] : policies) {
      StorageOpenOptions options = valid_options(open_mode);
      options.background_mode = background_mode;
      auto planned = lifecycle_plan(options, forbidden_probe());
      ASSERT_TRUE(planned.has_value());
      EXPECT_EQ(planned->plan.storage_mode, storage_mode);
      EXPECT_EQ(planned->plan.config.maintenance_scheduling_policy, policy);
    }
  }
}

// Turning strict recovery off sets both the plan's fallback flag and the configuration's
// permission, and leaves the queue depth and fault limits at the values a strict plan has.
TEST(StorageLifecyclePlanTest, LossyRecoveryIsPlannedOnlyForDurableModes) {
  StorageOpenOptions options = valid_options(StorageOpenMode::DurableLocalStandard);
  options.strict_recovery = false;
  auto planned = lifecycle_plan(options, forbidden_probe());
  ASSERT_TRUE(planned.has_value());
  EXPECT_TRUE(planned->plan.lossy_recovery_fallback);
  EXPECT_TRUE(planned->plan.config.allow_lossy_recovery);
  EXPECT_EQ(planned->plan.config.max_maintenance_queue_depth, 1'024u);
  EXPECT_EQ(planned->plan.config.max_recovery_faults, 64u);

  // A caller that skipped validation still gets no plan for a refused request.
  options.mode = StorageOpenMode::Cache;
  auto refused = lifecycle_plan(options, forbidden_probe());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().field(), "strict_recovery");
  // Fresh options bring back the recovery setting of valid_options, so the refusal below comes
  // from the mode alone.
  options = valid_options(StorageOpenMode::ObjectDurable);
  refused = lifecycle_plan(options, forbidden_probe());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), StorageApiError::Kind::UnsupportedCapability);
}

}  // namespace
}  // namespace morvex::storage::api
