#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <random>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"

namespace morvex::storage::branch {
namespace {

using test::pkey;
using test::row;
using test::tombstone;

constexpr uint8_t kB = 0x11;  // the branch the rows of test::pkey carry by default

BranchLocalState make_state(BranchRuntimeConfig config = test::branch_config()) {
  return BranchLocalState::create(test::branch(kB), config).value();
}

// Every row the state's memtables hold, active first, then each frozen one.
std::vector<StorageRow> memtable_rows(const BranchLocalState& state) {
  std::vector<StorageRow> rows;
  for (const auto& r : state.active().iter()) rows.push_back(r->row());
  for (const auto& f : state.frozen())
    for (const auto& r : f.iter()) rows.push_back(r->row());
  return rows;
}

TEST(BranchAppendTest, RefusedBatchesLeaveTheStateUntouched) {
  auto state = make_state();
  ASSERT_TRUE(state.append_committed_rows_atomically(std::vector{row(pkey("a"), 1)}).has_value());
  const auto before = state.facts().value();
  const auto mark = state.active().rollback_mark();

  struct Case {
    std::vector<StorageRow> rows;
    std::string message;
  };
  auto k = row(pkey("k"), 2);
  const std::vector<Case> cases = {
      {{}, "branch state is invalid: committed row batch must not be empty"},
      {{row(pkey("b"), 2), row(pkey("c", "default", 0x20, 0x22), 2)},
       "branch row is invalid: physical key branch id does not match branch"},
      {{k, row(pkey("z"), 2), k},
       "table runtime operation failed: table row key " +
           table::bounded_hex_bytes(table::TableInternalKeyBytes::from_row(k).to_vector()) + " is duplicated"},
  };
  for (const auto& c : cases) {
    auto result = state.append_committed_rows_atomically(c.rows);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.message);
    EXPECT_EQ(state.facts().value(), before);
    EXPECT_EQ(state.active().rollback_mark(), mark);
    EXPECT_EQ(state.timeline()->entry_count(), 1u);
  }
}

// Repeats are looked for only once a batch leaves key order; whatever the
// shape, the refusal must be the one a check row by row in batch order gives
// (the first row repeating an earlier key, or the first row of another branch
// before it), and an accepted batch appends every row.
TEST(BranchAppendTest, BatchOfAnyOrderIsRefusedAtItsFirstFailingRow) {
  enum class Shape { Ascending, Descending, Shuffled, ShuffledWithRepeats, AscendingWithOneRepeat };
  std::mt19937_64 rng(29);
  for (int trial = 0; trial < 200; ++trial) {
    const auto shape = static_cast<Shape>(trial % 5);
    SCOPED_TRACE(trial);
    const int count = 2 + static_cast<int>(rng() % 40);
    std::vector<int> keys(count);
    for (int i = 0; i < count; ++i) keys[i] = i * 3;
    if (shape == Shape::Descending) std::reverse(keys.begin(), keys.end());
    if (shape == Shape::Shuffled || shape == Shape::ShuffledWithRepeats) std::shuffle(keys.begin(), keys.end(), rng);
    if (shape == Shape::ShuffledWithRepeats) {
      for (int r = 0; r < 3; ++r) keys[rng() % count] = keys[rng() % count];
    }
    if (shape == Shape::AscendingWithOneRepeat) {
      const int at = 1 + static_cast<int>(rng() % (count - 1));
      keys[at] = keys[rng() % at];
    }
    std::vector<StorageRow> rows;
    for (int key : keys) {
      char user[8];
      std::snprintf(user, sizeof user, "k%04d", key);
      rows.push_back(row(pkey(user), 3));
    }
    // A row of another branch at a random place in every third batch.
    if (trial % 3 == 0) rows[rng() % count] = row(pkey("x", "default", 0x20, 0x22), 3);

    std::string expected;
    std::set<std::vector<uint8_t>> seen;
    for (const auto& r : rows) {
      if (r.physical_key.branch_id() != test::branch(kB)) {
        expected = "branch row is invalid: physical key branch id does not match branch";
        break;
      }
      const auto key = table::TableInternalKeyBytes::from_row(r).to_vector();
      if (!seen.insert(key).second) {
        expected = "table runtime operation failed: table row key " + table::bounded_hex_bytes(key) + " is duplicated";
        break;
      }
    }

    auto state = make_state();
    for (const bool owned : {false, true}) {
      auto result = owned ? state.append_committed_rows_atomically(std::vector<StorageRow>(rows))
                          : state.append_committed_rows_atomically(std::span<const StorageRow>(rows));
      if (expected.empty()) {
        ASSERT_TRUE(result.has_value()) << result.error().to_string();
        EXPECT_EQ(result->appended_rows, rows.size());
        break;  // the keys are held now: a second append would repeat them
      }
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().to_string(), expected);
      EXPECT_EQ(state.active().len(), 0u);
    }
  }
}

