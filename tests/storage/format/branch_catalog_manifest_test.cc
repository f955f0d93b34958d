/*
 * Pins the byte layout of the branch catalog manifest and the errors its encoder and decoder give.
 * Most tests encode the three-entry sample, damage chosen bytes and compare the exact error. The
 * decoder judges length, magic, version and checksum before any field, so a test aimed at a field
 * must recompute the trailing checksum after its edit, or it would only see a mismatch.
 */
#include "storage/format/branch_catalog_manifest.h"

#include <gtest/gtest.h>

#include "fixtures/codec_fuzz.h"
#include "storage/format/crc32.h"

namespace morvex::storage::format::branch_catalog_manifest {
namespace {

using morvex::testing::reseal_trailing_crc;

// Byte 0 alone orders these ids by tag. Byte 15 differs as well, so branch(1) is 01 ... 07 and
// branch(2) is 02 ... 0e; tests that forge an id must change both bytes.
core::BranchId branch(uint8_t tag) {
  core::BranchId::Bytes b{};
  b[0] = tag;
  b[15] = static_cast<uint8_t>(tag * 7);
  return core::BranchId(b);
}

// The entries ascend by branch id, as the encoder demands, and cover no optional field, one, and
// all of them. Several tests hard-code the resulting offsets, so a change to an entry's optional
// fields shifts them.
BranchCatalogManifest sample() {
  BranchCatalogManifest m;
  for (int i = 0; i < 16; ++i) m.owner_id[i] = static_cast<uint8_t>(0xA0 + i);
  m.sequence = 9;
  BranchCatalogEntry plain{branch(1), 3, BranchCatalogEntryStatus::Active, 0, std::nullopt, std::nullopt, std::nullopt};
  BranchCatalogEntry created{branch(2), 1, BranchCatalogEntryStatus::Active, 1, std::nullopt, 55, std::nullopt};
  BranchCatalogEntry full{branch(3), 7, BranchCatalogEntryStatus::Deleted, UINT64_MAX,
                          BranchCatalogForkOrigin{branch(1), 42}, 60, 61};
  m.entries = {plain, created, full};
  return m;
}

// A failed encode is recorded but does not stop the test; the caller then gets an empty buffer.
// The error text is only evaluated when the expectation fails.
Bytes encode_ok(const BranchCatalogManifest& m) {
  auto bytes = encode_branch_catalog_manifest(m);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().to_string();
  return bytes.value_or(Bytes{});
}

TEST(BranchCatalogManifestTest, EmptyCatalogIsFortyBytesAndRoundTrips) {
  BranchCatalogManifest m;
  m.sequence = 1;
  Bytes bytes = encode_ok(m);
  // 36 header bytes (magic 4, version 4, owner id 16, sequence 8, entry count 4) plus a 4-byte
  // checksum.
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(as_text(ByteSpan(bytes).first(4)), "MVBC");
  auto back = decode_branch_catalog_manifest(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, m);
}

TEST(BranchCatalogManifestTest, EntriesRoundTripWithFlagsAndSizes) {
  BranchCatalogManifest m = sample();
  Bytes bytes = encode_ok(m);
  // 36 header + 34 plain + 42 created_at only + 74 everything + 4 checksum.
  ASSERT_EQ(bytes.size(), 36u + 34 + 42 + 74 + 4);
  // The flags byte follows the id (16), generation (8) and status (1), hence offset 25 within an
  // entry. Fork origin is bit 1, created_at bit 2 and deleted_at bit 4, so the full entry holds 1
  // + 2 + 4 = 7.
  EXPECT_EQ(bytes[36 + 25], 0);           // plain entry's flags
  EXPECT_EQ(bytes[36 + 34 + 25], 2);      // created_at only
  EXPECT_EQ(bytes[36 + 34 + 42 + 25], 7); // fork origin, created and deleted
  auto back = decode_branch_catalog_manifest(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, m);
  // Encoding the decoded value must give back identical bytes, which equality of the structs alone
  // would not show.
  EXPECT_EQ(encode_ok(*back), bytes);
}

// Each case mutates a fresh valid sample, so one broken rule cannot mask another. Ids must
// strictly ascend: an equal pair and a descending pair give the same order error.
TEST(BranchCatalogManifestTest, EncoderRefusesBrokenRules) {
  struct Case {
    const char* what;
    void (*mutate)(BranchCatalogManifest&);
    const char* message;
  } cases[] = {
      {"sequence 0", [](BranchCatalogManifest& m) { m.sequence = 0; },
       "branch_catalog_manifest_sequence value is invalid"},
      {"generation 0", [](BranchCatalogManifest& m) { m.entries[1].generation = 0; },
       "branch_catalog_entry.generation value is invalid"},
      {"created_at 0", [](BranchCatalogManifest& m) { m.entries[1].created_at = 0; },
       "branch_catalog_entry.created_at value is invalid"},
      {"deleted_at 0", [](BranchCatalogManifest& m) { m.entries[2].deleted_at = 0; },
       "branch_catalog_entry.deleted_at value is invalid"},
      {"active with deleted_at", [](BranchCatalogManifest& m) { m.entries[0].deleted_at = 5; },
       "branch_catalog_entry.deleted_at_status value is invalid"},
      {"equal branch ids", [](BranchCatalogManifest& m) { m.entries[1].branch_id = m.entries[0].branch_id; },
       "branch_catalog_entries_order value is invalid"},
      {"descending branch ids", [](BranchCatalogManifest& m) { std::swap(m.entries[0], m.entries[2]); },
       "branch_catalog_entries_order value is invalid"},
  };
  for (const Case& c : cases) {
    BranchCatalogManifest m = sample();
    c.mutate(m);
    auto r = encode_branch_catalog_manifest(m);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().to_string(), c.message) << c.what;
  }
  // The status rule works one way only: an Active entry may not have deleted_at, but a Deleted
  // entry may lack it.
  BranchCatalogManifest deleted_without_mark = sample();
  deleted_without_mark.entries[2].deleted_at.reset();
  EXPECT_TRUE(encode_branch_catalog_manifest(deleted_without_mark).has_value());
}

TEST(BranchCatalogManifestTest, EntryCountLimitBothWays) {
  BranchCatalogManifest m;
  m.sequence = 1;
  // The index goes into the last two bytes with the high byte first, so the ids ascend: 255
  // becomes 00 ff and 256 becomes 01 00. Low byte first would break the order at 256.
  for (uint32_t i = 0; i < 4096; ++i) {
    core::BranchId::Bytes b{};
    b[14] = static_cast<uint8_t>(i >> 8);
    b[15] = static_cast<uint8_t>(i);
    m.entries.push_back({core::BranchId(b), 1, BranchCatalogEntryStatus::Active, 0, {}, {}, {}});
  }
  Bytes bytes = encode_ok(m);
  auto back = decode_branch_catalog_manifest(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->entries.size(), 4096u);

  // The leading 0xff sorts after all the earlier ids, so the order rule holds and only the count
  // of 4097 is wrong.
  m.entries.push_back({core::BranchId(core::BranchId::Bytes{0xff}), 1, BranchCatalogEntryStatus::Active, 0, {}, {}, {}});
  EXPECT_EQ(encode_branch_catalog_manifest(m).error(), FormatError::invalid_length("branch_catalog_entry_count"));

  // The count is little-endian at offset 32, so 01 10 reads as 0x1001 = 4097. No entry is added to
  // the buffer, so the expected error also shows that the limit is judged before the decoder runs
  // out of entry bytes.
  bytes[32] = 0x01;  // 4097
  bytes[33] = 0x10;
  reseal_trailing_crc(bytes);
  EXPECT_EQ(decode_branch_catalog_manifest(bytes).error().to_string(),
            "branch_catalog_entry_count length is invalid");
}

TEST(BranchCatalogManifestTest, HeaderFailuresInOrder) {
  Bytes good = encode_ok(sample());
  // 39 is one below the size of an empty catalog, the smallest valid manifest.
  EXPECT_EQ(decode_branch_catalog_manifest(ByteSpan(good).first(39)).error().to_string(),
            "branch_catalog_manifest needs 40 bytes; found 39");

  // The checksum is left stale on purpose: getting the magic error shows that the magic is judged
  // first.
  Bytes bad_magic = good;
  bad_magic[1] = 'X';
  EXPECT_EQ(decode_branch_catalog_manifest(bad_magic).error(), FormatError::invalid_magic("branch_catalog_manifest"));

  for (uint32_t version : {0u, 2u, 0xffffffffu}) {
    Bytes b = good;
    // Writes the version little-endian into bytes 4 to 7.
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(version >> (8 * i));
    // The version is judged before the checksum, which no longer matches.
    FormatError want = version == 0 ? FormatError::pre_v1_format("branch_catalog_manifest", 0)
                                    : FormatError::future_format("branch_catalog_manifest", version, 1);
    EXPECT_EQ(decode_branch_catalog_manifest(b).error(), want);
  }
  Bytes v0 = good;
  // Clearing one byte is enough, since the current version 1 is stored as 01 00 00 00.
  v0[4] = 0;
  EXPECT_EQ(decode_branch_catalog_manifest(v0).error().to_string(), "branch_catalog_manifest version 0 is pre-V1");
}

TEST(BranchCatalogManifestTest, DamageAfterVersionIsChecksumMismatch) {
  Bytes good = encode_ok(sample());
  uint32_t stored = load_u32_le(good.data() + good.size() - 4);
  // Starts past the magic and version, whose errors would come before the checksum's, and stops
  // before the stored checksum so that its value stays as read above.
  for (size_t at = 8; at < good.size() - 4; ++at) {
    Bytes b = good;
    // XOR with a nonzero value changes the byte whatever it held, so each position is really
    // damaged.
    b[at] ^= 0x5a;
    uint32_t computed = crc32(ByteSpan(b).first(b.size() - 4));
    ASSERT_EQ(decode_branch_catalog_manifest(b).error(),
              FormatError::checksum_mismatch("branch_catalog_manifest", stored, computed))
        << "byte " << at;
  }
  Bytes b = good;
  // Damaging the checksum itself also changes the stored value in the error, so only the kind is
  // compared.
  b.back() ^= 1;
  EXPECT_EQ(decode_branch_catalog_manifest(b).error().kind(), FormatError::Kind::ChecksumMismatch);
}

TEST(BranchCatalogManifestTest, FieldFailuresWithValidChecksum) {
  Bytes good = encode_ok(sample());
  // The sample's entries start at 36, 70 and 112. Within an entry, generation is at +16, status at
  // +24 and flags at +25; created_at sits at +34 only when there is no fork origin, as in the
  // second entry.
  const size_t e0 = 36, e1 = 36 + 34, e2 = 36 + 34 + 42;
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    FormatError want;
  } cases[] = {
      {"sequence 0", 24, 0, FormatError::invalid_value("branch_catalog_manifest_sequence")},
      {"status 2", e0 + 24, 2, FormatError::invalid_value("branch_catalog_entry.status")},
      {"flags 8", e0 + 25, 8, FormatError::unsupported_flags("branch_catalog_manifest", 8)},
      {"generation 0", e1 + 16, 0, FormatError::invalid_value("branch_catalog_entry.generation")},
      {"second id equals first", e1 + 0, 1, FormatError::invalid_value("branch_catalog_entries_order")},
      {"active entry with deleted_at", e2 + 24, 0, FormatError::invalid_value("branch_catalog_entry.deleted_at_status")},
      {"created_at 0", e1 + 34, 0, FormatError::invalid_value("branch_catalog_entry.created_at")},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    // One byte is enough for status and flags. Setting the third entry's status to 0 makes it
    // Active while its deleted_at stays 61, which triggers the status rule.
    b[c.at] = c.value;
    // Byte 0 alone would not do: 01 ... 0e still sorts after 01 ... 07 and would pass as
    // ascending. The fills below clear all eight bytes of their field, so the value is zero
    // whatever it was.
    if (std::string_view(c.what) == "second id equals first") b[e1 + 15] = 7;  // whole id equal to entry 0's
    if (std::string_view(c.what) == "sequence 0") std::fill(b.begin() + 24, b.begin() + 32, 0);
    if (std::string_view(c.what) == "generation 0") std::fill(b.begin() + e1 + 16, b.begin() + e1 + 24, 0);
    if (std::string_view(c.what) == "created_at 0") std::fill(b.begin() + e1 + 34, b.begin() + e1 + 42, 0);
    reseal_trailing_crc(b);
    EXPECT_EQ(decode_branch_catalog_manifest(b).error(), c.want) << c.what;
  }
  // 8 is the lowest bit above the three known flags, and the message prints it as eight hex
  // digits.
  Bytes flags8 = good;
  flags8[e0 + 25] = 8;
  reseal_trailing_crc(flags8);
  EXPECT_EQ(decode_branch_catalog_manifest(flags8).error().to_string(),
            "branch_catalog_manifest flags 0x00000008 are unsupported");
}

