/*
 * Tests how scan bounds given as user keys turn into bounds over encoded table keys. The cases
 * build a range or a prefix, translate it with table_key_bounds_for_branch, then probe the result
 * with keys next to its ends or compare its bytes with separately encoded keys. The branch to read
 * is passed at translation, so one set of bounds can serve several branches. A seeded random test
 * at the end checks the translation against plain user-key comparison.
 */
#include "storage/branch/branch_scan_bounds.h"

#include <gtest/gtest.h>

#include <random>

#include "fixtures/rows.h"
#include "storage/format/key_codec.h"
#include "storage/table/table_key.h"

namespace morvex::storage::branch {
namespace {

using table::TableKeyBound;
using test::branch;
using Bytes = std::vector<uint8_t>;

const core::BranchId kBranch = branch(0x11);

// Calls value() directly, so it suits only ends that range accepts; tests that expect a refusal
// call range themselves.
BranchScanBounds range_of(TableKeyBound lower, TableKeyBound upper, uint8_t space = 0x20) {
  return BranchScanBounds::range(kBranch, "api", StorageSpaceId(space), std::move(lower), std::move(upper)).value();
}

// Whether the translated bounds hold some version of the key.
bool holds(const table::TableKeyBounds& bounds, const PhysicalKey& key) {
  // An internal key needs a version, but the translated ends are physical keys without one, so a
  // single fixed version is enough to probe with.
  return bounds.contains_key(table::TableInternalKeyBytes::from_parts(key, core::CommitVersion(5)));
}
// The defaults repeat the scope range_of uses: space "api", storage space 0x20 and branch fill
// 0x11. A call that gives just a user key therefore probes inside the scope, and a test can step
// outside it by changing one argument.
bool holds_user_key(const table::TableKeyBounds& bounds, Bytes user_key, std::string_view space = "api",
                    uint8_t storage_space = 0x20, uint8_t branch_fill = 0x11) {
  return holds(bounds, test::pkey(std::move(user_key), space, storage_space, branch_fill));
}

// A range is refused only when its lower key sorts strictly after its upper key. Excluded 'a' to
// excluded 'a' passes although nothing can lie in it. Since a proper prefix sorts first, {'a',
// 'b'} down to {'a'} is refused while {'a'} up to {'a', 'b'} is accepted, and an unbounded end
// leaves nothing to compare.
TEST(BranchScanBoundsTest, RangeOrderChecksIgnoreInclusiveness) {
  struct Case {
    TableKeyBound lower, upper;
    bool accepted;
  };
  const Case cases[] = {
      {TableKeyBound::included({'b'}), TableKeyBound::included({'a'}), false},
      {TableKeyBound::included({'a', 'b'}), TableKeyBound::included({'a'}), false},  // proper prefix first
      {TableKeyBound::excluded({'b'}), TableKeyBound::excluded({'a'}), false},
      {TableKeyBound::excluded({'a'}), TableKeyBound::excluded({'a'}), true},
      {TableKeyBound::included({'a'}), TableKeyBound::included({'a'}), true},
      {TableKeyBound::included({'a'}), TableKeyBound::included({'a', 'b'}), true},
      {TableKeyBound::unbounded(), TableKeyBound::included({}), true},
      {TableKeyBound::included({'z'}), TableKeyBound::unbounded(), true},
  };
  for (const auto& c : cases) {
    auto bounds = BranchScanBounds::range(kBranch, "api", StorageSpaceId(0x20), c.lower, c.upper);
    EXPECT_EQ(bounds.has_value(), c.accepted);
    if (!bounds) {
      EXPECT_EQ(bounds.error().to_string(),
                "branch read bound is invalid: lower user-key bound must not sort after upper user-key bound");
    }
  }
}

TEST(BranchScanBoundsTest, RangeRefusesAnInvalidSpaceWhateverTheEnds) {
  // The ends are also out of order, 'b' before 'a', so getting the space error shows that the
  // space is checked first. The second name is given its length, 3, because a plain literal would
  // end at the embedded zero byte.
  for (std::string_view space : {std::string_view(""), std::string_view("a\0b", 3)}) {
    auto bounds = BranchScanBounds::range(kBranch, space, StorageSpaceId(0x20), TableKeyBound::included({'b'}),
                                          TableKeyBound::included({'a'}));
    ASSERT_FALSE(bounds.has_value());
    EXPECT_EQ(bounds.error(), BranchRuntimeError(branch_error::InvalidReadBound{
                                  "scan bounds must use a valid physical key space"}));
  }
}

// {'a', 0} is the very next user key after {'a'} in byte order, so it is the first one an upper
// end that reached too far would let in. The empty key checks the other side, as it sorts before
// everything else.
TEST(BranchScanBoundsTest, EqualEndsScanAtMostOneKey) {
  auto excl = range_of(TableKeyBound::excluded({'a'}), TableKeyBound::excluded({'a'}))
                  .table_key_bounds_for_branch(kBranch)
                  .value();
  EXPECT_FALSE(holds_user_key(excl, {'a'}));
  EXPECT_FALSE(holds_user_key(excl, {'a', 0}));
  auto incl = range_of(TableKeyBound::included({'a'}), TableKeyBound::included({'a'}))
                  .table_key_bounds_for_branch(kBranch)
                  .value();
  EXPECT_TRUE(holds_user_key(incl, {'a'}));
  EXPECT_FALSE(holds_user_key(incl, {'a', 0}));
  EXPECT_FALSE(holds_user_key(incl, {}));
}

// Excluding {'a'} must drop that key alone and keep its direct successor {'a', 0}. This fails if
// the encoding lets the end of a short key and a zero byte inside a longer one sort the wrong way
// round.
TEST(BranchScanBoundsTest, ZeroBytesFollowUserKeyOrder) {
  auto b = range_of(TableKeyBound::excluded({'a'}), TableKeyBound::unbounded()).table_key_bounds_for_branch(kBranch);
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(holds_user_key(*b, {'a'}));
  EXPECT_TRUE(holds_user_key(*b, {'a', 0}));
  EXPECT_TRUE(holds_user_key(*b, {'a', 0, 0}));
  EXPECT_TRUE(holds_user_key(*b, {'b'}));
}

TEST(BranchScanBoundsTest, TranslationsForTwoBranchesDifferOnlyInTheBranchBytes) {
  auto bounds = range_of(TableKeyBound::included({'a', 0}), TableKeyBound::excluded({'q'}));
  auto mine = bounds.table_key_bounds_for_branch(branch(0x11)).value();
  auto theirs = bounds.table_key_bounds_for_branch(branch(0x22)).value();
  // The encoded key opens with 16 branch bytes; cutting them leaves the space, storage space and
  // user key. Equal tails together with unequal whole prefixes then place the difference in those
  // 16 bytes.
  auto tail = [](const std::vector<uint8_t>& b) { return Bytes(b.begin() + 16, b.end()); };
  EXPECT_EQ(tail(mine.prefix_bytes()), tail(theirs.prefix_bytes()));
  EXPECT_EQ(tail(mine.lower().key.bytes()), tail(theirs.lower().key.bytes()));
  EXPECT_EQ(tail(mine.upper().key.bytes()), tail(theirs.upper().key.bytes()));
  EXPECT_EQ(mine.lower().kind, theirs.lower().kind);
  EXPECT_EQ(mine.upper().kind, theirs.upper().kind);
  EXPECT_NE(mine.prefix_bytes(), theirs.prefix_bytes());
  // Each holds only its own branch's keys.
  EXPECT_TRUE(holds_user_key(mine, {'b'}, "api", 0x20, 0x11));
  EXPECT_FALSE(holds_user_key(mine, {'b'}, "api", 0x20, 0x22));
  EXPECT_TRUE(holds_user_key(theirs, {'b'}, "api", 0x20, 0x22));
  // The bounds' own branch id plays no part in the translation.
  EXPECT_EQ(bounds.branch_id(), kBranch);
}

// Each end of a translation is the encoded physical key of its user key under the target's
// branch, space and storage space, the scope that key's parts, and a prefix the encoding of the
// prefix key less its end: the bytes cursors seek to and compare with, whatever the user key
// holds (nothing, zero bytes that take an escape, 0xff) and whichever branch reads.
TEST(BranchScanBoundsTest, TranslatedEndsAreTheEncodedKeysOfTheirUserKeys) {
  // The six keys are distinct, so of the 36 pairs formed below, 21 are in order (15 ascending and
  // 6 equal) and reach the comparisons.
  const Bytes user_keys[] = {{}, {0x00}, {'a', 0x00, 'b'}, {0x00, 0x00, 0x01}, {0xff, 0xff}, {'k', 'e', 'y', '9'}};
  auto encoded = [](const Bytes& user, std::string_view space, uint8_t storage_space, uint8_t branch_fill) {
    return format::encode_physical_key(test::pkey(user, space, storage_space, branch_fill));
  };
  // An encoded key closes with a two-byte end. Left on, it would restrict the prefix to one exact
  // user key; without it, longer user keys with the same start match too. For an empty user key
  // what remains is the bare scope.
  auto less_end = [](Bytes bytes) {
    bytes.resize(bytes.size() - 2);
    return bytes;
  };
  for (const auto& [space, storage_space] : {std::pair<std::string_view, uint8_t>{"api", 0x20}, {"timeline", 0x21}}) {
    for (const uint8_t target : {uint8_t{0x11}, uint8_t{0x22}}) {
      for (const Bytes& lower : user_keys) {
        for (const Bytes& upper : user_keys) {
          SCOPED_TRACE(::testing::PrintToString(lower) + " " + ::testing::PrintToString(upper));
          auto bounds = BranchScanBounds::range(kBranch, space, StorageSpaceId(storage_space),
                                                TableKeyBound::included(lower), TableKeyBound::excluded(upper));
          // Pairs such as {0xff, 0xff} down to {} are refused by range and have no translation;
          // the refusal itself is tested above.
          if (!bounds) continue;
          const auto tb = bounds->table_key_bounds_for_branch(branch(target)).value();
          EXPECT_EQ(tb.prefix_bytes(), less_end(encoded({}, space, storage_space, target)));
          EXPECT_EQ(tb.lower().kind, table::TablePhysicalKeyBound::Kind::Included);
          EXPECT_EQ(tb.lower().key.bytes(), encoded(lower, space, storage_space, target));
          EXPECT_EQ(tb.upper().kind, table::TablePhysicalKeyBound::Kind::Excluded);
          EXPECT_EQ(tb.upper().key.bytes(), encoded(upper, space, storage_space, target));
        }
        // The prefix key is always built for branch 0x11, so with target 0x22 this also shows that
        // translation replaces the branch in the key.
        const auto pb = BranchScanBounds::prefix(test::pkey(lower, space, storage_space, 0x11))
                            .table_key_bounds_for_branch(branch(target))
                            .value();
        EXPECT_EQ(pb.prefix_bytes(), less_end(encoded(lower, space, storage_space, target)));
      }
      // With both ends open, the prefix alone keeps the scan inside its branch, space and storage
      // space.
      const auto open = BranchScanBounds::range(kBranch, space, StorageSpaceId(storage_space),
                                                TableKeyBound::unbounded(), TableKeyBound::unbounded())
                            ->table_key_bounds_for_branch(branch(target))
                            .value();
      EXPECT_EQ(open.lower().kind, table::TablePhysicalKeyBound::Kind::Unbounded);
      EXPECT_EQ(open.upper().kind, table::TablePhysicalKeyBound::Kind::Unbounded);
      EXPECT_EQ(open.prefix_bytes(), less_end(encoded({}, space, storage_space, target)));
    }
  }
}

// The outside probes are close neighbours: the storage spaces on either side of 0x20, a space name
// one letter longer and one shorter, and the next branch fill. A prefix cut before the end of the
// space name would let "apix" in.
TEST(BranchScanBoundsTest, EmptyPrefixCoversExactlyOneStorageSpace) {
  auto b = BranchScanBounds::prefix(test::pkey(Bytes{}, "api", 0x20, 0x11));
  EXPECT_TRUE(b.is_prefix());
  auto tb = b.table_key_bounds_for_branch(kBranch).value();
  EXPECT_EQ(tb.form(), table::TableKeyBounds::Form::Prefix);
  EXPECT_TRUE(holds_user_key(tb, {}));
  EXPECT_TRUE(holds_user_key(tb, {0}));
  EXPECT_TRUE(holds_user_key(tb, {0xFF, 0xFF}));
  EXPECT_FALSE(holds_user_key(tb, {'a'}, "api", 0x21));
  EXPECT_FALSE(holds_user_key(tb, {'a'}, "api", 0x1F));
  EXPECT_FALSE(holds_user_key(tb, {'a'}, "apix"));
  EXPECT_FALSE(holds_user_key(tb, {'a'}, "ap"));
  EXPECT_FALSE(holds_user_key(tb, {'a'}, "api", 0x20, 0x12));
}

// The zero byte has to be matched in its encoded form. {'a'} must not pass because of the end that
// follows it, and {'a', 1} must not pass for being the nearest other second byte.
TEST(BranchScanBoundsTest, PrefixWithZeroByteMatchesOnlyKeysStartingWithIt) {
  auto tb = BranchScanBounds::prefix(test::pkey(Bytes{'a', 0}, "api", 0x20, 0x11))
                .table_key_bounds_for_branch(kBranch)
                .value();
  EXPECT_TRUE(holds_user_key(tb, {'a', 0}));
  EXPECT_TRUE(holds_user_key(tb, {'a', 0, 'b'}));
  EXPECT_FALSE(holds_user_key(tb, {'a'}));
  EXPECT_FALSE(holds_user_key(tb, {'a', 1}));
}

TEST(BranchScanBoundsTest, PrefixTakesItsPartsFromTheKey) {
  PhysicalKey key = test::pkey(Bytes{'p'}, "docs", 0x40, 0x33);
  auto b = BranchScanBounds::prefix(key);
  EXPECT_EQ(b.branch_id(), branch(0x33));
  EXPECT_EQ(b.space_name(), "docs");
  EXPECT_EQ(b.storage_space(), StorageSpaceId(0x40));
  // These are the raw user-key bytes, unlike prefix_bytes() of the translated bounds, which are
  // encoded and include the scope.
  EXPECT_EQ(b.prefix_bytes(), Bytes{'p'});
  EXPECT_EQ(b.lower(), TableKeyBound::unbounded());
  EXPECT_EQ(b.upper(), TableKeyBound::unbounded());
}

TEST(BranchScanBoundsTest, ScanPhysicalKeyRefusalIsReported) {
  auto refused = scan_physical_key(kBranch, "", StorageSpaceId(0x20), {'a'});
  ASSERT_FALSE(refused.has_value());
  // to_string() puts "branch read bound is invalid: " before the bare text that reason() returns
  // below.
  EXPECT_EQ(refused.error().to_string(), "branch read bound is invalid: scan physical key bound is invalid");
  auto end = table_physical_bound_for_user_key(kBranch, "", StorageSpaceId(0x20), TableKeyBound::included({'a'}));
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().reason(), "scan physical key bound is invalid");
  // An unbounded end needs no key.
  EXPECT_EQ(table_physical_bound_for_user_key(kBranch, "", StorageSpaceId(0x20), TableKeyBound::unbounded()).value(),
            table::TablePhysicalKeyBound::unbounded());
}

// Seeded: the translated bounds hold a key exactly when its user key lies
// within the user-key ends (or starts with the prefix), for random keys with
// zero and 0xFF bytes.
TEST(BranchScanBoundsTest, TranslationAgreesWithUserKeyOrder) {
  // The fixed seed makes the engine produce the same numbers in every run, so a failing round can
  // be repeated.
  std::mt19937 rng(20240611);
  // Keys have zero to three bytes drawn from just six values: 0, 1, 0xFF, 'a', 'b' and 'c'. So
  // small a set makes equal keys and shared prefixes common, and 1 sits right beside the escaped
  // zero.
  auto random_key = [&] {
    Bytes k(rng() % 4);
    for (auto& b : k) {
      uint32_t r = rng() % 5;
      b = r == 0 ? 0 : r == 1 ? 0xFF : r == 2 ? 1 : static_cast<uint8_t>('a' + rng() % 3);
    }
    return k;
  };
  auto random_end = [&] {
    switch (rng() % 3) {
      case 0: return TableKeyBound::unbounded();
      case 1: return TableKeyBound::included(random_key());
      default: return TableKeyBound::excluded(random_key());
    }
  };
  // The model works on raw user keys and never encodes them. An unbounded end matches none of the
  // four conditions and so excludes nothing.
  auto within = [](const Bytes& k, const TableKeyBound& lower, const TableKeyBound& upper) {
    auto c = [](const Bytes& a, const Bytes& b) { return table::compare_key_bytes(a, b); };
    if (lower.kind == TableKeyBound::Kind::Included && c(k, lower.user_key) < 0) return false;
    if (lower.kind == TableKeyBound::Kind::Excluded && c(k, lower.user_key) <= 0) return false;
    if (upper.kind == TableKeyBound::Kind::Included && c(k, upper.user_key) > 0) return false;
    if (upper.kind == TableKeyBound::Kind::Excluded && c(k, upper.user_key) >= 0) return false;
    return true;
  };
  for (int round = 0; round < 300; ++round) {
    TableKeyBound lower = random_end(), upper = random_end();
    auto bounds = BranchScanBounds::range(kBranch, "api", StorageSpaceId(0x20), lower, upper);
    // Ends drawn in the wrong order are refused, and such a round checks nothing.
    if (!bounds) continue;
    auto tb = bounds->table_key_bounds_for_branch(branch(0x22)).value();
    Bytes prefix = random_key();
    auto pb = BranchScanBounds::prefix(test::pkey(prefix, "api", 0x20, 0x11))
                  .table_key_bounds_for_branch(branch(0x22))
                  .value();
    for (int i = 0; i < 20; ++i) {
      Bytes k = random_key();
      EXPECT_EQ(holds_user_key(tb, k, "api", 0x20, 0x22), within(k, lower, upper));
      // The bounds were created for branch 0x11 but translated for 0x22, so not even a user key
      // inside the range may match under 0x11.
      EXPECT_FALSE(holds_user_key(tb, k, "api", 0x20, 0x11));
      // The size test must come first, because std::equal reads prefix.size() bytes from k.
      bool starts = k.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), k.begin());
      EXPECT_EQ(holds_user_key(pb, k, "api", 0x20, 0x22), starts);
    }
  }
}

}  // namespace
}  // namespace morvex::storage::branch
