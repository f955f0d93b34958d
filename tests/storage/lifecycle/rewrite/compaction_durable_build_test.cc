// The durable compaction build over real table files: when the range split
// applies, the output byte cap, the I/O facts of the plan and the lifetime of
// the in-flight reservation of the output names.
#include "storage/lifecycle/rewrite/compaction_durable_build.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <utility>

#include "storage/backend/publish_outcome.h"
#include "storage/branch/branch_reader_versions.h"
#include "storage/lifecycle/rewrite/rewrite_fixture.h"

namespace morvex::storage::lifecycle {
namespace compaction_durable_build_test {
namespace {

using backend::PublishError;
using backend::PublishOutcome;
using branch::BranchCompactionTarget;
using branch::BranchLocalState;
using LKind = LifecycleError::Kind;

constexpr uint8_t kFill = 0x11;

class CompactionDurableBuildTest : public ::testing::Test {
 protected:
  test::RewriteEnv env;
  BranchLocalState state = BranchLocalState::create(test::branch(kFill), test::branch_config(4)).value();
  std::shared_ptr<InFlightTableOutputs> registry = std::make_shared<InFlightTableOutputs>();
  StorageBudgetLedger small = ledger(16384);

  void SetUp() override {
    state.mark_complete_from_birth();
    test::fill_random_levels(env, state, 7);
  }
  void TearDown() override { ::unsetenv("MORVEX_SUBCOMPACTIONS"); }

  static StorageBudgetLedger ledger(uint64_t generated_artifact_bytes) {
    StorageRuntimeBudget budget = StorageRuntimeBudget::default_budget();
    budget.generated_artifact_bytes = generated_artifact_bytes;
    return StorageBudgetLedger::create(budget).value();
  }

  // Each build under its own prefix: builds of other shapes under one name
  // would meet each other's objects.
  int builds = 0;
  LifecycleResult<PreparedDurableCompaction> prepare(BranchCompactionTarget target, const StorageBudgetLedger* budget,
                                                     std::shared_ptr<InFlightTableOutputs> in_flight = nullptr) {
    auto request =
        LifecycleCompactionRequest::create(test::branch(kFill), target, "cmp" + std::to_string(builds++)).value();
    return prepare_durable_compaction_publication(state, env.objects, env.objects, request, budget,
                                                  std::move(in_flight));
  }

