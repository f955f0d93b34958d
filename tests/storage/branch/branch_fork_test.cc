// Forks of a branch state, case by case: the copy-on-write fork and its
// refusals, the attach step, the parent's unsealed memtable rows and the
// full-copy row list with its precedence between own rows and inherited layers.
#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_fork.h"
#include "storage/branch/branch_key_history.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_point_read.h"

namespace morvex::storage::branch {
namespace branch_fork_test {
namespace {

using test::pkey;
using test::row;
using test::tombstone;

// One byte stands for a whole branch id here: test::branch expands it, and Tables::add reads it
// back from byte 0 of the id. Parent and child need different bytes, because a fork into the
// parent's own id is refused.
constexpr uint8_t kParent = 0x11;
constexpr uint8_t kChild = 0x44;

// The timestamp follows from the version, so version 5 gets 1005. Two calls with equal arguments
// build equal rows, which lets the expected lists below be compared whole. Tombstones are not
// built here, so their matching timestamp (1003 for version 3) is written out by hand.
StorageRow r(uint8_t owner, std::string_view key, uint64_t version, std::string_view value = "v") {
  return row(pkey(key, "default", 0x20, owner), version, value, 1000 + version);
}

// Hands out tables with identities t1, t2 and so on. The numbering belongs to the instance, so one
// instance has to serve a whole test; a second one would start again at t1 and repeat identities.
class Tables {
 public:
  BranchOwnedTable make(uint8_t owner, std::vector<StorageRow> rows, uint8_t level = 0) {
    return test::owned_table(test::branch(owner), "t" + std::to_string(++next_), std::move(rows), level);
  }
  // Adds a table at the front of level 0 (newest first) or the end of a deeper level.
  void add(BranchLocalState& state, uint8_t level, std::vector<StorageRow> rows) {
    // The owner byte comes from the state itself, so the table added cannot belong to another
    // branch.
    BranchOwnedTable table = make(state.branch_id().bytes()[0], std::move(rows), level);
    if (level == 0) {
      // Position 0 pushes the earlier level-0 tables back: after two adds, the second table is
      // levels()[0][0] and the first is levels()[0][1].
      BranchPlacements(state).insert_own_table(0, 0, std::move(table));
    } else {
      BranchPlacements(state).append_own_table(level, std::move(table));
    }
    // Placing a table directly does not go through an installer that keeps the counters, so the
    // row facts are recounted here. Tests that compare facts() before and after an operation start
    // from correct numbers this way.
    BranchPlacements(state).refresh_observed_row_facts();
  }
  // The layer has one level with one table, which is why the descriptor states a table count of 1.
  // Rows may be newer than the fork version; the layer is still created, and readers have to hide
  // them by the bound.
  BranchInheritedLayer layer(uint8_t source, uint64_t fork, std::vector<StorageRow> rows,
                             BranchInheritedLayerStatus status = BranchInheritedLayerStatus::Available) {
    BranchLevels levels{{make(source, std::move(rows))}};
    return BranchInheritedLayer::create({test::branch(source), core::CommitVersion(fork), 1, status}, std::move(levels))
        .value();
  }

