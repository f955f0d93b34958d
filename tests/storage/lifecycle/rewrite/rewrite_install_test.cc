// Durable installs of rewrite outputs over real table files: a compaction
// built as 1, 2 or 4 parallel subcompactions installs tables holding exactly
// the rows of the inputs, and the branch reads the same at every retained
// version before and after; every install failure leaves the catalog and the
// branch state as they were; a manifest that cannot be written becomes debt.
#include "storage/lifecycle/rewrite/rewrite_install.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "storage/backend/publish_outcome.h"
#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/rewrite/rewrite_fixture.h"

namespace morvex::storage::lifecycle {
namespace rewrite_install_test {
namespace {

using backend::PublishError;
using backend::PublishOutcome;
using branch::BranchCompactionTarget;
using branch::BranchLocalState;
using test::RewriteEnv;
using LKind = LifecycleError::Kind;
using Status = LifecycleCompactionStatus;

constexpr uint8_t kFill = 0x11;

// Sets MORVEX_SUBCOMPACTIONS for one scope.
class SubcompactionSetting {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // not survive a change to the environment. A null value removes the variable for the scope.
  explicit SubcompactionSetting(const char* value) {
    if (const char* old = ::getenv("MORVEX_SUBCOMPACTIONS")) previous_ = old;
    if (value) {
      ::setenv("MORVEX_SUBCOMPACTIONS", value, 1);
    } else {
      ::unsetenv("MORVEX_SUBCOMPACTIONS");
    }
  }
  // A variable that was absent before is removed again, not set to an empty string, which getenv
  // would report as present.
  ~SubcompactionSetting() {
    if (previous_) {
      ::setenv("MORVEX_SUBCOMPACTIONS", previous_->c_str(), 1);
    } else {
      ::unsetenv("MORVEX_SUBCOMPACTIONS");
    }
  }

