/*
 * Tests the rules that a read view and its parts enforce when they are built: owned tables,
 * levels, inherited layers and the facts that summarise them. Checks are layered, since a table is
 * checked against its descriptor, a layer against its source branch and fork version, and a view
 * against its sources and branch facts. Most tests start from a sound object, break one rule and
 * compare the full error text, which also settles which check runs first. The last tests cover
 * commit queries answered from table facts, and the order of row sources that decides between
 * equal versions.
 */
#include "storage/branch/branch_read_view.h"

#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_levels.h"
#include "storage/branch/branch_source_layout.h"

namespace morvex::storage::branch {
namespace branch_read_view_test {
namespace {

using test::key_rows;
using test::owned_table;

constexpr uint8_t kB = 0x11;   // the viewing branch
constexpr uint8_t kSrc = 0x22;  // a fork source

// A baseline that agrees with a view without rows, tables or layers. Each test changes only the
// fields it is about.
BranchRuntimeFacts empty_facts() {
  return BranchRuntimeFacts{std::nullopt, std::nullopt, std::nullopt, test::branch(kB), 0, 0, 0, 0};
}

// Both factories must make the cheap count checks before they look at the contents, and report the
// first mismatch in a fixed order: branch id, active rows, frozen tables, owned tables, inherited
// layers.
TEST(BranchReadViewTest, CountChecksComeFirstAndInOrder) {
  struct Case {
    std::function<void(BranchRuntimeFacts&)> edit;
    std::string message;
  };
  BranchLevels bad_levels(2);
  // Level 1 out of order: would fail the level rules, but the count check runs first.
  bad_levels[1].push_back(owned_table(test::branch(kB), "b", key_rows(kB, 5, 6, 1, 1), 1));
  bad_levels[1].push_back(owned_table(test::branch(kB), "a", key_rows(kB, 1, 2, 1, 1), 1));
  // The two tables in bad_levels let the cases prove the order. The first three leave
  // own_table_count at 0, which is wrong as well, yet an earlier message is reported. The last has
  // to set it to 2 so that the owned-table check passes and the layer check is reached.
  const std::vector<Case> cases = {
      {[](auto& f) { f.branch_id = test::branch(0x55); },
       "branch state is invalid: read view branch id must match branch facts"},
      {[](auto& f) { f.active_row_count = 1; }, "branch state is invalid: read view active row count must match branch facts"},
      {[](auto& f) { f.frozen_table_count = 1; }, "branch state is invalid: read view frozen table count must match branch facts"},
      {[](auto& f) { f.own_table_count = 3; }, "branch state is invalid: read view owned table count must match branch facts"},
      {[](auto& f) { f.own_table_count = 2; f.inherited_layer_count = 1; },
       "branch state is invalid: read view inherited layer count must match branch facts"},
  };
  for (const auto& c : cases) {
    auto facts = empty_facts();
    c.edit(facts);
    for (bool full : {false, true}) {
      // The choice is made through a function pointer, so the two factories must keep the same
      // signature.
      auto make = full ? &BranchReadView::new_with_inherited : &BranchReadView::new_from_validated_state;
      auto view = make(test::branch(kB), table::MutableTable(), {}, bad_levels, {}, facts);
      ASSERT_FALSE(view.has_value());
      EXPECT_EQ(view.error().to_string(), c.message);
    }
  }
}

// Level 0 may hold overlapping tables, but each higher level must be ascending and disjoint. That
// lets a lookup in such a level settle on at most one table for a key.
TEST(BranchLevelsTest, LevelRules) {
  // Each table holds the keys from..to, both ends included, at version 1. The last argument is the
  // level written in its descriptor, which may differ on purpose from the place where a case puts
  // it.
  auto t = [](const std::string& id, int from, int to, uint8_t level) {
    return owned_table(test::branch(kB), id, key_rows(kB, from, to, 1, 1), level);
  };
  const std::string unsorted =
      "branch state is invalid: branch-owned nonzero levels must be sorted and non-overlapping by physical key range";
  struct Case {
    BranchLevels levels;
    std::string message;  // empty: accepted
  };
  std::vector<Case> cases;
  cases.push_back({BranchLevels{{}, {t("a", 1, 3, 1), t("b", 3, 5, 1)}}, unsorted});  // shared boundary key
  cases.push_back({BranchLevels{{t("a", 1, 3, 0), t("b", 3, 5, 0)}}, ""});           // level 0 may overlap
  cases.push_back({BranchLevels{{}, {t("b", 4, 5, 1), t("a", 1, 3, 1)}}, unsorted});  // descending, disjoint
  // Keys 1 to 3 followed by 4 to 5 share no key, so the pair is accepted. With 3 to 5 as the
  // second table, key 3 would lie in both.
  cases.push_back({BranchLevels{{}, {t("a", 1, 3, 1), t("b", 4, 5, 1)}}, ""});
  // The descriptor says level 2 but the table sits at index 1. The ranges are fine, so only the
  // level check can fail.
  cases.push_back({BranchLevels{{}, {t("a", 1, 3, 2)}},
                   "branch state is invalid: branch-owned table descriptor level must match level index"});
  // Empty levels are valid, and 256 of them end at index 255. One more would need an index that
  // BranchLevel cannot hold.
  cases.push_back({BranchLevels(256), ""});
  cases.push_back(
      {BranchLevels(257), "branch state is invalid: branch-owned table level index must fit in BranchLevel"});
  for (const auto& c : cases) {
    auto result = validate_owned_levels(c.levels);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().to_string(), c.message);
    }
  }
  // Both ends of a range count as part of it: 1 to 3 overlaps 3 to 5 through key 3, but not 4 to
  // 5.
  EXPECT_TRUE(table_physical_ranges_overlap(t("a", 1, 3, 0), t("b", 3, 5, 0)));
  EXPECT_FALSE(table_physical_ranges_overlap(t("a", 1, 3, 0), t("b", 4, 5, 0)));
}

// Builds one sound table, then pairs its reader and summary with a changed descriptor or branch,
// so that each refusal has a single cause.
TEST(BranchOwnedTableTest, ConstructionChecks) {
  auto rows = key_rows(kB, 1, 3, 1, 1);
  auto built = test::branch_test_table("t", rows);
  const auto& facts = built.facts();
  const auto& reader = built.reader;
  const auto& summary = built.summary;
  // Copies each fact except the block count, which is one too high. Agreement in identity, key
  // range and commits is therefore not enough to pass.
  auto other_blocks = table::TableRuntimeFacts::create(facts.identity(), facts.row_count(), facts.data_block_count() + 1,
                                                       facts.key_range(), facts.commit_min(), facts.commit_max(),
                                                       facts.byte_count())
                          .value();
  auto mismatched = BranchOwnedTable::new_with_materialization_layer(
      test::branch(kB), BranchTableDescriptor::create("t", other_blocks, 0).value(), reader, summary, std::nullopt);
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(mismatched.error().to_string(),
            "branch state is invalid: branch-owned table descriptor facts must match reader facts");

  // The rows were written for kB while the target is another branch. This is reported as a bad
  // row, not as bad state, so callers can tell the two apart by kind().
  auto foreign = BranchOwnedTable::new_with_materialization_layer(
      test::branch(0x77), BranchTableDescriptor::create("t", facts, 0).value(), reader, summary, std::nullopt);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().kind(), BranchRuntimeError::Kind::InvalidBranchRow);
  EXPECT_EQ(foreign.error().to_string(), "branch row is invalid: branch-owned table rows must match the target branch");

