/*
 * Checks that an inherited layer of a child branch can be replaced by tables the child owns
 * without changing what the child reads. A test builds a child over one or two layers, derives a
 * request from one of them, lets the builder prepare an output with its tables from the state, and
 * hands both to the materializer, which installs the tables and drops the layer. Preparing leaves
 * the state alone, so a test can alter the state or the prepared parts between the two steps.
 * Reads taken before and after an install or a refusal are compared to show that nothing visible
 * moved.
 */
#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_materialization_builder.h"
#include "storage/branch/branch_materializer.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_scan.h"

namespace morvex::storage::branch {
namespace branch_materialization_install_test {
namespace {

// One byte selects a branch: test::branch and test::pkey both take it, so a row and the table
// holding it must be given the same one.
constexpr uint8_t kSource = 0xAA;
constexpr uint8_t kOther = 0xCC;
constexpr uint8_t kChild = 0xBB;

// The timestamp follows the version, so version 3 is stamped 1003 and time order agrees with
// commit order. The fill defaults to kSource; rows meant for a kOther layer have to pass theirs.
StorageRow src(std::string_view key, uint64_t version, std::string_view value = "v", uint8_t fill = kSource) {
  return test::row(test::pkey(key, "default", 0x20, fill), version, value, 1000 + version);
}
// Moves a row to the child and keeps version, value and timestamp, so the result counts as
// identical to the inherited row. The key is rebuilt in the same name space and storage space that
// src uses.
StorageRow child(StorageRow row) {
  row.physical_key = test::pkey(row.physical_key.user_key(), "default", 0x20, kChild);
  return row;
}

// All rows go into a single level-zero table, and nothing is filtered by the fork: a row above the
// fork version may be put in on purpose, to see it skipped later. Two layers in one test need
// different names if their tables are to be told apart.
BranchInheritedLayer layer_of(uint8_t source, uint64_t fork, std::vector<StorageRow> rows,
                              const std::string& name = "t0") {
  BranchLevels levels(3);
  levels[0].push_back(test::owned_table(test::branch(source), name, std::move(rows)));
  return BranchInheritedLayer::create(
             {test::branch(source), core::CommitVersion(fork), 1, BranchInheritedLayerStatus::Available},
             std::move(levels))
      .value();
}

// The position in the vector becomes the layer index that request_for takes. The check is an
// EXPECT because a gtest ASSERT can't be used in a function that returns a value.
BranchLocalState child_with(std::vector<BranchInheritedLayer> layers) {
  auto state = BranchLocalState::create(test::branch(kChild), test::branch_config(3, 3)).value();
  EXPECT_TRUE(state.attach_inherited_layers(std::move(layers)).has_value());
  return state;
}

// The request carries the layer's source branch and fork version besides its index. Indexes shift
// when a layer is removed, so these two are what reveals that the index now names a different
// layer.
BranchMaterializationRequest request_for(const BranchLocalState& state, size_t index, std::string prefix = "mat") {
  const auto& layer = state.inherited()[index];
  BranchMaterializationHandle handle{state.branch_id(), layer.source_branch_id(), layer.fork_version(), index};
  return BranchMaterializationRequest::from_handle(handle, std::move(prefix)).value();
}

// The tables are built from the artifacts in the output, and an install takes both and refuses a
// pair that doesn't match.
struct Prepared {
  BranchMaterializationPreparedOutput output;
  std::vector<BranchOwnedTable> tables;
};
Prepared prepare(const BranchLocalState& state, const BranchMaterializationRequest& request) {
  // The result has two levels: the outer one tells whether preparing failed, the inner one whether
  // there is an output at all. The tests need both to hold.
  auto prepared = BranchMaterializationBuilder(state).prepare_materialization_output(request);
  EXPECT_TRUE(prepared.has_value() && prepared->has_value());
  // The tables are made from the output's artifacts while the output is still in place; it is
  // moved out only at the return.
  auto tables = BranchMaterializationBuilder(state).materialization_tables_from_artifacts((*prepared)->layer_index,
                                                            (*prepared)->expected_source_identity,
                                                            (*prepared)->artifacts);
  EXPECT_TRUE(tables.has_value());
  return {std::move(**prepared), std::move(*tables)};
}

// Every row the branch reads at Latest, tombstones included, in key order.
std::vector<StorageRow> visible(const BranchLocalState& state) {
  auto view = state.capture_read_view().value();
  // The scan covers the one name space and storage space that src and child write to. A row put
  // anywhere else would escape the comparisons built on this helper.
  auto bounds = BranchScanBounds::range(state.branch_id(), "default", StorageSpaceId(0x20),
                                        table::TableKeyBound::unbounded(), table::TableKeyBound::unbounded())
                    .value();
  auto rows = scan_including_tombstones(view, bounds, BranchReadBound::latest(), std::nullopt).value();
  std::vector<StorageRow> out;
  // Just the row is kept from each scan entry, so two results compare by content even when the
  // rows have changed tables in between.
  for (const auto& r : rows) out.push_back(r.row);
  return out;
}

// Keeps the order of level zero, because the position of a new table behind the older ones is part
// of what is tested.
std::vector<std::string> level_zero_identities(const BranchLocalState& state) {
  std::vector<std::string> out;
  for (const auto& t : state.levels()[0]) out.push_back(t.identity());
  return out;
}

void expect_error(const Result<BranchMaterializationOutcome, BranchRuntimeError>& result,
                  const BranchRuntimeError& want) {
  // The ASSERT keeps error() from being read on a success, but it leaves this helper only; the
  // calling test goes on. The comparison below it covers the message text as well as the kind of
  // error.
  ASSERT_FALSE(result.has_value()) << debug_string(*result);
  EXPECT_EQ(result.error(), want);
}

// The target is the second of two layers, so that the layer in front must survive with its own
// source. With the fork at 4, a at 1 and b at 2 are copied, while c at 6 lies after the fork and
// is skipped.
TEST(BranchMaterializationInstallTest, InstallsAtTheEndOfLevelZeroAndDropsTheLayer) {
  auto state = child_with({layer_of(kOther, 9, {src("z", 3, "v", kOther)}, "near"),
                           layer_of(kSource, 4, {src("a", 1), src("b", 2), src("c", 6)})});
  // The child gets one row in a rotated memtable and one in a table of its own, so the install
  // meets a state that already has content in both places.
  ASSERT_TRUE(state.append_committed_row(child(src("n", 10))).has_value());
  state.rotate_active();
  ASSERT_TRUE(BranchLevelZeroInstaller(state)
                  .install_l0_table(test::owned_table(test::branch(kChild), "own", {child(src("o", 11))}))
                  .has_value());
  // Taken after the child's last write, so any later difference could come from the
  // materialization alone.
  const auto before = visible(state);

  // Marking precedes the build here. Other tests install without it, so an install accepts a layer
  // in either status.
  ASSERT_TRUE(BranchMaterializer(state).mark_inherited_layer_materializing(1).has_value());
  auto request = request_for(state, 1);
  auto [prepared, tables] = prepare(state, request);
  auto outcome =
      BranchMaterializer(state).install_materialization_prepared_output(request, prepared, std::move(tables));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->kind, BranchMaterializationOutcomeKind::Installed);
  ASSERT_EQ(outcome->installed_tables.size(), 1u);
  // The identity is put together from the request's prefix, the layer index and the table's
  // number: "mat", 1 and 0.
  EXPECT_EQ(outcome->installed_tables[0].str(), "mat-layer-1-table-0");
  EXPECT_EQ(outcome->rows_materialized, 2u);
  EXPECT_EQ(outcome->new_table_count, 1u);
  EXPECT_EQ(outcome->rows_skipped_after_fork, 1u);
  EXPECT_EQ(outcome->duplicate_rows, 0u);
  EXPECT_EQ(outcome->remaining_inherited_layers, 1u);
  EXPECT_EQ(outcome->replacement_table_count, 1u);
  EXPECT_EQ(outcome->source_branch_id, test::branch(kSource));
  EXPECT_EQ(outcome->fork_version, core::CommitVersion(4));