 private:
  // Empty when the variable was not set on entry.
  std::optional<std::string> previous_;
};

BranchLocalState new_state() {
  auto state = BranchLocalState::create(test::branch(kFill), test::branch_config(4)).value();
  state.mark_complete_from_birth();
  return state;
}

// Keeps the order of the level, so comparing two results also notices reordered tables. Callers
// that care only about the set of names sort first.
std::vector<std::string> identities(const BranchLocalState& state, size_t level) {
  std::vector<std::string> out;
  for (const auto& table : state.levels()[level]) out.push_back(table.identity());
  return out;
}

// A ledger whose generated-artifact pool cuts outputs at 8 KiB, so that the
// small test branch splits into ranges and into several outputs per range.
StorageBudgetLedger small_output_ledger() {
  StorageRuntimeBudget budget = StorageRuntimeBudget::default_budget();
  // With 16384 bytes in the pool, the 8 KiB cut is half of it; changing this number changes how
  // many outputs the tests get.
  budget.generated_artifact_bytes = 16384;
  return StorageBudgetLedger::create(budget).value();
}

LifecycleCompactionRequest request_for(BranchCompactionTarget target, std::string prefix = "cmp") {
  return LifecycleCompactionRequest::create(test::branch(kFill), target, std::move(prefix)).value();
}

// Each count starts from a fresh environment and branch. Reads and rows are captured first, then
// the compaction runs, and the result is checked through the files, the branch reads and the
// manifest.
TEST(RewriteInstallTest, SubcompactionCountsInstallTheSameRowsAndReadTheSameAtEveryVersion) {
  std::optional<std::vector<StorageRow>> first_rows;
  for (const char* count : {"1", "2", "4"}) {
    SCOPED_TRACE(count);
    SubcompactionSetting setting(count);
    RewriteEnv env;
    BranchLocalState state = new_state();
    // The fixed seed gives every count the same rows, without which comparing the runs with each
    // other would mean nothing.
    test::fill_random_levels(env, state, 4242);
    std::vector<std::vector<StorageRow>> before;
    // Versions 0 to 14 take in the empty view before the first commit, level 1's versions 1 and 2,
    // the gap from 3 to 9, level 0's versions 10 to 13, and one version past the newest.
    for (uint64_t v = 0; v <= 14; ++v) before.push_back(test::visible_rows_at(state, v));
    // Must be taken before the compaction, which replaces these tables in the branch.
    const std::vector<StorageRow> inputs = test::all_own_rows(state);
    const std::vector<std::string> old_level_one = identities(state, 1);
    auto ledger = small_output_ledger();

    auto outcome = compact_durable_branch_manifest_backed(state, env.objects, env.manifests, env.catalog,
                                                          request_for(BranchCompactionTarget::compact_l0()), &ledger,
                                                          env.sweep);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->status, Status::InstalledOutputs);
    EXPECT_FALSE(outcome->manifest_debt);
    EXPECT_TRUE(state.levels()[0].empty());
    // Every level-0 and level-1 table was an input or an overlap.
    EXPECT_EQ(outcome->removed_tables.size(), 12u);
    // All old level-1 tables are gone, so what the level now holds is exactly the outputs, one
    // object each. No output was merely moved.
    ASSERT_EQ(outcome->published_objects.size(), state.levels()[1].size());
    // Looks for the last range's marker: "-sc3-" for count 4 and "-sc1-" for count 2. For count 1
    // it looks for "-sc0-", which must be absent because an unsplit build does not number its
    // range.
    const bool split = std::ranges::any_of(outcome->published_objects, [&](const std::string& name) {
      return name.find(std::string("-sc") + std::to_string(std::stoi(count) - 1) + "-") != std::string::npos;
    });
    EXPECT_EQ(split, std::string(count) != "1");

    // The installed tables, read back from their files, hold exactly the inputs' rows.
    service::TableObjectService cold(env.env.handle);
    std::vector<StorageRow> installed;
    for (const auto& table : state.levels()[1]) {
      // The catalog entry supplies the object facts the reader opens with. The reading service is
      // a second one, built without the block cache that env.objects uses, so rows cannot come
      // from blocks cached there.
      const auto* entry = env.catalog.find(table.identity());
      ASSERT_NE(entry, nullptr) << table.identity();
      auto reader = cold.open_reader(table::TableIdentity::create(table.identity()).value(), entry->object_facts,
                                     false, false);
      ASSERT_TRUE(reader.has_value());
      for (const auto& r : table::TableRowSpan(reader->rows().value())) installed.push_back(r.row());
    }
    // The installed rows are not sorted first, so equality also proves that the outputs lie in key
    // order along the level and that no old version or tombstone was dropped.
    EXPECT_EQ(installed, inputs);
    // The first run has nothing to compare with; after that, each count is held against the one
    // before it.
    if (first_rows) {
      EXPECT_EQ(installed, *first_rows);
    }
    first_rows = installed;
    for (uint64_t v = 0; v <= 14; ++v) EXPECT_EQ(test::visible_rows_at(state, v), before[v]) << "version " << v;

    // The manifest was written and names exactly the installed tables.
    EXPECT_FALSE(env.catalog.publish_debt());
    // The load gives an optional inside a result: having no manifest is an empty optional, not an
    // error.
    auto manifest = env.manifests.load_current(state.branch_id()).value();
    ASSERT_TRUE(manifest.has_value());
    std::vector<std::string> listed;
    // Names are gathered from all levels, so a stale reference left at level 0 would show up as an
    // extra name.
    for (const auto& level : manifest->levels())
      for (const auto& ref : level.tables()) listed.push_back(ref.table_identity());
    std::vector<std::string> now = identities(state, 1);
    std::ranges::sort(listed);
    std::ranges::sort(now);
    EXPECT_EQ(listed, now);
    // The list already equals the current names, so this also shows that no output reused the
    // identity of a table it replaced.
    for (const auto& old : old_level_one) EXPECT_EQ(std::ranges::count(listed, old), 0);
  }
}

// Every test here prepares a build, brings about one failure, tries the install and compares
// snapshots. The test framework makes a new fixture for each test, so a disturbed catalog or
// branch does not leak into the next.
class RewriteInstallFailureTest : public ::testing::Test {
 protected:
  RewriteEnv env;
  BranchLocalState state = new_state();
  // Not to be confused with env.sweep, which has the same type: this one receives the reservations
  // of a prepared build, while env.sweep holds the names the install checks its outputs against.
  std::shared_ptr<InFlightTableOutputs> registry = std::make_shared<InFlightTableOutputs>();
  StorageBudgetLedger ledger = small_output_ledger();

  void SetUp() override { test::fill_random_levels(env, state, 99); }

  // Builds and publishes the output objects but leaves catalog and branch for the install step.
  // The setting applies to the build alone, since it is undone on return.
  PreparedDurableCompaction prepare() {
    SubcompactionSetting setting("2");
    auto prepared = prepare_durable_compaction_publication(
        state, env.objects, env.objects, request_for(BranchCompactionTarget::compact_l0()), &ledger, registry);
    EXPECT_TRUE(prepared.has_value()) << prepared.error().to_string();
    EXPECT_TRUE(prepared->output.has_value());
    // The tests index outputs[0] and outputs[1]; three or more outputs also put outputs[1]
    // strictly between others, so a failure there is neither at the first nor at the last.
    EXPECT_GE(prepared->output->outputs.size(), 3u);
    return std::move(prepared).value();
  }

