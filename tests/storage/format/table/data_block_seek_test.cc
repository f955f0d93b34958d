/*
 * Compares two ways of finding the newest visible row of a key in a data block.
 * seek_table_data_block_point checks the payload against its index entry and serves as the
 * reference, while seek_table_data_block_point_indexed searches through entry offsets, optionally
 * steered by search words. A block is a four-byte row count followed by entries of key length,
 * internal key, row length and row. make_block derives everything a seek needs from one set of
 * rows, lookup builds the sought key, and seek_both demands equal answers. The later tests damage
 * payload, offsets or words to see what is read and refused.
 */
#include "storage/format/table/data_block_seek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "storage/format/storage_row_codec.h"
#include "storage/format/table/index_block.h"
#include "table_test_rows.h"

namespace morvex::storage::format::table {
namespace {

using namespace testing;

// The four members describe the same rows and must be changed together, except where a test wants
// them to disagree. The index entry is used by the validating seek, the offsets and words by the
// indexed one.
struct Block {
  Bytes payload;
  Bytes offsets;
  TableIndexEntry index;
  Bytes search_words;  // as the cache keeps them after the offsets
};

// Builds the cached value and splits it again, which checks the offsets on the way. An offset
// takes four bytes, hence the count. EXPECT is used because ASSERT cannot return from a function
// that has a result; a failed split gives empty words.
Bytes search_words_of(const Bytes& payload, const Bytes& offsets) {
  const Bytes value = entry_offsets_with_search_words(offsets, payload);
  const auto split = split_entry_offsets_value(value, static_cast<uint32_t>(offsets.size() / 4));
  EXPECT_TRUE(split.has_value());
  EXPECT_TRUE(split && std::ranges::equal(split->offsets, offsets));
  return split ? Bytes(split->search_words.begin(), split->search_words.end()) : Bytes{};
}

Block make_block(const std::vector<StorageRow>& rows) {
  auto enc = encode_table_data_block_from_encoded_rows(streaming_rows(rows)).value();
  auto offsets = build_data_block_entry_offsets(enc.payload).value();
  auto index = TableIndexEntry::from_parts(enc.first_key, enc.last_key, 64, 100, static_cast<uint32_t>(rows.size()));
  Bytes offset_bytes = entry_offsets_bytes(offsets);
  // The words are computed before offset_bytes is moved into the block, since they need the
  // offsets too.
  Bytes words = search_words_of(enc.payload, offset_bytes);
  return Block{enc.payload, std::move(offset_bytes), std::move(index).value(), std::move(words)};
}

// Owns the bytes and the key that a seek target is built from. keyed_target() stores a pointer to
// `key`, so the Lookup must outlive that target.
struct Lookup {
  PhysicalKey key;
  Bytes seek_key;
  Bytes physical;
  std::optional<core::CommitVersion> version;
  std::optional<core::Timestamp> timestamp;
  TableDataBlockSeekTarget target() const { return {seek_key, physical, version, timestamp}; }
  // The same, handing the seek the key itself.
  TableDataBlockSeekTarget keyed_target() const { return {seek_key, physical, version, timestamp, &key}; }
};

// Builds the key to seek from: the encoded physical key and an eight-byte version suffix. Newer
// versions sort first, so a lookup of P at version 8 starts between P's versions 9 and 7.
Lookup lookup(const PhysicalKey& key, std::optional<uint64_t> version, std::optional<uint64_t> timestamp = {}) {
  Lookup l{key, {}, {}, std::nullopt, std::nullopt};
  l.physical = encode_physical_key(key);
  l.seek_key = l.physical;
  if (version) {
    append_version_suffix(core::CommitVersion(*version), l.seek_key);
    l.version = core::CommitVersion(*version);
  } else {
    // Eight zero bytes sort no later than any version suffix, so the search starts at the newest
    // version. The version stays unset and puts no upper bound on the result.
    l.seek_key.insert(l.seek_key.end(), 8, 0);
  }
  if (timestamp) l.timestamp = core::Timestamp(*timestamp);
  return l;
}

// Runs both seeks (the indexed one with and without the key, with and without
// `words`, the block's own search words unless given), checks that they agree
// and returns the result.
TableDataBlockPointSeek seek_both(const Block& b, const Lookup& l, const Bytes* words = nullptr) {
  if (words == nullptr) words = &b.search_words;
  // This result is the reference for the other four, because this seek does not depend on the
  // offsets or the words.
  auto validating = seek_table_data_block_point(b.index, b.payload, l.target());
  auto indexed = seek_table_data_block_point_indexed(b.payload, b.offsets, l.target());
  auto keyed = seek_table_data_block_point_indexed(b.payload, b.offsets, l.keyed_target());
  auto steered = seek_table_data_block_point_indexed(b.payload, b.offsets, l.target(), *words);
  auto keyed_steered = seek_table_data_block_point_indexed(b.payload, b.offsets, l.keyed_target(), *words);
  EXPECT_TRUE(validating) << validating.error().to_string();
  EXPECT_TRUE(indexed) << indexed.error().to_string();
  EXPECT_TRUE(keyed) << keyed.error().to_string();
  EXPECT_TRUE(steered) << steered.error().to_string();
  EXPECT_TRUE(keyed_steered) << keyed_steered.error().to_string();
  // The EXPECT lines above record a failure without leaving the function, so it must stop here
  // before reading results that are absent.
  if (!validating || !indexed || !keyed || !steered || !keyed_steered) return {};
  // The counters are compared as well as the row. A variant that lands on the right row but
  // compares or decodes a different number of entries on the way fails here.
  for (const TableDataBlockPointSeek* other : {&*indexed, &*keyed, &*steered, &*keyed_steered}) {
    EXPECT_EQ(validating->row, other->row);
    EXPECT_EQ(validating->compared_entries, other->compared_entries);
    EXPECT_EQ(validating->decoded_rows, other->decoded_rows);
    EXPECT_EQ(validating->stopped_on_key, other->stopped_on_key);
    EXPECT_EQ(validating->entry_count, other->entry_count);
  }
  return *validating;
}

const PhysicalKey P = make_key(user_key("p"));
const PhysicalKey Q = make_key(user_key("q"));

// Versions 9, 7, 5 of P (timestamps 90, 70, 50), then optionally Q.
std::vector<StorageRow> versions_of_p(bool with_q) {
  std::vector<StorageRow> rows{make_row(P, 9), make_row(P, 7), make_row(P, 5)};
  if (with_q) rows.push_back(make_row(Q, 3));
  return rows;
}

TEST(DataBlockSeekTest, VisibilityByVersionAndTimestamp) {
  const Block with_q = make_block(versions_of_p(true));
  const Block only_p = make_block(versions_of_p(false));
  // The compared count starts at the first entry not below the seek key, and a row is decoded when
  // its key matches. For P at version 8 and timestamp 60, version 7 (timestamp 70) is decoded and
  // passed over, then version 5 (timestamp 50) is returned: two compared, two decoded. With
  // timestamp 40 both are too new, and Q is compared without being decoded: three and two.
  struct Case {
    const Block* block;
    Lookup l;
    std::optional<uint64_t> version_found;
    uint64_t compared, decoded;
    // True when the last entry compared still had the sought key. With no row found, this tells a
    // caller that older versions may follow in the next block; reaching Q rules that out.
    bool stopped_on_key;
  } cases[] = {
      {&with_q, lookup(P, 8), 7, 1, 1, true},  // version 9 sorts before the seek key and is not compared
      {&with_q, lookup(P, std::nullopt), 9, 1, 1, true},
      {&only_p, lookup(P, 4), std::nullopt, 0, 0, false},
      {&with_q, lookup(P, 4), std::nullopt, 1, 0, false},  // Q is compared and ends the search
      {&with_q, lookup(P, 8, 60), 5, 2, 2, true},
      {&with_q, lookup(P, 8, 40), std::nullopt, 3, 2, false},
      {&only_p, lookup(P, 8, 40), std::nullopt, 2, 2, true},  // older versions may start the next block
      {&with_q, lookup(make_key(user_key("z")), std::nullopt), std::nullopt, 0, 0, false},
      {&with_q, lookup(make_key(user_key("pp")), 2), std::nullopt, 1, 0, false},
      {&with_q, lookup(Q, 3), 3, 1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "version " << (c.l.version ? c.l.version->get() : 0));
    auto r = seek_both(*c.block, c.l);
    ASSERT_EQ(r.row.has_value(), c.version_found.has_value());
    if (r.row) {
      EXPECT_EQ(r.row->commit_version.get(), *c.version_found);
    }
    EXPECT_EQ(r.compared_entries, c.compared);
    EXPECT_EQ(r.decoded_rows, c.decoded);
    EXPECT_EQ(r.stopped_on_key, c.stopped_on_key);
    EXPECT_EQ(r.entry_count, c.block->index.row_count());
  }
}

// The reader has to learn of the deletion. Passing over the marker would bring back version 7,
// which the newer version 9 deleted.
TEST(DataBlockSeekTest, TombstonesAreReturnedNotSkipped) {
  const Block b = make_block({make_row(P, 9, {}, 0, true), make_row(P, 7)});
  auto r = seek_both(b, lookup(P, std::nullopt));
  ASSERT_TRUE(r.row);
  EXPECT_TRUE(r.row->is_tombstone);
  EXPECT_EQ(r.row->commit_version.get(), 9u);
}

// The model is a plain scan over the sorted rows with the same two limits. It knows nothing of
// offsets or keys in encoded form, so an error shared by the seeks would still show.
TEST(DataBlockSeekTest, RandomLookupsAgreeWithAModel) {
  std::mt19937_64 rng(77);
  for (uint32_t round = 0; round < 20; ++round) {
    const auto rows = random_sorted_rows(round, 1 + rng() % 60, 8);
    const Block b = make_block(rows);
    for (int probe = 0; probe < 30; ++probe) {
      // About one lookup in five asks for a key outside the block; the others take the key of a
      // row that is present.
      const PhysicalKey key = rng() % 5 == 0 ? make_key(user_key("absent")) : rows[rng() % rows.size()].physical_key;
      std::optional<uint64_t> version, timestamp;
      if (rng() % 2) version = rng() % 1100;
      if (rng() % 3 == 0) timestamp = rng() % 100000;
      const StorageRow* expected = nullptr;
      for (const auto& r : rows) {
        if (!(r.physical_key == key)) continue;
        if (version && r.commit_version.get() > *version) continue;
        if (timestamp && r.timestamp.get() > *timestamp) continue;
        // Versions of a key stand newest first, so the first row that passes both limits is the
        // answer. Without the break an older row would replace it.
        expected = &r;
        break;
      }
      auto got = seek_both(b, lookup(key, version, timestamp));
      ASSERT_EQ(got.row.has_value(), expected != nullptr);
      if (expected) {
        EXPECT_EQ(*got.row, *expected);
      }
    }
  }
}

// Rows of one branch and space whose user keys share `prefix`, then up to
// `max_tail` bytes from a few values (zero included), so that blocks hold keys
// shorter than their shared prefix plus a search word, keys whose words tie
// (versions of one key, keys differing past the word) and tombstones.
std::vector<StorageRow> prefixed_rows(std::mt19937_64& rng, std::string_view prefix, size_t max_tail,
                                      size_t max_versions, size_t count) {
  std::vector<StorageRow> rows;
  // `count` is a target rather than a promise: the last key may add several versions beyond it,
  // and removing duplicates below may bring the size under it.
  for (size_t attempt = 0; rows.size() < count && attempt < 4 * count; ++attempt) {
    Bytes uk = user_key(prefix);
    const size_t tail = rng() % (max_tail + 1);
    // The literal supplies four byte values: zero, a, b and 0xff. Both ends of the byte range
    // occur, which tests that bytes are compared as unsigned.
    for (size_t i = 0; i < tail; ++i) uk.push_back(static_cast<uint8_t>("\0ab\xff"[rng() % 4]));
    const PhysicalKey key = make_key(std::move(uk));
    const size_t versions = 1 + rng() % max_versions;
    for (size_t v = 0; v < versions; ++v) {
      rows.push_back(make_row(key, 1 + rng() % 50, {static_cast<uint8_t>(rng())}, 1 + rng() % 500, rng() % 5 == 0));
    }
  }
  // Blocks are written in internal key order. The sort also places equal keys side by side, which
  // std::ranges::unique needs because it drops just neighbouring duplicates.
  std::ranges::sort(rows,
                    [](const StorageRow& a, const StorageRow& b) { return internal_key_of(a) < internal_key_of(b); });
  const auto dup = std::ranges::unique(
      rows, [](const StorageRow& a, const StorageRow& b) { return internal_key_of(a) == internal_key_of(b); });
  rows.erase(dup.begin(), dup.end());
  return rows;
}

// Builds blocks in which the words decide little or much and compares the steered seek with the
// reference for present and absent keys. No expected rows are written down; the checks are those
// inside seek_both.
TEST(DataBlockSeekTest, SearchWordsSteerToWhatTheValidatingSeekFinds) {
  struct Shape {
    const char* name;
    std::string_view prefix;
    size_t max_tail;
    size_t max_versions;
  } shapes[] = {
      {"short keys under one long prefix", "user-000000000000", 3, 3},
      {"keys differing past the word", "k", 14, 2},
      {"many versions of few keys", "v", 1, 8},
      {"no shared user prefix", "", 6, 2},
  };
  std::mt19937_64 rng(2026);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 12; ++round) {
      const auto rows = prefixed_rows(rng, shape.prefix, shape.max_tail, shape.max_versions, 1 + rng() % 80);
      const Block b = make_block(rows);
      // With empty words the steered seeks would have nothing to steer by, and the test would pass
      // without trying them.
      ASSERT_FALSE(b.search_words.empty());
      std::vector<PhysicalKey> keys;
      for (const StorageRow& r : rows) keys.push_back(r.physical_key);
      // Absent keys between the block's keys, and keys of a branch before and after its own.
      for (const auto& extra : {prefixed_rows(rng, shape.prefix, shape.max_tail, 1, 6),
                                std::vector<StorageRow>{make_row(make_key(user_key("a"), 0), 1),
                                                        make_row(make_key(user_key("a"), 9), 1)}}) {
        for (const StorageRow& r : extra) keys.push_back(r.physical_key);
      }
      for (const PhysicalKey& key : keys) {
        std::optional<uint64_t> version, timestamp;
        // Rows have versions 1 to 50 and timestamps 1 to 500. Limits run from 0 to 54 and from 0
        // to 519, so some admit no row at all and some lie above all of them.
        if (rng() % 2) version = rng() % 55;
        if (rng() % 3 == 0) timestamp = rng() % 520;
        seek_both(b, lookup(key, version, timestamp));
      }
    }
  }
}

