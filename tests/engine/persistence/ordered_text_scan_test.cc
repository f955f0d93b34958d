/*
 * Checks that a scan over length-prefixed keys returns rows in byte order of their text, although
 * the stored keys sort by length first. The fixture writes node rows through commit, builds a scan
 * on the current database and reduces the returned rows to their texts. Fixed tables cover
 * cursors, prefixes, deletions, equal texts and malformed keys. A seeded random run then compares
 * paged results with a sorted set.
 */
#include "engine/persistence/ordered_text_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/persistence/persistence_fixture.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::persistence {
namespace {

using namespace testing;
using storage::format::Bytes;

// Handed to the scan when it is built and expected back as the error code when a stored key cannot
// be split.
constexpr std::string_view kCorrupt = "data_loss.engine.graph_node_key";

class OrderedTextScanTest : public PersistenceTest {
 protected:
  Bytes prefix = bytes("graph/");

  // The text follows a two-byte big-endian length, so "ab" becomes graph/ 00 02 a b. Trailing
  // bytes lie outside that length, which lets two distinct keys carry the same text.
  Bytes key_of(std::string_view node, std::string_view trailing = {}) {
    Bytes key = prefix;
    append_length_prefixed(key, node, "node id");
    key.insert(key.end(), trailing.begin(), trailing.end());
    return key;
  }
  RowMutation node_put(const Bytes& key) { return RowPut{RowAddress{key, kMain, RowClass::GraphNode}, bytes("v")}; }
  RowMutation node_delete(const Bytes& key) { return RowDelete{RowAddress{key, kMain, RowClass::GraphNode}}; }

  // All nodes go into one commit, so the argument order says nothing about the order a scan should
  // give.
  void store(std::initializer_list<std::string_view> nodes) {
    std::vector<RowMutation> mutations;
    for (auto node : nodes) mutations.push_back(node_put(key_of(node)));
    commit(std::move(mutations));
  }

  // Built anew for each call because it holds a raw pointer to db. A test that replaces db must
  // not keep a scan made earlier.
  OrderedTextScan scan() const {
    return OrderedTextScan{std::nullopt, prefix, db.get(), std::string(kCorrupt), kMain, RowClass::GraphNode};
  }

  // A failed scan records a test failure and then yields an empty list, so the caller's comparison
  // still runs.
  std::vector<std::string> texts(std::optional<std::string_view> after, std::optional<std::string_view> starts_with,
                                 uint64_t limit = 100) {
    auto rows = scan().rows_after(after, starts_with, limit);
    EXPECT_TRUE(rows.has_value()) << rows.error().debug_string();
    std::vector<std::string> out;
    for (const auto& row : rows.value_or(std::vector<PersistenceReadRow>{})) {
      out.emplace_back(scan().component(row.key).value());
    }
    return out;
  }
};

using Texts = std::vector<std::string>;

TEST_F(OrderedTextScanTest, TextOrderAcrossLengthsWithCursorsAndPrefixes) {
  store({"b", "aa", "c", "ab", "a\xff", "abc", "ba"});
  struct Case {
    std::optional<std::string_view> after;
    std::optional<std::string_view> starts_with;
    Texts expected;
  };
  // In key order the stored texts run b, c, aa, ab, a\xff, ba, abc; the expected lists need the
  // lengths merged. A cursor is exclusive and need not be stored: after "abz" the next text is
  // "a\xff", since 0xff compares as an unsigned byte above 'b'. With cursor and prefix both "ab",
  // just "abc" is left.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"aa", "ab", "abc", "a\xff", "b", "ba", "c"}},
      {"b", std::nullopt, {"ba", "c"}},
      // A proper prefix of a stored text still lets that text through.
      {"a", std::nullopt, {"aa", "ab", "abc", "a\xff", "b", "ba", "c"}},
      {"aa", std::nullopt, {"ab", "abc", "a\xff", "b", "ba", "c"}},
      {"ab", std::nullopt, {"abc", "a\xff", "b", "ba", "c"}},
      {"abz", std::nullopt, {"a\xff", "b", "ba", "c"}},
      {"c", std::nullopt, {}},
      {std::nullopt, "a", {"aa", "ab", "abc", "a\xff"}},
      {std::nullopt, "ab", {"ab", "abc"}},
      {"ab", "ab", {"abc"}},
      {std::nullopt, "b", {"b", "ba"}},
      {std::nullopt, "zz", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(c.after, c.starts_with), c.expected)
        << "after=" << c.after.value_or("-") << " starts_with=" << c.starts_with.value_or("-");
  }
}

TEST_F(OrderedTextScanTest, DeletedRowsAreSkippedInProbeAndPaging) {
  store({"a", "b", "c", "dd", "ee", "fff"});
  // This leaves length two with no live row at all, so the scan has to pass a whole length to
  // reach "fff".
  commit({node_delete(key_of("a")), node_delete(key_of("c")), node_delete(key_of("dd")), node_delete(key_of("ee"))});
  EXPECT_EQ(texts(std::nullopt, std::nullopt), (Texts{"b", "fff"}));
  // Pages of one row still step over the deleted ones.
  EXPECT_EQ(texts(std::nullopt, std::nullopt, 1), (Texts{"b"}));
  // The limit counts live rows: c, dd and ee are passed over without using up the single slot.
  EXPECT_EQ(texts("b", std::nullopt, 1), (Texts{"fff"}));
}