  ASSERT_EQ(state.inherited().size(), 1u);
  EXPECT_EQ(state.inherited()[0].source_branch_id(), test::branch(kOther));
  // The replacement goes behind the child's own table, since inherited rows rank below what the
  // child wrote itself.
  EXPECT_EQ(level_zero_identities(state), (std::vector<std::string>{"own", "mat-layer-1-table-0"}));
  // The tag records which source and fork the table replaces. It is what lets a repeated request
  // recognise finished work once the layer is gone.
  EXPECT_EQ(state.levels()[0][1].materialization_layer(),
            (BranchMaterializationLayerTag{test::branch(kSource), core::CommitVersion(4)}));
  EXPECT_EQ(visible(state), before);
  ASSERT_TRUE(state.facts().has_value());
  EXPECT_EQ(state.facts()->inherited_layer_count, 1u);
  // The layer that stays calls its table "near", and the materialized one used the default "t0",
  // so the identity alone shows whose table is still referenced.
  const auto snapshot = state.reachability_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  for (const auto& ref : snapshot->references()) {
    EXPECT_NE(ref.table_identity, "t0") << "the materialized layer's table is still reachable";
  }
}

TEST(BranchMaterializationInstallTest, SecondInstallOfTheSamePreparedOutput) {
  // The last layer: the index is now past the end, the replacement tables answer.
  {
    auto state = child_with({layer_of(kSource, 4, {src("a", 1), src("b", 2)})});
    auto request = request_for(state, 0);
    auto [prepared, tables] = prepare(state, request);
    // Copied before the first install, which consumes the tables it is given.
    auto again = tables;
    ASSERT_TRUE(BranchMaterializer(state)
                    .install_materialization_prepared_output(request, prepared, std::move(tables))
                    .has_value());
    auto outcome =
        BranchMaterializer(state).install_materialization_prepared_output(request, prepared, std::move(again));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->kind, BranchMaterializationOutcomeKind::AlreadyMaterialized);
    // The two rows are counted from the replacement table found in level zero; new_table_count
    // stays 0 because this call added nothing.
    EXPECT_EQ(outcome->rows_materialized, 2u);
    EXPECT_EQ(outcome->replacement_table_count, 1u);
    EXPECT_EQ(outcome->new_table_count, 0u);
    EXPECT_EQ(outcome->remaining_inherited_layers, 0u);
    EXPECT_EQ(state.levels()[0].size(), 1u);
    // The inline entry point settles the same way.
    auto inline_outcome = BranchMaterializer(state).materialize_inherited_layer(request);
    ASSERT_TRUE(inline_outcome.has_value());
    // Compares the whole outcome, so the inline path must report the same counts as the prepared
    // one, not just the same kind.
    EXPECT_EQ(*inline_outcome, *outcome);
  }
  // Another layer moved into the index: refused.
  {
    // Once the first layer is gone, the kOther layer with fork 2 slides from index 1 to 0. The
    // repeated request still names kSource at fork 4 and is refused, even though its replacement
    // table is in place.
    auto state = child_with({layer_of(kSource, 4, {src("a", 1)}), layer_of(kOther, 2, {src("b", 1, "v", kOther)})});
    auto request = request_for(state, 0);
    auto [prepared, tables] = prepare(state, request);
    auto again = tables;
    ASSERT_TRUE(BranchMaterializer(state)
                    .install_materialization_prepared_output(request, prepared, std::move(tables))
                    .has_value());
    expect_error(BranchMaterializer(state).install_materialization_prepared_output(request, prepared, std::move(again)),
                 branch_error::InvalidInheritedLayer{"prepared materialization source must match target layer"});
  }
}

// The replacement tables are already installed and the layer is still
// there (an install whose layer removal was lost): an old prepared output no
// longer verifies, a fresh one has nothing to add and completes the work.
TEST(BranchMaterializationInstallTest, ReplacementTablesAlreadyPresentCompleteTheLayer) {
  auto state = child_with({layer_of(kSource, 4, {src("a", 1), src("b", 2), src("c", 5)})});
  auto request = request_for(state, 0);
  auto [prepared, tables] = prepare(state, request);
  // Puts the tables where an install would, at the end of level zero, but leaves the layer
  // attached. The state then holds a and b twice: in the tagged table and in the layer.
  for (const auto& t : tables) BranchPlacements(state).append_own_table(0, t);
  BranchPlacements(state).refresh_observed_row_facts();
  const auto before = visible(state);

  // The old output was built to add two rows, which the branch now holds already, so it no longer
  // describes the work left to do.
  expect_error(BranchMaterializer(state).install_materialization_prepared_output(request, prepared, tables),
               branch_error::InvalidInheritedLayer{"materialization candidate changed after output publication"});
  EXPECT_EQ(state.inherited().size(), 1u);

  // Preparing again finds both rows in the tagged table, so no artifact is built and the two rows
  // are reported as existing replacement rows.
  auto fresh = prepare(state, request);
  EXPECT_TRUE(fresh.output.artifacts.empty());
  EXPECT_EQ(fresh.output.summary.rows, 0u);
  EXPECT_EQ(fresh.output.existing_replacement_rows, 2u);
  auto outcome =
      BranchMaterializer(state).install_materialization_prepared_output(request, fresh.output, std::move(fresh.tables));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->kind, BranchMaterializationOutcomeKind::CompletedExisting);
  // The same two rows appear in both counts: they are materialized because a replacement table
  // holds them, and duplicates because the layer offers them again. The row c at 5 is past fork 4
  // and is skipped.
  EXPECT_EQ(outcome->rows_materialized, 2u);
  EXPECT_EQ(outcome->replacement_table_count, 1u);
  EXPECT_EQ(outcome->duplicate_rows, 2u);
  EXPECT_EQ(outcome->rows_skipped_after_fork, 1u);
  EXPECT_TRUE(outcome->installed_tables.empty());
  EXPECT_TRUE(state.inherited().empty());
  EXPECT_EQ(visible(state), before);
}