TEST(DataBlockSeekTest, SeekSteeredByWordsReadsOnlyTheEntriesAroundItsAnswer) {
  std::mt19937_64 rng(5);
  const auto rows = prefixed_rows(rng, "user-00", 4, 1, 64);
  const Block b = make_block(rows);
  const auto offsets = build_data_block_entry_offsets(b.payload).value();
  // Duplicates were removed from the 64 rows asked for. Enough must remain to keep the damaged
  // middle entry well away from the two entries sought below.
  ASSERT_GT(rows.size(), 40u);
  // A zero key length at the entry the bisection over keys meets first: that
  // bisection refuses the block, the steered one never reads the entry.
  const size_t broken = rows.size() / 2;
  Bytes payload = b.payload;
  store_u32_le(payload.data() + offsets[broken], 0);
  // One key near the start and one near the end, so the steered search has to approach its answer
  // from either side of the damaged entry.
  for (size_t i : {size_t{3}, rows.size() - 3}) {
    const Lookup l = lookup(rows[i].physical_key, std::nullopt);
    EXPECT_EQ(seek_table_data_block_point_indexed(payload, b.offsets, l.target()).error(),
              FormatError::invalid_length("internal_key_len"));
    auto steered = seek_table_data_block_point_indexed(payload, b.offsets, l.target(), b.search_words);
    ASSERT_TRUE(steered.has_value()) << steered.error().to_string();
    ASSERT_TRUE(steered->row.has_value());
    // The reference runs on the undamaged payload, because the validating seek reads the whole
    // block.
    EXPECT_EQ(steered->row, seek_table_data_block_point(b.index, b.payload, l.target())->row);
  }
}