  // Call it before the prepared build is moved into the install, which consumes it.
  std::vector<std::string> names(const PreparedDurableCompaction& prepared) {
    std::vector<std::string> out;
    for (const auto& output : prepared.output->outputs) out.push_back(output.object_facts.object.text());
    return out;
  }

  // The parts an install may change, to compare before and after.
  struct Snapshot {
    std::vector<std::string> level0, level1;
    LifecycleDurableTableCatalog::Tables tables;
    // Included so that a refused install that used up a manifest number would be noticed.
    uint64_t sequence;
    // Memberwise comparison, so a field added to the struct is compared without further work,
    // provided snapshot() fills it in the same position.
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() {
    return {identities(state, 0), identities(state, 1), env.catalog.tables(), env.catalog.next_manifest_sequence()};
  }
};

TEST_F(RewriteInstallFailureTest, ASweepRaceIsRefusedBeforeAnyChange) {
  PreparedDurableCompaction prepared = prepare();
  const auto outputs = names(prepared);
  // One reservation per output is held while the build waits to be installed.
  EXPECT_EQ(registry->snapshot().size(), outputs.size());
  const Snapshot before = snapshot();
  // Puts one output's name among the swept ones, after the build and before the install. A single
  // hit is enough to refuse the whole install, and the error names that output.
  env.sweep.add(ObjectName::create(outputs[1]).value());
  auto refused =
      install_prepared_durable_compaction_without_publish(state, env.catalog, std::move(prepared), env.sweep, env.objects);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LKind::RewriteOutputRacedSweep);
  EXPECT_EQ(refused.error().to_string(), "table rewrite output raced a table-object sweep: " + outputs[1]);
  EXPECT_EQ(snapshot(), before);
  // The install consumed the prepared build: its reservations are gone.
  EXPECT_TRUE(registry->empty());
}

TEST_F(RewriteInstallFailureTest, ACatalogRefusalNamesEveryOutputAndKeepsTheLiveCatalog) {
  PreparedDurableCompaction prepared = prepare();
  const auto outputs = names(prepared);
  // Another object already recorded under the second output's identity.
  const std::string first_identity = prepared.output->outputs[0].table.identity();
  const auto& second = prepared.output->outputs[1];
  service::TableObjectFacts other = second.object_facts;
  // One byte more makes these facts differ from the ones the install will record under the same
  // identity.
  other.byte_count += 1;
  ASSERT_TRUE(env.catalog.record_table_with_provenance(second.table.identity(), other, second.provenance).has_value());
  // Taken after the conflicting entry is recorded, so that entry counts as part of the state to be
  // preserved.
  const Snapshot before = snapshot();
  auto refused =
      install_prepared_durable_compaction_without_publish(state, env.catalog, std::move(prepared), env.sweep, env.objects);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LKind::RewritePublicationOrphaned);
  EXPECT_EQ(refused.error().reason(), "table rewrite published output before catalog update failed");
  // All outputs are listed, not just the conflicting one, because every object is already
  // published and none is referenced by the branch.
  EXPECT_EQ(std::vector<std::string>(refused.error().objects().begin(), refused.error().objects().end()), outputs);
  EXPECT_EQ(snapshot(), before);
  // The conflict sits at the second output, so a catalog edited in place, output by output, would
  // already hold the first one here.
  EXPECT_FALSE(env.catalog.contains(first_identity));
}

TEST_F(RewriteInstallFailureTest, ABranchRefusalNamesEveryOutputAndKeepsTheLiveCatalog) {
  PreparedDurableCompaction prepared = prepare();
  const auto outputs = names(prepared);
  // An input vanished between the build and the install.
  branch::BranchPlacements(state).remove_own_table(1, state.levels()[1].size() - 1);
  // Observed facts have to be recomputed after a direct placement change, just as RewriteEnv::add
  // does after an insert.
  branch::BranchPlacements(state).refresh_observed_row_facts();
  const Snapshot before = snapshot();
  auto refused =
      install_prepared_durable_compaction_without_publish(state, env.catalog, std::move(prepared), env.sweep, env.objects);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LKind::RewritePublicationOrphaned);
  EXPECT_EQ(refused.error().reason(), "table rewrite published output before branch install failed");
  EXPECT_EQ(std::vector<std::string>(refused.error().objects().begin(), refused.error().objects().end()), outputs);
  // The branch's own error stays reachable as the source, so the cause is not lost behind the
  // orphan report.
  ASSERT_NE(refused.error().source_as<branch::BranchRuntimeError>(), nullptr);
  // The snapshot covers the catalog too: entries for the outputs must not remain when it is the
  // branch that refuses.
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(registry->empty());
}

