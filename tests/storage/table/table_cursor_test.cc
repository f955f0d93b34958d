#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>

#include "fixtures/rows.h"
#include "storage/format/key_codec.h"
#include "storage/table/bounded_table_cursor.h"
#include "storage/table/memory_table_cursor.h"
#include "storage/table/memory_table_newer_rows_cursor.h"
#include "storage/table/merge_table_cursor.h"
#include "storage/table/mutable_table.h"

namespace morvex::storage::table {
namespace table_cursor_test {
namespace {

using format::Bytes;
using test::pkey;

TableRow trow(std::string_view user, uint64_t version, std::string_view value = "v") {
  return TableRow(test::row(pkey(user), version, value));
}
MutableTable table_of(std::initializer_list<TableRow> rows) {
  MutableTable t;
  for (const auto& r : rows) EXPECT_TRUE(t.insert_table_row(r));
  return t;
}
TablePhysicalKeyBytes phys(std::string_view user) { return TablePhysicalKeyBytes::from_physical_key(pkey(user)); }

// (user key, version, value) of every row a cursor walks from its current position.
struct Seen {
  std::string user;
  uint64_t version;
  std::string value;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> drain(TableCursor& c) {
  std::vector<Seen> out;
  while (c.is_valid()) {
    const TableRow* r = c.current();
    EXPECT_EQ(*c.current_key(), r->internal_key());
    auto& u = r->row().physical_key.user_key();
    out.push_back({std::string(u.begin(), u.end()), r->row().commit_version.get(),
                   std::string(r->row().value.begin(), r->row().value.end())});
    EXPECT_TRUE(c.advance());
  }
  EXPECT_EQ(c.current(), nullptr);
  EXPECT_EQ(c.current_key(), nullptr);
  return out;
}

// A cursor that fails on its Nth movement, to check errors pass through unchanged.
class FailingCursor final : public TableCursor {
 public:
  FailingCursor(TableCursorPtr inner, int fail_at) : inner_(std::move(inner)), left_(fail_at) {}
  Result<void, TableRuntimeError> seek_to_first() override {
    MORVEX_TRY(tick());
    return inner_->seek_to_first();
  }
  Result<void, TableRuntimeError> seek(KeySpan key) override {
    MORVEX_TRY(tick());
    return inner_->seek(key);
  }
  Result<void, TableRuntimeError> advance() override {
    MORVEX_TRY(tick());
    return inner_->advance();
  }
  const TableRow* current() const override { return inner_->current(); }
  const TableInternalKeyBytes* current_key() const override { return inner_->current_key(); }
  bool is_valid() const override { return inner_->is_valid(); }