// Every row already held, identical, by an untagged own table: nothing to
// build, and the layer still goes.
TEST(BranchMaterializationInstallTest, NothingLeftToCopyInstallsNoTableAndDropsTheLayer) {
  // The own table holds a at version 1 with the same value and timestamp as the layer, which makes
  // it a duplicate rather than a competing row.
  auto state = child_with({layer_of(kSource, 4, {src("a", 1)})});
  ASSERT_TRUE(BranchLevelZeroInstaller(state)
                  .install_l0_table(test::owned_table(test::branch(kChild), "own", {child(src("a", 1))}))
                  .has_value());
  auto outcome = BranchMaterializer(state).materialize_inherited_layer(request_for(state, 0));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // The own table carries no materialization tag, so it doesn't count as a replacement and the
  // outcome is Installed, not CompletedExisting, with zero tables and zero rows.
  EXPECT_EQ(outcome->kind, BranchMaterializationOutcomeKind::Installed);
  EXPECT_EQ(outcome->new_table_count, 0u);
  EXPECT_EQ(outcome->rows_materialized, 0u);
  EXPECT_EQ(outcome->duplicate_rows, 1u);
  EXPECT_TRUE(state.inherited().empty());
  EXPECT_EQ(level_zero_identities(state), std::vector<std::string>{"own"});
}