  // The facts carry identity "t", so a descriptor named "u" is refused at once and no table can be
  // built from it.
  auto wrong_identity = BranchTableDescriptor::create("u", facts, 0);
  ASSERT_FALSE(wrong_identity.has_value());
  EXPECT_EQ(wrong_identity.error().to_string(),
            "branch state is invalid: table descriptor identity must match table facts identity");

  // The tag records a source branch and a version. It is optional, and a clone has to carry it
  // along.
  BranchMaterializationLayerTag tag{test::branch(kSrc), core::CommitVersion(4)};
  auto tagged = BranchOwnedTable::new_with_materialization_layer(
      test::branch(kB), BranchTableDescriptor::create("t", facts, 0).value(), reader, summary, tag);
  ASSERT_TRUE(tagged.has_value());
  EXPECT_EQ(tagged->clone().materialization_layer(), tag);
  EXPECT_EQ(tagged->row_count_usize(), 3u);
  // The bounds are encoded physical keys, not bare user keys. They match the first and last rows
  // here because key_rows produces its keys in ascending order.
  auto bounds = table_fact_physical_key_bounds(*tagged).value();
  EXPECT_EQ(bounds.first, table::TablePhysicalKeyBytes::from_physical_key(rows.front().physical_key).bytes());
  EXPECT_EQ(bounds.second, table::TablePhysicalKeyBytes::from_physical_key(rows.back().physical_key).bytes());
}

// The count must equal the number of tables passed beside the descriptor, over the whole set of
// levels, or the layer is refused.
BranchInheritedLayerDescriptor layer_descriptor(uint64_t fork, uint64_t count,
                                                BranchInheritedLayerStatus status = BranchInheritedLayerStatus::Available) {
  return {test::branch(kSrc), core::CommitVersion(fork), count, status};
}

