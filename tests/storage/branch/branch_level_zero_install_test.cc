// Level-0 installs: which frozen memtable a flush output replaces, the checks
// that refuse a table (leaving the state as it was), incremental counters that
// agree with a full recount, and reads at every version that still agree with
// a model while a seeded run of commits, rotations and flushes goes on.
#include "storage/branch/branch_level_zero_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "branch_read_model.h"
#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "fixtures/table_build.h"
#include "fixtures/table_sources.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_point_read.h"
#include "storage/branch/branch_table_descriptor.h"
#include "storage/format/table/block_frame.h"
#include "storage/table/table_block_cache.h"

namespace morvex::storage::branch {
namespace branch_level_zero_install_test {
namespace {

using test::key_rows;
using test::owned_table;
using test::pkey;
using test::row;

constexpr uint8_t kB = 0x11;  // the branch the rows of test::pkey carry by default

BranchLocalState make_state(BranchRuntimeConfig config = test::branch_config()) {
  return BranchLocalState::create(test::branch(kB), config).value();
}

// Appends the rows as one commit, then seals them into a frozen memtable.
void commit_and_rotate(BranchLocalState& state, std::vector<StorageRow> rows) {
  ASSERT_TRUE(state.append_committed_rows_atomically(rows).has_value());
  // Each call leaves its rows in a frozen memtable of their own, and the newest one stands at
  // index 0.
  ASSERT_TRUE(state.rotate_active().is_rotated());
}

// Copies the rows out in the memtable's own order, so a table built from the result passes the row
// proof against that memtable.
std::vector<StorageRow> frozen_rows(const table::FrozenTable& frozen) {
  std::vector<StorageRow> out;
  for (const auto& r : frozen.iter()) out.push_back(r->row());
  return out;
}

// For level 0 the newest table comes first, so the order of this list matters to the tests that
// compare it.
std::vector<std::string> level_identities(const BranchLocalState& state, size_t level) {
  std::vector<std::string> out;
  for (const auto& t : state.levels()[level]) out.push_back(t.identity());
  return out;
}

// Everything an install may change, to prove a refused one changed nothing.
struct StateShape {
  std::vector<std::vector<std::string>> levels;
  // Addresses of the memtables' shared state, compared but not read through. They tell two
  // memtables apart even when their rows are equal.
  std::vector<const void*> frozen;
  uint64_t active_rows, own_tables, frozen_bytes, reader_bytes;
  std::vector<uint64_t> level_bytes;
  BranchRuntimeFacts facts;
  // The defaulted comparison covers every field, so a field added to the struct is compared
  // without further work.
  bool operator==(const StateShape&) const = default;
};
StateShape shape_of(const BranchLocalState& state) {
  // The values are given by position and must follow the order of the fields. The first two lists
  // start empty and are filled by the loops below.
  StateShape s{{},
               {},
               state.memtables().active_row_count(),
               state.own_tables().table_count(),
               state.memtables().frozen_bytes(),
               state.own_tables().reader_bytes(),
               state.own_tables().level_bytes(),
               state.facts().value()};
  for (size_t l = 0; l < state.levels().size(); ++l) s.levels.push_back(level_identities(state, l));
  for (const auto& f : state.frozen()) s.frozen.push_back(f.state().get());
  return s;
}

// The counters a full recount gives, to compare incremental upkeep against.
void expect_counters_match_recount(const BranchLocalState& state) {
  // The recount runs on a clone. Run on the state itself, it would overwrite the incremental
  // counters that are being checked.
  BranchLocalState recount = state.clone();
  BranchPlacements(recount).refresh_observed_row_facts();
  EXPECT_EQ(state.own_tables().level_bytes(), recount.own_tables().level_bytes());
  EXPECT_EQ(state.own_tables().reader_bytes(), recount.own_tables().reader_bytes());
  EXPECT_EQ(state.own_tables().table_count(), recount.own_tables().table_count());
  EXPECT_EQ(state.memtables().frozen_bytes(), recount.memtables().frozen_bytes());
  EXPECT_EQ(state.facts().value(), recount.facts().value());
  EXPECT_EQ(state.observed_facts().put_row_count(), recount.observed_facts().put_row_count());
  EXPECT_EQ(state.observed_facts().tombstone_row_count(), recount.observed_facts().tombstone_row_count());
}

// Three frozen memtables: index 0 holds k000..k002 at version 3 (newest),
// index 1 k000..k002 at version 2, index 2 k000..k002 at version 1.
BranchLocalState three_frozen() {
  auto state = make_state();
  // Each rotation puts the new memtable in front, so version v ends up at index 3 - v. Timestamps
  // are 100 * v, and a table meant to match has to use the same.
  for (uint64_t v = 1; v <= 3; ++v) commit_and_rotate(state, key_rows(kB, 0, 2, v, 100 * v));
  return state;
}

// The hint is tried first. If that memtable does not match, the others are searched, but a hint
// past the end of the list is refused without a search.
TEST(BranchLevelZeroInstallTest, ReplacementFindsTheMatchingFrozenMemtable) {
  struct Case {
    std::string name;
    size_t hint;
    uint64_t table_version;  // the table holds the rows of this version
    std::optional<size_t> replaced;
  };
  // Version 2 sits at index 1, so hint 1 is right. Version 1 sits at index 2, so hint 0 misses and
  // the search finds it. Hint 3 is one past the three memtables, and is refused although index 2
  // would match.
  const std::vector<Case> cases = {
      {"hint right", 1, 2, 1},
      {"hint wrong, another matches", 0, 1, 2},
      {"hint out of range though one matches", 3, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = three_frozen();
    const auto before = shape_of(state);
    auto table = owned_table(test::branch(kB), "l0-new", key_rows(kB, 0, 2, c.table_version, 100 * c.table_version));
    auto outcome = BranchLevelZeroInstaller(state).replace_frozen_with_level_zero_table(c.hint, std::move(table));
    if (!c.replaced) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().to_string(),
                "branch state is invalid: frozen replacement table rows must match a frozen table");
      EXPECT_EQ(shape_of(state), before);
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    // The outcome names the memtable really replaced, not the hint. Both counts at the end are 1,
    // since the new table is the only one the branch owns.
    EXPECT_EQ(*outcome, (LevelZeroInstallOutcome{c.replaced, test::branch(kB), 0, 1, 1}));
    ASSERT_EQ(state.frozen().size(), 2u);
    // The two memtables left must be the other two. The addresses prove it, where a count alone
    // would not.
    for (const auto& f : state.frozen()) EXPECT_NE(f.state().get(), before.frozen[*c.replaced]);
    EXPECT_EQ(level_identities(state, 0), std::vector<std::string>{"l0-new"});
    expect_counters_match_recount(state);
  }
}

TEST(BranchLevelZeroInstallTest, WhenTheHintMissesTheNewestMatchingMemtableIsTaken) {
  // Two frozen memtables with equal rows (indexes 0 and 1) and an older different one.
  auto state = make_state();
  auto same = key_rows(kB, 0, 1, 5, 500);
  // Its row x@4 has another key and a lower version than the equal pair, so the table below cannot
  // match it.
  auto older = table::MutableTable();
  ASSERT_TRUE(older.insert_table_row(table::TableRow(row(pkey("x"), 4))).has_value());
  std::vector<table::FrozenTable> frozen;
  for (int i = 0; i < 2; ++i) {
    table::MutableTable m;
    for (const auto& r : same) ASSERT_TRUE(m.insert_table_row(table::TableRow(r)).has_value());
    frozen.push_back(table::FrozenTable::freeze(m));
  }
  frozen.push_back(table::FrozenTable::freeze(older));
  // Remembered before the install, since the rows cannot tell the two equal memtables apart.
  const void* newest = frozen[0].state().get();
  // Each push goes behind the earlier ones, so the vector's order is kept and its first element
  // stays at index 0, the newest.
  for (const auto& memtable : frozen) BranchPlacements(state).push_oldest_frozen(memtable);
  BranchPlacements(state).refresh_observed_row_facts();

  auto outcome =
      BranchLevelZeroInstaller(state).replace_frozen_with_level_zero_table(2, owned_table(test::branch(kB), "t", same));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->replaced_frozen_index, std::optional<size_t>(0));
  ASSERT_EQ(state.frozen().size(), 2u);
  // The memtable now at index 0 is the one that was at index 1.
  EXPECT_NE(state.frozen()[0].state().get(), newest);
}

// Every case starts again from the same rows and alters one thing, leaving keys and versions of
// the remaining rows alone. A proof that compared only keys and versions would accept the first
// three.
TEST(BranchLevelZeroInstallTest, OneDifferingFieldRefusesTheReplacement) {
  auto rows = key_rows(kB, 0, 2, 3, 300);
  std::vector<std::pair<std::string, std::vector<StorageRow>>> cases;
  auto changed = rows;
  changed[1].value.push_back('!');
  cases.emplace_back("value", changed);
  changed = rows;
  changed[2].timestamp = core::Timestamp(301);
  cases.emplace_back("timestamp", changed);
  changed = rows;
  changed[0].expiry = core::Timestamp(9999);
  cases.emplace_back("expiry", changed);
  changed = rows;
  changed.pop_back();
  cases.emplace_back("one row fewer", changed);
  for (const auto& [name, table_rows] : cases) {
    SCOPED_TRACE(name);
    auto state = make_state();
    commit_and_rotate(state, rows);
    const auto before = shape_of(state);
    auto outcome = BranchLevelZeroInstaller(state).replace_frozen_with_level_zero_table(
        0, owned_table(test::branch(kB), "t", table_rows));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().to_string(),
              "branch state is invalid: frozen replacement table rows must match a frozen table");
    EXPECT_EQ(shape_of(state), before);
  }
}

TEST(BranchLevelZeroInstallTest, RowProofOverSeveralTablesNeedsExactlyTheFrozenRowsInOrder) {
  auto state = make_state();
  // Six rows, k000 to k005, all at version 1.
  commit_and_rotate(state, key_rows(kB, 0, 5, 1, 100));
  const auto& frozen = state.frozen()[0];
  auto rows = frozen_rows(frozen);  // internal-key order
  // Takes the half-open range from `from` up to but not including `to` of the frozen rows, so
  // part(0, 2) and part(2, 3) join without a gap.
  auto part = [&](size_t from, size_t to, const std::string& id) {
    return owned_table(test::branch(kB), id, std::vector<StorageRow>(rows.begin() + from, rows.begin() + to));
  };
  struct Case {
    std::string name;
    std::vector<BranchOwnedTable> tables;
    bool matches;
  };
  // The tables are read one after another as a single run of rows. Swapped halves hold all six
  // rows and fail on order. The gap gives 5 rows and the overlap 7, so those fail on the count
  // already.
  std::vector<Case> cases;
  cases.push_back({"split in order", {part(0, 2, "a"), part(2, 3, "b"), part(3, 6, "c")}, true});
  cases.push_back({"one table", {part(0, 6, "a")}, true});
  cases.push_back({"split out of order", {part(3, 6, "a"), part(0, 3, "b")}, false});
  cases.push_back({"a row missing", {part(0, 2, "a"), part(3, 6, "b")}, false});
  cases.push_back({"a row twice", {part(0, 3, "a"), part(2, 6, "b")}, false});
  cases.push_back({"no tables", {}, false});
  auto changed = rows;
  // Key, version and row count stay the same. The value is cleared as well, so that the altered
  // row is a well-formed tombstone.
  changed[4].is_tombstone = true;
  changed[4].value.clear();
  cases.push_back({"tombstone flag differs", {part(0, 3, "a"), owned_table(test::branch(kB), "b",
                                                                         {changed[3], changed[4], changed[5]})},
                   false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frozen_rows_match_tables(c.tables, frozen), c.matches);
  }
  // No tables prove an empty memtable.
  EXPECT_TRUE(frozen_rows_match_tables({}, table::FrozenTable::freeze(table::MutableTable())));
}

TEST(BranchLevelZeroInstallTest, ReplacementByIdentityKeepsTheGivenOrderInFrontOfOlderTables) {
  auto state = make_state();
  ASSERT_TRUE(BranchLevelZeroInstaller(state)
                  .install_l0_table(owned_table(test::branch(kB), "old", key_rows(kB, 10, 12, 1, 100)))
                  .has_value());
  // After these two calls index 0 holds version 3 and index 1 version 2. The test replaces index
  // 1, so taking the front memtable by mistake would show.
  commit_and_rotate(state, key_rows(kB, 0, 3, 2, 200));
  commit_and_rotate(state, key_rows(kB, 0, 3, 3, 300));
  const auto identity = FrozenMemtableIdentity::of(state.frozen()[1]);
  auto rows = frozen_rows(state.frozen()[1]);
  std::vector<BranchOwnedTable> tables;
  // The four rows are split into A with k000 and k001 and B with k002 and k003, in the memtable's
  // order.
  tables.push_back(owned_table(test::branch(kB), "A", {rows[0], rows[1]}));
  tables.push_back(owned_table(test::branch(kB), "B", {rows[2], rows[3]}));
  // The replacement by identity compares only row counts, so proving the rows is the caller's part
  // and has to happen before the tables are moved away.
  ASSERT_TRUE(frozen_rows_match_tables(tables, state.frozen()[1]));

  auto outcome =
      BranchLevelZeroInstaller(state).replace_frozen_with_level_zero_tables_by_identity(identity, std::move(tables));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // Index 1 was replaced, and the counts are 3 because A and B join the older table.
  EXPECT_EQ(*outcome, (LevelZeroInstallOutcome{1, test::branch(kB), 0, 3, 3}));
  EXPECT_EQ(level_identities(state, 0), (std::vector<std::string>{"A", "B", "old"}));
  ASSERT_EQ(state.frozen().size(), 1u);
  // The memtable left is the one of version 3, which the identity must not name.
  EXPECT_FALSE(identity.names(state.frozen()[0]));
  expect_counters_match_recount(state);
}

TEST(BranchLevelZeroInstallTest, ReplacementByIdentityRefusalsLeaveTheStateAsItWas) {
  auto rows = key_rows(kB, 0, 3, 2, 200);
  // Half 0 holds k000 and k001, half 1 k002 and k003. Together they have the memtable's four rows,
  // so cases that use both get past the count check.
  auto half = [&](int which, const std::string& id) {
    return owned_table(test::branch(kB), id,
                       which == 0 ? std::vector{rows[0], rows[1]} : std::vector{rows[2], rows[3]});
  };
  struct Case {
    std::string name;
    bool known_identity;
    // A function, so that every run builds its own tables, which the install call then takes over.
    std::function<std::vector<BranchOwnedTable>()> tables;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no tables", true, [] { return std::vector<BranchOwnedTable>{}; },
       "branch state is invalid: frozen replacement requires at least one table"},
      {"unknown memtable", false, [&] { return std::vector{half(0, "A"), half(1, "B")}; },
       "branch state is invalid: frozen replacement identity must match a frozen table"},
      {"row count short", true, [&] { return std::vector{half(0, "A")}; },
       "branch state is invalid: frozen replacement table rows must match a frozen table"},
      {"equal identities", true, [&] { return std::vector{half(0, "A"), half(1, "A")}; },
       "branch state is invalid: frozen replacement tables must have distinct identities"},
      {"second table of another branch", true,
       [&] {
         // Two rows, so the total is 4 and the count check passes. The first table is valid, and
         // must not stay installed when the second is refused.
         return std::vector{half(0, "A"), owned_table(test::branch(0x22), "B",
                                                      key_rows(0x22, 0, 1, 2, 200))};
       },
       "branch row is invalid: branch-owned table branch id must match branch state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = make_state();
    commit_and_rotate(state, rows);
    const auto before = shape_of(state);
    // For the unknown case the identity comes from a memtable that was not placed in the state at
    // all.
    auto identity = c.known_identity ? FrozenMemtableIdentity::of(state.frozen()[0])
                                     : FrozenMemtableIdentity::of(table::FrozenTable::freeze(table::MutableTable()));
    auto outcome =
        BranchLevelZeroInstaller(state).replace_frozen_with_level_zero_tables_by_identity(identity, c.tables());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().to_string(), c.message);
    EXPECT_EQ(shape_of(state), before);
  }
  // An empty frozen list has no memtable to name.
  auto state = make_state();
  table::MutableTable m;
  ASSERT_TRUE(m.insert_table_row(table::TableRow(rows[0])).has_value());
  // The memtable is real and its identity valid, but the state has no frozen memtables, so the
  // search has to end in the same refusal.
  auto outcome = BranchLevelZeroInstaller(state).replace_frozen_with_level_zero_tables_by_identity(
      FrozenMemtableIdentity::of(table::FrozenTable::freeze(m)), std::vector{half(0, "A")});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().reason(), "frozen replacement identity must match a frozen table");
}

