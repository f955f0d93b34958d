// A compaction abandoned by a stop request, over real table files: the run
// ends at the next row after the stop, the outputs handed over before it
// are all there is, the error carries the stop as its cause, and the names
// the build reserved against the sweep are released. A durable build stopped
// after it published outputs removes them: nothing will ever install them. A
// stop never requested changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>
#include <vector>

#include "storage/branch/stoppable_compaction_policy.h"
#include "storage/layout.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/rewrite/compaction_durable_build.h"
#include "storage/lifecycle/rewrite/rewrite_fixture.h"

namespace morvex::storage::lifecycle {
namespace compaction_stop_test {
namespace {

using branch::BranchCompactionTarget;
using branch::BranchLocalState;

constexpr uint8_t kFill = 0x12;

class CompactionStopTest : public ::testing::Test {
 protected:
  test::RewriteEnv env;
  BranchLocalState state = BranchLocalState::create(test::branch(kFill), test::branch_config(4)).value();

  void SetUp() override {
    state.mark_complete_from_birth();
    test::fill_random_levels(env, state, 11);
  }

  // A level-0 compaction cut into outputs of a few KiB, so it has several.
  branch::BranchCompactionRequest small_outputs(std::string prefix) {
    auto request =
        LifecycleCompactionRequest::create(test::branch(kFill), BranchCompactionTarget::compact_l0(), prefix).value();
    auto branch_request = request.branch_request().value();
    branch_request.target_output_bytes = 2048;
    return branch_request;
  }
};

TEST_F(CompactionStopTest, AStopEndsTheRunAtTheNextRowAndKeepsOnlyTheOutputsAlreadyHandedOver) {
  struct Case {
    const char* name;
    // The stop is requested once the sink has taken this many outputs; none: never.
    std::optional<size_t> stop_after;
  } cases[] = {{"before the first row", 0}, {"after one output", 1}, {"after two outputs", 2}, {"never", {}}};
  size_t unstopped_outputs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    branch::BranchCompactionRequest request = small_outputs(std::string("stop-") + std::to_string(c.stop_after.value_or(9)));
    request.stop = stop.get_token();
    auto plan = state.plan_branch_compaction(request);
    ASSERT_TRUE(plan.has_value());
    ASSERT_TRUE(plan->candidate.has_value());
    if (c.stop_after == size_t{0}) stop.request_stop();
    size_t taken = 0;
    table::TableCompactionOutputSink sink = [&](table::BuiltTableArtifact) -> Result<void, table::TableRuntimeError> {
      ++taken;
      if (c.stop_after.has_value() && taken == *c.stop_after) stop.request_stop();
      return {};
    };
    auto report = state.prepare_branch_compaction_plan_bounded_into(request, *plan, std::nullopt, std::nullopt, sink);
    if (!c.stop_after.has_value()) {
      ASSERT_TRUE(report.has_value()) << report.error().to_string();
      ASSERT_TRUE(report->has_value());
      unstopped_outputs = taken;
      continue;
    }
    ASSERT_FALSE(report.has_value());
    EXPECT_NE(report.error().to_string().find(branch::kCompactionStopped), std::string::npos)
        << report.error().to_string();
    EXPECT_EQ(taken, *c.stop_after);
  }
  // The stops above came before the run would have ended by itself.
  EXPECT_GT(unstopped_outputs, 2u);
}

TEST_F(CompactionStopTest, AStoppedDurableBuildSaysWhyAndReleasesItsReservations) {
  auto registry = std::make_shared<InFlightTableOutputs>();
  std::stop_source stop;
  stop.request_stop();
  auto request =
      LifecycleCompactionRequest::create(test::branch(kFill), BranchCompactionTarget::compact_l0(), "stopped").value();
  auto prepared =
      prepare_durable_compaction_publication(state, env.objects, env.objects, request, nullptr, registry, stop.get_token());
  ASSERT_FALSE(prepared.has_value());
  const auto* branch_cause = prepared.error().find_source<branch::BranchRuntimeError>();
  ASSERT_NE(branch_cause, nullptr) << prepared.error().debug_string();
  const table::TableRuntimeError* cause = branch_cause->table_source();
  ASSERT_NE(cause, nullptr) << prepared.error().debug_string();
  EXPECT_EQ(cause->kind(), table::TableRuntimeError::Kind::CompactionPolicy);
  EXPECT_EQ(cause->reason(), branch::kCompactionStopped);
  EXPECT_TRUE(registry->empty());
  // The state it read is untouched: the same compaction without a stop runs.
  auto again = prepare_durable_compaction_publication(state, env.objects, env.objects, request, nullptr, registry);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_TRUE(again->output.has_value());
}

TEST_F(CompactionStopTest, AStopAfterPublishedOutputsRemovesThemAndOnlyThem) {
  StorageRuntimeBudget small = StorageRuntimeBudget::default_budget();
  small.generated_artifact_bytes = 4096;  // outputs of 2 KiB, as above: the run publishes more than two
  const StorageBudgetLedger ledger = StorageBudgetLedger::create(small).value();
  auto registry = std::make_shared<InFlightTableOutputs>();
  const auto tables = [&] { return env.env.handle.list_prefix(*object_prefix({"tables"})).value(); };
  const std::vector<ObjectName> before = tables();
  std::stop_source stop;
  std::vector<ObjectName> published;
  env.env.fault->on_publish = [&](const ObjectName& name, auto, auto, const auto&)
      -> std::optional<Result<backend::PublishOutcome, backend::PublishError>> {
    if (name.text().find("/l0001/") == std::string::npos) return std::nullopt;
    published.push_back(name);
    // Another build holds the first name too (a retry reusing it): that object is its to keep.
    if (published.size() == 1) registry->add(name);
    if (published.size() == 2) stop.request_stop();
    return std::nullopt;
  };
  auto request =
      LifecycleCompactionRequest::create(test::branch(kFill), BranchCompactionTarget::compact_l0(), "removed").value();
  auto prepared = prepare_durable_compaction_publication(state, env.objects, env.objects, request, &ledger, registry,
                                                         stop.get_token());
  env.env.fault->on_publish = nullptr;
  ASSERT_FALSE(prepared.has_value());
  const auto* branch_cause = prepared.error().find_source<branch::BranchRuntimeError>();
  ASSERT_NE(branch_cause, nullptr) << prepared.error().debug_string();
  ASSERT_NE(branch_cause->table_source(), nullptr) << prepared.error().debug_string();
  EXPECT_EQ(branch_cause->table_source()->reason(), branch::kCompactionStopped);
  ASSERT_EQ(published.size(), 2u);
  // The inputs and the shared output stay; the build's own outputs are gone.
  std::vector<ObjectName> expected = before;
  expected.push_back(published.front());
  std::sort(expected.begin(), expected.end());
  std::vector<ObjectName> after = tables();
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, expected);
  EXPECT_EQ(registry->snapshot(), std::vector<ObjectName>{published.front()});
  EXPECT_EQ(registry->count(published.front()), 1u);
}

}  // namespace
}  // namespace compaction_stop_test
}  // namespace morvex::storage::lifecycle