 private:
  int next_ = 0;
};

// The config is a parameter because it has to be settled before the state is created; the attach
// test lowers the layer limit that way.
BranchLocalState fresh(uint8_t fill = kParent, BranchRuntimeConfig config = test::branch_config()) {
  return BranchLocalState::create(test::branch(fill), config).value();
}

// The assertion needs a function returning void, and a failure leaves only this helper: the
// calling test goes on. Rows of one call may carry different versions, as a@5 and z@9 do further
// down.
void append(BranchLocalState& state, std::vector<StorageRow> rows) {
  ASSERT_TRUE(state.append_committed_rows_atomically(rows).has_value());
}

// Takes the row by value, so the caller's copy keeps its branch. Only the user key is carried
// over; the space and storage space are set again to the values r uses, so rows built with others
// would be changed.
StorageRow under(uint8_t owner, StorageRow row) {
  row.physical_key = pkey(row.physical_key.user_key(), "default", 0x20, owner);
  return row;
}

// Each parent is built so that only one rule can refuse it. The facts are compared after each
// attempt, because a refused fork must leave its source as it was.
TEST(BranchForkTest, CopyOnWriteRefusals) {
  Tables tables;
  auto memtable_only = fresh();
  append(memtable_only, {r(kParent, "a", 1)});
  // The rotation leaves a@1 in a frozen memtable and b@2 in the active one. Both are within fork
  // version 2, yet the fork is refused, since neither kind of memtable counts as a source for it.
  memtable_only.rotate_active();
  append(memtable_only, {r(kParent, "b", 2)});

  auto newer_tables = fresh();
  // The lowest version in the tables is 5, so a fork at 4 or at 0 finds nothing in them. The
  // memtable row d@2 lies within a fork at 4 but does not help.
  tables.add(newer_tables, 0, {r(kParent, "a", 5), r(kParent, "b", 6)});
  tables.add(newer_tables, 1, {r(kParent, "c", 8)});
  append(newer_tables, {r(kParent, "d", 2)});

  auto forked = fresh();
  ASSERT_TRUE(forked.attach_inherited_layers({tables.layer(0x22, 3, {r(0x22, "a", 1)})}).has_value());
  // z@4 is a table row within the fork at 9, so this parent has something to share and is refused
  // for its inherited layer alone. The layer has to be attached before the table is added, since
  // attaching demands an empty state.
  tables.add(forked, 0, {r(kParent, "z", 4)});

  const std::string no_rows =
      "inherited branch layer is invalid: fork source must contain at least one retained row at or before the fork version";
  struct Case {
    const char* what;
    // Points at one of the states above, which outlive the cases. Three cases share newer_tables.
    const BranchLocalState* parent;
    uint8_t child;
    uint64_t fork;
    std::string message;
  };
  // The first two cases fork at 9, past every table row of their parents, so that missing rows
  // cannot be the reason. The last three expect the same message for three different ways of
  // having no table row in range.
  const std::vector<Case> cases = {
      {"child is the parent", &newer_tables, kParent, 9,
       "inherited branch layer is invalid: fork source and destination branches must differ"},
      {"parent inherits", &forked, kChild, 9,
       "inherited branch layer is invalid: copy-on-write historical fork requires a source with no inherited layers"},
      {"rows only in memtables", &memtable_only, kChild, 2, no_rows},
      {"tables all newer", &newer_tables, kChild, 4, no_rows},
      {"version zero", &newer_tables, kChild, 0, no_rows},
  };
  for (const auto& c : cases) {
    const auto before = c.parent->facts().value();
    auto outcome = BranchForkSource(*c.parent).fork_into_empty_child_at_version(test::branch(c.child),
                                                                                core::CommitVersion(c.fork));
    // Stops the test at an accepted fork, because the next line reads the error, which only a
    // refusal has.
    ASSERT_FALSE(outcome.has_value()) << c.what;
    EXPECT_EQ(outcome.error().to_string(), c.message) << c.what;
    EXPECT_EQ(c.parent->facts().value(), before) << c.what;
  }
}

// A table is shared when at least one of its rows is at or before the fork. At fork 7 that keeps
// the level-0 table with k@5 to k@9 and the level-1 table with a@1 and k@2, and drops the tables
// whose lowest versions are 10 and 13.
TEST(BranchForkTest, CopyOnWriteChildSharesTheTablesAtOrBeforeTheForkVersion) {
  Tables tables;
  auto parent = fresh();
  tables.add(parent, 1, {r(kParent, "a", 1), r(kParent, "k", 2)});
  tables.add(parent, 2, {r(kParent, "q", 13)});  // wholly after the fork
  // The fork version falls inside this table. It is shared whole, so k@8 and k@9 come along and
  // have to be hidden by the layer's bound.
  tables.add(parent, 0, {r(kParent, "k", 5), r(kParent, "k", 6), r(kParent, "k", 7), r(kParent, "k", 8),
                         r(kParent, "k", 9)});
  // Added second, so it stands in front of the k table in level 0. Both its rows are after the
  // fork.
  tables.add(parent, 0, {r(kParent, "m", 10), r(kParent, "k", 12)});
  append(parent, {r(kParent, "n", 4)});  // memtable rows are not part of the copy-on-write fork
  // The floor is set to something other than the default so that its copy in the child can be seen
  // below.
  BranchPlacements(parent).set_retained_history_floor(core::CommitVersion(2));
  const auto parent_facts = parent.facts().value();
  const auto parent_levels = parent.levels();

  auto outcome =
      BranchForkSource(parent).fork_into_empty_child_at_version(test::branch(kChild), core::CommitVersion(7));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->source_branch_id, test::branch(kParent));
  EXPECT_EQ(outcome->child_branch_id, test::branch(kChild));
  EXPECT_EQ(outcome->fork_version, core::CommitVersion(7));
  EXPECT_EQ(outcome->inherited_layer_count, 1u);
  // Two of the parent's four tables reach the child.
  EXPECT_EQ(outcome->inherited_table_count, 2u);