// A state with an own table "own" at level 1 and an inherited layer holding "inh".
BranchLocalState state_with_reachable_tables() {
  auto state = make_state();
  // The level given to the table must be the one it is appended to, here 1 in both places.
  auto own = owned_table(test::branch(kB), "own", key_rows(kB, 50, 51, 1, 100), 1);
  BranchPlacements(state).append_own_table(1, std::move(own));
  BranchLevels layer_levels(1);
  layer_levels[0].push_back(owned_table(test::branch(0x22), "inh", key_rows(0x22, 60, 61, 1, 100)));
  auto layer = BranchInheritedLayer::create(
      {test::branch(0x22), core::CommitVersion(5), 1, BranchInheritedLayerStatus::Materialized}, std::move(layer_levels));
  BranchPlacements(state).push_farthest_inherited_layer(std::move(layer).value());
  BranchPlacements(state).refresh_observed_row_facts();
  return state;
}

// Runs each unsuitable table through all three installs: 0 is the plain one, 1 the replacement by
// hint, 2 the replacement by identity.
TEST(BranchLevelZeroInstallTest, EveryInstallRefusesTablesThatDoNotBelongAtLevelZero) {
  struct Case {
    std::string name;
    // Takes the rows as an argument, so that the replacements get rows equal to the frozen
    // memtable's. Without that the row checks would refuse the table before the check under test.
    std::function<BranchOwnedTable(const std::vector<StorageRow>&)> table;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"other branch",
       [](const auto&) { return owned_table(test::branch(0x22), "x", key_rows(0x22, 0, 2, 3, 300)); },
       "branch row is invalid: branch-owned table branch id must match branch state"},
      {"level 1", [](const auto& rows) { return owned_table(test::branch(kB), "x", rows, 1); },
       "branch state is invalid: branch-owned table level must match install level"},
      {"identity of an own table", [](const auto& rows) { return owned_table(test::branch(kB), "own", rows); },
       "branch state is invalid: branch-owned table identity must not collide with reachable table"},
      {"identity of an inherited table (layer not readable)",
       [](const auto& rows) { return owned_table(test::branch(kB), "inh", rows); },
       "branch state is invalid: branch-owned table identity must not collide with reachable table"},
  };
  for (const auto& c : cases) {
    for (int install = 0; install < 3; ++install) {
      SCOPED_TRACE(c.name + " / install " + std::to_string(install));
      auto state = state_with_reachable_tables();
      // Three rows, k000 to k002. The table of the other branch also has three, so by identity it
      // passes the count check and is refused for its branch.
      commit_and_rotate(state, key_rows(kB, 0, 2, 3, 300));
      auto rows = frozen_rows(state.frozen()[0]);
      if (install == 0) {
        // A plain install gets rows the branch does not hold yet.
        rows = key_rows(kB, 20, 22, 9, 900);
      }
      // Taken after the rotation, so the comparison covers the frozen memtable that a failed
      // replacement must leave in place.
      const auto before = shape_of(state);
      Result<LevelZeroInstallOutcome, BranchRuntimeError> outcome =
          install == 0   ? BranchLevelZeroInstaller(state).install_l0_table(c.table(rows))
          : install == 1 ? BranchLevelZeroInstaller(state).replace_frozen_with_level_zero_table(0, c.table(rows))
                         : BranchLevelZeroInstaller(state).replace_frozen_with_level_zero_tables_by_identity(
                               FrozenMemtableIdentity::of(state.frozen()[0]), std::vector{c.table(rows)});
      ASSERT_FALSE(outcome.has_value());
      if (c.name == "other branch" && install == 1) {
        // The hinted replacement proves rows first; by identity only counts are compared.
        EXPECT_EQ(outcome.error().reason(), "frozen replacement table rows must match a frozen table");
      } else {
        EXPECT_EQ(outcome.error().to_string(), c.message);
      }
      EXPECT_EQ(shape_of(state), before);
    }
  }
}

