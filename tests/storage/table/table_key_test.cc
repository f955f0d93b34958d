/*
 * Tests the byte form of table keys and the code built on it: rows, order checks, point lookups
 * and scan bounds. An internal key is the encoded physical key followed by an eight-byte suffix
 * holding the complement of the commit version, so plain byte order puts the newest version of a
 * key first. Lookups and bounds depend on that order when they turn a request into a seek key and
 * then accept or reject the keys found from there on. Fixed cases cover the edges, and seeded
 * random ones compare the code with simple models or with rules that hold for a whole sorted key
 * set.
 */
#include "storage/table/table_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fixtures/rows.h"
#include "storage/format/key_codec.h"
#include "storage/format/table/key_bytes.h"
#include "storage/table/table_key_bounds.h"
#include "storage/table/table_row.h"
#include "storage/table/table_row_list.h"

namespace morvex::storage::table {
namespace {

using format::Bytes;
using test::pkey;

TableInternalKeyBytes ikey(std::string_view user, uint64_t version, std::string_view space = "default") {
  return TableInternalKeyBytes::from_parts(pkey(user, space), core::CommitVersion(version));
}
TablePhysicalKeyBytes phys(std::string_view user, std::string_view space = "default") {
  return TablePhysicalKeyBytes::from_physical_key(pkey(user, space));
}
// The scope prefix of a branch scan: the physical key with an empty user key minus its terminator.
Bytes scope(std::string_view space = "default") {
  Bytes b = format::encode_physical_key(pkey("", space));
  // The two terminating zero bytes must go. With them the prefix would match the empty user key
  // alone, and without them it matches every user key in the space.
  b.resize(b.size() - 2);
  return b;
}

TEST(TableInternalKeyBytesTest, FromRowOrdersNewestFirst) {
  auto k9 = TableInternalKeyBytes::from_row(test::row(pkey("k"), 9));
  auto k10 = TableInternalKeyBytes::from_row(test::row(pkey("k"), 10));
  // The suffix stores the complement, so version 10 ends in f5 and version 9 in f6. The higher
  // version therefore has the smaller bytes.
  EXPECT_LT(k10, k9);
  EXPECT_EQ(k9.to_vector(), format::encode_internal_key(pkey("k"), core::CommitVersion(9)));
  EXPECT_EQ(Bytes(k9.physical_part().begin(), k9.physical_part().end()), format::encode_physical_key(pkey("k")));
}

TEST(TableInternalKeyBytesTest, FromCanonicalBytes) {
  Bytes good = format::encode_internal_key(pkey("k"), core::CommitVersion(3));
  // The address is read before the move, since the buffer belongs to the key afterwards.
  const uint8_t* data = good.data();
  auto key = TableInternalKeyBytes::from_canonical_bytes(std::move(good)).value();
  EXPECT_EQ(key.span().data(), data);  // kept, not copied

  // The shortest internal key has 28 bytes: 16 for the branch, an empty space name with its zero
  // byte, one storage space byte, two terminator bytes and 8 for the version.
  auto short_key = TableInternalKeyBytes::from_canonical_bytes(Bytes(27, 1)).error();
  EXPECT_EQ(short_key.kind(), TableRuntimeError::Kind::DecodeFormat);
  EXPECT_EQ(*short_key.format_source(), format::FormatError::insufficient_bytes("internal_key", 28, 27));
  EXPECT_EQ(short_key.to_string(), "failed to decode immutable table bytes: internal_key needs 28 bytes; found 27");

  Bytes extra = format::encode_internal_key(pkey("k"), core::CommitVersion(3));
  // The last eight bytes are taken as the version, so an extra byte at the end pushes the first
  // version byte into the physical part. That is why the error names physical_key with one byte
  // left over.
  extra.push_back(0);
  auto trailing = TableInternalKeyBytes::from_canonical_bytes(extra).error();
  EXPECT_EQ(trailing.kind(), TableRuntimeError::Kind::DecodeFormat);
  EXPECT_EQ(*trailing.format_source(), format::FormatError::trailing_data("physical_key", 1));

  Bytes zero_space = format::encode_internal_key(pkey("k", "api", 0x20), core::CommitVersion(3));
  // The index skips the 16 branch bytes, the three letters of "api" and the zero byte that ends
  // the name.
  zero_space[16 + 3 + 1] = 0;  // storage space 0
  EXPECT_EQ(*TableInternalKeyBytes::from_canonical_bytes(zero_space).error().format_source(),
            format::FormatError::invalid_storage_space_id(0));
}

TEST(TablePhysicalKeyBytesTest, FromEncodedInternalKey) {
  // This split goes by length alone and does not check the encoding. Input of eight bytes or fewer
  // leaves nothing in front of the version, and nine bytes leave exactly one.
  EXPECT_TRUE(TablePhysicalKeyBytes::from_encoded_internal_key(Bytes(8, 1)).bytes().empty());
  EXPECT_TRUE(TablePhysicalKeyBytes::from_encoded_internal_key(Bytes(3, 1)).bytes().empty());
  EXPECT_EQ(TablePhysicalKeyBytes::from_encoded_internal_key(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}).bytes(), Bytes{1});
  EXPECT_EQ(TablePhysicalKeyBytes::from_encoded_internal_key(ikey("k", 4).span()), phys("k"));
}

TEST(TableRowTest, KeyAndApproximateBytes) {
  // branch 16 + "ab" 2 + 0x00 + space + "" + 0x00 0x00 = 22, + 8 = 30 bytes of internal key.
  TableRow r(test::row(pkey("", "ab"), 1, "0123456789"));
  EXPECT_EQ(r.internal_key().size(), 30u);
  // The sum is 30 bytes of key, 10 of value and a fixed overhead of 177 per row.
  EXPECT_EQ(r.approximate_bytes(), 217u);
  EXPECT_EQ(r.internal_key(), TableInternalKeyBytes::from_row(r.row()));
  std::vector<StorageRow> stored = {test::row(pkey("a"), 1), test::row(pkey("b"), 1)};
  auto rows = table_rows_from_storage_rows(stored);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].row(), stored[1]);
}