// Feeds the seek words that do not fit the block. Words of a wrong length must change nothing;
// words of the right length may lose an answer but must not produce a wrong one.
TEST(DataBlockSeekTest, SearchWordsOfAnotherShapeOrBlockStayInsideTheBlock) {
  std::mt19937_64 rng(17);
  const auto rows = prefixed_rows(rng, "user-00", 4, 3, 60);
  const Block b = make_block(rows);
  const size_t count = rows.size();
  const Block other = make_block(prefixed_rows(rng, "user-00", 4, 3, count));
  // The words are laid out as eight bytes for each entry, then the shared prefix, then the prefix
  // length in the last four bytes. This overwrites the prefix and keeps the length, so the total
  // size still fits.
  auto with_prefix = [&](uint8_t byte) {
    Bytes w = b.search_words;
    std::fill(w.begin() + 8 * count, w.end() - 4, byte);
    return w;
  };
  // Changes the recorded prefix length but not the bytes, so the size no longer adds up.
  auto with_prefix_len = [&](uint32_t n) {
    Bytes w = b.search_words;
    store_u32_le(w.data() + w.size() - 4, n);
    return w;
  };
  Bytes reversed = b.search_words;
  // Swaps whole eight-byte words from both ends towards the middle, which turns their ascending
  // order around.
  for (size_t i = 0; i < count / 2; ++i)
    std::swap_ranges(reversed.begin() + 8 * i, reversed.begin() + 8 * i + 8, reversed.begin() + 8 * (count - 1 - i));
  Bytes ones = b.search_words;
  std::fill(ones.begin(), ones.begin() + 8 * count, uint8_t{0xff});
  // Words of the wrong length are ignored: the answers are the offsets' own.
  for (const Bytes& words : {Bytes(b.search_words.begin(), b.search_words.end() - 8), Bytes{1, 2, 3},
                             with_prefix_len(0), with_prefix_len(1000)}) {
    for (const StorageRow& r : rows) {
      seek_both(b, lookup(r.physical_key, std::nullopt), &words);
      seek_both(b, lookup(r.physical_key, r.commit_version.get()), &words);
    }
  }
  // Words of the right length that belong to no such block may cost an answer,
  // but never hand out another key's row, nor a version the read may not see.
  Bytes zeros = b.search_words;
  // The last four bytes are spared, since clearing the prefix length would turn this into a
  // wrong-length case.
  std::fill(zeros.begin(), zeros.end() - 4, uint8_t{0});
  std::vector<Bytes> misleading{zeros, reversed, ones, with_prefix(0), with_prefix(0xff)};
  // The other block may differ in row count or prefix length. Its words join this group when the
  // total size matches, as otherwise they would be ignored.
  if (other.search_words.size() == b.search_words.size()) misleading.push_back(other.search_words);
  for (const Bytes& words : misleading) {
    for (const StorageRow& r : rows) {
      for (const Lookup& l : {lookup(r.physical_key, std::nullopt), lookup(r.physical_key, r.commit_version.get())}) {
        for (const TableDataBlockSeekTarget& target : {l.target(), l.keyed_target()}) {
          auto got = seek_table_data_block_point_indexed(b.payload, b.offsets, target, words);
          ASSERT_TRUE(got.has_value()) << got.error().to_string();
          // A missing row is accepted here, so seek_both cannot be used: it would demand the
          // reference's answer.
          if (!got->row) continue;
          EXPECT_EQ(got->row->physical_key, r.physical_key);
          if (l.version) { EXPECT_LE(got->row->commit_version.get(), l.version->get()); }
        }
      }
    }
  }
}