TEST(BranchMaterializationInstallTest, RefusalsLeaveTheStateAsItWas) {
  // The layer's own table gets a name shaped like a materialization output, so that the last case
  // can build a table whose identity collides with it.
  auto state = child_with({layer_of(kSource, 4, {src("a", 1), src("b", 2)}, "mat-layer-0-table-7")});
  auto request = request_for(state, 0);
  auto [prepared, tables] = prepare(state, request);
  const auto before = visible(state);
  using branch_error::InvalidInheritedLayer;
  auto rebuilt = [&](const std::string& identity, std::vector<StorageRow> rows) {
    return materialization_table_builder()
        .build_from_storage_rows(table::TableIdentity::create(identity).value(), rows)
        .value();
  };
  // Swaps the artifacts and rebuilds the tables from them, so that output and tables still agree.
  // Without that, a case would stop at the matching check and never reach the identity rule it is
  // after.
  auto with_artifacts = [&](std::vector<table::BuiltTableArtifact> artifacts) {
    BranchMaterializationPreparedOutput p = prepared;
    p.artifacts = std::move(artifacts);
    auto t = BranchMaterializationBuilder(state)
                 .materialization_tables_from_artifacts(0, p.expected_source_identity, p.artifacts)
                 .value();
    return std::make_pair(std::move(p), std::move(t));
  };
  // Each case holds its own copies, so a change made for one can't leak into another.
  struct Case {
    std::string what;
    BranchMaterializationRequest request;
    BranchMaterializationPreparedOutput prepared;
    std::vector<BranchOwnedTable> tables;
    BranchRuntimeError want;
  };
  std::vector<Case> cases;
  {
    auto r = request;
    r.branch_id = test::branch(kOther);
    cases.push_back({"branch", r, prepared, tables,
                     branch_error::InvalidBranchState{"materialization request branch id must match branch state"}});
  }
  {
    auto p = prepared;
    p.layer_index = 1;
    cases.push_back({"layer", request, p, tables, InvalidInheritedLayer{"prepared materialization output must match request"}});
    // Starts again from the good output, so that the fork version, 3 instead of 4, is the one
    // thing wrong.
    p = prepared;
    p.expected_source_identity.fork_version = core::CommitVersion(3);
    cases.push_back({"identity", request, p, tables,
                     InvalidInheritedLayer{"prepared materialization output must match request"}});
  }
  {
    auto shorter = tables;
    shorter.pop_back();
    cases.push_back({"shorter", request, prepared, shorter,
                     InvalidInheritedLayer{"materialization replacement tables must match prepared output"}});
    auto untagged = tables;
    // Same identity and same rows as the prepared table, but without the materialization tag:
    // matching content isn't enough.
    untagged[0] = test::owned_table(test::branch(kChild), tables[0].identity(), {child(src("a", 1)), child(src("b", 2))});
    cases.push_back({"untagged", request, prepared, untagged,
                     InvalidInheritedLayer{"materialization replacement tables must match prepared output"}});
  }
  {
    auto rows = std::vector<StorageRow>{child(src("a", 1)), child(src("b", 2))};
    // The two tables together carry exactly the expected rows, one each, so the shared name "dup"
    // is what gets them refused.
    auto [p, t] = with_artifacts({rebuilt("dup", {rows[0]}), rebuilt("dup", {rows[1]})});
    cases.push_back({"duplicate identities", request, p, t,
                     InvalidInheritedLayer{"materialization output identities must be unique"}});
    // The layer's table is still reachable while the install runs, so its name is taken even
    // though the layer is about to go.
    auto [q, u] = with_artifacts({rebuilt("mat-layer-0-table-7", rows)});
    cases.push_back({"layer identity", request, q, u,
                     InvalidInheritedLayer{"materialization output identity must not collide with existing reachable table"}});
  }
  // The cases share one state, so each also relies on the refusals before it having changed
  // nothing.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_error(
        BranchMaterializer(state).install_materialization_prepared_output(c.request, c.prepared, std::move(c.tables)),
        c.want);
    EXPECT_EQ(state.inherited().size(), 1u);
    EXPECT_TRUE(state.levels()[0].empty());
    EXPECT_EQ(visible(state), before);
  }
}