// A child may see only source rows at or before the fork version. When a table also holds newer
// rows, its own facts overstate what is visible, and the layer needs separate facts.
TEST(BranchInheritedLayerTest, ForkVisibleFactsComeFromRowsAtOrBeforeTheFork) {
  // All tables end at or before the fork: no fork-visible facts.
  auto plain = BranchInheritedLayer::create(layer_descriptor(5, 1),
                                            BranchLevels{{owned_table(test::branch(kSrc), "a", key_rows(kSrc, 1, 2, 5, 50))}});
  ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
  EXPECT_EQ(plain->fork_visible_facts(), std::nullopt);

  // A table holding versions 3 and 8 under a fork at 5: only version 3 counts.
  auto mixed_rows = key_rows(kSrc, 1, 2, 3, 30);
  auto newer = key_rows(kSrc, 3, 4, 8, 80);
  mixed_rows.insert(mixed_rows.end(), newer.begin(), newer.end());
  auto past = BranchInheritedLayer::create(
      layer_descriptor(5, 2), BranchLevels{{owned_table(test::branch(kSrc), "m", mixed_rows),
                                            owned_table(test::branch(kSrc), "e", key_rows(kSrc, 7, 7, 2, 20))}});
  ASSERT_TRUE(past.has_value()) << past.error().to_string();
  ASSERT_TRUE(past->fork_visible_facts().has_value());
  // Table "m" adds version 3 at timestamp 30 and table "e" version 2 at timestamp 20, giving
  // newest version 3 and range 20 to 30. Version 8 at timestamp 80 lies past the fork and is left
  // out.
  EXPECT_EQ(*past->fork_visible_facts(),
            (BranchForkVisibleFacts{core::CommitVersion(3), core::Timestamp(20), core::Timestamp(30)}));

  // The smallest version equal to the fork version is accepted; above it is refused.
  EXPECT_TRUE(BranchInheritedLayer::create(layer_descriptor(5, 1),
                                           BranchLevels{{owned_table(test::branch(kSrc), "f", key_rows(kSrc, 1, 1, 5, 1))}})
                  .has_value());
  auto late = BranchInheritedLayer::create(layer_descriptor(5, 1),
                                           BranchLevels{{owned_table(test::branch(kSrc), "l", key_rows(kSrc, 1, 1, 6, 1))}});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().to_string(),
            "inherited branch layer is invalid: inherited table has no rows at or before the fork version");
}

TEST(BranchInheritedLayerTest, ConstructionRefusals) {
  // A table with one row at version 1, below the fork at 5, so the fork rule cannot be what fails
  // in the cases that use it.
  auto src = [](const std::string& id, int from) {
    return owned_table(test::branch(kSrc), id, key_rows(kSrc, from, from, 1, 1));
  };
  struct Case {
    BranchInheritedLayerDescriptor descriptor;
    BranchLevels tables;
    std::string message;
  };
  // Each case satisfies the checks before the one it targets. The duplicate case declares two
  // tables and uses different keys, so only the repeated identity is wrong. The last case puts a
  // level-0 table at index 1 and gets the "branch state" wording, which shows that layers obey the
  // same level rules as owned tables.
  const std::vector<Case> cases = {
      {layer_descriptor(5, 2), BranchLevels{{src("a", 1)}},
       "inherited branch layer is invalid: inherited layer table count must match descriptor"},
      {layer_descriptor(5, 2), BranchLevels{{src("a", 1), src("a", 2)}},
       "inherited branch layer is invalid: inherited layer tables must not contain duplicate table identities"},
      {layer_descriptor(5, 1), BranchLevels{{owned_table(test::branch(kB), "o", key_rows(kB, 1, 1, 1, 1))}},
       "inherited branch layer is invalid: inherited table branch id must match source branch"},
      {layer_descriptor(5, 1), BranchLevels{{}, {src("a", 1)}},
       "branch state is invalid: branch-owned table descriptor level must match level index"},
  };
  for (const auto& c : cases) {
    auto layer = BranchInheritedLayer::create(c.descriptor, c.tables);
    ASSERT_FALSE(layer.has_value());
    EXPECT_EQ(layer.error().to_string(), c.message);
  }
}