// A cached value is either the bare offsets or the offsets followed by words. Any other length for
// the given number of entries must be refused, including a value one byte short and one with an
// offset missing.
TEST(DataBlockSeekTest, CachedOffsetValuesSplitOnlyInTheirTwoForms) {
  const Block b = make_block(versions_of_p(true));
  const Bytes both = entry_offsets_with_search_words(b.offsets, b.payload);
  const struct {
    Bytes value;
    bool splits;
    size_t words;
  } cases[] = {
      {b.offsets, true, 0},
      {both, true, both.size() - 4 * 4},
      {Bytes(both.begin(), both.end() - 1), false, 0},
      {Bytes(b.offsets.begin(), b.offsets.end() - 4), false, 0},
      {Bytes{}, false, 0},
  };
  for (const auto& c : cases) {
    const auto split = split_entry_offsets_value(c.value, 4);
    ASSERT_EQ(split.has_value(), c.splits) << c.value.size();
    if (!split) continue;
    EXPECT_TRUE(std::ranges::equal(split->offsets, b.offsets));
    EXPECT_TRUE(std::ranges::equal(split->search_words, b.search_words) || split->search_words.empty());
    // Pins the words exactly. The check above also lets empty words pass, which is right for bare
    // offsets but not for the combined value; there the size must be what remains after 4 * 4
    // offset bytes.
    EXPECT_EQ(split->search_words.size(), c.words);
  }
  // Offsets that do not frame their keys get no words.
  const Bytes unframed = entry_offsets_bytes(std::vector<uint32_t>{4, static_cast<uint32_t>(b.payload.size())});
  EXPECT_EQ(entry_offsets_with_search_words(unframed, b.payload), unframed);
}

