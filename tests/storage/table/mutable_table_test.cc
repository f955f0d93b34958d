#include "storage/table/mutable_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "fixtures/rows.h"
#include "storage/format/key_codec.h"
#include "storage/table/memory_arena.h"
#include "storage/table/memory_table_cursor.h"

namespace morvex::storage::table {
namespace mutable_table_test {
namespace {

using test::pkey;

TableRow trow(std::string_view user, uint64_t version, std::string_view value = "v", uint64_t ts = 1000) {
  return TableRow(test::row(pkey(user), version, value, ts));
}
std::vector<uint64_t> versions(const std::vector<TableRow>& rows) {
  std::vector<uint64_t> out;
  for (const auto& r : rows) out.push_back(r.row().commit_version.get());
  return out;
}
uint64_t sequence_of(const MutableTable& t, const TableRow& row) {
  std::shared_lock guard(t.state()->lock);
  return t.state()->data.rows.at(row.internal_key().span()).sequence;
}

TEST(MutableTableTest, EmptyTable) {
  MutableTable t;
  EXPECT_EQ(t.facts(), TableMemoryFacts{});
  EXPECT_EQ(t.len(), 0u);
  EXPECT_EQ(t.approximate_size_bytes(), 0u);
  TablePreparedPointLookup lookup(pkey("k"), std::nullopt, std::nullopt);
  auto seek = t.seek_prepared_point(lookup);
  EXPECT_EQ(seek.row, nullptr);
  EXPECT_EQ(seek.examined, 0u);
  EXPECT_EQ(lookup.probe_count(), 1u);
  EXPECT_TRUE(t.iter().empty());
  EXPECT_TRUE(t.physical_key_rows(pkey("k")).empty());
}

TEST(MutableTableTest, InsertsKeepVersionsAndRefuseDuplicates) {
  MutableTable t;
  ASSERT_TRUE(t.insert_table_row(trow("k", 3)));
  ASSERT_TRUE(t.insert_table_row(trow("k", 7)));
  ASSERT_TRUE(t.insert_table_row(trow("j", 5)));
  ASSERT_TRUE(t.insert_table_row(trow("l", 1)));
  EXPECT_EQ(versions(t.physical_key_rows(pkey("k"))), (std::vector<uint64_t>{7, 3}));
  EXPECT_TRUE(t.physical_key_rows(pkey("kk")).empty());

  auto before = t.facts();
  auto mark = t.rollback_mark();
  TableRow dup = trow("k", 7, "other value");
  auto err = t.insert_table_row(dup).error();
  EXPECT_EQ(err, TableRuntimeError::duplicate_internal_key(dup.internal_key().to_vector()));
  EXPECT_EQ(err.to_string(), "table row key " + bounded_hex_bytes(dup.internal_key().span()) + " is duplicated");
  EXPECT_EQ(t.facts(), before);
  EXPECT_EQ(t.rollback_mark(), mark);
  EXPECT_EQ(t.physical_key_rows(pkey("k"))[0].row().value, test::bytes_of("v"));

  EXPECT_EQ(before.row_count, 4u);
  EXPECT_EQ(before.commit_min, 1u);
  EXPECT_EQ(before.commit_max, 7u);
  EXPECT_EQ(before.first_key, trow("j", 5).internal_key().to_vector());
  EXPECT_EQ(before.last_key, trow("l", 1).internal_key().to_vector());
}

TEST(MutableTableTest, ApproximateBytesAddTheRowEstimate) {
  MutableTable t;
  TableRow r(test::row(pkey("", "ab"), 1, "0123456789"));
  ASSERT_EQ(r.internal_key().size(), 30u);
  ASSERT_TRUE(t.insert_table_row(r));
  EXPECT_EQ(t.approximate_size_bytes(), 217u);
}

// A commit's rows through one writer leave the table exactly as the same
// rows inserted one call at a time: the rows, every count others read
// without the lock, the key filter (grown inside the batch for the long
// one) and the refusal of a key already present, after which the writer's
// earlier rows stay until the caller rolls back.
TEST(MutableTableTest, RowWriterEqualsInsertsOneAtATime) {
  struct Case {
    std::string name;
    size_t rows;
    std::optional<size_t> refused_at;  // a row repeating a key the table holds
  };
  const std::vector<Case> cases = {
      {"one row", 1, std::nullopt},
      {"a commit", 40, std::nullopt},
      {"past the key filter's first size", 1500, std::nullopt},
      {"refused first", 6, 0},
      {"refused midway", 40, 17},
      {"refused last", 40, 39},
  };
  const auto batch_row = [](size_t i) { return trow("b" + std::to_string(i * 7919 % 100003), 9, "value"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MutableTable by_writer;
    MutableTable one_at_a_time;
    for (MutableTable* t : {&by_writer, &one_at_a_time}) {
      ASSERT_TRUE(t->insert_table_row(trow("a", 1)));
      ASSERT_TRUE(t->insert_table_row(trow("z", 2)));
    }
    const uint64_t before_len = by_writer.len();
    const uint64_t before_bytes = by_writer.approximate_size_bytes();
    std::vector<TableRow> rows;
    for (size_t i = 0; i < c.rows; ++i) rows.push_back(c.refused_at == i ? trow("a", 1, "again") : batch_row(i));
    const size_t stop = c.refused_at.value_or(rows.size());
    std::optional<TableRuntimeError> refused;
    {
      MutableTable::RowWriter writer = by_writer.row_writer();
      for (size_t i = 0; i < rows.size(); ++i) {
        auto inserted = writer.insert(TableRow(rows[i]), i + 1 == rows.size() ? 333 : 0);
        if (!inserted) {
          refused = inserted.error();
          break;
        }
      }
      // The counts stand as they were until the writer goes.
      EXPECT_EQ(by_writer.len(), before_len);
      EXPECT_EQ(by_writer.approximate_size_bytes(), before_bytes);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      auto inserted = one_at_a_time.insert_table_row(TableRow(rows[i]), i + 1 == rows.size() ? 333 : 0);
      if (!inserted) {
        EXPECT_EQ(refused, inserted.error());
        break;
      }
    }
    EXPECT_EQ(refused.has_value(), c.refused_at.has_value());
    EXPECT_EQ(by_writer.len(), 2 + stop);
    EXPECT_EQ(by_writer.len(), one_at_a_time.len());
    EXPECT_EQ(by_writer.approximate_size_bytes(), one_at_a_time.approximate_size_bytes());
    EXPECT_EQ(by_writer.arena_bytes(), one_at_a_time.arena_bytes());
    EXPECT_EQ(by_writer.facts(), one_at_a_time.facts());
    EXPECT_EQ(by_writer.rollback_mark(), one_at_a_time.rollback_mark());
    const auto listed = by_writer.iter();
    const auto expected = one_at_a_time.iter();
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(*listed[i], *expected[i]);
    for (size_t i = 0; i < stop; ++i) {
      TablePreparedPointLookup lookup(rows[i].row().physical_key, std::nullopt, std::nullopt);
      ASSERT_NE(by_writer.seek_prepared_point(lookup).row, nullptr) << i;
    }
  }
}

TEST(MutableTableTest, ViewsSeeExactlyTheRowsPresentAtCapture) {
  MutableTable live;
  ASSERT_TRUE(live.insert_table_row(trow("a", 1)));
  ASSERT_TRUE(live.insert_table_row(trow("c", 1)));
  MutableTable early = live.capture_view();
  MutableTable clone = live;  // a clone of the live table sees later inserts
  ASSERT_TRUE(live.insert_table_row(trow("b", 1)));
  ASSERT_TRUE(live.insert_table_row(trow("a", 2)));
  MutableTable late = live.capture_view();
  MutableTable view_of_view = early.capture_view();

  EXPECT_TRUE(early.is_view());
  EXPECT_EQ(early.len(), 2u);
  EXPECT_EQ(early.iter().size(), 2u);
  EXPECT_EQ(view_of_view.visible_sequence_limit(), early.visible_sequence_limit());
  EXPECT_EQ(view_of_view.iter().size(), 2u);
  EXPECT_EQ(versions(early.physical_key_rows(pkey("a"))), (std::vector<uint64_t>{1}));
  EXPECT_EQ(late.len(), 4u);
  EXPECT_EQ(clone.len(), 4u);
  EXPECT_EQ(versions(late.physical_key_rows(pkey("a"))), (std::vector<uint64_t>{2, 1}));
  EXPECT_LT(early.approximate_size_bytes(), late.approximate_size_bytes());

  TablePreparedPointLookup b(pkey("b"), std::nullopt, std::nullopt);
  EXPECT_EQ(early.seek_prepared_point(b).row, nullptr);
  EXPECT_NE(late.seek_prepared_point(b).row, nullptr);
  TablePreparedPointLookup a(pkey("a"), std::nullopt, std::nullopt);
  EXPECT_EQ(early.seek_prepared_point(a).row->row().commit_version, core::CommitVersion(1));
  EXPECT_EQ(live.seek_prepared_point(a).row->row().commit_version, core::CommitVersion(2));
  EXPECT_EQ(a.probe_count(), 2u);

  // A memory cursor from the early view skips the later rows, even "b" between "a" and "c".
  MemoryTableCursor cursor(early);
  ASSERT_TRUE(cursor.seek_to_first());
  std::vector<std::vector<uint8_t>> seen;
  for (; cursor.is_valid(); (void)cursor.advance()) seen.push_back(cursor.current()->row().physical_key.user_key());
  EXPECT_EQ(seen, (std::vector<std::vector<uint8_t>>{test::bytes_of("a"), test::bytes_of("c")}));
}

TEST(MutableTableTest, RollbackRestoresFactsAndSequence) {
  MutableTable t;
  ASSERT_TRUE(t.insert_table_row(trow("m", 5)));
  auto facts = t.facts();
  auto mark = t.rollback_mark();
  std::vector<TableRow> batch = {trow("a", 9), trow("z", 9), trow("m", 9, std::string(100, 'x'))};
  for (const auto& r : batch) ASSERT_TRUE(t.insert_table_row(r));
  uint64_t first_sequence = sequence_of(t, batch[0]);
  MutableTable inside = t.capture_view();
  std::vector<TableInternalKeyBytes> keys;
  for (const auto& r : batch) keys.push_back(r.internal_key());
  keys.push_back(trow("absent", 1).internal_key());  // skipped
  t.rollback_appended_rows(mark, keys);
  EXPECT_EQ(t.facts(), facts);
  EXPECT_EQ(t.rollback_mark(), mark);
  EXPECT_EQ(inside.len(), 4u);  // a view keeps its captured facts

  TableRow next = trow("q", 6);
  ASSERT_TRUE(t.insert_table_row(next));
  EXPECT_EQ(sequence_of(t, next), first_sequence);
}

// A rollback to a mark finds the rows placed since by their sequence alone;
// over random batches (some with a refused repeat inside, some rolled back,
// so that earlier erased rows lie on the placement chain too) it must leave
// exactly what removing the batch's inserted keys by name leaves.
TEST(MutableTableTest, RollbackToMarkEqualsRollbackOfTheInsertedKeys) {
  std::mt19937_64 rng(41);
  MutableTable by_mark;
  MutableTable by_keys;
  for (int batch = 0; batch < 120; ++batch) {
    SCOPED_TRACE(batch);
    const TableMemoryMark mark = by_mark.rollback_mark();
    ASSERT_EQ(by_keys.rollback_mark(), mark);
    std::vector<TableInternalKeyBytes> inserted;
    const int rows = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < rows; ++i) {
      char user[16];
      std::snprintf(user, sizeof(user), "k%03d", static_cast<int>(rng() % 300));
      const TableRow row = trow(user, 1 + batch, std::string(rng() % 40, 'v'));
      const bool placed = by_mark.insert_table_row(row).has_value();
      ASSERT_EQ(by_keys.insert_table_row(row).has_value(), placed);
      if (placed) inserted.push_back(row.internal_key());
    }
    if (rng() % 3 == 0) {
      by_mark.rollback_to_mark(mark);
      by_keys.rollback_appended_rows(mark, inserted);
      EXPECT_EQ(by_mark.rollback_mark(), mark);
    }
    ASSERT_EQ(by_mark.facts(), by_keys.facts());
    ASSERT_EQ(by_mark.rollback_mark(), by_keys.rollback_mark());
    const auto left = by_mark.iter();
    const auto right = by_keys.iter();
    ASSERT_EQ(left.size(), right.size());
    for (size_t i = 0; i < left.size(); ++i) {
      ASSERT_EQ(left[i]->row(), right[i]->row());
      ASSERT_EQ(sequence_of(by_mark, *left[i]), sequence_of(by_keys, *right[i]));
    }
  }
}

TEST(MutableTableTest, TimestampBoundPassesOverNewerVersions) {
  MutableTable t;
  ASSERT_TRUE(t.insert_table_row(trow("k", 3, "old", 100)));
  ASSERT_TRUE(t.insert_table_row(trow("k", 5, "new", 300)));
  ASSERT_TRUE(t.insert_table_row(trow("kk", 1, "x", 1)));
  TablePreparedPointLookup lookup(pkey("k"), std::nullopt, core::Timestamp(200));
  auto seek = t.seek_prepared_point(lookup);
  ASSERT_NE(seek.row, nullptr);
  EXPECT_EQ(seek.row->row().value, test::bytes_of("old"));
  EXPECT_EQ(seek.examined, 2u);

  TablePreparedPointLookup versioned(pkey("k"), core::CommitVersion(4), std::nullopt);
  seek = t.seek_prepared_point(versioned);
  EXPECT_EQ(seek.row->row().value, test::bytes_of("old"));
  EXPECT_EQ(seek.examined, 1u);  // the seek key starts below version 5

  TablePreparedPointLookup none(pkey("k"), std::nullopt, core::Timestamp(50));
  seek = t.seek_prepared_point(none);
  EXPECT_EQ(seek.row, nullptr);
  EXPECT_EQ(seek.examined, 2u);  // stops at the next physical key "kk"
}

TEST(FrozenTableTest, KeepsAnsweringWithItsCapturedLimit) {
  MutableTable live;
  ASSERT_TRUE(live.insert_table_row(trow("a", 1)));
  ASSERT_TRUE(live.insert_table_row(trow("b", 1)));
  FrozenTable frozen = FrozenTable::freeze(live);
  live = MutableTable();  // rotation: a fresh active table
  ASSERT_TRUE(live.insert_table_row(trow("a", 2)));
  EXPECT_EQ(frozen.len(), 2u);
  EXPECT_EQ(frozen.visible_sequence_limit(), 2u);
  EXPECT_EQ(frozen.iter().size(), 2u);
  EXPECT_EQ(versions(frozen.physical_key_rows(pkey("a"))), (std::vector<uint64_t>{1}));
  TablePreparedPointLookup lookup(pkey("b"), std::nullopt, std::nullopt);
  EXPECT_NE(frozen.seek_prepared_point(lookup).row, nullptr);
  EXPECT_EQ(canonical_fact_key(*frozen.facts().first_key), trow("a", 1).internal_key());
}

// The in-place answer to "is any visible row at or below this version" must
// be what looking at every row iter() shares out gives, for the live table,
// views taken between inserts (which later, older placements must not leak
// into), frozen tables and tables whose last batch was rolled back.
TEST(MutableTableTest, VisibleRowAtOrBelowAVersionAgreesWithTheRows) {
  const auto oracle = [](const std::vector<SharedTableRow>& rows, uint64_t version) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const SharedTableRow& row) { return row->row().commit_version.get() <= version; });
  };
  std::mt19937_64 random(7);
  for (int round = 0; round < 40; ++round) {
    MutableTable live;
    std::vector<MutableTable> views;
    std::vector<FrozenTable> frozen;
    const int inserts = static_cast<int>(random() % 30);
    for (int i = 0; i < inserts; ++i) {
      // Mostly rising versions, as commits arrive, with older placements mixed in.
      const uint64_t version = random() % 4 == 0 ? 1 + random() % 10 : 10 + static_cast<uint64_t>(i);
      if (random() % 5 == 0) {
        const TableMemoryMark mark = live.rollback_mark();
        ASSERT_TRUE(live.insert_table_row(trow("r" + std::to_string(i), random() % 3)));
        live.rollback_to_mark(mark);
      }
      (void)live.insert_table_row(trow("k" + std::to_string(random() % 12), version));
      if (random() % 4 == 0) views.push_back(live.capture_view());
      if (random() % 8 == 0) {
        frozen.push_back(FrozenTable::freeze(live));
        live = MutableTable();  // rotation: nothing inserts into a frozen state
      }
    }
    for (uint64_t version = 0; version <= 45; ++version) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " version " << version);
      EXPECT_EQ(live.has_visible_row_at_or_below(version), oracle(live.iter(), version));
      for (const auto& view : views)
        EXPECT_EQ(view.has_visible_row_at_or_below(version), oracle(view.iter(), version));
      for (const auto& table : frozen)
        EXPECT_EQ(table.has_visible_row_at_or_below(version), oracle(table.iter(), version));
    }
  }
}