TEST_F(OrderedTextScanTest, EqualTextsComeOutInKeyOrderAndLimitsHold) {
  // The \x02 key is put first so that the expected order can come from the keys and not from the
  // order of writing. Both keys frame the text as 00 01 n and differ in the byte after it.
  commit({node_put(key_of("n", "\x02")), node_put(key_of("n", "\x01")), node_put(key_of("m"))});
  auto rows = scan().rows_after(std::nullopt, std::nullopt, 10).value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].key, key_of("n", "\x01"));
  EXPECT_EQ(rows[2].key, key_of("n", "\x02"));
  // A limit of zero is a successful empty result, not an error.
  EXPECT_TRUE(scan().rows_after(std::nullopt, std::nullopt, 0).value().empty());
}

TEST_F(OrderedTextScanTest, EmptyPrefixAndIgnoredShortKeys) {
  EXPECT_TRUE(texts(std::nullopt, std::nullopt).empty());
  // Keys ending at the prefix, or with a zero length, sort before every bucket.
  Bytes bare = prefix;
  Bytes zero = prefix;
  zero.insert(zero.end(), {0x00, 0x00});
  // Neither of the two short keys may surface as a row or turn the scan into an error; "x" alone
  // comes back.
  commit({node_put(bare), node_put(zero), node_put(key_of("x"))});
  EXPECT_EQ(texts(std::nullopt, std::nullopt), (Texts{"x"}));
}

TEST_F(OrderedTextScanTest, MalformedKeysFailWithTheCorruptKeyCode) {
  // One byte after the prefix cannot hold the two-byte length.
  Bytes one_byte = prefix;
  one_byte.push_back(0x05);
  Bytes short_text = prefix;
  // The length promises four bytes but two follow.
  short_text.insert(short_text.end(), {0x00, 0x04, 'a', 'b'});
  for (const Bytes& bad : {one_byte, short_text}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    // Each bad key gets its own database, as the row from the first round would otherwise make the
    // second fail too.
    auto fresh = StoragePersistence::open_with_budget(PersistenceTarget::cache(), PersistenceOpenSettings{});
    ASSERT_TRUE(fresh.has_value());
    db = std::move(fresh).value();
    // The valid key sorts ahead of either bad one, yet the call must return an error and not the
    // rows read so far.
    commit({node_put(key_of("ok")), node_put(bad)});
    auto rows = scan().rows_after(std::nullopt, std::nullopt, 10);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().code(), kCorrupt);
    EXPECT_EQ(rows.error().message(), "stored row key does not carry the text component its prefix promises");
  }
}

// Paging with limit + 1 and the last text as the cursor lists every live text
// exactly once, in order, whatever the page size.
TEST_F(OrderedTextScanTest, PagingMatchesASortedModel) {
  // The fixed seed repeats the same sequence of operations on every run.
  std::mt19937 random(7);
  // std::string compares its characters as unsigned bytes, so the set's order is the order the
  // scan must produce, with \x01 first and \xfe last.
  std::set<std::string> live;
  const std::string alphabet = "ab\x01\xfe";
  for (int round = 0; round < 4; ++round) {
    std::vector<RowMutation> mutations;
    std::set<std::string> touched;
    for (int i = 0; i < 40; ++i) {
      std::string node;
      const size_t length = 1 + random() % 4;
      for (size_t j = 0; j < length; ++j) node.push_back(alphabet[random() % alphabet.size()]);
      // A text is changed at most once per commit, so no batch holds both a put and a delete of
      // the same key.
      if (!touched.insert(node).second) continue;
      if (live.contains(node) && random() % 3 == 0) {
        mutations.push_back(node_delete(key_of(node)));
        live.erase(node);
      } else {
        mutations.push_back(node_put(key_of(node)));
        live.insert(node);
      }
    }
    commit(std::move(mutations));
  }
  const Texts expected(live.begin(), live.end());
  for (uint64_t page : {1u, 2u, 5u, 64u}) {
    Texts listed;
    std::optional<std::string> cursor;
    for (;;) {
      // One row beyond the page is requested to learn whether more follow. With a page of 2, three
      // rows mean another round; the third is dropped here and read again as the first row of the
      // next page.
      Texts batch = texts(cursor ? std::optional<std::string_view>(*cursor) : std::nullopt, std::nullopt, page + 1);
      const bool more = batch.size() > page;
      if (more) batch.pop_back();
      listed.insert(listed.end(), batch.begin(), batch.end());
      if (!more) break;
      // The cursor is the last text kept, not the one dropped, because the scan resumes strictly
      // after it.
      cursor = listed.back();
    }
    EXPECT_EQ(listed, expected) << "page " << page;
  }
}

}  // namespace
}  // namespace morvex::engine::persistence