// The estimate a row is charged follows the row it holds, however the row
// came to be: built from a stored row, handed its encoded key, or refilled in
// place by a cursor with a row of another size (and then back).
TEST(TableRowTest, ApproximateBytesFollowTheRowHeld) {
  const StorageRow small = test::row(pkey("", "ab"), 1, "0123456789");
  const StorageRow large = test::row(pkey(std::string(50, 'k'), "ab"), 7, std::string(300, 'v'));
  const StorageRow tomb = test::tombstone(pkey("t"), 3);
  // Works the estimate out afresh from the row, so a size left over from an earlier row would show
  // up as a difference.
  auto expected = [](const StorageRow& row) {
    return TableInternalKeyBytes::from_row(row).size() + row.value.size() + TableRow::kRowOverheadBytes;
  };
  for (const StorageRow* row : {&small, &large, &tomb}) {
    SCOPED_TRACE(debug_string(*row));
    EXPECT_EQ(TableRow(*row).approximate_bytes(), expected(*row));
    EXPECT_EQ(TableRow(StorageRow(*row), TableInternalKeyBytes::from_row(*row)).approximate_bytes(), expected(*row));
    TableRow refilled(small);
    // The same object grows and shrinks in turn and ends with the row it was first refilled with.
    for (const StorageRow* next : {row, &large, &small, row}) {
      // The key bytes belong to a temporary that is gone after this statement, so the refilled row
      // must not go on pointing at them.
      refilled.refill(*next, TableInternalKeyBytes::from_row(*next).span());
      EXPECT_EQ(refilled.approximate_bytes(), expected(*next));
      EXPECT_EQ(refilled, TableRow(*next));
    }
  }
  // The two lengths alone still fit, but the row overhead takes the sum past the top. It has to
  // stop at UINT64_MAX, as wrapping round would charge a huge row almost nothing.
  EXPECT_EQ(TableRow::approximate_bytes_of(UINT64_MAX - 10, 5), UINT64_MAX);
}