// The validating seek has to read to the end of the block even after it has its row. These cases
// put the fault in the index entry first, then in the payload.
TEST(DataBlockSeekTest, ValidatingSeekChecksTheWholeBlockAndItsIndexEntry) {
  const auto rows = versions_of_p(true);
  Block b = make_block(rows);
  // The row sought is found before the mismatch, and the seek still fails.
  auto other_last =
      TableIndexEntry::from_parts(internal_key_of(rows.front()), internal_key_of(make_row(Q, 2)), 64, 100, 4).value();
  EXPECT_EQ(seek_table_data_block_point(other_last, b.payload, lookup(P, 8).target()).error(),
            FormatError::invalid_value("index_last_key"));
  auto other_first =
      TableIndexEntry::from_parts(internal_key_of(rows[1]), internal_key_of(rows.back()), 64, 100, 4).value();
  EXPECT_EQ(seek_table_data_block_point(other_first, b.payload, lookup(P, 8).target()).error(),
            FormatError::invalid_value("index_first_key"));
  // The keys are right and the count says 5 where the block has 4 rows, so nothing but the count
  // can be refused.
  auto other_count =
      TableIndexEntry::from_parts(internal_key_of(rows.front()), internal_key_of(rows.back()), 64, 100, 5).value();
  EXPECT_EQ(seek_table_data_block_point(other_count, b.payload, lookup(P, 8).target()).error(),
            FormatError::invalid_value("index_row_count"));

  Bytes trailing = b.payload;
  trailing.push_back(0);
  EXPECT_EQ(seek_table_data_block_point(b.index, trailing, lookup(P, 8).target()).error(),
            FormatError::trailing_data("table_data_block", 1));
  auto entry = [](const StorageRow& r) { return std::pair{internal_key_of(r), encode_storage_row(r).value()}; };
  // Q stands before P, which breaks the ascending order of keys.
  const Bytes descending = raw_block(2, {entry(make_row(Q, 1)), entry(make_row(P, 1))});
  EXPECT_EQ(seek_table_data_block_point(b.index, descending, lookup(P, 8).target()).error(),
            FormatError::invalid_value("internal_key_order"));
  // The entry's key says P while the row stored under it says Q. The versions are equal, so the
  // physical key is the one difference.
  const Bytes mismatched = raw_block(1, {{internal_key_of(make_row(P, 7)), encode_storage_row(make_row(Q, 7)).value()}});
  EXPECT_EQ(seek_table_data_block_point(b.index, mismatched, lookup(P, 8).target()).error(),
            FormatError::invalid_value("physical_key"));
  EXPECT_EQ(seek_table_data_block_point(b.index, Bytes{1, 0}, lookup(P, 8).target()).error(),
            FormatError::insufficient_bytes("table_data_block", 4, 2));
}