TEST(BranchAppendTest, CollisionMidBatchRollsBackRowsCountersFactsAndTimeline) {
  auto state = make_state();
  ASSERT_TRUE(state.append_committed_rows_atomically(std::vector{row(pkey("c"), 5, "v", 50)}).has_value());
  const auto before = state.facts().value();
  const auto mark = state.active().rollback_mark();
  const auto puts = state.observed_facts().put_row_count();
  const auto tombstones = state.observed_facts().tombstone_row_count();

  auto result = state.append_committed_rows_atomically(
      std::vector{row(pkey("a"), 5, "v", 50), tombstone(pkey("b"), 5, 50), row(pkey("c"), 5, "v", 50)});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), BranchRuntimeError::Kind::TableRuntime);
  EXPECT_EQ(result.error().table_source()->kind(), table::TableRuntimeError::Kind::DuplicateInternalKey);
  EXPECT_EQ(state.facts().value(), before);
  EXPECT_EQ(state.active().rollback_mark(), mark);
  EXPECT_EQ(state.active().iter().size(), 1u);
  EXPECT_EQ(state.observed_facts().put_row_count(), puts);
  EXPECT_EQ(state.observed_facts().tombstone_row_count(), tombstones);
  EXPECT_EQ(state.timeline()->entry_count(), 1u);
}

TEST(BranchAppendTest, OneTimelineEntryPerDistinctPairAndFactsFollowRows) {
  auto state = make_state();
  auto outcome = state.append_committed_rows_atomically(
      std::vector{row(pkey("a"), 7, "v", 70), row(pkey("b"), 7, "v", 70), tombstone(pkey("c"), 7, 70)});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->appended_rows, 3u);
  EXPECT_EQ(outcome->max_commit_version, core::CommitVersion(7));
  EXPECT_EQ(outcome->active_row_count, 3u);
  EXPECT_EQ(state.timeline()->entry_count(), 1u);
  EXPECT_EQ(state.observed_facts().put_row_count(), 2u);
  EXPECT_EQ(state.observed_facts().tombstone_row_count(), 1u);
  auto facts = state.facts().value();
  EXPECT_EQ(facts.max_commit_version, core::CommitVersion(7));
  EXPECT_EQ(facts.timestamp_min, core::Timestamp(70));
  EXPECT_EQ(facts.timestamp_max, core::Timestamp(70));
}

// A 5-byte user key in space "default" gives a 40-byte internal key; with a
// 5-byte value the row charges 40 + 5 + 177 = 222 bytes.
StorageRow charged_222(const std::string& key, uint64_t version) { return row(pkey(key), version, "vvvvv"); }

TEST(BranchAppendTest, ChargeAndInclusiveRotationThreshold) {
  EXPECT_EQ(table::TableInternalKeyBytes::from_row(charged_222("kkkkk", 1)).size(), 40u);
  {
    auto state = make_state(test::branch_config(4, 4, 222));
    auto outcome = state.append_committed_rows_atomically(std::vector{charged_222("kkkkk", 1)});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->active_row_count, 0u);
    EXPECT_EQ(state.frozen().size(), 1u);
    EXPECT_EQ(state.memtables().frozen_bytes(), 222u);
    EXPECT_EQ(state.frozen()[0].facts().approximate_bytes, 222u);
  }
  {
    auto state = make_state(test::branch_config(4, 4, 223));
    auto outcome = state.append_committed_rows_atomically(std::vector{charged_222("kkkkk", 1)});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->active_row_count, 1u);
    EXPECT_EQ(outcome->active_approximate_bytes, 222u);
    EXPECT_TRUE(state.frozen().empty());
  }
}