// An exact key is a physical key together with its version. A plain install replaces no memtable,
// so a row under an exact key already held would be a second copy, and the whole table is refused.
TEST(BranchLevelZeroInstallTest, PlainInstallRefusesAnExactKeyTheBranchHolds) {
  // The branch holds "a"@7 in the active memtable, "b"@6 in a frozen one and "c"@5 in an own table.
  auto state = make_state();
  ASSERT_TRUE(BranchLevelZeroInstaller(state)
                  .install_l0_table(owned_table(test::branch(kB), "own", {row(pkey("c"), 5, "v", 50)}))
                  .has_value());
  commit_and_rotate(state, {row(pkey("b"), 6, "v", 60)});
  ASSERT_TRUE(state.append_committed_rows_atomically(std::vector{row(pkey("a"), 7, "v", 70)}).has_value());

  // One round for each place where an own row can be: active memtable, frozen memtable and own
  // table.
  for (const auto& [key, version] : std::vector<std::pair<std::string, uint64_t>>{{"a", 7}, {"b", 6}, {"c", 5}}) {
    SCOPED_TRACE(key);
    // The value differs from the stored one, so the refusal depends on key and version alone, not
    // on the rows being equal.
    const auto clash = row(pkey(key), version, "other", 10 * version);
    const auto before = shape_of(state);
    auto outcome = BranchLevelZeroInstaller(state).install_l0_table(
        owned_table(test::branch(kB), "new", {row(pkey("0"), 1), clash}));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().to_string(),
              "table runtime operation failed: table row key " +
                  table::bounded_hex_bytes(table::TableInternalKeyBytes::from_row(clash).to_vector()) +
                      " is duplicated");
    EXPECT_EQ(shape_of(state), before);
  }

  // Same physical keys at other versions are new rows.
  auto outcome = BranchLevelZeroInstaller(state).install_l0_table(owned_table(
      test::branch(kB), "new", {row(pkey("a"), 1, "v", 10), row(pkey("b"), 2, "v", 20), row(pkey("c"), 9, "v", 90)}));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // No frozen memtable was replaced, so the index is empty; the counts cover the new table and the
  // earlier one.
  EXPECT_EQ(*outcome, (LevelZeroInstallOutcome{std::nullopt, test::branch(kB), 0, 2, 2}));
  // The new table goes in front although a@1 and b@2 are older than the rows already held: the
  // order follows the install, not the versions.
  EXPECT_EQ(level_identities(state, 0), (std::vector<std::string>{"new", "own"}));
  // c@9, with timestamp 90, is now the highest row of the branch, above a@7 in the active
  // memtable, so the install has to raise both maxima.
  EXPECT_EQ(state.max_commit_version(), core::CommitVersion(9));
  EXPECT_EQ(state.observed_facts().timestamp_max(), core::Timestamp(90));
}