// Handing the seek its key may change how a stored row is read, but not which rows are refused.
// The test compares the two errors with each other and does not fix which error it is.
TEST(DataBlockSeekTest, IndexedSeekRefusesBadStoredRowsAlikeWithOrWithoutTheKey) {
  const StorageRow row = make_row(P, 7);
  const Bytes stored = encode_storage_row(row).value();
  const size_t k = encode_physical_key(P).size();
  // The positions used with this are those of the stored row, counted from the encoded key length
  // k: the version at 5 + k, flags at 29 + k, the tombstone byte at 33 + k and the value length at
  // 34 + k.
  auto edited = [&](size_t at, uint8_t byte) {
    Bytes b = stored;
    b[at] = byte;
    return b;
  };
  Bytes longer = stored;
  longer.push_back(0);
  Bytes expiring_marker = encode_storage_row(make_row(P, 7, {}, 0, true)).value();
  expiring_marker[21 + k] = 1;
  // Another key, another version, an unknown format byte, set flags, a
  // tombstone byte out of range, a marked row carrying a value, a marked row
  // with an expiry, a value longer than the bytes, a trailing byte.
  const Bytes cases[] = {
      encode_storage_row(make_row(Q, 7)).value(),
      edited(5 + k, 6),
      edited(0, 2),
      edited(29 + k, 1),
      edited(33 + k, 2),
      edited(33 + k, 1),
      expiring_marker,
      edited(34 + k, 9),
      longer,
  };
  for (const Bytes& c : cases) {
    // The internal key stays that of the good row and the framing matches the bytes, so the seek
    // reaches the stored row and any refusal comes from there.
    const Bytes payload = raw_block(1, {{internal_key_of(row), c}});
    const Bytes offsets = entry_offsets_bytes(build_data_block_entry_offsets(payload).value());
    auto plain = seek_table_data_block_point_indexed(payload, offsets, lookup(P, 8).target());
    auto keyed = seek_table_data_block_point_indexed(payload, offsets, lookup(P, 8).keyed_target());
    ASSERT_FALSE(plain.has_value());
    ASSERT_FALSE(keyed.has_value());
    EXPECT_EQ(plain.error(), keyed.error());
  }
}