// Each commit of a batch (each distinct version and timestamp pair) adds the
// flush bytes of its durable timeline pair, counted with the rows before the
// rotation check; a refused batch adds nothing.
TEST(BranchAppendTest, FlushBytesComeWithTheRowsOfEachCommit) {
  struct Case {
    std::vector<StorageRow> rows;
    bool owned;
    uint64_t rotation_bytes;
    bool appended;
    uint64_t active_bytes;  // after the append
    size_t frozen;
  };
  const auto at = [](const std::string& key, uint64_t version) {
    return row(pkey(key), version, "vvvvv", version * 10);
  };
  const std::vector<Case> cases = {
      {{at("kkkkk", 1)}, true, 1 << 20, true, 222 + 30, 0},
      {{at("kkkkk", 1)}, false, 1 << 20, true, 222 + 30, 0},
      {{at("kkkka", 1), at("kkkkb", 1)}, true, 1 << 20, true, 444 + 30, 0},
      {{at("kkkka", 1), at("kkkkb", 2), at("kkkkc", 2)}, false, 1 << 20, true, 666 + 60, 0},
      {{at("kkkka", 1), at("kkkka", 1)}, true, 1 << 20, false, 0, 0},
      {{at("kkkkk", 1)}, true, 252, true, 0, 1},
      {{at("kkkkk", 1)}, true, 253, true, 252, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto config = test::branch_config(4, 4, c.rotation_bytes);
    config.flush_bytes_per_commit = 30;
    auto state = make_state(config);
    auto outcome = c.owned ? state.append_committed_rows_atomically(std::vector<StorageRow>(c.rows))
                           : state.append_committed_rows_atomically(std::span<const StorageRow>(c.rows));
    ASSERT_EQ(outcome.has_value(), c.appended) << "case " << i;
    EXPECT_EQ(state.active().approximate_size_bytes(), c.active_bytes) << "case " << i;
    EXPECT_EQ(state.frozen().size(), c.frozen) << "case " << i;
  }
}

TEST(BranchAppendTest, FullFrozenListLetsTheActiveMemtableGrow) {
  auto state = make_state(test::branch_config(4, 1, 222));
  ASSERT_TRUE(state.append_committed_rows_atomically(std::vector{charged_222("aaaaa", 1)}).has_value());
  ASSERT_EQ(state.frozen().size(), 1u);
  auto outcome = state.append_committed_rows_atomically(std::vector{charged_222("bbbbb", 2)});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->active_row_count, 1u);
  EXPECT_EQ(state.frozen().size(), 1u);
  auto single = state.append_committed_row(charged_222("ccccc", 3));
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->active_row_count, 2u);
  EXPECT_EQ(single->active_approximate_bytes, 444u);
}

TEST(BranchRotationTest, EmptinessIsTestedBeforeTheFrozenLimitAndNewestComesFirst) {
  auto state = make_state(test::branch_config(4, 2));
  auto empty = state.rotate_active();
  EXPECT_FALSE(empty.is_rotated());
  EXPECT_EQ(empty.reason(), ActiveRotationOutcome::NotRotatedReason::ActiveEmpty);

  ASSERT_TRUE(state.append_committed_row(row(pkey("a"), 1)).has_value());
  ASSERT_TRUE(state.append_committed_row(row(pkey("b"), 2)).has_value());
  auto first = state.rotate_active();
  EXPECT_EQ(first, ActiveRotationOutcome::rotated(2, 1));
  ASSERT_TRUE(state.append_committed_row(row(pkey("c"), 3)).has_value());
  EXPECT_EQ(state.rotate_active(), ActiveRotationOutcome::rotated(1, 2));
  ASSERT_EQ(state.frozen().size(), 2u);
  EXPECT_EQ(state.frozen()[0].facts().commit_max, 3u);
  EXPECT_EQ(state.frozen()[1].facts().commit_max, 2u);

  // Full frozen list, empty active memtable: emptiness wins.
  EXPECT_EQ(state.rotate_active().reason(), ActiveRotationOutcome::NotRotatedReason::ActiveEmpty);
  ASSERT_TRUE(state.append_committed_row(row(pkey("d"), 4)).has_value());
  EXPECT_EQ(state.rotate_active().reason(), ActiveRotationOutcome::NotRotatedReason::FrozenLimitReached);
  // Rotation moved rows, not facts.
  auto facts = state.facts().value();
  EXPECT_EQ(facts.max_commit_version, core::CommitVersion(4));
  EXPECT_EQ(facts.frozen_table_count, 2u);
  EXPECT_EQ(facts.active_row_count, 1u);
  EXPECT_EQ(state.observed_facts().put_row_count(), 4u);
}