TEST(BranchReadViewTest, FullValidationOfLayersMemtablesAndFacts) {
  // Its rows have version 4 and timestamp 40, under a fork at 5. Even an unavailable layer can be
  // constructed, because it is the view that refuses to read it.
  auto layer_with = [](BranchInheritedLayerStatus status) {
    return BranchInheritedLayer::create(layer_descriptor(5, 1, status),
                                        BranchLevels{{owned_table(test::branch(kSrc), "s", key_rows(kSrc, 1, 2, 4, 40))}})
        .value();
  };
  // The timestamps are used only when a version is given, since the three facts must be present or
  // absent together.
  auto facts_with = [](std::optional<uint64_t> version, uint64_t lo, uint64_t hi, uint64_t layers) {
    auto f = empty_facts();
    if (version) {
      f.max_commit_version = core::CommitVersion(*version);
      f.timestamp_min = core::Timestamp(lo);
      f.timestamp_max = core::Timestamp(hi);
    }
    f.inherited_layer_count = layers;
    return f;
  };
  // Fills in the active row count from the memtable so that the count checks pass and the deeper
  // rules are reached. The count must be read before the memtable is moved into the view.
  auto full = [](std::vector<BranchInheritedLayer> layers, BranchRuntimeFacts facts,
                 table::MutableTable active = table::MutableTable()) {
    facts.active_row_count = active.facts().row_count;
    return BranchReadView::new_with_inherited(test::branch(kB), std::move(active), {}, BranchLevels(2),
                                              std::move(layers), facts);
  };

  // An available layer counts toward the branch facts, so they must name its version 4 and
  // timestamp 40 although the branch has no rows of its own.
  EXPECT_TRUE(full({layer_with(BranchInheritedLayerStatus::Available)}, facts_with(4, 40, 40, 1)).has_value());
  auto unavailable = full({layer_with(BranchInheritedLayerStatus::Unavailable)}, facts_with(4, 40, 40, 1));
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error().to_string(),
            "inherited branch layer is invalid: unavailable inherited layers cannot be read");
  // A materialized layer passes and contributes nothing to the facts.
  EXPECT_TRUE(full({layer_with(BranchInheritedLayerStatus::Materialized)}, facts_with(std::nullopt, 0, 0, 1)).has_value());
  // The same facts that suit the available layer are too high here: a materialized layer adds
  // nothing, so the sources give no version at all.
  auto overstated = full({layer_with(BranchInheritedLayerStatus::Materialized)}, facts_with(4, 40, 40, 1));
  ASSERT_FALSE(overstated.has_value());
  EXPECT_EQ(overstated.error().to_string(), "branch state is invalid: read view source facts must match branch facts");

  // A layer whose source is the viewing branch itself.
  auto self = BranchInheritedLayer::create({test::branch(kB), core::CommitVersion(5), 1, BranchInheritedLayerStatus::Available},
                                           BranchLevels{{owned_table(test::branch(kB), "s", key_rows(kB, 1, 2, 4, 40))}})
                  .value();
  auto own = full({self}, facts_with(4, 40, 40, 1));
  ASSERT_FALSE(own.has_value());
  EXPECT_EQ(own.error().to_string(),
            "inherited branch layer is invalid: inherited layer source branch must differ from child branch");

  // A memtable row of another branch.
  table::MutableTable foreign;
  // The row is keyed to branch 0x44 while the view belongs to kB. The row count still matches, so
  // it takes a check of the row keys to find the difference.
  ASSERT_TRUE(foreign.insert_table_row(table::TableRow(test::row(test::pkey("x", "default", 0x20, 0x44), 1))).has_value());
  auto rows = full({}, facts_with(1, 1000, 1000, 0), foreign);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().to_string(), "branch state is invalid: read view source rows must match the view branch");
}

