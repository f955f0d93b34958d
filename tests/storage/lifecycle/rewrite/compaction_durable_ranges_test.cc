// Range builds of a durable compaction over real table files: a seeded random
// branch compacted as one build and as 2 and 4 parallel subcompactions gives
// exactly the same rows; failures of some ranges are folded in range order and
// name every object any range published.
#include "storage/lifecycle/rewrite/compaction_durable_ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "fixtures/service_backends.h"
#include "storage/backend/publish_outcome.h"
#include "storage/branch/branch_compaction_builder.h"
#include "storage/branch/branch_compaction_fixture.h"
#include "storage/branch/branch_compaction_planner.h"
#include "storage/table/table_block_cache.h"

namespace morvex::storage::lifecycle {
namespace {

using backend::PublishError;
using backend::PublishOutcome;
using branch::BranchCompactionTarget;
using test::CompactionFixture;
using LKind = LifecycleError::Kind;
using Ranges = std::vector<std::optional<table::TableKeyBounds>>;

PublishError publish_error(const ObjectName& name, backend::PublishFailureKind kind) {
  return PublishError(name, backend::BackendError(backend::BackendErrorKind::Unavailable, "disk gone"), kind);
}

PhysicalKey key_of(int i) { return test::pkey(test::key_name(i), "default", 0x20, CompactionFixture::kFill); }

// Level 1: eight tables over disjoint key spans, each key at one or two old
// versions; level 0: four tables over the whole key space at newer versions.
// Tombstones in both.
void fill_random(CompactionFixture& f, uint32_t seed) {
  std::mt19937 rng(seed);
  auto coin = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  for (int t = 0; t < 8; ++t) {
    std::vector<StorageRow> rows;
    for (int k = t * 50; k < t * 50 + 50; ++k) {
      for (uint64_t version = 1; version <= 2; ++version) {
        if (version == 2 && !coin(40)) continue;
        rows.push_back(coin(10) ? test::tombstone(key_of(k), version, 900 + version)
                                : test::row(key_of(k), version, "old-" + std::to_string(rng() % 1000), 900 + version));
      }
    }
    f.add_rows(1, std::move(rows));
  }
  for (uint64_t j = 0; j < 4; ++j) {
    std::vector<StorageRow> rows;
    for (int k = 0; k < 400; ++k) {
      if (!coin(30)) continue;
      rows.push_back(coin(15) ? test::tombstone(key_of(k), 10 + j, 1000 + j)
                              : test::row(key_of(k), 10 + j, std::string(rng() % 40 + 1, 'n'), 1000 + j));
    }
    f.add_rows(0, std::move(rows));
  }
}

std::vector<StorageRow> own_table_rows(const branch::BranchLocalState& state) {
  std::vector<StorageRow> out;
  for (const auto& level : state.levels())
    for (const auto& table : level)
      for (const auto& row : storage::table::TableRowSpan(table.reader().rows().value())) out.push_back(row.row());
  sort_rows_in_table_order(out);
  return out;
}

class CompactionDurableRangesTest : public ::testing::Test {
 protected:
  morvex::testing::ServiceBackend env = morvex::testing::local_service_backend();
  service::TableObjectService objects{env.handle, table::TableBlockCache::create(uint64_t{4} << 20).value()};
  // Reads the files back without the warmed cache.
  service::TableObjectService cold{env.handle};

  CompactionFixture f;
  branch::BranchCompactionRequest request = f.request(BranchCompactionTarget::compact_l0());
  branch::BranchCompactionPlan plan;

  void SetUp() override {
    fill_random(f, 20261214);
    request.target_output_bytes = 6000;
    request.max_output_tables = 1024;
    plan = branch::BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value();
    ASSERT_TRUE(plan.candidate.has_value());
    ASSERT_EQ(plan.candidate->operation, branch::BranchCompactionOperation::Rewrite);
  }

  Ranges ranges(uint64_t wanted) {
    return branch::BranchCompactionBuilder(f.state())
        .subcompaction_ranges_for_candidate(*plan.candidate, wanted, 0)
        .value();
  }