TEST(TableRowTest, SortedUniqueValidation) {
  std::vector<TableRow> rows;
  for (auto k : {"k1", "k3", "k2"}) rows.emplace_back(test::row(pkey(k), 1));
  EXPECT_TRUE(validate_strictly_sorted_unique_rows(std::span(rows).first(2)));
  EXPECT_TRUE(validate_strictly_sorted_unique_rows({}));
  // The first pair, k1 and k3, is in order. The error must carry the neighbours that break the
  // order, k3 and k2, and not the first and last rows.
  auto err = validate_strictly_sorted_unique_rows(rows).error();
  EXPECT_EQ(err, TableRuntimeError::invalid_row_order(rows[1].internal_key().to_vector(),
                                                      rows[2].internal_key().to_vector()));
  EXPECT_EQ(err.to_string(), "table rows are out of order: previous key " +
                                 bounded_hex_bytes(rows[1].internal_key().span()) + " sorts after current key " +
                                 bounded_hex_bytes(rows[2].internal_key().span()));

  // Version 2 before version 1 is the right order for one key. The equal pair after it has to be
  // reported as a duplicate, not as a wrong order.
  std::vector<TableInternalKeyBytes> keys = {ikey("a", 2), ikey("a", 1), ikey("a", 1)};
  auto dup = validate_strictly_sorted_unique_keys(keys).error();
  EXPECT_EQ(dup, TableRuntimeError::duplicate_internal_key(keys[1].to_vector()));
  EXPECT_EQ(dup.to_string(), "table row key " + bounded_hex_bytes(keys[1].span()) + " is duplicated");
}

TEST(TablePreparedPointLookupTest, SeekKeyAndProbeCount) {
  TablePreparedPointLookup unbounded(pkey("k"), std::nullopt, std::nullopt);
  Bytes physical = format::encode_physical_key(pkey("k"));
  Bytes expect = physical;
  // Eight zero bytes are the complement of the highest version, so a seek without a version bound
  // lands ahead of every stored version of the key.
  expect.insert(expect.end(), 8, 0x00);
  EXPECT_EQ(Bytes(unbounded.seek_key().begin(), unbounded.seek_key().end()), expect);
  EXPECT_EQ(Bytes(unbounded.physical_key_bytes().begin(), unbounded.physical_key_bytes().end()), physical);
  EXPECT_EQ(unbounded.probe_count(), 0u);
  unbounded.record_probe();
  EXPECT_EQ(unbounded.probe_count(), 1u);

  TablePreparedPointLookup bounded(pkey("k"), core::CommitVersion(7), core::Timestamp(100));
  EXPECT_EQ(Bytes(bounded.seek_key().begin(), bounded.seek_key().end()), ikey("k", 7).to_vector());
  // Both limits are inclusive: version 7 at timestamp 100 passes, while going one over on either
  // side is enough to be refused.
  EXPECT_TRUE(bounded.admits(test::row(pkey("k"), 7, "v", 100)));
  EXPECT_FALSE(bounded.admits(test::row(pkey("k"), 8, "v", 100)));
  EXPECT_FALSE(bounded.admits(test::row(pkey("k"), 7, "v", 101)));
}