  const BranchLocalState& child = outcome->child;
  EXPECT_EQ(child.branch_id(), test::branch(kChild));
  EXPECT_EQ(child.config(), parent.config());
  // The child starts with nothing of its own: no memtable rows, no frozen memtables and no own
  // tables. What it can read comes through the single inherited layer.
  EXPECT_EQ(child.memtables().active_row_count(), 0u);
  EXPECT_TRUE(child.frozen().empty());
  EXPECT_EQ(child.own_tables().table_count(), 0u);
  // The history floor is carried over from the parent, while the timeline starts empty and the
  // timestamp coverage is unknown.
  EXPECT_EQ(child.history().retained_history_floor(), std::optional(core::CommitVersion(2)));
  EXPECT_EQ(child.timeline()->entry_count(), 0u);
  EXPECT_EQ(child.history().timestamp_coverage(), BranchTimestampCoverage::unknown());
  EXPECT_EQ(child.inherited_layers().table_count(), 2u);
  ASSERT_EQ(child.inherited().size(), 1u);
  const BranchInheritedLayer& layer = child.inherited()[0];
  // The 2 is the count of tables kept in the layer, and has to agree with the lists checked next.
  EXPECT_EQ(layer.descriptor(), (BranchInheritedLayerDescriptor{test::branch(kParent), core::CommitVersion(7), 2,
                                                                BranchInheritedLayerStatus::Available}));
  // One list per configured level, empty ones kept; the parent's order within a level.
  ASSERT_EQ(layer.owned_levels().size(), 4u);
  ASSERT_EQ(layer.owned_levels()[0].size(), 1u);
  // The parent's table at index 0 was dropped, so its index 1 becomes index 0 here. Equal
  // identities show that the table is shared and not rebuilt.
  EXPECT_EQ(layer.owned_levels()[0][0].identity(), parent_levels[0][1].identity());
  ASSERT_EQ(layer.owned_levels()[1].size(), 1u);
  EXPECT_EQ(layer.owned_levels()[1][0].identity(), parent_levels[1][0].identity());
  EXPECT_TRUE(layer.owned_levels()[2].empty());
  EXPECT_TRUE(layer.owned_levels()[3].empty());
  // The facts of the child stop at the fork version, though the shared table goes on to 9.
  auto child_facts = child.facts();
  ASSERT_TRUE(child_facts.has_value()) << child_facts.error().to_string();
  EXPECT_EQ(child_facts->max_commit_version, std::optional(core::CommitVersion(7)));
  EXPECT_EQ(child_facts->inherited_layer_count, 1u);

  // Reads: versions 5 to 7 of the shared table, under the child's id.
  auto view = child.capture_read_view().value();
  auto history = collect_history(view, pkey("k", "default", 0x20, kChild), {}, std::nullopt).value();
  std::vector<uint64_t> versions;
  for (const auto& h : history) {
    versions.push_back(h.row.commit_version.get());
    // The shared table stores the key under the parent's id; the read gives it back under the
    // child's.
    EXPECT_EQ(h.row.physical_key.branch_id(), test::branch(kChild));
    EXPECT_EQ(h.source.kind(), BranchRowSource::Kind::InheritedLayer);
  }
  // Newest first. Version 2 comes from the level-1 table. Versions 8 and 9 are in a shared table
  // but past the bound, and 12 is in a table that was not shared.
  EXPECT_EQ(versions, (std::vector<uint64_t>{7, 6, 5, 2}));
  // n@4 is within the fork but was only in the parent's active memtable, so the child finds no row
  // for it.
  auto unsealed = read_point(view, pkey("n", "default", 0x20, kChild), BranchReadBound::latest()).value();
  EXPECT_EQ(unsealed, std::nullopt);