 private:
  Result<void, TableRuntimeError> tick() {
    if (left_-- == 0) return std::unexpected(TableRuntimeError::source_read("injected failure"));
    return {};
  }
  TableCursorPtr inner_;
  int left_;
};

TEST(MemoryTableCursorTest, EmptyTableAndSeeks) {
  MutableTable empty;
  MemoryTableCursor none(empty);
  EXPECT_FALSE(none.is_valid());
  ASSERT_TRUE(none.seek_to_first());
  EXPECT_FALSE(none.is_valid());
  EXPECT_TRUE(none.advance());

  MutableTable t = table_of({trow("a", 1), trow("c", 2), trow("c", 1)});
  MemoryTableCursor c(t);
  EXPECT_EQ(c.current(), nullptr);  // unpositioned until a seek
  EXPECT_TRUE(c.advance());
  ASSERT_TRUE(c.seek(phys("b").span()));
  EXPECT_EQ(drain(c), (std::vector<Seen>{{"c", 2, "v"}, {"c", 1, "v"}}));
  ASSERT_TRUE(c.seek(trow("c", 1).internal_key().span()));
  EXPECT_EQ(drain(c), (std::vector<Seen>{{"c", 1, "v"}}));
  ASSERT_TRUE(c.seek_to_first());
  EXPECT_EQ(drain(c).size(), 3u);
}

// A walk fetches rows some steps ahead of where it stands. Over memtables of
// sizes about that distance, written out of key order and seen through a view
// that hides rows written after it (between every pair of rows, every third
// pair, or a run of them in the middle), a seek to every row and between rows
// shows exactly the visible rows from there on, and so does a seek back after
// part of a walk.
TEST(MemoryTableCursorTest, SeeksFromEveryRowShowTheVisibleRowsFromThere) {
  std::mt19937_64 rng(5);
  auto key = [](size_t i, std::string_view suffix = "") {
    char text[16];
    std::snprintf(text, sizeof text, "k%03zu", i);
    return std::string(text) + std::string(suffix);
  };
  for (size_t size : {1, 2, 3, 4, 5, 7, 8, 9, 12, 17, 33}) {
    for (int hidden_every : {0, 1, 3, -1}) {
      SCOPED_TRACE(std::to_string(size) + " rows, hidden " + std::to_string(hidden_every));
      MutableTable t;
      std::vector<size_t> order(size);
      std::iota(order.begin(), order.end(), size_t{0});
      std::shuffle(order.begin(), order.end(), rng);
      for (size_t i : order) ASSERT_TRUE(t.insert_table_row(trow(key(i), 1, "v" + std::to_string(i))));
      const MutableTable view = t.capture_view();
      for (size_t i = 0; i < size; ++i) {
        if (hidden_every > 0 && i % static_cast<size_t>(hidden_every) == 0) {
          ASSERT_TRUE(t.insert_table_row(trow(key(i, "+"), 1, "late")));
        }
      }
      if (hidden_every < 0) {
        for (int j = 0; j < 12; ++j) {
          ASSERT_TRUE(t.insert_table_row(trow(key(size / 2, "+" + std::to_string(j)), 1, "late")));
        }
      }
      std::vector<Seen> all;
      for (size_t i = 0; i < size; ++i) all.push_back({key(i), 1, "v" + std::to_string(i)});
      for (size_t start = 0; start <= size; ++start) {
        const std::vector<Seen> rest(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
        MemoryTableCursor c(view);
        ASSERT_TRUE(c.seek(phys(key(start)).span()));
        EXPECT_EQ(drain(c), rest) << "seek to row " << start;
        ASSERT_TRUE(c.seek(phys(key(start, "+")).span()));
        EXPECT_EQ(drain(c), std::vector<Seen>(rest.begin() + (rest.empty() ? 0 : 1), rest.end()))
            << "seek after row " << start;
        ASSERT_TRUE(c.seek_to_first());
        for (size_t i = 0; i < start; ++i) ASSERT_TRUE(c.advance());
        ASSERT_TRUE(c.seek(phys(key(start / 2)).span()));
        EXPECT_EQ(drain(c), std::vector<Seen>(all.begin() + static_cast<std::ptrdiff_t>(start / 2), all.end()))
            << "seek back from row " << start;
      }
    }
  }
}

TEST(BoundedTableCursorTest, StartsAtTheLowerBoundAndStopsAtTheUpper) {
  MutableTable t = table_of({trow("a", 1), trow("c", 1), trow("e", 1), trow("g", 1)});
  using B = TablePhysicalKeyBound;
  auto bounds = TableKeyBounds::physical_range({}, B::included(phys("b")), B::excluded(phys("g"))).value();

  BoundedTableCursor c(bounds, std::make_unique<MemoryTableCursor>(t));
  EXPECT_FALSE(c.is_valid());
  EXPECT_TRUE(c.advance());  // inactive: nothing happens
  ASSERT_TRUE(c.seek_to_first());
  EXPECT_EQ(drain(c), (std::vector<Seen>{{"c", 1, "v"}, {"e", 1, "v"}}));
  EXPECT_TRUE(c.advance());
  EXPECT_FALSE(c.is_valid());

  // A seek below the lower bound still lands on the first row inside.
  ASSERT_TRUE(c.seek(phys("a").span()));
  ASSERT_TRUE(c.is_valid());
  EXPECT_EQ(c.current()->internal_key(), trow("c", 1).internal_key());

  // Inner cursor's first row already past the upper bound.
  auto low = TableKeyBounds::physical_range({}, B::unbounded(), B::excluded(phys("a"))).value();
  BoundedTableCursor past(low, std::make_unique<MemoryTableCursor>(t));
  ASSERT_TRUE(past.seek_to_first());
  EXPECT_FALSE(past.is_valid());
  EXPECT_TRUE(past.advance());
  EXPECT_FALSE(past.is_valid());
}

TEST(BoundedTableCursorTest, InnerErrorsPassThrough) {
  MutableTable t = table_of({trow("a", 1), trow("b", 1), trow("c", 1)});
  using B = TablePhysicalKeyBound;
  auto bounds = TableKeyBounds::physical_range({}, B::included(phys("c")), B::unbounded()).value();
  // The seek succeeds; settling then advances the inner cursor past "a", which fails.
  BoundedTableCursor c(bounds, std::make_unique<FailingCursor>(std::make_unique<MemoryTableCursor>(t), 1));
  EXPECT_EQ(c.seek(phys("a").span()).error(), TableRuntimeError::source_read("injected failure"));
}

TEST(MergeTableCursorTest, FormsAndEqualKeys) {
  EXPECT_EQ(MergeTableCursor({}).form(), MergeTableCursor::Form::None);
  MergeTableCursor none({});
  ASSERT_TRUE(none.seek_to_first());
  EXPECT_FALSE(none.is_valid());
  EXPECT_TRUE(none.advance());

  MutableTable one = table_of({trow("a", 1)});
  std::vector<TableCursorPtr> single;
  single.push_back(std::make_unique<MemoryTableCursor>(one));
  MergeTableCursor s(std::move(single));
  EXPECT_EQ(s.form(), MergeTableCursor::Form::Single);
  EXPECT_EQ(s.current(), nullptr);
  EXPECT_TRUE(s.advance());
  ASSERT_TRUE(s.seek_to_first());
  EXPECT_EQ(drain(s), (std::vector<Seen>{{"a", 1, "v"}}));

  for (size_t count : {2u, 6u}) {
    SCOPED_TRACE(count);
    std::vector<MutableTable> tables;
    for (size_t i = 0; i < count; ++i)
      tables.push_back(table_of({trow("a", 1, "in" + std::to_string(i)), trow(i == 0 ? "c" : "b", 1)}));
    std::vector<TableCursorPtr> inputs;
    for (auto& t : tables) inputs.push_back(std::make_unique<MemoryTableCursor>(t));
    MergeTableCursor m(std::move(inputs));
    EXPECT_EQ(m.form(), count == 2 ? MergeTableCursor::Form::Linear : MergeTableCursor::Form::Heap);
    ASSERT_TRUE(m.seek_to_first());
    auto seen = drain(m);
    ASSERT_EQ(seen.size(), 2 * count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], (Seen{"a", 1, "in" + std::to_string(i)}));
    EXPECT_EQ(seen[count].user, "b");
    EXPECT_EQ(seen.back().user, "c");
  }
}

TEST(MergeTableCursorTest, ErrorDuringSeekStopsAtTheFailingInput) {
  MutableTable a = table_of({trow("a", 1)}), b = table_of({trow("b", 1)});
  std::vector<TableCursorPtr> inputs;
  inputs.push_back(std::make_unique<FailingCursor>(std::make_unique<MemoryTableCursor>(a), 0));
  auto* second = new MemoryTableCursor(b);
  inputs.push_back(TableCursorPtr(second));
  MergeTableCursor m(std::move(inputs));
  EXPECT_EQ(m.seek_to_first().error().kind(), TableRuntimeError::Kind::SourceRead);
  EXPECT_FALSE(second->is_valid());  // never sought
}

// Seeded model test: random sources (memtables with overlapping keys), merged
// and optionally bounded, must yield exactly the model: all rows of all
// sources, by internal key then source index, filtered by the bounds.
// Bounds that are a prefix alone (a plain prefix, or a scope range open at both ends) are told by the
// prefix without the general test: rows in other branches, spaces and storage spaces before and after
// the prefix's run must be skipped or end the walk exactly as contains_key and is_past_upper_bound say,
// from the first row and from a seek to every row, for prefixes cut anywhere in a key.
TEST(BoundedTableCursorTest, PrefixOnlyBoundsShowExactlyTheRowsTheBoundsContain) {
  MutableTable t;
  std::vector<TableInternalKeyBytes> keys;
  auto add = [&](PhysicalKey key, uint64_t version) {
    TableRow r(test::row(std::move(key), version, "v"));
    keys.push_back(r.internal_key());
    ASSERT_TRUE(t.insert_table_row(r));
  };
  for (uint8_t branch : {uint8_t{0x10}, uint8_t{0x11}, uint8_t{0x12}})
    for (std::string_view space : {"alpha", "beta", "betamax"})
      for (uint8_t storage_space : {uint8_t{0x20}, uint8_t{0x21}})
        for (std::string_view user : {"", "a", "ab", "b"})
          for (uint64_t version : {1u, 2u}) add(pkey(user, space, storage_space, branch), version);
  std::ranges::sort(keys, [](const auto& a, const auto& b) { return compare_key_bytes(a.span(), b.span()) < 0; });

  // Prefixes cut from keys in the middle of the order, at every length up to the whole physical key.
  std::vector<Bytes> prefixes{{}};
  for (const PhysicalKey& key : {pkey("ab", "beta", 0x20, 0x11), pkey("", "betamax", 0x21, 0x11)}) {
    const Bytes whole = TablePhysicalKeyBytes::from_physical_key(key).bytes();
    for (size_t n = 1; n <= whole.size(); ++n) prefixes.emplace_back(whole.begin(), whole.begin() + n);
  }
  using B = TablePhysicalKeyBound;
  for (const Bytes& prefix : prefixes) {
    for (bool range : {true, false}) {
      TableKeyBounds bounds = range ? TableKeyBounds::physical_range(prefix, B::unbounded(), B::unbounded()).value()
                                    : TableKeyBounds::prefix(prefix);
      // From the first row, then from a seek to each row in turn.
      for (size_t from = 0; from <= keys.size(); ++from) {
        SCOPED_TRACE(debug_string(bounds) + " from " + std::to_string(from));
        BoundedTableCursor c(bounds, std::make_unique<MemoryTableCursor>(t));
        ASSERT_TRUE(from == keys.size() ? c.seek_to_first() : c.seek(keys[from].span()));
        std::vector<TableInternalKeyBytes> expect;
        for (size_t i = from == keys.size() ? 0 : from; i < keys.size(); ++i)
          if (bounds.contains_key(keys[i])) expect.push_back(keys[i]);
        std::vector<TableInternalKeyBytes> got;
        while (c.is_valid()) {
          got.push_back(*c.current_key());
          ASSERT_TRUE(std::ranges::equal(c.current_ref()->internal_key, got.back().span()));
          ASSERT_TRUE(c.advance());
        }
        ASSERT_EQ(got, expect);
      }
    }
  }
}

// Ranges with both kinds of ends inside scopes cut anywhere in a key, over rows of other branches,
// spaces and storage spaces around the scope's run, read by one cursor sought again and again to
// every row in a seeded order (below the range, inside it, past it), each walk left after a few
// rows or run to its end: every walk shows exactly the rows at or after its seek that the bounds
// contain. Rows below the lower end come back in view after a seek back, and rows past the scope
// or the upper end come after rows inside, so a walk that trusted what an earlier one learnt of
// either end shows rows it must not.
TEST(BoundedTableCursorTest, RangesSoughtAgainShowExactlyTheRowsTheBoundsContain) {
  MutableTable t;
  std::vector<TableInternalKeyBytes> keys;
  for (uint8_t branch : {uint8_t{0x10}, uint8_t{0x11}})
    for (std::string_view space : {"alpha", "beta"})
      for (std::string_view user : {"", "a", "ab", "b", "c"})
        for (uint64_t version : {1u, 2u}) {
          TableRow r(test::row(pkey(user, space, 0x20, branch), version, "v"));
          keys.push_back(r.internal_key());
          ASSERT_TRUE(t.insert_table_row(r));
        }
  std::ranges::sort(keys, [](const auto& a, const auto& b) { return compare_key_bytes(a.span(), b.span()) < 0; });

  const Bytes scoped = TablePhysicalKeyBytes::from_physical_key(pkey("ab", "beta", 0x20, 0x10)).bytes();
  std::vector<Bytes> scopes{{}};
  for (size_t n : {size_t{1}, scoped.size() / 2, scoped.size() - 3}) scopes.emplace_back(scoped.begin(), scoped.begin() + n);
  using B = TablePhysicalKeyBound;
  std::vector<B> ends{B::unbounded()};
  for (std::string_view user : {"a", "ab", "bb"}) {
    ends.push_back(B::included(TablePhysicalKeyBytes::from_physical_key(pkey(user, "beta", 0x20, 0x10))));
    ends.push_back(B::excluded(TablePhysicalKeyBytes::from_physical_key(pkey(user, "beta", 0x20, 0x10))));
  }
  std::mt19937_64 rng(77);
  for (const Bytes& scope : scopes) {
    for (const B& lower : ends) {
      for (const B& upper : ends) {
        auto made = TableKeyBounds::physical_range(scope, lower, upper);
        if (!made) continue;  // lower above upper
        const TableKeyBounds& bounds = *made;
        BoundedTableCursor c(bounds, std::make_unique<MemoryTableCursor>(t));
        std::vector<size_t> order(keys.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::ranges::shuffle(order, rng);
        for (size_t step = 0; step < order.size(); ++step) {
          const size_t from = order[step];
          SCOPED_TRACE(debug_string(bounds) + " seek to row " + std::to_string(from));
          ASSERT_TRUE(step == 0 ? c.seek_to_first() : c.seek(keys[from].span()));
          std::vector<TableInternalKeyBytes> expect;
          for (size_t i = step == 0 ? 0 : from; i < keys.size(); ++i)
            if (bounds.contains_key(keys[i])) expect.push_back(keys[i]);
          const size_t take = step % 3 == 2 ? SIZE_MAX : 1 + rng() % 3;
          if (expect.size() > take) expect.erase(expect.begin() + static_cast<std::ptrdiff_t>(take), expect.end());
          std::vector<TableInternalKeyBytes> got;
          while (c.is_valid() && got.size() < take) {
            got.push_back(*c.current_key());
            ASSERT_TRUE(c.advance());
          }
          ASSERT_EQ(got, expect);
        }
      }
    }
  }
}

TEST(TableCursorModelTest, MergedAndBoundedScansMatchTheModel) {
  std::mt19937_64 rng(1234);
  for (int round = 0; round < 150; ++round) {
    size_t sources = rng() % 8;
    std::vector<MutableTable> tables(sources);
    struct ModelRow {
      TableInternalKeyBytes key;
      size_t source;
      std::string value;
    };
    std::vector<ModelRow> model;
    for (size_t s = 0; s < sources; ++s) {
      size_t n = rng() % 20;
      for (size_t i = 0; i < n; ++i) {
        std::string user(1 + rng() % 2, 'a');
        for (auto& ch : user) ch = static_cast<char>('a' + rng() % 4);
        std::string value = std::to_string(s) + ":" + std::to_string(i);
        TableRow r = trow(user, 1 + rng() % 3, value);
        if (tables[s].insert_table_row(r)) model.push_back({r.internal_key(), s, value});
      }
    }
    // Views captured now hide rows inserted afterwards from the cursors.
    std::vector<MutableTable> views;
    for (auto& t : tables) {
      views.push_back(t.capture_view());
      (void)t.insert_table_row(trow("b", 99, "late"));
    }
    std::stable_sort(model.begin(), model.end(), [](const ModelRow& x, const ModelRow& y) {
      auto o = compare_key_bytes(x.key.span(), y.key.span());
      return o != 0 ? o < 0 : x.source < y.source;
    });

    std::optional<TableKeyBounds> bounds;
    if (rng() % 3 != 0) {
      auto bound = [&]() {
        std::string user(rng() % 3, 'a');
        for (auto& ch : user) ch = static_cast<char>('a' + rng() % 4);
        switch (rng() % 3) {
          case 0: return TablePhysicalKeyBound::unbounded();
          case 1: return TablePhysicalKeyBound::included(phys(user));
          default: return TablePhysicalKeyBound::excluded(phys(user));
        }
      };
      auto made = TableKeyBounds::physical_range({}, bound(), bound());
      if (made) bounds = *made;
    }

    std::vector<TableCursorPtr> inputs;
    for (auto& v : views) inputs.push_back(std::make_unique<MemoryTableCursor>(v));
    TableCursorPtr cursor = std::make_unique<MergeTableCursor>(std::move(inputs));
    if (bounds) cursor = std::make_unique<BoundedTableCursor>(*bounds, std::move(cursor));
    ASSERT_TRUE(cursor->seek_to_first());
    std::vector<std::string> got;
    while (cursor->is_valid()) {
      got.push_back(std::string(cursor->current()->row().value.begin(), cursor->current()->row().value.end()));
      ASSERT_TRUE(cursor->advance());
    }
    std::vector<std::string> expect;
    for (const auto& m : model)
      if (!bounds || bounds->contains_key(m.key)) expect.push_back(m.value);
    ASSERT_EQ(got, expect) << "round " << round << (bounds ? " " + debug_string(*bounds) : "");
  }
}

// The newer-rows cursor against the plain cursor filtered by version, over
// memtables holding a large older part and a few rows above the bound: placed
// in commit order (read from the newest placements, looking at the newer rows
// only), with a rolled-back batch, seen through a view captured before later
// rows, frozen, and placed out of commit order (walked in key order instead).
TEST(MemoryTableNewerRowsCursorTest, ShowsExactlyTheRowsAboveTheBound) {
  std::mt19937_64 rng(76);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    MutableTable t;
    uint64_t version = 1;
    auto put = [&](uint64_t v, std::string user = "") {
      if (user.empty()) user = "k" + std::to_string(rng() % 400);
      (void)t.insert_table_row(trow(user, v, "v" + std::to_string(v)));  // a repeated key is refused
    };
    for (int i = 0; i < 600; ++i) put(version += rng() % 2);
    const uint64_t bound = version;
    const bool rolled_back = round % 3 == 1;
    if (rolled_back) {
      const TableMemoryMark mark = t.rollback_mark();
      std::vector<TableInternalKeyBytes> keys;
      for (int i = 0; i < 5; ++i) {
        TableRow r = trow("rolled" + std::to_string(i), version + 50);
        keys.push_back(r.internal_key());
        ASSERT_TRUE(t.insert_table_row(std::move(r)));
      }
      t.rollback_appended_rows(mark, keys);
    }
    const size_t late = 1 + rng() % 20;
    for (size_t i = 0; i < late; ++i) put(++version);
    const MutableTable view = t.capture_view();
    const bool out_of_order = round % 4 == 3;
    for (int i = 0; i < 5; ++i)  // not seen through `view`
      put(out_of_order ? 1 : ++version, out_of_order ? "old" + std::to_string(i) : "");

    auto expected = [&](const auto& table) {
      MemoryTableCursor plain(table);
      EXPECT_TRUE(plain.seek_to_first());
      std::vector<Seen> out;
      for (const Seen& s : drain(plain))
        if (s.version > bound) out.push_back(s);
      return out;
    };
    const std::vector<Seen> want = expected(view);
    ASSERT_FALSE(want.empty());
    MemoryTableNewerRowsCursor c(view, core::CommitVersion(bound));
    EXPECT_EQ(c.current(), nullptr);  // unpositioned until a seek
    ASSERT_TRUE(c.seek_to_first());
    EXPECT_EQ(drain(c), want);
    EXPECT_EQ(c.reads_newest_placements(), !out_of_order);
    // Read from the newest placements: the rows after the view, the newer
    // rows and the one older row that ends the walk; never the older part.
    if (!out_of_order) { EXPECT_LE(c.examined(), 5 + want.size() + 1); }
    // A seek to a physical key lands before its newest newer row.
    const std::string middle = want[want.size() / 2].user;
    const auto first = std::find_if(want.begin(), want.end(), [&](const Seen& s) { return s.user == middle; });
    ASSERT_TRUE(c.seek(phys(middle).span()));
    EXPECT_EQ(drain(c), std::vector<Seen>(first, want.end()));

    const FrozenTable frozen = FrozenTable::freeze(t);
    MemoryTableNewerRowsCursor all(frozen, core::CommitVersion(bound));
    ASSERT_TRUE(all.seek_to_first());
    EXPECT_EQ(drain(all), expected(frozen));
    // At or above the newest version nothing is shown.
    MemoryTableNewerRowsCursor none(frozen, core::CommitVersion(version + 100));
    ASSERT_TRUE(none.seek_to_first());
    EXPECT_FALSE(none.is_valid());
  }
}

// When most of the memtable lies above the bound, the key-order walk serves
// the same rows.
TEST(MemoryTableNewerRowsCursorTest, AMostlyNewerMemtableIsWalkedInKeyOrder) {
  MutableTable t = table_of({trow("a", 1), trow("b", 2), trow("c", 3), trow("d", 4), trow("b", 5)});
  MemoryTableNewerRowsCursor c(t, core::CommitVersion(1));
  EXPECT_FALSE(c.reads_newest_placements());
  ASSERT_TRUE(c.seek_to_first());
  EXPECT_EQ(drain(c), (std::vector<Seen>{{"b", 5, "v"}, {"b", 2, "v"}, {"c", 3, "v"}, {"d", 4, "v"}}));
}

}  // namespace
}  // namespace table_cursor_test
}  // namespace morvex::storage::table