// Inserts of every arrival order (ascending runs as a sequential load makes,
// descending, versions of one key, random, repeats) must leave exactly the
// rows, order, duplicate refusals and sequences a plain sorted map gives.
TEST(MutableTableTest, InsertOrderOfAnyShapeMatchesASortedModel) {
  enum class Shape { Ascending, Descending, VersionsOfFewKeys, Random, AscendingWithRepeats };
  for (const Shape shape :
       {Shape::Ascending, Shape::Descending, Shape::VersionsOfFewKeys, Shape::Random, Shape::AscendingWithRepeats}) {
    SCOPED_TRACE(static_cast<int>(shape));
    std::mt19937_64 rng(7 + static_cast<int>(shape));
    std::vector<TableRow> rows;
    for (int i = 0; i < 600; ++i) {
      char user[16];
      uint64_t version = 1;
      switch (shape) {
        case Shape::Ascending:
          std::snprintf(user, sizeof(user), "k%06d", i);
          break;
        case Shape::Descending:
          std::snprintf(user, sizeof(user), "k%06d", 600 - i);
          break;
        case Shape::VersionsOfFewKeys:
          std::snprintf(user, sizeof(user), "k%d", static_cast<int>(rng() % 4));
          version = 1 + rng() % 200;
          break;
        case Shape::Random:
          std::snprintf(user, sizeof(user), "k%06d", static_cast<int>(rng() % 400));
          version = 1 + rng() % 3;
          break;
        case Shape::AscendingWithRepeats:
          std::snprintf(user, sizeof(user), "k%06d", i - static_cast<int>(rng() % 3));
          version = 1 + rng() % 2;
          break;
      }
      rows.push_back(trow(user, version, std::to_string(i)));
    }
    MutableTable t;
    std::map<std::vector<uint8_t>, std::pair<std::vector<uint8_t>, uint64_t>> model;  // key -> (value, sequence)
    uint64_t sequence = 0;
    for (const TableRow& row : rows) {
      const bool fresh = model.try_emplace(row.internal_key().to_vector(), row.row().value, sequence).second;
      if (fresh) ++sequence;
      auto inserted = t.insert_table_row(row);
      ASSERT_EQ(inserted.has_value(), fresh);
      if (!fresh) {
        EXPECT_EQ(inserted.error(), TableRuntimeError::duplicate_internal_key(row.internal_key().to_vector()));
      }
    }
    const std::vector<SharedTableRow> listed = t.iter();
    ASSERT_EQ(listed.size(), model.size());
    ASSERT_EQ(t.len(), model.size());
    size_t i = 0;
    for (const auto& [key, expected] : model) {
      EXPECT_EQ(listed[i]->internal_key().to_vector(), key);
      EXPECT_EQ(listed[i]->row().value, expected.first);
      EXPECT_EQ(sequence_of(t, *listed[i]), expected.second);
      ++i;
    }
  }
}