  // The parent is untouched.
  EXPECT_EQ(parent.facts().value(), parent_facts);
  EXPECT_TRUE(parent.inherited().empty());
  // Both level-0 tables are still listed: sharing takes nothing away from the parent.
  ASSERT_EQ(parent.levels()[0].size(), 2u);
  EXPECT_EQ(parent.levels()[0][0].identity(), parent_levels[0][0].identity());
}

// Each case breaks one rule and keeps to the others, so the message tells which check refused it.
TEST(BranchForkTest, AttachRefusalsLeaveTheStateUnchanged) {
  Tables tables;
  using Setup = std::function<void(BranchLocalState&)>;
  // Each call builds a table with a new identity. Two layers of source 0x22 therefore share only
  // the source id, and that is what the duplicate check must find.
  auto layer_of = [&](uint8_t source, BranchInheritedLayerStatus status = BranchInheritedLayerStatus::Available) {
    return tables.layer(source, 5, {r(source, "a", 1)}, status);
  };
  struct Case {
    const char* what;
    Setup setup;
    uint64_t max_layers;
    // Moved into the attach call by the loop, so the cases are not const and each can run only
    // once.
    std::vector<BranchInheritedLayer> layers;
    std::string message;
  };
  const std::string not_empty =
      "branch state is invalid: inherited layers can only attach to an empty own branch state";
  std::vector<Case> cases;
  // The second layer has another source and would attach on its own; the refusal comes from a
  // layer being there already, even though the limit of 4 leaves room.
  cases.push_back({"already attached",
                   [&](BranchLocalState& s) { ASSERT_TRUE(s.attach_inherited_layers({layer_of(0x22)}).has_value()); },
                   4, {layer_of(0x33)}, "branch state is invalid: branch already has inherited layers"});
  cases.push_back({"active row", [&](BranchLocalState& s) { append(s, {r(kChild, "a", 1)}); }, 4, {layer_of(0x22)},
                   not_empty});
  // After the rotation the active memtable is empty, so a check of active rows alone would let
  // this state through.
  cases.push_back({"frozen memtable",
                   [&](BranchLocalState& s) {
                     append(s, {r(kChild, "a", 1)});
                     s.rotate_active();
                   },
                   4, {layer_of(0x22)}, not_empty});
  // The table sits at level 1, so looking at level 0 alone would not be enough to call the state
  // empty.
  cases.push_back({"own table", [&](BranchLocalState& s) { tables.add(s, 1, {r(kChild, "a", 1)}); }, 4,
                   {layer_of(0x22)}, not_empty});
  cases.push_back({"too many layers", [](BranchLocalState&) {}, 1, {layer_of(0x22), layer_of(0x33)},
                   "inherited branch layer is invalid: inherited layer count exceeds branch runtime configuration"});
  // The offending layer is the second one. The first is valid, and must not stay attached when the
  // call fails.
  cases.push_back({"layer of the child itself", [](BranchLocalState&) {}, 4, {layer_of(0x22), layer_of(kChild)},
                   "inherited branch layer is invalid: inherited layer source branch must differ from child branch"});
  // The repeated source is at positions 0 and 2, so comparing neighbours would miss it.
  cases.push_back({"one source twice", [](BranchLocalState&) {}, 4, {layer_of(0x22), layer_of(0x33), layer_of(0x22)},
                   "inherited branch layer is invalid: inherited layer source branches must be unique"});
  cases.push_back({"unavailable", [](BranchLocalState&) {}, 4,
                   {layer_of(0x22), layer_of(0x33, BranchInheritedLayerStatus::Unavailable)},
                   "inherited branch layer is invalid: unavailable inherited layers cannot attach"});
  for (auto& c : cases) {
    auto config = test::branch_config();
    // Changed before the state is created, because the state works with the config it was given
    // then.
    config.max_inherited_layers = c.max_layers;
    auto state = fresh(kChild, config);
    c.setup(state);
    const auto before = state.facts().value();
    // This is 1 for the case that already has a layer and 0 for the others.
    const size_t layers_before = state.inherited().size();
    auto attached = state.attach_inherited_layers(std::move(c.layers));
    ASSERT_FALSE(attached.has_value()) << c.what;
    EXPECT_EQ(attached.error().to_string(), c.message) << c.what;
    EXPECT_EQ(state.facts().value(), before) << c.what;
    EXPECT_EQ(state.inherited().size(), layers_before) << c.what;
  }
}

// The parent holds t@1 in a table, f@3 and the tombstone e@3 in the older frozen memtable, f@4 in
// the newer one, and a@5 and z@9 in the active one. The listing has to merge all three memtables
// and leave the table out.
TEST(BranchForkTest, UnsealedRowsAreTheMemtableRowsAtOrBeforeTheFork) {
  Tables tables;
  auto parent = fresh();
  tables.add(parent, 0, {r(kParent, "t", 1)});
  append(parent, {r(kParent, "f", 3), tombstone(pkey("e", "default", 0x20, kParent), 3, 1003)});
  parent.rotate_active();
  append(parent, {r(kParent, "f", 4, "newer")});
  parent.rotate_active();
  append(parent, {r(kParent, "a", 5), r(kParent, "z", 9)});

  struct Case {
    uint64_t fork;
    bool has;
    std::vector<StorageRow> rows;  // under the parent's id
  };
  // The rows come sorted by key, and newest first within a key. At fork 5 that gives a@5, e@3,
  // f@4, f@3, whichever memtable they came from; z@9 is too new. Tombstones are listed like other
  // rows, and older versions are kept beside newer ones.
  const std::vector<Case> cases = {
      {0, false, {}},
      {2, false, {}},  // the table row is sealed
      {3, true, {tombstone(pkey("e", "default", 0x20, kParent), 3, 1003), r(kParent, "f", 3)}},
      {5,
       true,
       {r(kParent, "a", 5), tombstone(pkey("e", "default", 0x20, kParent), 3, 1003), r(kParent, "f", 4, "newer"),
        r(kParent, "f", 3)}},
  };
  for (const auto& c : cases) {
    // The quick test must say yes exactly when the listing would return a row.
    EXPECT_EQ(BranchForkSource(parent).has_in_fork_unsealed_rows(core::CommitVersion(c.fork)), c.has) << c.fork;
    auto rows = BranchForkSource(parent).fork_unsealed_snapshot_rows(core::CommitVersion(c.fork), test::branch(kChild));
    ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
    std::vector<StorageRow> want;
    // The listing gives rows under the child's id, so the expected ones are moved there too.
    for (const auto& w : c.rows) want.push_back(under(kChild, w));
    EXPECT_EQ(*rows, want) << c.fork;
  }
  // Only newer rows in the active memtable.
  auto only_new = fresh();
  tables.add(only_new, 0, {r(kParent, "t", 1)});
  append(only_new, {r(kParent, "a", 6)});
  // The only unsealed row is a@6: fork 5 misses it and fork 6 includes it, so the bound is
  // inclusive.
  EXPECT_FALSE(BranchForkSource(only_new).has_in_fork_unsealed_rows(core::CommitVersion(5)));
  EXPECT_TRUE(BranchForkSource(only_new).has_in_fork_unsealed_rows(core::CommitVersion(6)));
}

// An unavailable layer makes a full copy fail as soon as the layers are examined. Success at
// version 0 therefore shows that the copy returned before looking at them; the same parent is
// refused at version 3.
TEST(BranchForkTest, FullCopyOfVersionZeroInspectsNothing) {
  auto parent = fresh();
  Tables tables;
  // Placed directly, because attach_inherited_layers refuses an unavailable layer.
  BranchPlacements(parent).push_farthest_inherited_layer(
      tables.layer(0x22, 4, {r(0x22, "a", 1)}, BranchInheritedLayerStatus::Unavailable));
  BranchPlacements(parent).refresh_observed_row_facts();
  auto empty = BranchForkSource(parent).fork_snapshot_rows(core::CommitVersion(0), test::branch(kChild));
  ASSERT_TRUE(empty.has_value()) << empty.error().to_string();
  EXPECT_TRUE(empty->empty());
  auto refused = BranchForkSource(parent).fork_snapshot_rows(core::CommitVersion(3), test::branch(kChild));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "inherited branch layer is invalid: unavailable inherited layers cannot be snapshotted for fork");
}

TEST(BranchForkTest, FullCopyListsARowFlushedFromAFrozenMemtableOnce) {
  Tables tables;
  auto parent = fresh();
  append(parent, {r(kParent, "a", 1), r(kParent, "b", 2)});
  parent.rotate_active();
  // The frozen memtable's rows were flushed, but the memtable is still listed (as mid-install).
  tables.add(parent, 0, {r(kParent, "a", 1), r(kParent, "b", 2)});
  auto rows = BranchForkSource(parent).fork_snapshot_rows(core::CommitVersion(5), test::branch(kChild));
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  EXPECT_EQ(*rows, (std::vector<StorageRow>{under(kChild, r(kParent, "a", 1)), under(kChild, r(kParent, "b", 2))}));

  auto divergent = fresh();
  append(divergent, {r(kParent, "a", 1)});
  // Same key, version and timestamp as the memtable row, but another value. Equal duplicates
  // collapse into one row, as above; with differing contents there is no telling which is right,
  // so the copy is refused.
  tables.add(divergent, 0, {r(kParent, "a", 1, "other")});
  auto refused = BranchForkSource(divergent).fork_snapshot_rows(core::CommitVersion(5), test::branch(kChild));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "branch state is invalid: fork snapshot own rows must not contain divergent duplicate internal keys");
}