// These queries read table facts and no rows, so the answer may be an upper bound and not a
// version that some row has.
TEST(BranchLevelsTest, HighestCommitQueriesUseOnlyFacts) {
  BranchLevels levels(2);
  levels[0].push_back(owned_table(test::branch(kB), "a", key_rows(kB, 1, 1, 6, 1)));
  levels[1].push_back(owned_table(test::branch(kB), "b", key_rows(kB, 1, 1, 3, 1), 1));
  EXPECT_EQ(max_commit_for_owned_levels(levels, 0, std::nullopt), core::CommitVersion(6));
  // With a cap of 4, the level-0 table holds only version 6 and drops out, leaving version 3 from
  // level 1. A cap of 2 lies below both tables, and nothing is left.
  EXPECT_EQ(max_commit_for_owned_levels(levels, 0, core::CommitVersion(4)), core::CommitVersion(3));
  EXPECT_EQ(max_commit_for_owned_levels(levels, 0, core::CommitVersion(2)), std::nullopt);
  // The second argument is the first level to consider. Starting at 1 skips version 6, and
  // starting past the last level gives nothing instead of failing.
  EXPECT_EQ(max_commit_for_owned_levels(levels, 1, std::nullopt), core::CommitVersion(3));
  EXPECT_EQ(max_commit_for_owned_levels(levels, 2, std::nullopt), std::nullopt);

  // One table with versions 2 and 9, placed under a fork at 5. Its facts show the two ends but not
  // whether a row lies between them.
  auto mixed_rows = key_rows(kSrc, 1, 1, 2, 1);
  auto newer = key_rows(kSrc, 2, 2, 9, 1);
  mixed_rows.insert(mixed_rows.end(), newer.begin(), newer.end());
  std::vector<BranchInheritedLayer> layers;
  layers.push_back(BranchInheritedLayer::create(layer_descriptor(5, 1, BranchInheritedLayerStatus::Materialized),
                                                BranchLevels{{owned_table(test::branch(kSrc), "m", key_rows(kSrc, 1, 1, 4, 1))}})
                       .value());
  layers.push_back(BranchInheritedLayer::create(layer_descriptor(5, 1),
                                                BranchLevels{{owned_table(test::branch(kSrc), "x", mixed_rows)}})
                       .value());
  // The table's maximum 9 is lowered to the fork version 5, although its newest visible row is
  // version 2. The answer may be too high but must not be too low, or a reader that stops on it
  // would miss rows.
  EXPECT_EQ(remaining_max_commit_after_inherited_layer(layers, 0, BranchReadBound::latest()), core::CommitVersion(5));
  EXPECT_EQ(remaining_max_commit_after_inherited_layer(layers, 0, BranchReadBound::at_version(core::CommitVersion(7))),
            core::CommitVersion(5));
  // A read bound below the fork lowers the result further, to 3. At bound 1 the table's smallest
  // version 2 is already too new, so nothing can remain.
  EXPECT_EQ(remaining_max_commit_after_inherited_layer(layers, 0, BranchReadBound::at_version(core::CommitVersion(3))),
            core::CommitVersion(3));
  EXPECT_EQ(remaining_max_commit_after_inherited_layer(layers, 0, BranchReadBound::at_version(core::CommitVersion(1))),
            std::nullopt);
  EXPECT_EQ(remaining_max_commit_after_inherited_layer(layers, 2, BranchReadBound::latest()), std::nullopt);
  // The identity lookup also covers the materialized layer, which holds "m", and not just readable
  // layers.
  EXPECT_TRUE(inherited_layers_contain_identity(layers, "m"));
  EXPECT_FALSE(inherited_layers_contain_identity(layers, "q"));

  // The materialized layer is not readable, yet its table is still part of the inherited table
  // totals. Both inherited tables sit at level 0, so the list for higher levels stays empty.
  auto layout = source_layout_from_sources(table::MutableTable(), {}, levels, layers);
  EXPECT_EQ(layout.own_level_table_counts, (std::vector<BranchLevelTableCount>{{1, 1}}));
  EXPECT_EQ(layout.inherited_layer_count, 2u);
  EXPECT_EQ(layout.readable_inherited_layer_count, 1u);
  EXPECT_EQ(layout.materialized_layer_count, 1u);
  EXPECT_EQ(layout.inherited_level_zero_table_count, 2u);
  EXPECT_EQ(layout.inherited_table_count, 2u);
  EXPECT_TRUE(layout.inherited_level_table_counts.empty());
}

// When the same version is found in two places, the smaller source wins, so this order decides
// which copy a read reports.
TEST(BranchRowSourceTest, OrderIsThePrecedenceBetweenEqualVersions) {
  std::vector<BranchRowSource> ordered = {
      BranchRowSource::active_memtable(),
      BranchRowSource::frozen_memtable(0),
      BranchRowSource::frozen_memtable(1),
      BranchRowSource::own_table(0, 5),
      BranchRowSource::own_table(1, 0),
      BranchRowSource::inherited_layer(0, test::branch(0x99)),
      BranchRowSource::inherited_layer(1, test::branch(0x01)),
      BranchRowSource::inherited_layer(1, test::branch(0x02)),
  };
  // Comparing neighbours is enough for a transitive order. The list is chosen so that the earlier
  // field must dominate: level 0 position 5 comes before level 1 position 0, and layer 0 with
  // branch 0x99 before layer 1 with branch 0x01. Branch bytes matter only within the same layer
  // index.
  for (size_t i = 1; i < ordered.size(); ++i) EXPECT_LT(ordered[i - 1], ordered[i]) << i;
}

}  // namespace
}  // namespace branch_read_view_test
}  // namespace morvex::storage::branch