TEST(BranchLevelZeroInstallTest, ExactKeyTestSeesOnlyTheSealedRowsOfAFrozenMemtable) {
  auto state = make_state();
  table::MutableTable m;
  ASSERT_TRUE(m.insert_table_row(table::TableRow(row(pkey("a"), 1))).has_value());
  // The frozen memtable is made from m while m stays open for inserts, so the next row arrives
  // after the freeze.
  BranchPlacements(state).push_oldest_frozen(table::FrozenTable::freeze(m));
  ASSERT_TRUE(m.insert_table_row(table::TableRow(row(pkey("late"), 2))).has_value());
  BranchPlacements(state).refresh_observed_row_facts();

  auto key = [](const std::string& k, uint64_t v) { return table::TableInternalKeyBytes::from_row(row(pkey(k), v)); };
  EXPECT_TRUE(state.contains_internal_key(key("a", 1)).value());
  EXPECT_FALSE(state.contains_internal_key(key("a", 2)).value());
  // The late row is in m but came after the freeze, so the frozen memtable must not show it. The
  // line before shows that another version of a held key does not count either.
  EXPECT_FALSE(state.contains_internal_key(key("late", 2)).value());
  // Inherited layers are not searched.
  auto with_layer = state_with_reachable_tables();
  EXPECT_FALSE(with_layer.contains_internal_key(
                             table::TableInternalKeyBytes::from_row(key_rows(0x22, 60, 60, 1, 100)[0]))
                   .value());
  // An own table is searched at level 1 as well, not only at level 0.
  EXPECT_TRUE(with_layer.contains_internal_key(table::TableInternalKeyBytes::from_row(key_rows(kB, 50, 50, 1, 100)[0]))
                  .value());
}