TEST(BranchCatalogManifestTest, TruncationAtEveryLengthNamesTheMissingField) {
  Bytes good = encode_ok(sample());
  // Offsets just past each field of the body, in reading order.
  std::vector<size_t> ends = {4, 8, 24, 32, 36};
  // Continues from the header's end; each width moves it on, so the list holds absolute offsets
  // and starts with 52, 60, 61, 62, 70.
  size_t at = 36;
  for (size_t width : {16, 8, 1, 1, 8}) ends.push_back(at += width);                  // plain
  for (size_t width : {16, 8, 1, 1, 8, 8}) ends.push_back(at += width);               // created_at
  for (size_t width : {16, 8, 1, 1, 8, 16, 8, 8, 8}) ends.push_back(at += width);     // everything
  const size_t body = good.size() - 4;
  // Ties the hand-written widths to the encoder: 36 + 34 + 42 + 74 = 186. If a field is added or
  // resized, this stops the test before the loop compares against wrong offsets.
  ASSERT_EQ(ends.back(), body);
  for (size_t cut = 0; cut < good.size(); ++cut) {
    // Unsealed prefixes: too short, or the checksum no longer matches.
    auto r = decode_branch_catalog_manifest(ByteSpan(good).first(cut));
    ASSERT_FALSE(r.has_value());
    if (cut < 40) {
      EXPECT_EQ(r.error(), FormatError::insufficient_bytes("branch_catalog_manifest", 40, cut));
    }
    // Sealed prefixes: the body ends inside a field.
    if (cut < 36 || cut >= body) continue;
    Bytes sealed(good.begin(), good.begin() + cut);
    // Adds room for the four checksum bytes, so the smallest sealed prefix, 36 + 4, still meets
    // the 40-byte minimum and gets past the length check.
    sealed.resize(cut + 4);
    reseal_trailing_crc(sealed);
    // The search must be strict, because a prefix that ends exactly on a field boundary lacks the
    // next field: cut 36 needs 52, and cut 52 needs 60. The cut is below the last end here, so a
    // larger one exists.
    size_t needed = *std::upper_bound(ends.begin(), ends.end(), cut);
    EXPECT_EQ(decode_branch_catalog_manifest(sealed).error(),
              FormatError::insufficient_bytes("branch_catalog_manifest", needed, cut))
        << "cut " << cut;
  }
}

TEST(BranchCatalogManifestTest, TrailingByteBeforeChecksum) {
  Bytes b = encode_ok(sample());
  // The extra byte goes before the checksum and is covered by it, so the failure comes from bytes
  // left over after the last entry.
  b.insert(b.end() - 4, 0);
  reseal_trailing_crc(b);
  EXPECT_EQ(decode_branch_catalog_manifest(b).error().to_string(), "branch_catalog_manifest has 1 trailing bytes");
}

TEST(BranchCatalogManifestTest, MutatedBytesNeverDecodeToSomethingElse) {
  Bytes good = encode_ok(sample());
  auto decode = [](ByteSpan b) { return decode_branch_catalog_manifest(b); };
  auto encode = [](const BranchCatalogManifest& m) { return encode_branch_catalog_manifest(m); };
  // With resealing, altered bytes get past the checksum to the field checks; without it, a change
  // after the version stops at the checksum.
  EXPECT_GT(morvex::testing::fuzz_decoder(good, decode, encode, /*reseal_crc=*/true, 0xB7A2C4), 0);
  morvex::testing::fuzz_decoder(good, decode, encode, /*reseal_crc=*/false, 0x51);
}

}  // namespace
}  // namespace morvex::storage::format::branch_catalog_manifest