// Empty words make the indexed seek search by the offsets alone, so the loops below can run with
// and without steering.
const Bytes kNoWords;

TEST(DataBlockSeekTest, IndexedSeekRefusesEntriesFramedPastTheirBytes) {
  const Block b = make_block(versions_of_p(true));  // P9, P7, P5, Q3
  const auto offsets = build_data_block_entry_offsets(b.payload).value();
  const uint32_t last = offsets[3];
  const uint32_t key_len = load_u32_le(b.payload.data() + last);
  const uint32_t row_len = load_u32_le(b.payload.data() + last + 4 + key_len);
  // The bytes from Q's entry to the end of the payload. Q is the last entry, so this equals 8 +
  // key_len + row_len, the 8 being the two length fields.
  const uint64_t rest = b.payload.size() - last;
  auto with_u32 = [&](size_t at, uint32_t v) {
    Bytes p = b.payload;
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return p;
  };
  Bytes truncated = b.payload;
  truncated.pop_back();
  // The offsets passed in are those of the intact block, so the fault lies in the entry's own
  // lengths. A row length of 1000 asks for 8 + key_len + 1000 bytes where `rest` are present;
  // dropping the last byte asks for the full entry and finds one byte less.
  struct Case {
    Bytes payload;
    Lookup l;
    FormatError error;
  } cases[] = {
      {with_u32(last + 4 + key_len, 1000), lookup(Q, std::nullopt),
       FormatError::insufficient_bytes("table_data_block", 8 + key_len + 1000, rest)},
      {with_u32(last + 4 + key_len, 0), lookup(Q, std::nullopt), FormatError::invalid_length("row_len")},
      {with_u32(last, 0), lookup(Q, std::nullopt), FormatError::invalid_length("internal_key_len")},
      {truncated, lookup(Q, std::nullopt),
       FormatError::insufficient_bytes("table_data_block", 8 + key_len + row_len, rest - 1)},
      // The entry after the one found is framed too before the seek ends.
      {with_u32(offsets[1], 0), lookup(P, std::nullopt), FormatError::invalid_length("internal_key_len")},
  };
  // Steered by the words, Q's entry is the one tying with the sought word and
  // is read by the walk itself: it must be framed and refused alike.
  for (const Case& c : cases) {
    for (const TableDataBlockSeekTarget& target : {c.l.target(), c.l.keyed_target()}) {
      for (const Bytes* words : {&kNoWords, &b.search_words}) {
        auto got = seek_table_data_block_point_indexed(c.payload, b.offsets, target, *words);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.error);
      }
    }
  }
  // Only Q's key is read when Q sorts before the seek key: its broken row is
  // never framed, with or without the words.
  const Lookup before_q = lookup(Q, 2);
  for (const Bytes* words : {&kNoWords, &b.search_words}) {
    auto got = seek_table_data_block_point_indexed(cases[0].payload, b.offsets, before_q.target(), *words);
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    EXPECT_FALSE(got->row.has_value());
    EXPECT_EQ(got->compared_entries, 0u);
  }
}