TEST(BranchLevelZeroInstallTest, FrozenBytesStopAtZero) {
  // A frozen memtable placed without going through rotation: the counter does not know its bytes.
  auto state = make_state();
  table::MutableTable m;
  ASSERT_TRUE(m.insert_table_row(table::TableRow(row(pkey("a"), 1))).has_value());
  // The observed facts are deliberately not refreshed here, since a recount would teach the
  // counter these bytes.
  BranchPlacements(state).push_oldest_frozen(table::FrozenTable::freeze(m));
  ASSERT_EQ(state.memtables().frozen_bytes(), 0u);
  auto outcome = BranchLevelZeroInstaller(state).replace_frozen_with_level_zero_table(
      0, owned_table(test::branch(kB), "t", {row(pkey("a"), 1)}));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // Replacing the memtable takes its bytes off a counter that stands at 0. A plain unsigned
  // subtraction would wrap round to a huge number, so the result has to stop at 0.
  EXPECT_EQ(state.memtables().frozen_bytes(), 0u);
}

TEST(BranchLevelZeroInstallTest, AnEarlierCloneKeepsItsLayout) {
  auto state = make_state();
  commit_and_rotate(state, key_rows(kB, 0, 1, 1, 100));
  // Cloned while the rows are still in the frozen memtable. The install then works on the original
  // only, and the clone must go on listing the memtable and no table.
  const BranchLocalState background = state.clone();
  auto table = owned_table(test::branch(kB), "t", frozen_rows(state.frozen()[0]));
  ASSERT_TRUE(BranchLevelZeroInstaller(state).replace_frozen_with_level_zero_table(0, std::move(table)).has_value());
  EXPECT_EQ(state.levels()[0].size(), 1u);
  EXPECT_TRUE(background.levels()[0].empty());
  EXPECT_EQ(background.frozen().size(), 1u);
}

// The straightforward proof: every stored row decoded through a cursor and
// compared whole, for the in-place proof to agree with.
bool decoded_rows_match(std::span<const BranchOwnedTable> tables, const std::vector<table::SharedTableRow>& rows) {
  // Totals are compared first, so surplus or missing rows are settled before any block is read.
  uint64_t total = 0;
  for (const auto& t : tables) total += t.row_count();
  if (total != rows.size()) return false;
  size_t next = 0;
  for (const auto& t : tables) {
    // The second argument keeps the scan from filling the block cache, so tables meant to have a
    // cold cache stay cold for the next proof.
    auto cursor = t.reader().table_rows().cursor(std::nullopt, false);
    // A read error counts as no match, here and in advance below.
    if (!cursor.seek_to_first()) return false;
    while (cursor.is_valid()) {
      if (next >= rows.size() || !(cursor.current()->row() == rows[next]->row())) return false;
      ++next;
      if (!cursor.advance()) return false;
    }
  }
  return next == rows.size();
}

// Eager tables are built in memory; the lazy ones read blocks from a byte source. The forms differ
// in compression and in the cache: none, one filled beforehand, or one that starts empty.
enum class TableForm { Eager, Lazy, LazyZstd, LazyWarmedCache, LazyColdCache, LazyZstdColdCache };

// A table over `rows` (table order) in one of the forms a flush output or a
// loaded table takes; three rows a block, so versions of a key straddle blocks.
BranchOwnedTable table_in_form(TableForm form, const std::string& identity, const std::vector<StorageRow>& rows) {
  // The eager form needs none of the encoding below.
  if (form == TableForm::Eager) return owned_table(morvex::test::branch(kB), identity, rows);
  using namespace table;
  std::vector<TableRow> table_rows(rows.begin(), rows.end());
  morvex::test::TestTableOptions options;
  options.rows_per_block = 3;
  if (form == TableForm::LazyZstd || form == TableForm::LazyZstdColdCache) {
    options.codec = format::table::TableBlockCodec::Zstd;
  }
  morvex::test::TestTable built =
      morvex::test::build_test_table(TableIdentity::create(identity).value(), table_rows, options);
  auto source = std::make_shared<morvex::test::BytesTableSource>(built.bytes);
  auto reader =
      ImmutableTableReader::open_source(TableIdentity::create(identity).value(), source, false, false).value();
  if (form == TableForm::LazyWarmedCache || form == TableForm::LazyColdCache || form == TableForm::LazyZstdColdCache) {
    // The cache is added by building a new reader from the old one, so this has to come before the
    // warming, which needs a cache to fill.
    reader = ImmutableTableReader::with_block_cache(reader, TableBlockCache::create(1 << 20).value()).value();
  }
  if (form == TableForm::LazyWarmedCache) {
    // If nothing were cached, this form would silently be the same as the cold one.
    EXPECT_GT(reader.warm_data_blocks_from_encoded(built.bytes).value(), 0u);
  }
  auto descriptor = BranchTableDescriptor::create(identity, built.facts, 0).value();
  return BranchOwnedTable::new_with_materialization_layer(morvex::test::branch(kB), std::move(descriptor),
                                                          std::move(reader),
                                                          TableSummaryExtras::from_rows(rows).value(), std::nullopt)
      .value();
}