TEST(BranchMaterializationInstallTest, GoneLayerWithoutExpectationsOrReplacementsIsRefused) {
  auto state = child_with({layer_of(kSource, 4, {src("a", 1)})});
  auto request = request_for(state, 0);
  // The only layer has index 0, so 1 is past the end. The source and fork expectations stay set,
  // which sends the request looking for replacement tables; there are none.
  request.layer_index = 1;
  const BranchRuntimeError want = branch_error::InvalidInheritedLayer{"materialization layer index must exist"};
  // With both expectations but no replacement table.
  expect_error(BranchMaterializer(state).materialize_inherited_layer(request), want);
  // Without the expected source there is no layer identity to look for, and the answer is the same
  // error.
  request.expected_source_branch_id.reset();
  expect_error(BranchMaterializer(state).materialize_inherited_layer(request), want);
  // The builder applies the same index rule, even for an empty list of artifacts.
  auto tables = BranchMaterializationBuilder(state).materialization_tables_from_artifacts(
      1, {test::branch(kSource), core::CommitVersion(4)}, {});
  ASSERT_FALSE(tables.has_value());
  EXPECT_EQ(tables.error(), want);
}

TEST(BranchMaterializationInstallTest, InlineMaterializationChecksItsRequest) {
  auto state = child_with({layer_of(kSource, 4, {src("a", 1)})});
  auto request = request_for(state, 0);
  // The index is valid and a layer is there, but it belongs to kSource; the expectation must match
  // before any row is copied.
  request.expected_source_branch_id = test::branch(kOther);
  expect_error(BranchMaterializer(state).materialize_inherited_layer(request),
               branch_error::InvalidInheritedLayer{"materialization request source identity must match target layer"});
  // Takes a new request, so that the wrong branch id is tested alone.
  request = request_for(state, 0);
  request.branch_id = test::branch(kOther);
  expect_error(BranchMaterializer(state).materialize_inherited_layer(request),
               branch_error::InvalidBranchState{"materialization request branch id must match branch state"});
}

}  // namespace
}  // namespace branch_materialization_install_test
}  // namespace morvex::storage::branch