TEST(DataBlockSeekTest, IndexedSeekRefusesOffsetsThatDoNotDescribeTheBlock) {
  const Block b = make_block(versions_of_p(true));
  auto offsets = build_data_block_entry_offsets(b.payload).value();
  auto with = [&](std::vector<uint32_t> o) { return entry_offsets_bytes(o); };
  // The faults in turn: a first offset other than 4, two offsets swapped, one repeated, one
  // missing, one too many, a last one at the end of the payload, and a byte count that is no
  // multiple of four. They share one error, because the offsets are refused as a whole.
  std::vector<Bytes> bad{
      with({8, offsets[1], offsets[2], offsets[3]}),
      with({4, offsets[2], offsets[1], offsets[3]}),
      with({4, offsets[1], offsets[1], offsets[3]}),
      with({4, offsets[1], offsets[2]}),
      with({4, offsets[1], offsets[2], offsets[3], offsets[3] + 1}),
      with({4, offsets[1], offsets[2], static_cast<uint32_t>(b.payload.size())}),
      Bytes(b.offsets.begin(), b.offsets.end() - 1),
  };
  for (const Bytes& o : bad)
    EXPECT_EQ(seek_table_data_block_point_indexed(b.payload, o, lookup(P, 8).target()).error(),
              FormatError::invalid_length("entry_offsets"));
}

}  // namespace
}  // namespace morvex::storage::format::table