  LifecycleResult<std::optional<BuiltCompactionOutputs>> build(const Ranges& split,
                                                              InFlightOutputsGuard* guard = nullptr) {
    return build_compaction_ranges(f.state(), request, plan, objects, objects, nullptr, split, guard);
  }

  // Every row of the outputs, read from their files, in output order.
  std::vector<StorageRow> rows_from_files(const BuiltCompactionOutputs& built) {
    std::vector<StorageRow> out;
    for (const auto& output : built.outputs) {
      auto reader = cold.open_reader(table::TableIdentity::create(output.table.identity()).value(),
                                     output.object_facts, false, false);
      EXPECT_TRUE(reader.has_value());
      if (!reader) continue;
      for (const auto& row : table::TableRowSpan(reader->rows().value())) out.push_back(row.row());
    }
    return out;
  }

  // Fails the publication of every output whose name holds `marker`.
  void fail_publications_of(std::string marker, backend::PublishFailureKind kind) {
    env.fault->on_publish = [marker, kind](const ObjectName& name, auto, auto, const auto&)
        -> std::optional<Result<PublishOutcome, PublishError>> {
      if (name.text().find(marker) == std::string::npos) return std::nullopt;
      return std::unexpected(publish_error(name, kind));
    };
  }
};

TEST_F(CompactionDurableRangesTest, ParallelSubcompactionsGiveExactlyTheRowsOfOneCompaction) {
  // Keep-all: the outputs hold every input row, each once.
  const std::vector<StorageRow> inputs = own_table_rows(f.state());
  auto one = build({});
  ASSERT_TRUE(one.has_value()) << one.error().to_string();
  ASSERT_TRUE(one->has_value());
  const std::vector<StorageRow> whole = rows_from_files(**one);
  ASSERT_EQ(whole, inputs);

  for (const uint64_t wanted : {2u, 4u}) {
    SCOPED_TRACE(wanted);
    // Another prefix: the first range would otherwise name its outputs like
    // the single build did, and find other bytes under those names.
    request.output_identity_prefix = "par" + std::to_string(wanted);
    const std::string prefix = request.output_identity_prefix;
    const Ranges split = ranges(wanted);
    ASSERT_GE(split.size(), 2u);
    ASSERT_LE(split.size(), wanted);
    auto registry = std::make_shared<InFlightTableOutputs>();
    std::optional<LifecycleResult<std::optional<BuiltCompactionOutputs>>> parallel;
    {
      InFlightOutputsGuard guard(registry);
      parallel = build(split, &guard);
      ASSERT_TRUE(parallel->has_value()) << parallel->error().to_string();
      ASSERT_TRUE(parallel->value().has_value());
      // Every output name was reserved, once, by the shared guard.
      EXPECT_EQ(registry->snapshot().size(), parallel->value()->outputs.size());
    }
    EXPECT_TRUE(registry->empty());
    const BuiltCompactionOutputs& built = *parallel->value();
    // Same rows, in the same order: the outputs come back in range order.
    EXPECT_EQ(rows_from_files(built), whole);
    EXPECT_EQ(built.report.rows_written, (*one)->report.rows_written);
    EXPECT_EQ(built.report.rows_read, (*one)->report.rows_read);
    EXPECT_EQ(built.report.output_tables, built.outputs.size());
    // Range i names its outputs with "-sc<i>" after the prefix (none for range 0).
    std::vector<size_t> markers;
    for (const auto& output : built.outputs) {
      const std::string rest = output.table.identity().substr(prefix.size());
      markers.push_back(rest.rfind("-sc", 0) == 0 ? static_cast<size_t>(rest[3] - '0') : 0);
      EXPECT_EQ(output.table.level(), 1);
      EXPECT_NE(output.object_facts.object.text().find("/l0001/"), std::string::npos);
    }
    EXPECT_TRUE(std::ranges::is_sorted(markers));
    EXPECT_EQ(markers.back(), split.size() - 1);
  }
}

TEST_F(CompactionDurableRangesTest, AFailedRangeStillLetsTheOthersFinishAndTheErrorNamesTheirObjects) {
  const Ranges split = ranges(4);
  ASSERT_GE(split.size(), 3u);
  fail_publications_of("-sc1-", backend::PublishFailureKind::FailedBeforeVisibility);
  auto failed = build(split);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), LKind::RewritePublicationOrphaned);
  EXPECT_EQ(failed.error().reason(), "table rewrite partially published outputs before failure");
  const auto named = failed.error().objects();
  ASSERT_FALSE(named.empty());
  // Ranges 0 and 2 both published, in range order, and their files exist.
  EXPECT_EQ(named.front().find("-sc"), std::string::npos);
  EXPECT_NE(named.back().find("-sc" + std::to_string(split.size() - 1) + "-"), std::string::npos);
  EXPECT_TRUE(std::ranges::none_of(named, [](const std::string& n) { return n.find("-sc1-") != std::string::npos; }));
  for (const std::string& name : named)
    EXPECT_TRUE(objects.object_exists(ObjectName::create(name).value()).value()) << name;
  const auto* cause = failed.error().source_as<LifecycleError>();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->reason(), "table rewrite output publish failed before visibility");

  // Two failing ranges: only the first one's error, in range order.
  env.fault->on_publish = [](const ObjectName& name, auto, auto, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    if (name.text().find("-sc1-") != std::string::npos)
      return std::unexpected(publish_error(name, backend::PublishFailureKind::Unsupported));
    if (name.text().find("-sc2-") != std::string::npos)
      return std::unexpected(publish_error(name, backend::PublishFailureKind::FailedBeforeVisibility));
    return std::nullopt;
  };
  auto twice = build(split);
  ASSERT_FALSE(twice.has_value());
  ASSERT_NE(twice.error().source_as<LifecycleError>(), nullptr);
  EXPECT_EQ(twice.error().source_as<LifecycleError>()->reason(), "table rewrite output publish unsupported");
}