// The in-place proof is compared with the decoding one and with the known truth, over every kind
// of change, every table form and several seeded row sets. The second comparison matters, since
// both proofs could be wrong in the same way.
TEST(BranchLevelZeroInstallTest, InPlaceRowProofAgreesWithDecodingEveryRow) {
  enum class Change { None, DropRow, ExtraRow, SwapRowForAnother, Value, Version, DeletionMarker, Timestamp, Expiry };
  const std::vector<Change> changes{Change::None,  Change::DropRow, Change::ExtraRow,       Change::SwapRowForAnother,
                                    Change::Value, Change::Version, Change::DeletionMarker, Change::Timestamp,
                                    Change::Expiry};
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    std::vector<StorageRow> rows;
    // Gives 24 keys with one to four versions each, so there are at least 24 rows.
    for (int k = 0; k < 24; ++k) {
      const auto key = pkey("key" + std::to_string(k));
      const int versions = 1 + static_cast<int>(rng() % 4);
      for (int v = 1; v <= versions; ++v) {
        // Version number v falls between 10 * v and 10 * v + 4: 10 to 14, then 20 to 24, up to 44.
        // Versions of one key therefore cannot collide.
        const uint64_t version = 10 * static_cast<uint64_t>(v) + rng() % 5;
        if (rng() % 4 == 0) {
          rows.push_back(morvex::test::tombstone(key, version, 500 + version));
        } else {
          // The length runs from 0 to 11, so empty values occur too, and about a third of these
          // rows get an expiry.
          rows.push_back(row(key, version, std::string(rng() % 12, static_cast<char>('a' + rng() % 26)), 500 + version,
                             rng() % 3 == 0 ? 9000 + version : 0));
        }
      }
    }
    // Keys were made in numeric order, but key10 sorts before key2, so the rows have to be sorted
    // before tables can be built from them.
    sort_rows_in_table_order(rows);
    std::vector<table::SharedTableRow> expected;
    for (const auto& r : rows) expected.push_back(std::make_shared<const table::TableRow>(r));

    for (Change change : changes) {
      std::vector<StorageRow> stored = rows;
      const size_t at = rng() % stored.size();
      StorageRow& target = stored[at];
      switch (change) {
        case Change::None:
          break;
        case Change::DropRow:
          stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case Change::ExtraRow:
          // Version 99 is above the highest generated one, 44, so the extra row is a new one for
          // whichever key is drawn.
          stored.push_back(row(pkey("key" + std::to_string(rng() % 24)), 99, "extra"));
          break;
        case Change::SwapRowForAnother:
          // Keeps the row count, so the count check cannot settle this case and the rows
          // themselves have to be compared.
          stored[at] = row(pkey("zz-other"), 5, "other");
          break;
        case Change::Value:
          // The drawn row may be a tombstone. It is made a put first, so that the longer value
          // belongs to a well-formed row.
          target.is_tombstone = false;
          target.value.push_back('!');
          break;
        case Change::Version:
          // Moves the version to between 110 and 144, clear of the key's other versions. The row
          // may now belong elsewhere in the order, which the sort below takes care of.
          target.commit_version = core::CommitVersion(target.commit_version.get() + 100);
          break;
        case Change::DeletionMarker:
          // Flips the row either way. Value and expiry are cleared for a new tombstone, and a new
          // put gets a short value.
          target.is_tombstone = !target.is_tombstone;
          target.value.clear();
          target.expiry = core::Timestamp(0);
          if (!target.is_tombstone) target.value.push_back('v');
          break;
        case Change::Timestamp:
          target.timestamp = core::Timestamp(target.timestamp.get() + 1);
          break;
        case Change::Expiry:
          // A row without a value cannot carry the expiry if it is a tombstone, so the row becomes
          // a put with a one-byte value before the expiry is raised.
          target.is_tombstone = false;
          target.value.assign(1, 'e');
          target.expiry = core::Timestamp(target.expiry.get() + 1);
          break;
      }
      // Compared before the sort, while both lists still have the same order, and taken from the
      // rows themselves instead of from the kind of change.
      const bool unchanged = stored == rows;
      sort_rows_in_table_order(stored);
      for (TableForm form : {TableForm::Eager, TableForm::Lazy, TableForm::LazyZstd, TableForm::LazyWarmedCache,
                             TableForm::LazyColdCache, TableForm::LazyZstdColdCache}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " change " + std::to_string(static_cast<int>(change)) + " form " +
                     std::to_string(static_cast<int>(form)));
        // Cut into up to three tables at seeded places, none empty.
        size_t first_cut = 1 + rng() % (stored.size() - 2);
        // With 30 rows the first cut is between 1 and 28 and the second between the first plus one
        // and 29, so each of the three tables gets a row. This needs at least three rows; 23 is
        // the fewest there can be, after one is dropped.
        size_t second_cut = first_cut + 1 + rng() % (stored.size() - first_cut - 1);
        std::vector<BranchOwnedTable> tables;
        size_t begin = 0;
        for (size_t end : {first_cut, second_cut, stored.size()}) {
          // The three end positions differ, so they serve as distinct identities.
          tables.push_back(table_in_form(form, "t" + std::to_string(end),
                                         std::vector<StorageRow>(stored.begin() + static_cast<std::ptrdiff_t>(begin),
                                                                 stored.begin() + static_cast<std::ptrdiff_t>(end))));
          begin = end;
        }
        // This proof runs before the warming one, so the cold forms really are cold when it reads
        // them.
        const bool proved = rows_match_tables(tables, expected);
        EXPECT_EQ(proved, decoded_rows_match(tables, expected));
        // The proof must hold exactly when nothing was changed, for every form.
        EXPECT_EQ(proved, unchanged);
        // The proof that warms the cache answers alike, and what it cached reads back as the rows.
        EXPECT_EQ(rows_match_tables(tables, expected, RowProofBlocks::WarmFreeCacheRoom), proved);
        EXPECT_EQ(decoded_rows_match(tables, expected), proved);
      }
    }
  }
}