// Seeded batches of rows that cross many arena chunks (tombstones, many
// versions of few keys, key bytes the key codec escapes, values larger than
// a chunk), some rolled back, compared with a sorted model: the listing,
// sequences, cursor seeks, point reads, facts, and the arena's real bytes.
TEST(MutableTableTest, ArenaRowsAcrossChunksAndRollbacksMatchAModel) {
  std::mt19937_64 rng(23);
  struct Expected {
    StorageRow row;
    uint64_t sequence;
  };
  std::map<std::vector<uint8_t>, Expected> model;  // internal key -> row, sequence
  MutableTable t;
  uint64_t sequence = 0;
  uint64_t estimate = 0;
  uint64_t arena_before = 0;
  for (int batch = 0; batch < 120; ++batch) {
    const TableMemoryMark mark = t.rollback_mark();
    const uint64_t estimate_at_mark = estimate;
    std::vector<std::vector<uint8_t>> fresh_keys;
    std::vector<TableInternalKeyBytes> batch_keys;
    for (int i = 0; i < 60; ++i) {
      std::vector<uint8_t> user;
      if (rng() % 4 == 0) {
        user = {static_cast<uint8_t>(rng() % 3), 0x00, 0xFF, static_cast<uint8_t>(rng() % 256)};  // escaped bytes
      } else {
        const std::string text = "k" + std::to_string(rng() % (rng() % 8 == 0 ? 5 : 3000));
        user.assign(text.begin(), text.end());
      }
      const uint64_t version = 1 + rng() % 40;
      StorageRow stored = rng() % 5 == 0 ? morvex::test::tombstone(pkey(user), version)
                                         : morvex::test::row(pkey(user), version, std::to_string(rng()));
      if (rng() % 700 == 0) stored.value.assign(MemoryArena::kLargestChunkBytes + 100, static_cast<uint8_t>(batch));
      TableRow row(stored);
      batch_keys.push_back(row.internal_key());
      const bool fresh =
          !model.contains(row.internal_key().to_vector()) &&
          std::find(fresh_keys.begin(), fresh_keys.end(), row.internal_key().to_vector()) == fresh_keys.end();
      const uint64_t bytes = row.approximate_bytes();
      auto inserted = t.insert_table_row(std::move(row));
      ASSERT_EQ(inserted.has_value(), fresh);
      if (!fresh) continue;
      fresh_keys.push_back(batch_keys.back().to_vector());
      model.emplace(batch_keys.back().to_vector(), Expected{stored, sequence++});
      estimate += bytes;
    }
    ASSERT_GE(t.arena_bytes(), arena_before);
    arena_before = t.arena_bytes();
    if (rng() % 4 == 0) {
      // Keys of the batch that were refused as duplicates are earlier rows: a
      // rollback names only the ones it appended.
      std::vector<TableInternalKeyBytes> appended;
      for (const auto& key : fresh_keys) {
        appended.push_back(TableInternalKeyBytes::from_canonical_bytes(key).value());
        model.erase(key);
      }
      t.rollback_appended_rows(mark, appended);
      sequence = mark.next_sequence;
      estimate = estimate_at_mark;
      ASSERT_EQ(t.arena_bytes(), arena_before);  // rolled-back rows stay placed
    }
  }
  ASSERT_GT(t.arena_bytes(), MemoryArena::kLargestChunkBytes);  // many chunks
  ASSERT_EQ(t.len(), model.size());
  ASSERT_EQ(t.approximate_size_bytes(), estimate);
  // The arena holds a node per placed row, each holding the row itself.
  EXPECT_GE(t.arena_bytes(), t.len() * sizeof(TableRow));

  const std::vector<SharedTableRow> listed = t.iter();
  ASSERT_EQ(listed.size(), model.size());
  size_t i = 0;
  for (const auto& [key, expected] : model) {
    ASSERT_EQ(listed[i]->internal_key().to_vector(), key);
    ASSERT_EQ(listed[i]->row(), expected.row);
    ASSERT_EQ(sequence_of(t, *listed[i]), expected.sequence);
    ++i;
  }
  const TableMemoryFacts facts = t.facts();
  EXPECT_EQ(facts.first_key, model.begin()->first);
  EXPECT_EQ(facts.last_key, model.rbegin()->first);

  const MutableTable view = t.capture_view();
  for (int probe = 0; probe < 400; ++probe) {
    const auto& [key, expected] = *std::next(model.begin(), static_cast<long>(rng() % model.size()));
    // A seek to a physical key lands on its newest version, the model's first
    // key at or after the key without its version suffix.
    const std::vector<uint8_t> physical(key.begin(), key.end() - 8);
    MemoryTableCursor cursor(view);
    ASSERT_TRUE(cursor.seek(physical));
    auto first = model.lower_bound(physical);
    ASSERT_TRUE(cursor.is_valid());
    ASSERT_EQ(cursor.current_key()->to_vector(), first->first);
    ASSERT_TRUE(cursor.advance());
    if (std::next(first) == model.end()) {
      EXPECT_FALSE(cursor.is_valid());
    } else {
      ASSERT_TRUE(cursor.is_valid());
      EXPECT_EQ(cursor.current()->internal_key().to_vector(), std::next(first)->first);
    }
    TablePreparedPointLookup lookup(expected.row.physical_key, expected.row.commit_version, std::nullopt);
    const TablePointSeek found = view.seek_prepared_point(lookup);
    ASSERT_NE(found.row, nullptr);
    EXPECT_EQ(found.row->row(), expected.row);
    EXPECT_TRUE(view.contains_internal_key(key));
  }
}