// The seek key is encoded in place up to a fixed length and on the heap past
// it: on seeded random user keys of lengths around that edge, zero bytes
// (escaped to two) included, both give the internal key encoding, and a moved
// or copied lookup still holds it.
TEST(TablePreparedPointLookupTest, SeekKeyOfEveryLengthIsTheInternalKey) {
  std::mt19937_64 rng(20261217);
  // This is the length of all parts other than the user key. Taking it from 160 caps the encoded
  // key at 160 bytes before escaping, and escaped zero bytes can carry it further.
  const size_t fixed = format::encode_internal_key(pkey(""), core::CommitVersion(1)).size();
  for (int round = 0; round < 600; ++round) {
    std::string user(1 + rng() % (160 - fixed), 'x');
    for (char& c : user) c = rng() % 6 == 0 ? '\0' : static_cast<char>('a' + rng() % 26);
    const PhysicalKey key = pkey(user);
    const std::optional<core::CommitVersion> bound =
        rng() % 3 == 0 ? std::nullopt : std::optional(core::CommitVersion(1 + rng() % 1000));
    // No bound has to encode like the highest possible version.
    const Bytes expect = format::encode_internal_key(key, bound.value_or(core::CommitVersion(UINT64_MAX)));
    TablePreparedPointLookup lookup(key, bound, std::nullopt);
    // The copy is made first because the next line moves from the original. Each new lookup must
    // then give views of bytes that it holds itself.
    const TablePreparedPointLookup copied = lookup;
    const TablePreparedPointLookup moved = std::move(lookup);
    for (const TablePreparedPointLookup* l : {&copied, &moved}) {
      ASSERT_EQ(Bytes(l->seek_key().begin(), l->seek_key().end()), expect) << "user key length " << user.size();
      ASSERT_EQ(Bytes(l->physical_key_bytes().begin(), l->physical_key_bytes().end()),
                format::encode_physical_key(key));
    }
  }
}

TEST(TableKeyBoundsTest, PhysicalRangeEdges) {
  using B = TablePhysicalKeyBound;
  // Bounds name physical keys, so including "b" covers all its versions. "ba" stays outside
  // because the terminator after "b" sorts below the letter "a".
  auto exact = TableKeyBounds::physical_range(scope(), B::included(phys("b")), B::included(phys("b"))).value();
  EXPECT_TRUE(exact.contains_key(ikey("b", 1)));
  EXPECT_TRUE(exact.contains_key(ikey("b", UINT64_MAX)));
  EXPECT_FALSE(exact.contains_key(ikey("a", 1)));
  EXPECT_FALSE(exact.contains_key(ikey("ba", 1)));

  // Equal bounds with one side excluded form a valid range that holds nothing. Only a lower key
  // above the upper one is an error.
  auto empty = TableKeyBounds::physical_range(scope(), B::excluded(phys("b")), B::included(phys("b"))).value();
  EXPECT_FALSE(empty.contains_key(ikey("b", 1)));

  auto inverted = TableKeyBounds::physical_range(scope(), B::included(phys("c")), B::included(phys("b")));
  EXPECT_EQ(inverted.error().to_string(), "table range field physical_key_bounds is invalid");
  EXPECT_TRUE(TableKeyBounds::physical_range(scope(), B::included(phys("c")), B::unbounded()));

  // An excluded upper key counts as past the end in all its versions, so a scan can stop at the
  // first of them.
  auto upper_excl = TableKeyBounds::physical_range(scope(), B::unbounded(), B::excluded(phys("b"))).value();
  EXPECT_TRUE(upper_excl.is_past_upper_bound(ikey("b", 1)));
  EXPECT_TRUE(upper_excl.is_past_upper_bound(ikey("b", UINT64_MAX)));
  EXPECT_FALSE(upper_excl.is_past_upper_bound(ikey("a", 1)));
  EXPECT_FALSE(upper_excl.is_past_upper_bound(ikey("", 1)));
  auto scope_seek = upper_excl.lower_seek_key().value();  // no lower bound: the scope prefix
  EXPECT_EQ(Bytes(scope_seek.begin(), scope_seek.end()), scope());

  // Outside the scope: after it is past even when unbounded, before it is not.
  auto unbounded = TableKeyBounds::physical_range(scope("m"), B::unbounded(), B::unbounded()).value();
  EXPECT_TRUE(unbounded.is_past_upper_bound(ikey("a", 1, "n")));
  EXPECT_FALSE(unbounded.is_past_upper_bound(ikey("a", 1, "l")));
  EXPECT_FALSE(unbounded.contains_key(ikey("a", 1, "l")));
  EXPECT_TRUE(unbounded.contains_key(ikey("a", 1, "m")));
  auto seek = unbounded.lower_seek_key().value();
  EXPECT_EQ(Bytes(seek.begin(), seek.end()), scope("m"));

  // An excluded lower key still gives its own bytes as the seek key. The seek is only a starting
  // point, and contains_key has to drop the versions of "c" found there.
  auto lower = TableKeyBounds::physical_range(scope(), B::excluded(phys("c")), B::unbounded()).value();
  auto lower_seek = lower.lower_seek_key().value();
  EXPECT_EQ(Bytes(lower_seek.begin(), lower_seek.end()), phys("c").bytes());
  EXPECT_TRUE(TableKeyBounds::physical_range({}, B::unbounded(), B::unbounded()).value().lower_seek_key() ==
              std::nullopt);
  // Raw bytes shorter than a version suffix have an empty physical part.
  EXPECT_FALSE(lower.is_past_upper_bound_bytes(Bytes{0xFF}));
}