  // The subcompaction index of every output, from its name, in output order.
  static std::vector<int> range_indexes(const PreparedDurableCompaction& prepared) {
    std::vector<int> out;
    const std::string& prefix = prepared.request.output_identity_prefix;
    for (const auto& output : prepared.output->outputs) {
      const std::string rest = output.table.identity().substr(prefix.size());
      out.push_back(rest.rfind("-sc", 0) == 0 ? rest[3] - '0' : 0);
    }
    return out;
  }
};

TEST_F(CompactionDurableBuildTest, TheSplitFollowsTheSettingTheTargetAndTheOperation) {
  struct Case {
    const char* setting;
    BranchCompactionTarget target;
    int ranges;
  } cases[] = {
      {nullptr, BranchCompactionTarget::compact_l0(), 1}, {"many", BranchCompactionTarget::compact_l0(), 1},
      {"0", BranchCompactionTarget::compact_l0(), 1},     {"1", BranchCompactionTarget::compact_l0(), 1},
      {"3", BranchCompactionTarget::compact_l0(), 3},     {"4", BranchCompactionTarget::merge_l0(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    if (c.setting) {
      ::setenv("MORVEX_SUBCOMPACTIONS", c.setting, 1);
    } else {
      ::unsetenv("MORVEX_SUBCOMPACTIONS");
    }
    auto prepared = prepare(c.target, &small);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
    ASSERT_TRUE(prepared->output.has_value());
    const std::vector<int> indexes = range_indexes(*prepared);
    EXPECT_TRUE(std::ranges::is_sorted(indexes));
    if (c.ranges == 1) {
      EXPECT_EQ(indexes.back(), 0);
    } else {
      EXPECT_GE(indexes.back() + 1, 2);
      EXPECT_LE(indexes.back() + 1, c.ranges);
    }
    EXPECT_EQ(prepared->output->report.output_tables, prepared->output->outputs.size());
  }
}

TEST_F(CompactionDurableBuildTest, OutputTargetIsHalfTheArtifactPoolAndFactsComeFromThePlan) {
  auto uncapped = prepare(BranchCompactionTarget::compact_l0(), nullptr);
  ASSERT_TRUE(uncapped.has_value());
  EXPECT_EQ(uncapped->branch_request.target_output_bytes, uint64_t{64} << 20);
  auto capped = prepare(BranchCompactionTarget::compact_l0(), &small);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->branch_request.target_output_bytes, 8192u);
  // A pool of 1 byte still allows a 1-byte target, not zero.
  auto tiny = ledger(1);
  auto one = prepare(BranchCompactionTarget::compact_l0(), &tiny);
  ASSERT_FALSE(one.has_value());  // no table fits a 1-byte pool
  EXPECT_EQ(one.error().kind(), LKind::StorageBudgetExceeded);

  // Every level-0 and level-1 table is read and rewritten.
  uint64_t bytes = 0;
  uint64_t rows = 0;
  for (size_t level : {0, 1})
    for (const auto& table : state.levels()[level]) {
      bytes += table.facts().byte_count();
      rows += table.facts().row_count();
    }
  EXPECT_EQ(capped->io_facts, (LifecycleCompactionIoFacts{bytes, bytes, 0, rows}));
  EXPECT_EQ(capped->candidate()->output_level, 1);
  EXPECT_GT(capped->elapsed.count(), 0);
  EXPECT_EQ(capped->request.output_identity_prefix, "cmp1");
}

// The flush-watermark coverage takes an output's streamed versions instead of
// reading its blocks: they must be the versions its stored rows carry, for
// every output of a compaction that cuts many (the small pool's target). Each
// key is written at its own version, so no two outputs hold the same ones.
TEST_F(CompactionDurableBuildTest, EveryOutputKnowsTheVersionsItsStoredRowsCarry) {
  state = BranchLocalState::create(test::branch(kFill), test::branch_config(4)).value();
  state.mark_complete_from_birth();
  for (int t = 0; t < 4; ++t) {
    std::vector<StorageRow> rows;
    for (int k = t; k < 400; k += 4) {
      const uint64_t version = 1 + static_cast<uint64_t>(k);
      rows.push_back(test::row(test::pkey(test::rewrite_key(k), "default", 0x20, kFill), version,
                               "v" + std::to_string(k), 900 + version));
    }
    env.add(state, std::move(rows), 0);
  }
  auto prepared = prepare(BranchCompactionTarget::compact_l0(), &small);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  ASSERT_TRUE(prepared->output.has_value());
  ASSERT_GT(prepared->output->outputs.size(), 2u);
  for (const auto& output : prepared->output->outputs) {
    const branch::BranchOwnedTable& table = output.table;
    SCOPED_TRACE(table.identity());
    ASSERT_NE(table.streamed_versions(), nullptr);
    const uint64_t low = table.facts().commit_min();
    const uint64_t high = table.facts().commit_max();
    ASSERT_LT(low + 2, high);
    for (const auto& [lower, upper] : {std::pair<uint64_t, uint64_t>{0, UINT64_MAX}, {low + 1, high - 1}, {high, high}}) {
      std::vector<uint64_t> streamed;
      table.streamed_versions()->append_in(lower, upper, streamed);
      std::vector<uint64_t> read_back;
      ASSERT_TRUE(branch::append_reader_commit_versions(table.reader(), lower, upper, read_back).has_value());
      std::sort(read_back.begin(), read_back.end());
      EXPECT_EQ(streamed, read_back) << lower << ".." << upper;
    }
  }
}

TEST_F(CompactionDurableBuildTest, TheReservationLivesExactlyAsLongAsThePreparedBuild) {
  ::setenv("MORVEX_SUBCOMPACTIONS", "2", 1);
  {
    auto prepared = prepare(BranchCompactionTarget::compact_l0(), &small, registry);
    ASSERT_TRUE(prepared.has_value());
    ASSERT_NE(prepared->output_reservation, nullptr);
    EXPECT_EQ(registry->snapshot().size(), prepared->output->outputs.size());
    for (const auto& output : prepared->output->outputs) EXPECT_EQ(registry->count(output.object_facts.object), 1u);
  }
  EXPECT_TRUE(registry->empty());

  // Without a candidate the reservation is still there, holding nothing.
  BranchLocalState empty = BranchLocalState::create(test::branch(kFill), test::branch_config(4)).value();
  auto request = LifecycleCompactionRequest::create(test::branch(kFill), BranchCompactionTarget::compact_l0(), "cmp");
  auto nothing = prepare_durable_compaction_publication(empty, env.objects, env.objects, request.value(), nullptr,
                                                        registry);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->candidate().has_value());
  EXPECT_FALSE(nothing->output.has_value());
  EXPECT_EQ(nothing->io_facts, LifecycleCompactionIoFacts{});
  EXPECT_NE(nothing->output_reservation, nullptr);

  // A failed build lets go of every name it reserved.
  int seen = 0;
  env.env.fault->on_publish = [&seen](const ObjectName& name, auto, auto, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    if (++seen != 2) return std::nullopt;
    return std::unexpected(PublishError(name, backend::BackendError(backend::BackendErrorKind::Unavailable, "full"),
                                        backend::PublishFailureKind::FailedBeforeVisibility));
  };
  auto failed = prepare(BranchCompactionTarget::compact_l0(), &small, registry);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), LKind::RewritePublicationOrphaned);
  EXPECT_TRUE(registry->empty());
}

}  // namespace
}  // namespace compaction_durable_build_test
}  // namespace morvex::storage::lifecycle