// Rows lent by reads stay valid after the rows are rolled back and after
// every handle on the memtable is gone.
TEST(MutableTableTest, LentRowsOutliveRollbackAndTheTable) {
  std::vector<SharedTableRow> lent;
  SharedTableRow point;
  {
    MutableTable t;
    const TableMemoryMark mark = t.rollback_mark();
    std::vector<TableInternalKeyBytes> keys;
    for (int i = 0; i < 300; ++i) {
      TableRow row = trow("k" + std::to_string(i), 1, std::string(100, static_cast<char>('a' + i % 26)));
      keys.push_back(row.internal_key());
      ASSERT_TRUE(t.insert_table_row(std::move(row)));
    }
    lent = t.iter();
    TablePreparedPointLookup lookup(pkey("k7"), std::nullopt, std::nullopt);
    point = t.seek_prepared_point(lookup).row;
    t.rollback_appended_rows(mark, keys);
    EXPECT_EQ(t.len(), 0u);
    EXPECT_TRUE(t.iter().empty());
  }
  ASSERT_EQ(lent.size(), 300u);
  for (const SharedTableRow& row : lent) {
    EXPECT_EQ(row->row().value.size(), 100u);
  }
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->row().value, morvex::test::bytes_of(std::string(100, 'h')));
}

// Rows move into the memtable's arena with the space names they carry: a
// name's characters (static text, or owned ones, short and past the
// short-string size) must come out of the table intact, whether read in
// place, lent after the table is frozen, or found by a point read, once the
// rows they were moved from are gone.
TEST(MutableTableTest, RowsKeepTheirSpaceNamesThroughTheArena) {
  const std::vector<std::string> spaces = {"default", "api", "custom", std::string(40, 's')};
  std::vector<StorageRow> stored;
  MutableTable t;
  {
    std::vector<StorageRow> moved_in;
    for (size_t i = 0; i < 400; ++i) {
      moved_in.push_back(test::row(pkey("k" + std::to_string(i % 100), spaces[i % spaces.size()]), 1 + i / 100,
                                   std::to_string(i)));
      stored.push_back(moved_in.back());
    }
    for (StorageRow& row : moved_in) ASSERT_TRUE(t.insert_table_row(TableRow(std::move(row))));
  }
  std::map<std::vector<uint8_t>, const StorageRow*> expected;
  for (const StorageRow& row : stored) expected.emplace(TableInternalKeyBytes::from_row(row).to_vector(), &row);
  auto check = [&](const std::vector<const TableRow*>& rows) {
    ASSERT_EQ(rows.size(), expected.size());
    auto want = expected.begin();
    for (const TableRow* row : rows) {
      EXPECT_EQ(row->row(), *want->second);
      EXPECT_EQ(row->row().physical_key.space_name().is_static(),
                want->second->physical_key.space_name().is_static());
      ++want;
    }
  };
  std::vector<const TableRow*> listed;
  const std::vector<SharedTableRow> shared = t.iter();
  for (const SharedTableRow& row : shared) listed.push_back(row.get());
  check(listed);
  const FrozenTable frozen = FrozenTable::freeze(t);
  check(frozen.lend_rows());
  for (const StorageRow& row : stored) {
    TablePreparedPointLookup lookup(row.physical_key, row.commit_version, std::nullopt);
    const SharedTableRow found = frozen.seek_prepared_point(lookup).row;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->row(), row);
  }
}