TEST(BranchAppendTest, MapFormAppendsInKeyOrderAndSingleRowReportsItsRow) {
  auto state = make_state();
  std::map<format::Bytes, StorageRow> rows;
  rows.emplace(format::Bytes{2}, row(pkey("x"), 9, "v", 90));
  rows.emplace(format::Bytes{1}, row(pkey("y"), 8, "v", 80));
  ASSERT_TRUE(state.append_committed_rows_atomically(rows).has_value());
  // Pairs observed in key order: (8, 80) then (9, 90), both appended.
  EXPECT_EQ(state.timeline()->entry_count(), 2u);
  EXPECT_TRUE(state.timeline()->monotonic());

  auto single = state.append_committed_row(tombstone(pkey("z"), 10, 100));
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->commit_version, core::CommitVersion(10));
  EXPECT_EQ(single->commit_timestamp, core::Timestamp(100));
  EXPECT_TRUE(single->is_tombstone);
  EXPECT_EQ(single->active_row_count, 3u);

  auto again = state.append_committed_row(tombstone(pkey("z"), 10, 100));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), BranchRuntimeError::Kind::TableRuntime);
  auto foreign = state.append_committed_row(row(pkey("q", "default", 0x20, 0x33), 11));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().to_string(), "branch row is invalid: physical key branch id does not match branch");
  EXPECT_EQ(state.memtables().active_row_count(), 3u);
}

