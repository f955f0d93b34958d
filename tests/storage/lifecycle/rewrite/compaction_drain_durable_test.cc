// The durable compaction drain over real table files: each operation is a
// manifest-backed durable compaction (published outputs, catalog, branch
// table manifest). Drained to the fixed point the branch reads the same at
// every version and its manifest is current; a manifest that cannot be
// written ends the drain after the install that owes it.
#include <gtest/gtest.h>

#include "storage/backend/publish_outcome.h"
#include "storage/lifecycle/rewrite/compaction_drain.h"
#include "storage/lifecycle/rewrite/rewrite_fixture.h"
#include "storage/lifecycle/rewrite/rewrite_install.h"

namespace morvex::storage::lifecycle {
namespace compaction_drain_durable_test {
namespace {

using branch::BranchLocalState;
using test::RewriteEnv;

constexpr uint8_t kFill = 0x11;

BranchLocalState new_state() {
  auto state = BranchLocalState::create(test::branch(kFill), test::branch_config(4)).value();
  state.mark_complete_from_birth();
  return state;
}

LifecycleDrainCompaction durable_operation(RewriteEnv& env) {
  return [&env](BranchLocalState& state, const LifecycleCompactionRequest& request) {
    return compact_durable_branch_manifest_backed(state, env.objects, env.manifests, env.catalog, request, nullptr,
                                                  env.sweep);
  };
}

LifecycleCompactionDrainRequest drain_request() {
  return LifecycleCompactionDrainRequest::create(test::branch(kFill), "drain").value();
}

TEST(CompactionDrainDurableTest, DrainsToTheFinalLevelWithPublishedOutputsAndReadsUnchanged) {
  RewriteEnv env;
  BranchLocalState state = new_state();
  test::fill_random_levels(env, state, 7);
  std::vector<std::vector<StorageRow>> before;
  for (uint64_t v = 0; v <= 14; ++v) before.push_back(test::visible_rows_at(state, v));

  auto outcome = compact_branch_to_fixed_point_with_resource_policy(state, drain_request(), false, 0,
                                                                     durable_operation(env));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  for (size_t level = 0; level < 3; ++level) EXPECT_TRUE(state.levels()[level].empty()) << level;
  EXPECT_FALSE(state.levels()[3].empty());
  EXPECT_GE(outcome->installs, 2u);
  EXPECT_FALSE(outcome->manifest_debt);
  EXPECT_FALSE(outcome->source_error.has_value());
  EXPECT_EQ(outcome->final_source_layout, state.source_layout());
  for (uint64_t v = 0; v <= 14; ++v) EXPECT_EQ(test::visible_rows_at(state, v), before[v]) << "version " << v;
  // Every table the branch now holds is a durable object the catalog knows,
  // and the manifest written last describes them.
  for (const auto& table : state.levels()[3]) EXPECT_TRUE(env.catalog.contains(table.identity())) << table.identity();
  EXPECT_TRUE(env.manifests.load_current(state.branch_id()).value().has_value());
  EXPECT_FALSE(env.catalog.publish_debt());
  // The first operation rewrote level 0 under its own name.
  ASSERT_FALSE(outcome->objects.empty());
  EXPECT_NE(outcome->objects.front().find("drain-pass-0-level-0-op-0"), std::string::npos) << outcome->objects.front();
}

TEST(CompactionDrainDurableTest, ManifestFailureEndsTheDrainWithItsDebt) {
  RewriteEnv env;
  BranchLocalState state = new_state();
  test::fill_random_levels(env, state, 3);
  const std::string manifest_name = "tables/" + core::to_string(state.branch_id()) + "/manifest";
  env.env.fault->on_publish = [&](const ObjectName& name, auto, auto, const auto&)
      -> std::optional<Result<backend::PublishOutcome, backend::PublishError>> {
    if (name.text() != manifest_name) return std::nullopt;
    return std::unexpected(backend::PublishError(
        name, backend::BackendError(backend::BackendErrorKind::Unavailable, "full"),
        backend::PublishFailureKind::FailedBeforeVisibility));
  };

  auto outcome = compact_branch_to_fixed_point_with_resource_policy(state, drain_request(), false, 0,
                                                                     durable_operation(env));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->operations, 1u);
  EXPECT_EQ(outcome->installs, 1u);
  EXPECT_TRUE(outcome->manifest_debt);
  ASSERT_TRUE(outcome->source_error.has_value());
  EXPECT_TRUE(outcome->health_debt.has_value());
  EXPECT_TRUE(state.levels()[0].empty());
  EXPECT_FALSE(state.levels()[1].empty());
  EXPECT_EQ(outcome->final_source_layout, state.source_layout());
  EXPECT_TRUE(env.catalog.publish_debt());
  const MaintenanceOutcome converted = outcome->maintenance_outcome();
  EXPECT_EQ(converted.status, MaintenanceOutcomeStatus::Completed);
  EXPECT_TRUE(converted.manifest_debt);
}

}  // namespace
}  // namespace compaction_drain_durable_test
}  // namespace morvex::storage::lifecycle