TEST(MemoryFactsDeathTest, NonCanonicalFactKeyIsFatal) {
  EXPECT_DEATH((void)canonical_fact_key(std::vector<uint8_t>(30, 0x01)),
               "memory table facts store canonical internal keys");
}

// One writer inserts rows in a fixed random order; readers capture views,
// scan with memory cursors and probe point lookups meanwhile. Every view must
// see exactly the first `len` rows of the insertion order, its iteration must
// be strictly ordered, and its point reads must agree with that prefix.
TEST(MutableTableConcurrencyTest, ReadersAlwaysSeeAConsistentPrefix) {
  constexpr int kRows = 2000;
  std::mt19937_64 rng(42);
  std::vector<TableRow> rows;
  std::set<std::string> used;
  while (rows.size() < kRows) {
    std::string user = std::to_string(rng() % 100000);
    if (!used.insert(user).second) continue;
    rows.push_back(trow(user, 1 + rng() % 3));
  }
  std::vector<std::vector<uint8_t>> order;  // insertion order of keys
  for (const auto& r : rows) order.push_back(r.internal_key().to_vector());

  MutableTable live;
  std::atomic<bool> done{false};
  std::atomic<int> checks{0};
  std::vector<std::jthread> readers;
  for (int reader = 0; reader < 4; ++reader) {
    readers.emplace_back([&, reader] {
      std::mt19937_64 local(reader);
      // A failed assertion leaves `check` only, so the loop still counts and ends.
      auto check = [&] {
        MutableTable view = live.capture_view();
        uint64_t n = view.len();
        auto listed = view.iter();
        ASSERT_EQ(listed.size(), n);
        std::set<std::vector<uint8_t>> expect(order.begin(), order.begin() + n);
        for (size_t i = 0; i < listed.size(); ++i) {
          ASSERT_TRUE(expect.count(listed[i]->internal_key().to_vector()));
          if (i > 0) {
            ASSERT_LT(listed[i - 1]->internal_key(), listed[i]->internal_key());
          }
        }
        size_t probe = local() % kRows;
        TablePreparedPointLookup lookup(rows[probe].row().physical_key, std::nullopt, std::nullopt);
        bool found = view.seek_prepared_point(lookup).row != nullptr;
        ASSERT_EQ(found, probe < n);
        {
          // A live cursor holds the read lock: the rows cannot move under it.
          MemoryTableCursor cursor(live);
          ASSERT_TRUE(cursor.seek_to_first());
          uint64_t count = 0;
          const TableInternalKeyBytes* prev = nullptr;
          std::set<std::vector<uint8_t>> walked;
          for (; cursor.is_valid(); (void)cursor.advance()) {
            if (prev) {
              ASSERT_LT(*prev, *cursor.current_key());
            }
            prev = cursor.current_key();
            walked.insert(prev->to_vector());
            ++count;
          }
          ASSERT_GE(count, n);
          // The walk sees exactly the rows inserted so far: a prefix of the order.
          ASSERT_EQ(walked, std::set<std::vector<uint8_t>>(order.begin(), order.begin() + count));
        }
      };
      while (!done.load()) {
        check();
        checks.fetch_add(1);
      }
    });
  }
  for (const auto& r : rows) ASSERT_TRUE(live.insert_table_row(r));
  // Let each reader finish at least one full check against the final table.
  while (checks.load() < 8) std::this_thread::yield();
  done.store(true);
  readers.clear();
  EXPECT_EQ(live.len(), static_cast<uint64_t>(kRows));
}

}  // namespace
}  // namespace mutable_table_test
}  // namespace morvex::storage::table