TEST_F(RewriteInstallFailureTest, AManifestThatCannotBeWrittenBecomesDebtOnAnInstalledOutcome) {
  const std::string manifest_name = "tables/" + core::to_string(state.branch_id()) + "/manifest";
  env.env.fault->on_publish = [&](const ObjectName& name, auto, auto, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    // Returning nullopt lets the publish proceed as usual, so the table objects are written and
    // only the manifest fails.
    if (name.text() != manifest_name) return std::nullopt;
    return std::unexpected(PublishError(name, backend::BackendError(backend::BackendErrorKind::Unavailable, "full"),
                                        backend::PublishFailureKind::FailedBeforeVisibility));
  };
  auto outcome = compact_durable_branch_manifest_backed(state, env.objects, env.manifests, env.catalog,
                                                        request_for(BranchCompactionTarget::compact_l0()), &ledger,
                                                        env.sweep);
  // The call succeeds although the manifest failed: the rewrite is already in effect, and the
  // failure travels inside the outcome as source_error and health_debt.
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->status, Status::ManifestDebt);
  EXPECT_TRUE(outcome->manifest_debt);
  ASSERT_TRUE(outcome->source_error.has_value());
  ASSERT_TRUE(outcome->health_debt.has_value());
  EXPECT_TRUE(state.levels()[0].empty());
  EXPECT_TRUE(env.catalog.publish_debt());
  for (const auto& table : state.levels()[1]) EXPECT_TRUE(env.catalog.contains(table.identity()));
  // The injected failure happens before visibility, so a reader finds no manifest at all; the load
  // itself still succeeds.
  EXPECT_FALSE(env.manifests.load_current(state.branch_id()).value().has_value());
}

TEST(RewriteInstallTest, PromotionsAndEmptyPlansInstallWithoutObjects) {
  SubcompactionSetting setting("4");
  RewriteEnv env;
  BranchLocalState state = new_state();
  env.add(state, {test::row(test::pkey("a", "default", 0x20, kFill), 1)}, 1);
  // Both baselines are taken after add, which itself publishes an object and records it in the
  // catalog.
  const auto tables_before = env.catalog.tables();
  const int publishes = env.env.fault->publish_calls;

  // One lone table moves a level down: no object, the catalog untouched, a manifest.
  auto promoted = compact_durable_branch_manifest_backed(state, env.objects, env.manifests, env.catalog,
                                                         request_for(BranchCompactionTarget::compact_level(1, 0)),
                                                         nullptr, env.sweep);
  ASSERT_TRUE(promoted.has_value()) << promoted.error().to_string();
  EXPECT_EQ(promoted->status, Status::InstalledOutputs);
  EXPECT_TRUE(promoted->published_objects.empty());
  // The table counts as removed because it left level 1, even though the same identity lives on at
  // level 2, as the next checks show.
  EXPECT_EQ(promoted->removed_tables, std::vector<std::string>{"t1"});
  EXPECT_EQ(promoted->io_facts.promoted_bytes, state.levels()[2][0].facts().byte_count());
  EXPECT_EQ(identities(state, 2), std::vector<std::string>{"t1"});
  EXPECT_EQ(env.catalog.tables(), tables_before);
  EXPECT_EQ(env.env.fault->publish_calls, publishes + 1);  // the manifest
  EXPECT_TRUE(env.manifests.load_current(state.branch_id()).value().has_value());

  // Nothing at level 0: no candidate, no manifest.
  const uint64_t sequence = env.catalog.next_manifest_sequence();
  // Level 0 is empty because the only table was added at level 1 and has since moved to level 2.
  auto none = compact_durable_branch_manifest_backed(state, env.objects, env.manifests, env.catalog,
                                                     request_for(BranchCompactionTarget::compact_l0()), nullptr,
                                                     env.sweep);
  ASSERT_TRUE(none.has_value()) << none.error().to_string();
  EXPECT_EQ(none->status, Status::NoCandidate);
  EXPECT_FALSE(none->candidate.has_value());
  EXPECT_EQ(none->io_facts, LifecycleCompactionIoFacts{});
  // An unchanged sequence shows that a run without a candidate does not use up a manifest number.
  EXPECT_EQ(env.catalog.next_manifest_sequence(), sequence);
}

}  // namespace
}  // namespace rewrite_install_test
}  // namespace morvex::storage::lifecycle