TEST_F(CompactionDurableRangesTest, AWorkerThatEndsAbnormallyReportsItsRangeOnly) {
  const Ranges split = ranges(2);
  ASSERT_EQ(split.size(), 2u);
  env.fault->on_publish = [](const ObjectName& name, auto, auto, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    if (name.text().find("-sc1-") != std::string::npos) throw std::runtime_error("backend crashed");
    return std::nullopt;
  };
  auto failed = build(split);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), LKind::RewritePublicationOrphaned);
  const auto* cause = failed.error().source_as<LifecycleError>();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->kind(), LKind::RewritePublicationFailed);
  EXPECT_EQ(cause->reason(), "subcompaction build thread panicked");
  EXPECT_EQ(cause->source(), nullptr);
  EXPECT_FALSE(failed.error().objects().empty());
}

TEST_F(CompactionDurableRangesTest, ASinkErrorAfterOutputsOfOneRangeNamesThemAndNothingIsBuiltForAPromotion) {
  // The third output of a single build fails: the first two are named.
  int seen = 0;
  env.fault->on_publish = [&seen](const ObjectName& name, auto, auto, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    if (++seen == 3) return std::unexpected(publish_error(name, backend::PublishFailureKind::FailedBeforeVisibility));
    return std::nullopt;
  };
  auto failed = build_range_with_publishing_sink(f.state(), request, plan, objects, objects, nullptr, 0, std::nullopt,
                                                 nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), LKind::RewritePublicationOrphaned);
  EXPECT_EQ(failed.error().objects().size(), 2u);

  // A single table moving down a level is not rebuilt.
  CompactionFixture lone;
  lone.add(1, 1, 5);
  auto promote = lone.request(BranchCompactionTarget::compact_level(1, 0));
  auto promotion = branch::BranchCompactionPlanner(lone.state()).plan_branch_compaction(promote).value();
  ASSERT_EQ(promotion.candidate->operation, branch::BranchCompactionOperation::MetadataPromotion);
  auto nothing = build_compaction_ranges(lone.state(), promote, promotion, objects, objects, nullptr, {}, nullptr);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());
  EXPECT_EQ(env.fault->publish_calls, 3);
}

}  // namespace
}  // namespace morvex::storage::lifecycle