TEST(TableKeyBoundsTest, PrefixForm) {
  auto all = TableKeyBounds::prefix({});
  EXPECT_TRUE(all.contains_key(ikey("x", 1)));
  EXPECT_FALSE(all.lower_seek_key().has_value());
  EXPECT_FALSE(all.is_past_upper_bound(ikey("zzz", 0)));

  Bytes p = format::encode_physical_key(pkey("ab"));
  p.resize(p.size() - 2);  // every user key starting with "ab"
  auto ab = TableKeyBounds::prefix(p);
  EXPECT_TRUE(ab.contains_key(ikey("ab", 1)));
  EXPECT_TRUE(ab.contains_key(ikey("abc", 1)));
  EXPECT_FALSE(ab.contains_key(ikey("aa", 1)));
  // A key before the prefix is outside but not past it, since matching keys may still follow.
  // Reporting it as past would end a scan too early.
  EXPECT_FALSE(ab.is_past_upper_bound(ikey("aa", 1)));
  EXPECT_TRUE(ab.is_past_upper_bound(ikey("ac", 1)));
  EXPECT_EQ(Bytes(ab.lower_seek_key()->begin(), ab.lower_seek_key()->end()), p);
}

// Over a sorted key set, whatever the bounds: once a key is past the upper
// bound every later key is, and no key past it is contained; seeking to the
// lower seek key skips no contained key.
TEST(TableKeyBoundsTest, RandomBoundsAreConsistentWithTableOrder) {
  std::mt19937_64 rng(11);
  // One name is a prefix of another, so keys of "a" and "ab" are told apart only by the zero byte
  // after the name.
  const char* spaces[] = {"a", "ab", "b"};
  std::vector<TableInternalKeyBytes> keys;
  for (int i = 0; i < 300; ++i) {
    std::string user;
    for (size_t j = rng() % 4; j > 0; --j) user.push_back(static_cast<char>('a' + rng() % 3));
    keys.push_back(ikey(user, rng() % 4, spaces[rng() % 3]));
  }
  // Random draws can repeat a key, and unique removes only neighbouring duplicates, so the sort
  // has to come first.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  auto random_bound = [&]() {
    std::string user;
    for (size_t j = rng() % 3; j > 0; --j) user.push_back(static_cast<char>('a' + rng() % 3));
    switch (rng() % 3) {
      case 0: return TablePhysicalKeyBound::unbounded();
      case 1: return TablePhysicalKeyBound::included(phys(user, spaces[rng() % 3]));
      default: return TablePhysicalKeyBound::excluded(phys(user, spaces[rng() % 3]));
    }
  };
  for (int round = 0; round < 300; ++round) {
    std::optional<TableKeyBounds> bounds;
    if (rng() % 4 == 0) {
      Bytes p = keys[rng() % keys.size()].to_vector();
      // Cuts the key to anything from no bytes to one short of its full length, so a prefix may
      // end in the middle of a field or inside the version.
      p.resize(rng() % p.size());
      bounds = TableKeyBounds::prefix(p);
    } else {
      auto made = TableKeyBounds::physical_range(rng() % 2 ? scope(spaces[rng() % 3]) : Bytes{}, random_bound(),
                                                 random_bound());
      // Bounds drawn at random can come out inverted, and such a pair is refused, so the round is
      // skipped.
      if (!made) continue;
      bounds = *made;
    }
    auto seek = bounds->lower_seek_key();
    bool past = false;
    for (const auto& k : keys) {
      bool now_past = bounds->is_past_upper_bound(k);
      // A scan stops at the first key past the upper bound, so a later key that is not past would
      // be lost.
      ASSERT_FALSE(past && !now_past) << debug_string(*bounds);
      past = now_past;
      if (bounds->contains_key(k)) {
        ASSERT_FALSE(past) << debug_string(*bounds);
        if (seek) {
          ASSERT_TRUE(compare_key_bytes(k.span(), *seek) >= 0) << debug_string(*bounds);
        }
      }
    }
  }
}