// The proof that warms the cache reads every block once from the object
// itself, so a good copy already in the cache does not hide a damaged object;
// a matched table's first reads (a scan, a point read into each block) then
// come from the cache alone.
TEST(BranchLevelZeroInstallTest, WarmingRowProofReadsTheObjectOnceAndLeavesItsBlocksCached) {
  std::vector<StorageRow> rows;
  for (int k = 0; k < 20; ++k) {
    const auto key = pkey("key" + std::to_string(k));
    // One to three versions a key, by k % 3. Over 20 keys that makes 7 + 14 + 18 = 39 rows, the
    // same on every run.
    for (uint64_t v = 1; v <= 1 + static_cast<uint64_t>(k % 3); ++v) {
      // For example k = 4 at version 1 is a tombstone, and its version 2 is a put.
      if ((k + v) % 5 == 0) {
        rows.push_back(morvex::test::tombstone(key, v, 100 + v));
      } else {
        rows.push_back(row(key, v, std::string(40, static_cast<char>('a' + k % 3)), 100 + v));
      }
    }
  }
  sort_rows_in_table_order(rows);
  std::vector<table::SharedTableRow> expected;
  for (const auto& r : rows) expected.push_back(std::make_shared<const table::TableRow>(r));
  const std::vector<table::TableRow> table_rows(rows.begin(), rows.end());

  using table::ImmutableTableReader;
  using table::TableIdentity;
  for (auto codec : {format::table::TableBlockCodec::None, format::table::TableBlockCodec::Zstd}) {
    SCOPED_TRACE("codec " + std::to_string(static_cast<int>(codec)));
    morvex::test::TestTableOptions options;
    options.rows_per_block = 3;
    options.codec = codec;
    // Built once for each codec. The damaged and the sound round both start from these bytes.
    const morvex::test::TestTable built =
        morvex::test::build_test_table(TableIdentity::create("t").value(), table_rows, options);
    for (const bool damaged : {false, true}) {
      SCOPED_TRACE(damaged ? "damaged object" : "sound object");
      // A copy, so that the damage stays out of built.bytes, which is still needed to fill the
      // cache with good blocks.
      std::vector<uint8_t> object = built.bytes;
      if (damaged) {
        // One payload byte of the second block: its checksum no longer holds.
        auto sound = ImmutableTableReader::open_source(TableIdentity::create("t").value(),
                                                       std::make_shared<morvex::test::BytesTableSource>(built.bytes),
                                                       false, false)
                         .value();
        const auto& entry = sound.table_rows().lazy()->state.index_entries().at(1);
        // The block offset plus the length of the frame head is the first payload byte; the
        // exclusive or flips one bit of it. The frame head stays intact, so the damage shows only
        // when the payload is checked.
        object.at(entry.block_offset() + format::table::kBlockFrameHeadLen) ^= 0x20;
      }
      auto source = std::make_shared<morvex::test::BytesTableSource>(object);
      auto reader =
          ImmutableTableReader::with_block_cache(
              ImmutableTableReader::open_source(TableIdentity::create("t").value(), source, false, false).value(),
              table::TableBlockCache::create(1 << 20).value())
              .value();
      // A good copy in the cache, as the builder's memory would give it.
      if (damaged) {
        // The cache now holds the good blocks of a damaged object. A proof content with cached
        // blocks would accept the table, and the expectation below would fail.
        ASSERT_GT(reader.warm_data_blocks_from_encoded(built.bytes).value(), 0u);
      }
      const uint64_t blocks = reader.table_rows().lazy()->state.index_entries().size();
      ASSERT_GT(blocks, 2u);
      auto descriptor = BranchTableDescriptor::create("t", built.facts, 0).value();
      const std::vector<BranchOwnedTable> tables{BranchOwnedTable::new_with_materialization_layer(
                                                     morvex::test::branch(kB), std::move(descriptor), std::move(reader),
                                                     table::TableSummaryExtras::from_rows(rows).value(), std::nullopt)
                                                     .value()};

      // Opening the table may have read from the source already, so only the difference from here
      // on is counted.
      const uint64_t reads_before = source->reads();
      // The damaged object must fail although its expected rows and its cached blocks are all
      // good.
      EXPECT_EQ(rows_match_tables(tables, expected, RowProofBlocks::WarmFreeCacheRoom), !damaged);
      // What follows holds for a matched table only.
      if (damaged) continue;
      // One read for each block: none is left out, and none is fetched twice, once to prove and
      // once to cache.
      EXPECT_EQ(source->reads() - reads_before, blocks);
      // The table's first reads, a scan and a point read into every block, find it all cached.
      const table::LazyTableState& state = tables[0].reader().table_rows().lazy()->state;
      auto cursor = tables[0].reader().table_rows().cursor(std::nullopt, /*fill_cache=*/true);
      ASSERT_TRUE(cursor.seek_to_first().has_value());
      size_t next = 0;
      while (cursor.is_valid()) {
        // Guards the index below, in case the scan gives more rows than expected.
        ASSERT_LT(next, expected.size());
        EXPECT_EQ(cursor.current()->row(), expected[next]->row());
        ++next;
        ASSERT_TRUE(cursor.advance().has_value());
      }
      EXPECT_EQ(next, expected.size());
      for (uint64_t b = 0; b < blocks; ++b) EXPECT_TRUE(state.read_point_block(b).has_value());
      // The count has not moved since the proof, so neither the scan nor the point reads went back
      // to the object.
      EXPECT_EQ(source->reads() - reads_before, blocks);
    }
  }
}

// Seeded runs: commits, rotations and the three installs in random order; after
// every step the newest view, and every view captured earlier, read as the model.
class BranchLevelZeroInstallModelTest : public ::testing::TestWithParam<uint32_t> {};

