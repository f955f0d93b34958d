// Table-manifest recovery install: the request's layer and identity rules, the
// install's own refusals (each leaving the state as it was), what the installed
// state carries over, and reads of seeded branches (own levels plus inherited
// layers) that agree with the model at every version after the install.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "branch_read_workload.h"
#include "branch_view_fixture.h"
#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_point_read.h"

namespace morvex::storage::branch {
namespace branch_manifest_recovery_test {
namespace {

using test::key_rows;
using test::owned_table;
using test::pkey;
using test::row;

// Fill byte of the branch under test. Own tables are built for it, and an inherited layer whose
// source is this same byte is refused.
constexpr uint8_t kB = 0x11;

// Builds a new state for the kB branch. A config that create refuses would end the test at
// value(), so callers pass valid configs and check only the install.
BranchLocalState make_state(BranchRuntimeConfig config = test::branch_config()) {
  return BranchLocalState::create(test::branch(kB), config).value();
}

// A layer of `source` forked at `fork` holding one level-0 table.
BranchInheritedLayer layer(uint8_t source, uint64_t fork,
                           BranchInheritedLayerStatus status = BranchInheritedLayerStatus::Available,
                           std::string identity = "") {
  // The default identity is built from the decimal source byte and the fork, so layer(0x22, 9)
  // gets "layer-34-9". Layers that differ in source or fork therefore never share a table identity
  // by accident, and a case about layer rules cannot trip the duplicate-identity check. Cases that
  // want a clash pass the identity themselves.
  if (identity.empty()) identity = "layer-" + std::to_string(source) + "-" + std::to_string(fork);
  BranchLevels levels(1);
  // The rows carry commit version 1 and timestamp 100. Version 1 is below every fork used with
  // this helper, and both numbers are low enough not to raise the maxima that the install tests
  // expect from own tables.
  levels[0].push_back(owned_table(test::branch(source), identity, key_rows(source, 0, 1, 1, 100)));
  // The third field declares the layer's table count, so it has to stay at 1 as long as exactly
  // one table is pushed above.
  return BranchInheritedLayer::create({test::branch(source), core::CommitVersion(fork), 1, status}, std::move(levels))
      .value();
}

// Spreads tables over `count` level lists, keeping the order in which they are given. That order
// matters to callers: the out-of-order level-1 case depends on it. The list index is not
// bounds-checked, so each level must be below `count`, and the level in the pair is independent of
// the one the table was built with.
BranchLevels levels_with(std::vector<std::pair<uint8_t, BranchOwnedTable>> tables, size_t count = 2) {
  BranchLevels levels(count);
  for (auto& [level, table] : tables) levels[level].push_back(std::move(table));
  return levels;
}

// The cases pin both the rules and which one wins when several are broken. A repeated source is
// reported before a wrong fork order, and a wrong fork order before an unavailable layer. Changing
// the order of the checks would change the reported reason even though the same requests were
// refused.
TEST(BranchManifestRecoveryTest, InheritedLayerRulesInOrder) {
  using S = BranchInheritedLayerStatus;
  struct Case {
    std::string name;
    // A factory rather than a vector, because each case is needed twice: once for the standalone
    // validator and once for create, which takes the layers over.
    std::function<std::vector<BranchInheritedLayer>()> layers;
    std::string reason;  // empty: accepted
  };
  // Forks must not increase from one layer to the next: 9 then 4 passes, 7 and 7 passes too, 4
  // then 9 is refused. Materializing and Materialized layers are accepted; of the statuses tried
  // here, Unavailable is the one refused.
  const std::vector<Case> cases = {
      {"none", [] { return std::vector<BranchInheritedLayer>{}; }, ""},
      {"forks 9 then 4", [] { return std::vector{layer(0x22, 9), layer(0x33, 4)}; }, ""},
      {"forks 7 and 7", [] { return std::vector{layer(0x22, 7), layer(0x33, 7)}; }, ""},
      {"materializing and materialized",
       [] { return std::vector{layer(0x22, 7, S::Materializing), layer(0x33, 5, S::Materialized)}; }, ""},
      {"forks 4 then 9", [] { return std::vector{layer(0x22, 4), layer(0x33, 9)}; },
       "table manifest inherited layers must be nearest-first by fork version"},
      {"source is the branch", [] { return std::vector{layer(0x22, 9), layer(kB, 4)}; },
       "table manifest inherited layer source branch must differ from branch"},
      {"source twice, later fork and unavailable too",
       [] { return std::vector{layer(0x22, 4), layer(0x22, 9, S::Unavailable, "other")}; },
       "table manifest inherited source branches must be unique"},
      {"later fork and unavailable", [] { return std::vector{layer(0x22, 4), layer(0x33, 9, S::Unavailable)}; },
       "table manifest inherited layers must be nearest-first by fork version"},
      {"unavailable", [] { return std::vector{layer(0x22, 9), layer(0x33, 4, S::Unavailable)}; },
       "table manifest recovery cannot install unavailable inherited layers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validate_manifest_recovery_inherited_layers(test::branch(kB), c.layers());
    // The single level list is empty, so own tables cannot cause a refusal and the result depends
    // on the layers alone.
    auto request = BranchTableManifestRecoveryRequest::create(test::branch(kB), BranchLevels(1), c.layers());
    if (c.reason.empty()) {
      // The streamed error is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(checked.has_value()) << checked.error().to_string();
      EXPECT_TRUE(request.has_value());
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().to_string(), "inherited branch layer is invalid: " + c.reason);
    ASSERT_FALSE(request.has_value());
    // create has to hand on the validator's error unchanged, with the same kind and reason, so a
    // caller sees the same refusal whichever of the two it uses.
    EXPECT_EQ(request.error(), checked.error());
  }
}

// Identities are compared across levels and across layers, not just within one list. A
// materialized layer still takes part: its "c" clashes with the "c" of an available layer.
TEST(BranchManifestRecoveryTest, ATableIdentityMayAppearOnceInTheWholeBranch) {
  const std::string duplicate = "branch state is invalid: table manifest recovery must not contain duplicate table identities";
  struct Case {
    std::string name;
    std::function<BranchLevels()> levels;
    std::function<std::vector<BranchInheritedLayer>()> layers;
    bool accepted;
  };
  // The level goes both into the pair, which picks the list, and into the table itself, so the two
  // agree. Each table holds the single key `from`, which keeps the own tables free of key
  // overlaps.
  auto own = [](const std::string& id, uint8_t level, int from) {
    return std::pair<uint8_t, BranchOwnedTable>(level, owned_table(test::branch(kB), id, key_rows(kB, from, from, 1, 100), level));
  };
  const std::vector<Case> cases = {
      {"all distinct", [&] { return levels_with({own("a", 0, 0), own("b", 1, 1)}); },
       [] { return std::vector{layer(0x22, 5, BranchInheritedLayerStatus::Available, "c")}; }, true},
      {"level 1 and an inherited layer", [&] { return levels_with({own("a", 0, 0), own("c", 1, 1)}); },
       [] { return std::vector{layer(0x22, 5, BranchInheritedLayerStatus::Available, "c")}; }, false},
      {"two own levels", [&] { return levels_with({own("a", 0, 0), own("a", 1, 1)}); },
       [] { return std::vector<BranchInheritedLayer>{}; }, false},
      {"two layers, one materialized",
       [&] { return levels_with({}); },
       [] {
         // The sources differ and the forks are equal, so the layer rules accept this pair and the
         // shared identity is left as the sole reason to refuse it.
         return std::vector{layer(0x22, 5, BranchInheritedLayerStatus::Materialized, "c"),
                            layer(0x33, 5, BranchInheritedLayerStatus::Available, "c")};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validate_manifest_recovery_table_identities(c.levels(), c.layers());
    auto request = BranchTableManifestRecoveryRequest::create(test::branch(kB), c.levels(), c.layers());
    EXPECT_EQ(checked.has_value(), c.accepted);
    EXPECT_EQ(request.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(checked.error().to_string(), duplicate);
      EXPECT_EQ(request.error().to_string(), duplicate);
    }
  }
}

// With no tables there is no row to take a maximum from, so both maxima in the outcome are nullopt
// rather than zero.
TEST(BranchManifestRecoveryTest, AnEmptyRequestInstallsAnEmptyBranch) {
  auto state = make_state(test::branch_config(/*levels=*/5));
  auto request = BranchTableManifestRecoveryRequest::create(test::branch(kB), {}, {}).value();
  // create takes just the branch, levels and layers. The floor and the coverage start as "none"
  // and "unknown", and a caller that knows better sets them on the request afterwards.
  EXPECT_EQ(request.retained_history_floor, std::nullopt);
  EXPECT_EQ(request.timestamp_coverage, BranchTimestampCoverage::unknown());
  auto outcome = install_table_manifest_recovery(state, std::move(request));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(*outcome, (BranchTableManifestRecoveryOutcome{std::nullopt, std::nullopt, test::branch(kB), 0, 0, 0}));
  // The request brought no level lists at all, yet the state ends up with the five of its
  // configuration. Levels and their byte totals must be padded together, or indexing one by the
  // other's level would run past the end.
  EXPECT_EQ(state.levels().size(), 5u);
  EXPECT_EQ(state.own_tables().level_bytes().size(), 5u);
  EXPECT_EQ(state.history().retained_history_floor(), std::nullopt);
  EXPECT_EQ(state.history().timestamp_coverage(), BranchTimestampCoverage::unknown());
  EXPECT_TRUE(state.is_empty());
}

// Follows one full request through the install and checks each part that should arrive, then tries
// a second install on the state that now holds tables.
TEST(BranchManifestRecoveryTest, InstallCarriesTablesLayersFloorAndCoverage) {
  auto state = make_state(test::branch_config(/*levels=*/3));
  // The old timeline knew something; the installed state starts with a new one.
  state.mark_complete_from_birth();
  // The level-1 tables cover keys 0 to 4 and 5 to 9, in that order, because nonzero levels must be
  // sorted and free of overlap. The level-0 table may overlap both. It also holds the newest rows,
  // so the maxima must not be taken from the last table visited.
  auto levels = levels_with({{0, owned_table(test::branch(kB), "l0", key_rows(kB, 0, 3, 12, 1200))},
                             {1, owned_table(test::branch(kB), "l1a", key_rows(kB, 0, 4, 3, 300), 1)},
                             {1, owned_table(test::branch(kB), "l1b", key_rows(kB, 5, 9, 4, 400), 1)}});
  std::vector<BranchInheritedLayer> layers{layer(0x22, 9), layer(0x33, 2, BranchInheritedLayerStatus::Materialized)};
  auto request = BranchTableManifestRecoveryRequest::create(test::branch(kB), std::move(levels), std::move(layers)).value();
  request.retained_history_floor = core::CommitVersion(3);
  request.timestamp_coverage = BranchTimestampCoverage::retained_from(core::Timestamp(250));

  auto outcome = install_table_manifest_recovery(state, std::move(request));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // Version 12 is the maximum of 12, 3 and 4, and timestamp 1200 that of 1200, 300 and 400. The
  // counts are three own tables, then two layers holding one table each.
  EXPECT_EQ(*outcome, (BranchTableManifestRecoveryOutcome{core::CommitVersion(12), core::Timestamp(1200),
                                                          test::branch(kB), 3, 2, 2}));
  // Two level lists were requested and three are configured, so one empty level is added.
  EXPECT_EQ(state.levels().size(), 3u);
  EXPECT_EQ(state.levels()[1].size(), 2u);
  EXPECT_EQ(state.history().retained_history_floor(), core::CommitVersion(3));
  EXPECT_EQ(state.history().timestamp_coverage(), BranchTimestampCoverage::retained_from(core::Timestamp(250)));
  EXPECT_EQ(state.timeline()->entry_count(), 0u);
  // The materialized layer's table still counts here, unlike in the reachability snapshot below.
  EXPECT_EQ(state.inherited_layers().table_count(), 2u);
  EXPECT_EQ(state.own_tables().level_bytes()[0], state.levels()[0][0].facts().byte_count());
  auto snapshot = state.reachability_snapshot().value();
  EXPECT_EQ(snapshot.owned_reference_count(), 3u);
  EXPECT_EQ(snapshot.inherited_reference_count(), 1u);  // the materialized layer emits none

  // The state now holds tables: a second install is refused and changes nothing.
  auto again = install_table_manifest_recovery(state, 
      BranchTableManifestRecoveryRequest::create(test::branch(kB), {}, {}).value());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(),
            "branch state is invalid: table manifest recovery requires an empty branch table state");
  EXPECT_EQ(state.own_tables().table_count(), 3u);
}

// Each refused case must leave the facts, tables, layers and memtable rows unchanged, which means
// the install has to finish its checks before it moves anything into the state. Accepted
// neighbours mark the boundaries, such as three level lists against four.
TEST(BranchManifestRecoveryTest, RefusedInstallsLeaveTheStateAsItWas) {
  const auto config = test::branch_config(/*levels=*/3);  // up to 4 inherited layers
  auto own = [](const std::string& id, uint8_t level, int from, int to) {
    return owned_table(test::branch(kB), id, key_rows(kB, from, to, 1, 100), level);
  };
  struct Case {
    std::string name;
    std::function<BranchTableManifestRecoveryRequest()> request;
    std::string message;  // empty: accepted
    // Puts one row into the active memtable first. Such a state has no tables but still does not
    // count as empty for recovery.
    bool state_has_row = false;
  };
  // Goes through create and takes its value, so every request here is already well-formed by the
  // request's own rules. Whatever is refused afterwards is refused by the install, which also
  // knows the state and its configuration.
  auto make = [](uint8_t branch, BranchLevels levels, std::vector<BranchInheritedLayer> layers = {}) {
    return BranchTableManifestRecoveryRequest::create(test::branch(branch), std::move(levels), std::move(layers)).value();
  };
  const std::vector<Case> cases = {
      {"another branch", [&] { return make(0x44, {}); },
       "branch state is invalid: table manifest recovery branch id must match branch state"},
      {"state holds a row", [&] { return make(kB, {}); },
       "branch state is invalid: table manifest recovery requires an empty branch table state", true},
      {"as many level lists as configured", [&] { return make(kB, BranchLevels(3)); }, ""},
      {"one level list more", [&] { return make(kB, BranchLevels(4)); },
       "branch state is invalid: table manifest recovery level count exceeds branch runtime configuration"},
      {"five layers for four",
       [&] {
         // Distinct sources and falling forks 9 to 5 satisfy create; the number of layers, five
         // against a limit of four, is what the install refuses.
         return make(kB, {}, {layer(0x21, 9), layer(0x22, 8), layer(0x23, 7), layer(0x24, 6), layer(0x25, 5)});
       },
       "inherited branch layer is invalid: table manifest recovery inherited layer count exceeds branch runtime "
       "configuration"},
      {"table in the wrong level list", [&] { return make(kB, levels_with({{0, own("a", 1, 0, 1)}})); },
       "branch compaction request is invalid: compaction table level must match installed level"},
      {"overlapping level-1 tables",
       [&] { return make(kB, levels_with({{1, own("a", 1, 0, 5)}, {1, own("b", 1, 5, 9)}})); },
       "branch compaction request is invalid: compaction output leaves overlapping nonzero-level physical key ranges"},
      {"level-1 tables out of order",
       [&] { return make(kB, levels_with({{1, own("a", 1, 5, 9)}, {1, own("b", 1, 0, 3)}})); },
       "branch compaction request is invalid: compaction output leaves nonzero-level tables out of physical-key "
       "order"},
      {"overlapping level-0 tables", [&] { return make(kB, levels_with({{0, own("a", 0, 0, 5)}, {0, own("b", 0, 3, 9)}})); },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = make_state(config);
    if (c.state_has_row) {
      ASSERT_TRUE(state.append_committed_rows_atomically(std::vector{row(pkey("a"), 1)}).has_value());
    }
    // Taken after the optional row is appended and before the install, so the comparison below
    // covers just what the install did.
    const auto facts = state.facts().value();
    auto outcome = install_table_manifest_recovery(state, c.request());
    if (c.message.empty()) {
      EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
      continue;
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().to_string(), c.message);
    EXPECT_EQ(state.facts().value(), facts);
    EXPECT_EQ(state.own_tables().table_count(), 0u);
    EXPECT_TRUE(state.inherited().empty());
    EXPECT_EQ(state.memtables().active_row_count(), c.state_has_row ? 1u : 0u);
  }
}

// Seeded branches recovered from their tables alone read as the model at every version.
class BranchManifestRecoveryModelTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BranchManifestRecoveryModelTest, RecoveredBranchReadsAgreeWithTheModel) {
  const uint32_t seed = GetParam();
  test::ReadWorkloadGenerator gen(seed);
  // The seed picks the shape: even seeds generate by age, and seed % 3 gives zero, one or two
  // inherited layers. Seed 5, for example, is not by age and has two layers.
  test::ReadWorkload w = gen.generate(/*by_age=*/seed % 2 == 0, /*layer_count=*/seed % 3);
  // Recovery knows only tables: memtable rows are gone.
  std::erase_if(w.model.rows, [](const test::ModelRow& r) {
    return r.source.kind == test::ModelSource::Active || r.source.kind == test::ModelSource::Frozen;
  });
  test::BuiltView built;
  test::ViewBuilder builder(built);
  // Build tables the way the view fixture does, then hand them to recovery instead.
  std::map<std::pair<uint32_t, uint32_t>, std::vector<StorageRow>> own_tables;
  // Rows are grouped by (level, table number), with one map per layer found by the row's source
  // index. The ordered map yields tables by level and then by number, so each level list is filled
  // in ascending table number.
  std::vector<std::map<std::pair<uint32_t, uint32_t>, std::vector<StorageRow>>> layer_tables(w.model.layers.size());
  for (const auto& r : w.model.rows) {
    if (r.source.kind == test::ModelSource::Own) own_tables[{r.level, r.table}].push_back(r.row);
    if (r.source.kind == test::ModelSource::Inherited) layer_tables[r.source.a][{r.level, r.table}].push_back(r.row);
  }
  // Sized from the generated shape, not from the rows found, so a level without rows still has its
  // list.
  BranchLevels levels(w.shape.own_tables_per_level.size());
  for (auto& [where, rows] : own_tables)
    levels[where.first].push_back(builder.table(w.model.branch, static_cast<uint8_t>(where.first), rows));
  std::vector<BranchInheritedLayer> layers;
  for (size_t i = 0; i < w.model.layers.size(); ++i) {
    // At least one level list is kept even when the shape names none for this layer.
    BranchLevels tables(std::max<size_t>(1, w.shape.layer_tables_per_level[i].size()));
    uint64_t count = 0;
    for (auto& [where, rows] : layer_tables[i]) {
      tables[where.first].push_back(builder.table(w.model.layers[i].source_branch, static_cast<uint8_t>(where.first), rows));
      ++count;
    }
    layers.push_back(BranchInheritedLayer::create({w.model.layers[i].source_branch,
                                                   core::CommitVersion(w.model.layers[i].fork_version), count,
                                                   inherited_layer_status_from_byte(w.model.layers[i].status).value()},
                                                  std::move(tables))
                         .value());
  }
  // The generator asks for at most two layers, so one comparison decides the order. It has to run
  // before `layers` is moved into the request. Equal forks count as nearest-first, matching the
  // validator.
  const bool nearest_first = layers.size() < 2 || layers[1].fork_version() <= layers[0].fork_version();
  auto request = BranchTableManifestRecoveryRequest::create(w.model.branch, std::move(levels), std::move(layers));
  // A seed with increasing forks is a refusal case: the reason is checked and the test ends
  // without any reads.
  if (!nearest_first) {
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().reason(), "table manifest inherited layers must be nearest-first by fork version");
    return;
  }
  ASSERT_TRUE(request.has_value()) << request.error().to_string();
  auto state = BranchLocalState::create(w.model.branch, test::branch_config(/*levels=*/4)).value();
  auto outcome = install_table_manifest_recovery(state, std::move(*request));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->max_commit_version, state.max_commit_version());
  // A table left without rows has no map entry and was never built, so the map's size is the
  // number of tables handed over.
  EXPECT_EQ(outcome->own_table_count, own_tables.size());
  EXPECT_EQ(outcome->inherited_layer_count, w.model.layers.size());

  auto view = state.capture_read_view();
  ASSERT_TRUE(view.has_value()) << view.error().to_string();
  // Runs from version 0 to one past w.max_version, so reads below, at and beyond the newest
  // version are all compared.
  for (uint64_t v = 0; v <= w.max_version + 1; ++v) {
    for (const auto& uk : w.user_keys) {
      // The neighbouring storage space is read as well, so a lookup that ignored the space would
      // disagree with the model. The cast is needed because adding 1 yields an int, and the braced
      // list must have a single element type.
      for (uint8_t space : {test::kWorkloadStorageSpace, static_cast<uint8_t>(test::kWorkloadStorageSpace + 1)}) {
        const auto key = test::pkey(uk, test::kWorkloadSpace, space, kB);
        auto got = read_point_or_tombstone(*view, key, BranchReadBound::at_version(core::CommitVersion(v)));
        ASSERT_TRUE(got.has_value()) << got.error().to_string();
        auto want = w.model.read_point(key, {v, std::nullopt}, true);
        // Presence is settled first, since the row comparison below dereferences both optionals.
        ASSERT_EQ(want.has_value(), got->has_value()) << "version " << v;
        if (want) {
          EXPECT_EQ(want->row, (*got)->row) << "version " << v;
        }
      }
    }
  }
}

// Range leaves out its end, so seeds 1 to 12 run. The six combinations of seed % 2 and seed % 3
// each come up twice.
INSTANTIATE_TEST_SUITE_P(Seeds, BranchManifestRecoveryModelTest, ::testing::Range(1u, 13u));

}  // namespace
}  // namespace branch_manifest_recovery_test
}  // namespace morvex::storage::branch
