/*
 * Tests the quarantine inventory codec by encoding a fixed three-entry inventory, damaging or
 * cutting the bytes, and comparing the exact error that decoding returns. The stored form is a
 * 44-byte header ending in the codec id length, then the codec id, an entry count, the entries and
 * a CRC-32. The checksum is verified after magic and version but before the other fields, so tests
 * of later checks must reseal it after editing.
 */
#include "storage/format/quarantine_inventory.h"

#include <gtest/gtest.h>

#include "fixtures/codec_fuzz.h"
#include "storage/format/crc32.h"

namespace morvex::storage::format::quarantine {
namespace {

using morvex::testing::reseal_trailing_crc;

// Sixteen different bytes, 0x40 to 0x4F here and 0x90 to 0x9F in branch(), so a decoder that swaps
// or shifts the ids cannot return an equal inventory.
std::array<uint8_t, 16> database() {
  std::array<uint8_t, 16> d;
  for (int i = 0; i < 16; ++i) d[i] = static_cast<uint8_t>(0x40 + i);
  return d;
}
core::BranchId branch() {
  core::BranchId::Bytes b;
  for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(0x90 + i);
  return core::BranchId(b);
}

QuarantineEntry entry(std::string id, std::string source, uint64_t bytes = 10, uint64_t ts = 20) {
  auto e = QuarantineEntry::create(std::move(id), ObjectName::create(std::move(source)).value(), bytes, ts);
  EXPECT_TRUE(e.has_value());
  return *e;
}

// The entries go in out of order, and t1 is a prefix of t1.x, so the order t1, t1.x, t2 has to
// come from create. Tests below hard-code offsets that follow from these string lengths; changing
// a name means recomputing them.
QuarantineInventory sample() {
  auto inv = QuarantineInventory::create(database(), branch(), "identity",
                                         {entry("t2", "tables/b/l0001/t2", 500, 7), entry("t1", "tables/b/l0000/t1"),
                                          entry("t1.x", "tables/b/l0000/t1.x", 0, UINT64_MAX)});
  EXPECT_TRUE(inv.has_value());
  return *inv;
}

// Takes the buffer by value, so the caller's copy stays intact. The trailing CRC is left stale;
// reseal it to reach the field checks.
Bytes put_u32(Bytes b, size_t at, uint32_t v) {
  ByteWriter(b).patch_u32(at, v);
  return b;
}

TEST(QuarantineInventoryTest, EmptyInventoryIsSixtyBytes) {
  auto inv = QuarantineInventory::create(database(), branch(), "identity", {});
  ASSERT_TRUE(inv.has_value());
  auto bytes = encode_quarantine_inventory(*inv);
  ASSERT_TRUE(bytes.has_value());
  // 44 header bytes, 8 for identity, 4 for the count and 4 for the CRC. Without the codec id 52
  // remain, the minimum the decoder asks for first.
  EXPECT_EQ(bytes->size(), 60u);
  EXPECT_EQ(*decode_quarantine_inventory(*bytes), *inv);
  EXPECT_EQ(decode_quarantine_inventory(ByteSpan(*bytes).first(51)).error().to_string(),
            "quarantine_inventory needs 52 bytes; found 51");
}

TEST(QuarantineInventoryTest, CreateSortsAndRoundTripsByteForByte) {
  QuarantineInventory inv = sample();
  ASSERT_EQ(inv.entries().size(), 3u);
  EXPECT_EQ(inv.entries()[0].object_id(), "t1");
  EXPECT_EQ(inv.entries()[1].object_id(), "t1.x");
  EXPECT_EQ(inv.entries()[2].object_id(), "t2");
  auto bytes = encode_quarantine_inventory(inv);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(as_text(ByteSpan(*bytes).first(4)), "MVQI");
  // 26 is an entry with two one-character strings: two 4-byte lengths, two 8-byte numbers and 2
  // characters. The added terms count the further characters, so the total is 60 + 43 + 47 + 43 =
  // 193.
  EXPECT_EQ(bytes->size(), 52u + 8 + (26 + 1 + 16) + (26 + 3 + 18) + (26 + 1 + 16));
  auto back = decode_quarantine_inventory(*bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, inv);
  EXPECT_EQ(*encode_quarantine_inventory(*back), *bytes);
}

TEST(QuarantineInventoryTest, EntryAndListRules) {
  auto src = [](const char* s) { return ObjectName::create(s).value(); };
  EXPECT_EQ(QuarantineEntry::create("a/b", src("x"), 0, 0).error().to_string(), "object_id value is invalid");
  EXPECT_EQ(QuarantineEntry::create("..", src("x"), 0, 0).error().to_string(), "object_id value is invalid");
  EXPECT_EQ(QuarantineEntry::create("", src("x"), 0, 0).error().to_string(), "object_id value is invalid");
  EXPECT_EQ(QuarantineEntry::create("a b", src("x"), 0, 0).error().to_string(), "object_id value is invalid");
  EXPECT_TRUE(QuarantineEntry::create("manifest", src("x"), 0, 0).has_value());

  auto make = [](std::vector<QuarantineEntry> entries) {
    return QuarantineInventory::create(database(), branch(), "identity", std::move(entries));
  };
  EXPECT_EQ(make({entry("a", "x/1"), entry("b", "x/1")}).error().to_string(), "source_object value is invalid");
  EXPECT_EQ(make({entry("a", "x/1"), entry("a", "x/2")}).error().to_string(), "object_id value is invalid");
  // create sorts its input, while from_parts takes the order as given and refuses b before a.
  auto parts = QuarantineInventory::from_parts(database(), branch(), "identity", {entry("b", "x/1"), entry("a", "x/2")});
  EXPECT_EQ(parts.error().to_string(), "entry_order value is invalid");
  EXPECT_EQ(QuarantineInventory::create(database(), branch(), std::string(257, 'c'), {}).error().to_string(),
            "codec_id length is invalid");
  // The explicit length 3 keeps the NUL in the string. NUL is legal UTF-8, but the codec id rule
  // refuses it under the same error.
  EXPECT_EQ(QuarantineInventory::create(database(), branch(), std::string("a\0b", 3), {}).error().to_string(),
            "codec_id is not valid UTF-8");
  EXPECT_TRUE(QuarantineInventory::create(database(), branch(), std::string(256, 'c'), {}).has_value());
}

TEST(QuarantineInventoryTest, HeaderFailures) {
  Bytes good = *encode_quarantine_inventory(sample());
  Bytes b = good;
  b[2] = 'X';
  EXPECT_EQ(decode_quarantine_inventory(b).error().to_string(), "quarantine_inventory magic is invalid");
  b = good;
  b[4] = 0;
  EXPECT_EQ(decode_quarantine_inventory(b).error().to_string(), "quarantine_inventory version 0 is pre-V1");
  b = good;
  b[4] = 2;
  EXPECT_EQ(decode_quarantine_inventory(b).error().to_string(),
            "quarantine_inventory version 2 is newer than supported version 1");
  uint32_t stored = load_u32_le(good.data() + good.size() - 4);
  // Even a damaged codec id length at offset 40 must show up as a checksum mismatch, so the CRC
  // has to be compared before that length is used.
  for (size_t at = 8; at < good.size() - 4; ++at) {
    b = good;
    b[at] ^= 0x24;
    ASSERT_EQ(decode_quarantine_inventory(b).error(),
              FormatError::checksum_mismatch("quarantine_inventory", stored, crc32(ByteSpan(b).first(b.size() - 4))));
  }
}

TEST(QuarantineInventoryTest, FieldFailuresWithValidChecksum) {
  Bytes good = *encode_quarantine_inventory(sample());
  const size_t count_at = 44 + 8, e0 = count_at + 4;  // entries: t1 (43 bytes), t1.x (47), t2 (43)
  const size_t e1 = e0 + 43, e2 = e1 + 47;
  auto decode = [](Bytes b) {
    reseal_trailing_crc(b);
    return decode_quarantine_inventory(b);
  };
  EXPECT_EQ(decode(put_u32(good, 40, 257)).error().to_string(), "codec_id length is invalid");
  EXPECT_EQ(decode(put_u32(good, 40, 0)).error().to_string(), "codec_id length is invalid");
  Bytes b = good;
  b[44] = 0xff;
  EXPECT_EQ(decode(b).error().to_string(), "codec_id is not valid UTF-8");
  b[44] = 0;
  EXPECT_EQ(decode(b).error().to_string(), "codec_id is not valid UTF-8");

  // The three entries fill 133 bytes. Six need at least 6 * 26 = 156, so the count itself is
  // refused; four need only 104, so the count passes and reading the fourth entry runs out of
  // bytes.
  EXPECT_EQ(decode(put_u32(good, count_at, 6)).error().to_string(), "entry_count length is invalid");
  EXPECT_EQ(decode(put_u32(good, count_at, 4)).error().kind(), FormatError::Kind::InsufficientBytes);
  EXPECT_EQ(decode(put_u32(good, e0, 1025)).error().to_string(), "object_id length is invalid");
  b = good;
  b[e0 + 4] = 0xC3;
  EXPECT_EQ(decode(b).error().to_string(), "object_id is not valid UTF-8");
  b = good;
  b[e0 + 4] = '/';
  EXPECT_EQ(decode(b).error().to_string(), "object_id value is invalid");
  EXPECT_EQ(decode(put_u32(good, e0 + 4 + 2, 1025)).error().to_string(), "source_object length is invalid");
  b = good;
  // Offset 7 is the letter b and offset 6 is already a slash, so the name becomes
  // tables///l0000/t1, with empty components.
  b[e0 + 4 + 2 + 4 + 7] = '/';  // tables/b/ -> tables/b//
  b[e0 + 4 + 2 + 4 + 6] = '/';
  EXPECT_EQ(decode(b).error().to_string(), "source_object value is invalid");
  b = good;
  // These are the second and third characters of t1.x, so the id becomes txzx, which sorts after
  // t2.
  b[e1 + 5] = 'x';  // t1.x -> txx? keeps order? "tx.x" sorts after t2: order broken
  b[e1 + 6] = 'z';
  EXPECT_EQ(decode(b).error().to_string(), "entry_order value is invalid");
  // A bad source object of a later entry is met while reading, before the list is judged.
  b = good;
  // The first id becomes /1 and the third source ../les/b/l0001/t2. The source error wins because
  // ids are judged only after the reading is done.
  b[e0 + 4] = '/';
  b[e2 + 4 + 2 + 4] = '.';
  b[e2 + 4 + 2 + 4 + 1] = '.';
  b[e2 + 4 + 2 + 4 + 2] = '/';
  EXPECT_EQ(decode(b).error().to_string(), "source_object value is invalid");
  b = good;
  b.insert(b.end() - 4, 0);
  EXPECT_EQ(decode(b).error().to_string(), "quarantine_inventory has 1 trailing bytes");
}

TEST(QuarantineInventoryTest, EntryCountBoundedByRemainingBytes) {
  // Five entries declared with 100 body bytes left after the count.
  auto inv = QuarantineInventory::create(database(), branch(), "identity", {});
  Bytes b = *encode_quarantine_inventory(*inv);
  b = put_u32(b, 52, 5);
  // Five entries need at least 5 * 26 = 130 bytes. The count must be refused first; reading the
  // zero bytes would fail on an empty object id instead.
  b.insert(b.end() - 4, 100, 0);
  reseal_trailing_crc(b);
  EXPECT_EQ(decode_quarantine_inventory(b).error().to_string(), "entry_count length is invalid");
}

TEST(QuarantineInventoryTest, TruncationAtEveryLength) {
  Bytes good = *encode_quarantine_inventory(sample());
  const size_t body = good.size() - 4;
  // Offsets where the fields end, up to the count at 56. The loop adds six per entry, with source
  // lengths 17, 19 and 17.
  std::vector<size_t> ends = {4, 8, 24, 40, 44, 52, 56};
  size_t at = 56;
  for (size_t a : {2, 4, 2}) {
    size_t b = a == 4 ? 19 : 17;
    for (size_t w : {size_t{4}, a, size_t{4}, b, size_t{8}, size_t{8}}) ends.push_back(at += w);
  }
  ASSERT_EQ(at, body);
  for (size_t cut = 0; cut < good.size(); ++cut) {
    auto r = decode_quarantine_inventory(ByteSpan(good).first(cut));
    ASSERT_FALSE(r.has_value());
    if (cut < 52) {
      EXPECT_EQ(r.error(), FormatError::insufficient_bytes("quarantine_inventory", 52, cut));
    }
    // Below 48 the resealed copy would still be shorter than 52 bytes, and from body on only
    // checksum bytes are cut.
    if (cut < 48 || cut >= body) continue;
    // A fresh CRC lets the decoder go on to the fields. A cut at 134 leaves exactly 78 bytes after
    // the count and needs 138, the next field end; a cut at 138 needs 146, as upper_bound finds a
    // strictly greater end.
    Bytes sealed(good.begin(), good.begin() + cut);
    sealed.resize(cut + 4);
    reseal_trailing_crc(sealed);
    auto s = decode_quarantine_inventory(sealed);
    ASSERT_FALSE(s.has_value());
    // Three entries need at least 78 bytes after the count.
    FormatError want = cut >= 56 && cut - 56 < 78
                           ? FormatError::invalid_length("entry_count")
                           : FormatError::insufficient_bytes("quarantine_inventory",
                                                             *std::upper_bound(ends.begin(), ends.end(), cut), cut);
    EXPECT_EQ(s.error(), want) << cut;
  }
}

TEST(QuarantineInventoryTest, TokenIsSha256OfStoredBytes) {
  QuarantineInventoryToken empty = quarantine_inventory_token({}).value();
  // SHA-256 of no bytes.
  const uint8_t want[4] = {0xe3, 0xb0, 0xc4, 0x42};
  EXPECT_TRUE(std::equal(want, want + 4, empty.begin()));
  Bytes a = *encode_quarantine_inventory(sample());
  Bytes b = *encode_quarantine_inventory(sample());
  EXPECT_EQ(quarantine_inventory_token(a).value(), quarantine_inventory_token(b).value());
  // Byte 30 lies in the branch id, and the changed copy no longer matches its own CRC. It still
  // gets a token, so the token does not depend on decoding.
  b[30] ^= 1;
  EXPECT_NE(quarantine_inventory_token(a).value(), quarantine_inventory_token(b).value());
}

TEST(QuarantineInventoryTest, MutatedBytesNeverDecodeToSomethingElse) {
  Bytes good = *encode_quarantine_inventory(sample());
  auto decode = [](ByteSpan b) { return decode_quarantine_inventory(b); };
  auto encode = [](const QuarantineInventory& inv) { return encode_quarantine_inventory(inv); };
  EXPECT_GT(morvex::testing::fuzz_decoder(good, decode, encode, true, 0x0A11), 0);
  morvex::testing::fuzz_decoder(good, decode, encode, false, 0x0A12);
}

}  // namespace
}  // namespace morvex::storage::format::quarantine