// Installs may move rows between memtables and tables, but must not change what a reader sees. The
// model is a plain list of the rows written; after every step the state's counters and reads are
// checked against a recount and against that list.
TEST_P(BranchLevelZeroInstallModelTest, ReadsAtEveryVersionAgreeWithTheModel) {
  std::mt19937_64 rng(GetParam());
  // Gives a number from 0 to n - 1. n must not be 0, as n - 1 would wrap; calls that pass the
  // number of frozen memtables are made only when there is one.
  auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
  auto state = make_state(test::branch_config(4, 3, 1 << 20));
  test::BranchReadModel model;
  model.branch = test::branch(kB);
  // The empty key, a key that is a prefix of another and a key ending in the byte 0xff are there
  // to catch errors in key order and key bounds.
  const std::vector<std::string> keys = {"", "a", "ab", "b", "c", "d\xff", "e"};
  uint64_t version = 0;
  uint64_t next_table = 0;
  // Held until the end of the run, so later installs happen while older views still use the
  // earlier layout.
  std::vector<std::pair<std::shared_ptr<const BranchReadView>, uint64_t>> views;  // with the version they saw

  auto new_rows = [&](uint64_t v) {
    std::map<std::string, StorageRow> by_key;
    for (uint64_t n = 1 + pick(3); n > 0; --n) {
      const auto& k = keys[pick(keys.size())];
      // A key drawn twice replaces its earlier row, since one commit may hold only one row for a
      // key and version. The result can thus be shorter than the number of draws.
      by_key.insert_or_assign(k, pick(5) == 0 ? test::tombstone(pkey(k), v, 1000 + v)
                               : row(pkey(k), v, "v" + std::to_string(v) + k, 1000 + v, pick(4) == 0 ? 2000 : 0));
    }
    std::vector<StorageRow> out;
    for (auto& [k, r] : by_key) out.push_back(r);
    return out;
  };
  auto check = [&](const BranchReadView& view, uint64_t seen) {
    // Goes one version past what the view saw. A view taken at version 5 is also asked for 6, and
    // must answer as at 5.
    for (uint64_t v = 0; v <= seen + 1; ++v) {
      for (const auto& k : keys) {
        auto got = read_point_or_tombstone(view, pkey(k), BranchReadBound::at_version(core::CommitVersion(v)));
        ASSERT_TRUE(got.has_value()) << got.error().to_string();
        // The model keeps growing after a view is captured, so its bound is held at the version
        // the view saw; otherwise later rows would be expected of an old view.
        auto want = model.read_point(pkey(k), {std::min(v, seen), std::nullopt}, true);
        ASSERT_EQ(want.has_value(), got->has_value()) << "key '" << k << "' at " << v;
        if (want) {
          EXPECT_EQ(want->row, (*got)->row) << "key '" << k << "' at " << v;
        }
      }
    }
  };

  for (int step = 0; step < 40; ++step) {
    // Out of ten: 0 to 3 commit, 4 and 5 rotate, 6 and 7 flush in memory, 8 flushes durably and 9
    // installs a fresh table. With no frozen memtable, 6 to 8 fall through to the fresh table as
    // well.
    const uint64_t action = pick(10);
    if (action < 4) {
      auto rows = new_rows(++version);
      ASSERT_TRUE(state.append_committed_rows_atomically(rows).has_value());
      // Only commits and fresh tables add to the model. Rotations and flushes merely move rows, so
      // the model stays as it is for them.
      for (auto& r : rows) model.rows.push_back({r, {}});
    } else if (action < 6) {
      (void)state.rotate_active();
    } else if (action < 8 && !state.frozen().empty()) {
      // In-memory flush of one frozen memtable, hinted at random.
      const size_t index = pick(state.frozen().size());
      auto table = owned_table(test::branch(kB), "t" + std::to_string(next_table++), frozen_rows(state.frozen()[index]));
      // The hint is drawn apart from the memtable that was flushed, so it often misses and the
      // search has to find the match. It stays within the list, since a hint past the end would be
      // refused.
      auto outcome = BranchLevelZeroInstaller(state).replace_frozen_with_level_zero_table(pick(state.frozen().size()),
                                                                                          std::move(table));
      ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    } else if (action < 9 && !state.frozen().empty()) {
      // Durable flush: the oldest frozen memtable cut into up to three tables.
      const auto& frozen = state.frozen().back();
      auto rows = frozen_rows(frozen);
      std::vector<BranchOwnedTable> tables;
      for (size_t at = 0; at < rows.size();) {
        // One to three rows a table, never more than are left, so the last table may be shorter
        // and none is empty.
        size_t len = std::min(rows.size() - at, 1 + pick(3));
        tables.push_back(owned_table(test::branch(kB), "t" + std::to_string(next_table++),
                                     std::vector<StorageRow>(rows.begin() + at, rows.begin() + at + len)));
        at += len;
      }
      // The replacement by identity checks only counts, so the rows are proved first, while the
      // tables are still here.
      ASSERT_TRUE(frozen_rows_match_tables(tables, frozen));
      // The reference to the frozen memtable points into the state's list. The identity is taken
      // before the install removes the entry, and the reference must not be used after it.
      auto outcome = BranchLevelZeroInstaller(state).replace_frozen_with_level_zero_tables_by_identity(
          FrozenMemtableIdentity::of(frozen), std::move(tables));
      ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    } else {
      // A fresh table of a new version, as a snapshot install adds one.
      auto rows = new_rows(++version);
      // The version is new, so none of these rows can meet an exact key already in the branch,
      // which a plain install would refuse.
      auto outcome = BranchLevelZeroInstaller(state).install_l0_table(
          owned_table(test::branch(kB), "t" + std::to_string(next_table++), rows));
      ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
      for (auto& r : rows) model.rows.push_back({r, {}});
    }
    expect_counters_match_recount(state);
    auto view = state.capture_read_view();
    ASSERT_TRUE(view.has_value()) << view.error().to_string();
    views.emplace_back(std::make_shared<const BranchReadView>(std::move(*view)), version);
    // Steps 9, 19, 29 and 39 check every view captured so far, so the last one covers all forty;
    // the other steps check the newest view only.
    if (step % 10 == 9) {
      for (const auto& [old_view, seen] : views) check(*old_view, seen);
    } else {
      check(*views.back().first, views.back().second);
    }
    // A fatal failure inside the check lambda leaves only the lambda, so the run has to be stopped
    // here.
    if (HasFatalFailure()) return;
  }
}

// Each seed is a test of its own, so a failure names the seed that brings it back.
INSTANTIATE_TEST_SUITE_P(Seeds, BranchLevelZeroInstallModelTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
}  // namespace branch_level_zero_install_test
}  // namespace morvex::storage::branch