// A validated commit's rows skip the search for a repeated key. Should a
// batch break that promise anyway, the memtable's own refusal must leave the
// state as the checked append's refusal does, with the same error; and rows
// that keep it land as the checked append lands them, their version dated.
TEST(BranchAppendTest, CommitRowsSkipTheRepeatSearchYetRefuseAsTheCheckedAppend) {
  const auto keys = [](std::initializer_list<const char*> names, uint64_t version) {
    std::vector<StorageRow> rows;
    for (const char* name : names) rows.push_back(row(pkey(name), version, "v", version * 10));
    return rows;
  };
  struct Case {
    const char* name;
    std::vector<StorageRow> rows;
    bool refused;
  };
  std::vector<StorageRow> with_foreign = keys({"m", "n"}, 6);
  with_foreign.push_back(row(pkey("o", "default", 0x20, 0x22), 6));
  const std::vector<Case> cases = {
      {"repeat among a few rows", keys({"a", "b", "a"}, 6), true},
      {"repeat among many rows", keys({"k0", "k1", "k2", "k3", "k4", "k5", "k2"}, 6), true},
      {"repeat of a row the memtable holds", keys({"a", "c"}, 5), true},
      {"row of another branch", with_foreign, true},
      {"no rows", {}, true},
      {"a few rows out of order", keys({"z", "y", "x"}, 6), false},
      {"many rows out of order", keys({"k5", "k4", "k3", "k2", "k1", "k0"}, 6), false},
      {"one row", keys({"q"}, 6), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fast = make_state();
    auto checked = make_state();
    for (auto* state : {&fast, &checked}) {
      state->mark_complete_from_birth();
      ASSERT_TRUE(state->append_committed_rows_atomically(std::vector{row(pkey("c"), 5, "v", 50)}).has_value());
    }
    std::vector<StorageRow> rows = c.rows;
    auto by_fast = fast.append_commit_rows_atomically(std::move(rows), core::Timestamp(600));
    auto by_checked = checked.append_committed_rows_atomically(std::vector<StorageRow>(c.rows));
    ASSERT_EQ(by_fast.has_value(), !c.refused);
    ASSERT_EQ(by_checked.has_value(), !c.refused);
    if (c.refused) {
      EXPECT_EQ(by_fast.error().to_string(), by_checked.error().to_string());
    } else {
      EXPECT_EQ(*by_fast, *by_checked);
    }
    EXPECT_EQ(memtable_rows(fast), memtable_rows(checked));
    EXPECT_EQ(fast.facts().value(), checked.facts().value());
    EXPECT_EQ(fast.active().rollback_mark(), checked.active().rollback_mark());
    EXPECT_EQ(fast.observed_facts().put_row_count(), checked.observed_facts().put_row_count());
    EXPECT_EQ(fast.timeline()->entry_count(), checked.timeline()->entry_count());
    const std::vector<core::CommitVersion> dated{core::CommitVersion(5), core::CommitVersion(6)};
    const auto instants = fast.timeline()->committed_at_for_versions(dated, std::nullopt);
    ASSERT_TRUE(instants.has_value());
    EXPECT_EQ((*instants)[0], std::nullopt);
    EXPECT_EQ((*instants)[1], c.refused ? std::nullopt : std::optional(core::Timestamp(600)));
  }
}

// A single owned row takes its own way into the memtable; on seeded random
// commits (puts, deletion markers, new versions of a few keys, a repeated row,
// a foreign row, rotations) it must leave the state exactly as the batch way
// over a span does, refusals included.
TEST(BranchAppendTest, SingleOwnedRowMatchesTheBatchPath) {
  std::mt19937_64 rng(20261217);
  auto fast = make_state(test::branch_config(4, 2, 1500));
  auto batch = make_state(test::branch_config(4, 2, 1500));
  std::vector<StorageRow> appended;
  uint64_t version = 0;
  for (int step = 0; step < 400; ++step) {
    const int op = static_cast<int>(rng() % 10);
    const StorageRow next = [&] {
      if (op == 0 && !appended.empty()) return appended[rng() % appended.size()];  // its key is present already
      if (op == 1) return row(pkey("k" + std::to_string(rng() % 8), "default", 0x20, 0x33), version + 1);
      ++version;
      auto key = pkey("k" + std::to_string(rng() % 8));
      const uint64_t ts = 1000 + (rng() % 50);
      return rng() % 4 == 0 ? tombstone(std::move(key), version, ts)
                            : row(std::move(key), version, std::string(rng() % 40, 'v'), ts);
    }();
    const std::vector<StorageRow> one{next};
    auto by_batch = batch.append_committed_rows_atomically(std::span<const StorageRow>(one));
    auto by_fast = fast.append_committed_rows_atomically(std::vector<StorageRow>{next});
    ASSERT_EQ(by_fast.has_value(), by_batch.has_value()) << "step " << step;
    if (by_fast.has_value()) {
      ASSERT_EQ(*by_fast, *by_batch);
      appended.push_back(next);
    } else {
      ASSERT_EQ(by_fast.error().to_string(), by_batch.error().to_string());
    }
    ASSERT_EQ(fast.facts().value(), batch.facts().value());
    ASSERT_EQ(fast.active().rollback_mark(), batch.active().rollback_mark());
    ASSERT_EQ(fast.frozen().size(), batch.frozen().size());
    ASSERT_EQ(fast.observed_facts().put_row_count(), batch.observed_facts().put_row_count());
    ASSERT_EQ(fast.observed_facts().tombstone_row_count(), batch.observed_facts().tombstone_row_count());
    ASSERT_EQ(fast.timeline()->entry_count(), batch.timeline()->entry_count());
  }
  EXPECT_EQ(memtable_rows(fast), memtable_rows(batch));
  EXPECT_GT(fast.frozen().size(), 0u);
  EXPECT_GT(appended.size(), 200u);
}

// Owned batches of a few rows are checked and keyed without a heap list, larger
// ones with one: batches of every size around that limit, some empty, some
// repeating a key of the batch or of an earlier one, some holding a row of
// another branch, must append and refuse exactly as the same rows lent do.
TEST(BranchAppendTest, SmallOwnedBatchesMatchTheLentPath) {
  std::mt19937_64 rng(20261229);
  auto owned = make_state(test::branch_config(4, 2, 1500));
  auto lent = make_state(test::branch_config(4, 2, 1500));
  uint64_t version = 0;
  int accepted = 0;
  for (int step = 0; step < 300; ++step) {
    ++version;
    std::vector<StorageRow> rows;
    const int count = static_cast<int>(rng() % 8);
    for (int i = 0; i < count; ++i) {
      const int kind = static_cast<int>(rng() % 12);
      auto key = kind == 0 ? pkey("x" + std::to_string(i), "default", 0x20, 0x33)
                           : pkey("k" + std::to_string(rng() % 40));
      rows.push_back(kind == 1 ? tombstone(std::move(key), version, 1000 + version)
                               : row(std::move(key), version, std::string(rng() % 30, 'v'), 1000 + version));
    }
    if (count > 1 && rng() % 4 == 0) rows[rng() % count] = rows[rng() % count];
    auto by_lent = lent.append_committed_rows_atomically(std::span<const StorageRow>(rows));
    auto by_owned = owned.append_committed_rows_atomically(std::vector<StorageRow>(rows));
    ASSERT_EQ(by_owned.has_value(), by_lent.has_value()) << "step " << step;
    if (by_owned.has_value()) {
      ASSERT_EQ(*by_owned, *by_lent);
      ++accepted;
    } else {
      ASSERT_EQ(by_owned.error().to_string(), by_lent.error().to_string());
    }
    ASSERT_EQ(owned.facts().value(), lent.facts().value());
    ASSERT_EQ(owned.active().rollback_mark(), lent.active().rollback_mark());
    ASSERT_EQ(owned.timeline()->entry_count(), lent.timeline()->entry_count());
  }
  EXPECT_EQ(memtable_rows(owned), memtable_rows(lent));
  EXPECT_GT(accepted, 30);
  EXPECT_LT(accepted, 280);
}

// Random batches (some colliding with rows already present), single rows and
// rotations against a model of the facts; the incremental facts must equal a
// full refresh from the sources after every step.
// A checked row's key up to ValidatedAppendRow::kInlineKeyBytes is kept in
// the row's own room, a longer one in a block of its own. Keys on both sides
// of that limit (zero bytes in the user key lengthen the key by one each),
// appended alone, in small batches and in batches past the inline list, some
// repeating a key, must hold exactly the internal key their row encodes to,
// and a refusal must name the repeated key in full.
TEST(BranchAppendTest, KeysAroundTheInlineKeyLimitAreKeptWhole) {
  // The internal key of a user key of `n` bytes without zeros, in "default".
  const size_t base = table::TableInternalKeyBytes::from_row(row(pkey(std::vector<uint8_t>{}), 1)).size();
  const size_t limit = ValidatedAppendRow::kInlineKeyBytes;
  std::vector<PhysicalKey> keys;
  for (size_t size = limit - 3; size <= limit + 3; ++size) {
    std::vector<uint8_t> user(size - base, 'u');
    keys.push_back(pkey(user));
    // Two zeros, each escaped to two bytes: the same internal key length.
    std::vector<uint8_t> zeros(size - base - 2, 'z');
    zeros[1] = 0;
    zeros[zeros.size() - 2] = 0;
    keys.push_back(pkey(zeros));
  }
  for (const size_t batch : {size_t{1}, size_t{3}, size_t{7}}) {
    SCOPED_TRACE(batch);
    auto state = make_state();
    uint64_t version = 0;
    std::vector<StorageRow> appended;
    for (size_t first = 0; first < keys.size(); first += batch) {
      ++version;
      std::vector<StorageRow> rows;
      for (size_t i = first; i < std::min(first + batch, keys.size()); ++i)
        rows.push_back(row(keys[i], version, "value"));
      appended.insert(appended.end(), rows.begin(), rows.end());
      ASSERT_TRUE(state.append_committed_rows_atomically(std::move(rows)).has_value());
    }
    // A repeat of the longest key, after a row of the batch: refused with that key.
    const StorageRow repeat = appended.back();
    auto refused = state.append_committed_rows_atomically(std::vector{row(keys.front(), version + 1), repeat});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              "table runtime operation failed: table row key " +
                  table::bounded_hex_bytes(table::TableInternalKeyBytes::from_row(repeat).to_vector()) +
                  " is duplicated");
    std::map<std::vector<uint8_t>, StorageRow> expected;
    for (const StorageRow& r : appended) expected.emplace(table::TableInternalKeyBytes::from_row(r).to_vector(), r);
    std::map<std::vector<uint8_t>, StorageRow> held;
    for (const auto& r : state.active().iter()) {
      EXPECT_EQ(r->internal_key(), table::TableInternalKeyBytes::from_row(r->row()));
      held.emplace(r->internal_key().to_vector(), r->row());
    }
    EXPECT_EQ(held, expected);
  }
}