// Rows are told apart by key and version, and the first source to supply one wins: own rows, then
// the nearer layer, then the farther. Each layer is read up to the lower of its own fork version
// and the requested one.
TEST(BranchForkTest, FullCopyTakesOwnRowsThenLayersNearestFirstEachUnderItsBound) {
  Tables tables;
  auto parent = fresh();
  // Nearest layer forked at 8, the next at 5.
  ASSERT_TRUE(parent
                  .attach_inherited_layers({
                      tables.layer(0x22, 8, {r(0x22, "a", 9, "near"), r(0x22, "a", 8, "near"), r(0x22, "c", 4, "near"),
                                             r(0x22, "c", 9, "near"), r(0x22, "b", 6, "near")}),
                      tables.layer(0x33, 5, {r(0x33, "a", 8, "far"), r(0x33, "c", 4, "far"), r(0x33, "d", 5, "far"),
                                             r(0x33, "d", 6, "far"), r(0x33, "b", 6, "far"), r(0x33, "b", 3, "far")}),
                  })
                  .has_value());
  // Own rows go in after the attach, which accepts only an empty state. The table row b@6 also
  // exists in both layers, so it shows whether own rows win.
  tables.add(parent, 0, {r(kParent, "b", 6, "own")});
  append(parent, {r(kParent, "a", 9, "own"), r(kParent, "e", 11, "own")});

  auto rows = BranchForkSource(parent).fork_snapshot_rows(core::CommitVersion(10), test::branch(kChild));
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  // At fork 10 the own rows give a@9 and b@6, while e@11 is too new. The near layer, bound 8, adds
  // a@8 and c@4; its b@6 loses to the own row. The far layer, bound 5, adds b@3 and d@5; its c@4
  // loses to the near one.
  const std::vector<StorageRow> want = {
      r(kChild, "a", 9, "own"), r(kChild, "a", 8, "near"), r(kChild, "b", 6, "own"), r(kChild, "b", 3, "far"),
      r(kChild, "c", 4, "near"), r(kChild, "d", 5, "far"),
  };
  EXPECT_EQ(*rows, want);
  // A lower fork version caps the layers too.
  auto capped = BranchForkSource(parent).fork_snapshot_rows(core::CommitVersion(4), test::branch(kChild));
  ASSERT_TRUE(capped.has_value());
  // At fork 4 both own rows within reach of 10 drop out. The near layer is cut to 4 and gives c@4;
  // the far one is cut from 5 to 4, losing d@5 and keeping b@3.
  EXPECT_EQ(*capped, (std::vector<StorageRow>{r(kChild, "b", 3, "far"), r(kChild, "c", 4, "near")}));
}

TEST(BranchForkTest, FullCopyReadsAvailableAndMaterializingLayersOnly) {
  Tables tables;
  using S = BranchInheritedLayerStatus;
  // All three statuses can be attached. A materialized layer is passed over without an error,
  // unlike an unavailable one, which makes the copy fail.
  for (auto [status, contributes] : {std::pair{S::Available, true}, std::pair{S::Materializing, true},
                                     std::pair{S::Materialized, false}}) {
    auto parent = fresh();
    ASSERT_TRUE(parent.attach_inherited_layers({tables.layer(0x22, 5, {r(0x22, "a", 2)}, status)}).has_value());
    append(parent, {r(kParent, "b", 7)});
    auto rows = BranchForkSource(parent).fork_snapshot_rows(core::CommitVersion(9), test::branch(kChild));
    ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
    std::vector<StorageRow> want;
    // a sorts before b, so the inherited row goes first in the expected list although the copy
    // takes own rows first.
    if (contributes) want.push_back(r(kChild, "a", 2));
    want.push_back(r(kChild, "b", 7));
    EXPECT_EQ(*rows, want) << name(status);
  }
}

}  // namespace
}  // namespace branch_fork_test
}  // namespace morvex::storage::branch