// Both byte-key comparisons and the version read from a key's suffix, against
// a byte-at-a-time reading on seeded keys: equal keys, one a prefix of the
// other, lengths from 0 past 8, and bytes at the ends of their range, so that
// a signed or word-wise shortcut would show.
TEST(TableKeyBytesTest, CompareAndVersionAgreeWithAByteAtATimeReading) {
  // 7F and 80 lie on either side of the sign bit, where a comparison of signed bytes would give
  // the opposite answer.
  const uint8_t alphabet[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
  std::mt19937_64 rng(8128);
  auto random_key = [&](size_t len) {
    Bytes k(len);
    for (uint8_t& b : k) b = alphabet[rng() % std::size(alphabet)];
    return k;
  };
  auto plain_order = [](const Bytes& a, const Bytes& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  };
  auto sign = [](std::strong_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); };
  for (int round = 0; round < 4000; ++round) {
    const Bytes a = random_key(rng() % 20);
    Bytes b;
    // Two independent keys mostly differ within the first few bytes, so related pairs are built on
    // purpose to reach ties and late differences.
    switch (rng() % 4) {
      case 0:  // equal
        b = a;
        break;
      case 1:  // a prefix of a
        b = Bytes(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(rng() % (a.size() + 1)));
        break;
      case 2:  // a with one byte changed
        b = a;
        // The new byte may equal the old one and leave the keys the same. That does no harm, as
        // the expected result is worked out from the final bytes.
        if (!b.empty()) b[rng() % b.size()] = alphabet[rng() % std::size(alphabet)];
        break;
      default:
        b = random_key(rng() % 20);
    }
    // Half the rounds add a byte, which turns an equal pair into a key and its prefix.
    if (rng() % 2) b.push_back(alphabet[rng() % std::size(alphabet)]);
    const int expect = plain_order(a, b);
    ASSERT_EQ(sign(compare_key_bytes(a, b)), expect) << round;
    // Swapping the arguments must flip the sign, and equal keys must give zero both ways.
    ASSERT_EQ(sign(compare_key_bytes(b, a)), -expect) << round;
    ASSERT_EQ(sign(format::table::compare_key_bytes(a, b)), expect) << round;
    ASSERT_EQ(sign(format::table::compare_key_bytes(b, a)), -expect) << round;
    ASSERT_EQ(key_bytes_order(a, b), expect) << round;
    ASSERT_EQ(equal_key_bytes(a, b), expect == 0) << round;
    // A shorter key has no full suffix to read.
    if (a.size() >= 8) {
      uint64_t v = 0;
      // Reads the last eight bytes with the highest first. A suffix of seven ff bytes and then fc
      // gives version 3 after the complement.
      for (size_t i = a.size() - 8; i < a.size(); ++i) v = (v << 8) | a[i];
      ASSERT_EQ(format::table::internal_key_version(a), ~v) << round;
    }
  }
}

}  // namespace
}  // namespace morvex::storage::table