TEST(BranchAppendTest, RandomisedAppendsAndRotationsKeepFactsConsistent) {
  std::mt19937_64 rng(20240611);
  auto state = make_state(test::branch_config(4, 3, 2000));
  std::vector<StorageRow> stored;
  uint64_t version = 0;
  uint64_t puts = 0, tombstones = 0;
  for (int step = 0; step < 300; ++step) {
    const int op = static_cast<int>(rng() % 10);
    if (op == 0) {
      (void)state.rotate_active();
    } else if (op == 1 && state.memtables().active_row_count() > 0) {
      // Re-append a row of the active memtable inside a fresh batch: must fail and roll back.
      auto active_rows = state.active().iter();
      std::vector<StorageRow> batch{row(pkey("fresh" + std::to_string(step)), version + 1),
                                    active_rows[rng() % active_rows.size()]->row()};
      auto before = state.facts().value();
      ASSERT_FALSE(state.append_committed_rows_atomically(batch).has_value());
      EXPECT_EQ(state.facts().value(), before);
    } else {
      ++version;
      const uint64_t ts = 1000 + (rng() % 50);  // not monotonic on purpose
      std::vector<StorageRow> batch;
      const int n = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) {
        auto key = pkey("k" + std::to_string(rng() % 40));
        bool dup = false;
        for (const auto& r : batch) dup = dup || r.physical_key == key;
        if (dup) continue;
        batch.push_back(rng() % 4 == 0 ? tombstone(key, version, ts) : row(key, version, "value", ts));
      }
      ASSERT_TRUE(state.append_committed_rows_atomically(batch).has_value());
      for (const auto& r : batch) {
        stored.push_back(r);
        (r.is_tombstone ? tombstones : puts)++;
      }
    }
    auto facts = state.facts();
    ASSERT_TRUE(facts.has_value()) << facts.error().to_string();
    uint64_t rows_in_memtables = state.active().iter().size();
    uint64_t frozen_bytes = 0;
    for (const auto& f : state.frozen()) {
      rows_in_memtables += f.iter().size();
      frozen_bytes += f.facts().approximate_bytes;
    }
    ASSERT_EQ(rows_in_memtables, stored.size());
    ASSERT_EQ(state.observed_facts().put_row_count(), puts);
    ASSERT_EQ(state.observed_facts().tombstone_row_count(), tombstones);
    ASSERT_EQ(state.memtables().frozen_bytes(), frozen_bytes);
    ASSERT_LE(state.frozen().size(), 3u);

    auto refreshed = state.clone();
    BranchPlacements(refreshed).refresh_observed_row_facts();
    ASSERT_EQ(refreshed.facts().value().max_commit_version, facts->max_commit_version);
    ASSERT_EQ(refreshed.facts().value().timestamp_min, facts->timestamp_min);
    ASSERT_EQ(refreshed.facts().value().timestamp_max, facts->timestamp_max);
    ASSERT_EQ(refreshed.observed_facts().put_row_count(), puts);
    ASSERT_EQ(refreshed.observed_facts().tombstone_row_count(), tombstones);
    ASSERT_EQ(refreshed.memtables().frozen_bytes(), frozen_bytes);
  }
  EXPECT_GT(state.frozen().size(), 0u);
}

}  // namespace
}  // namespace morvex::storage::branch
