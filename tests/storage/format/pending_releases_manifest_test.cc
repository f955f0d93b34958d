/*
 * Tests the manifest that lists, per branch, the names of released tables: what creation accepts,
 * the exact bytes written, and which error the decoder gives for damaged input. Most decoder tests
 * start from the encoded sample() and edit it at fixed offsets, so changing the sample's branches
 * or table names means updating those offsets and widths. An edit behind the version field must be
 * followed by reseal_trailing_crc for a field check to be reached, because the decoder otherwise
 * stops at the checksum.
 */
#include "storage/format/pending_releases_manifest.h"

#include <gtest/gtest.h>

#include "fixtures/codec_fuzz.h"
#include "storage/format/crc32.h"

namespace morvex::storage::format::pending_releases_manifest {
namespace {

using morvex::testing::reseal_trailing_crc;

// The tag is the first byte of the id, so rising tags give the rising branch order a manifest
// demands.
core::BranchId branch(uint8_t tag) {
  core::BranchId::Bytes b{};
  b[0] = tag;
  return core::BranchId(b);
}

// The bytes run 1, 4, 7 up to 46, all different, so a shifted or swapped owner byte would show in
// a round trip.
std::array<uint8_t, 16> owner() {
  std::array<uint8_t, 16> o;
  for (int i = 0; i < 16; ++i) o[i] = static_cast<uint8_t>(i * 3 + 1);
  return o;
}

// Branches rise 1, 2, 9, and the table names are in byte order, not numeric order: "t10" sorts
// before "t2". The middle entry has no tables, so an empty list is also decoded with another entry
// behind it.
PendingReleasesManifest sample() {
  auto e1 = PendingReleasesEntry::create(branch(1), {"t1", "t10", "t2"});
  auto e2 = PendingReleasesEntry::create(branch(2), {});
  auto e3 = PendingReleasesEntry::create(branch(9), {"z"});
  auto m = PendingReleasesManifest::create(owner(), 4, {*e1, *e2, *e3});
  // A fatal ASSERT cannot be used here, as GoogleTest allows it only in functions returning void.
  EXPECT_TRUE(m.has_value());
  return *m;
}

TEST(PendingReleasesManifestTest, EmptyManifestIsFortyBytesAndRoundTrips) {
  auto m = PendingReleasesManifest::create(owner(), 1, {});
  ASSERT_TRUE(m.has_value());
  auto bytes = encode_pending_releases_manifest(*m);
  ASSERT_TRUE(bytes.has_value());
  // 36 header bytes and a 4-byte checksum, with no entries between them.
  EXPECT_EQ(bytes->size(), 40u);
  auto back = decode_pending_releases_manifest(*bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *m);
  // One byte short is reported as a length error, not as a checksum mismatch, so the minimum size
  // is tested first.
  EXPECT_EQ(decode_pending_releases_manifest(ByteSpan(*bytes).first(39)).error().to_string(),
            "pending_releases_manifest needs 40 bytes; found 39");
}

// An entry takes 16 bytes of branch id and a 4-byte table count, then a 4-byte length and the
// characters for each name. Branch 1 is thus 20 + 6 + 7 + 6 = 39 bytes.
TEST(PendingReleasesManifestTest, EntriesRoundTripByteForByte) {
  PendingReleasesManifest m = sample();
  auto bytes = encode_pending_releases_manifest(m);
  ASSERT_TRUE(bytes.has_value());
  // header 36 + (20 + 6 + 7 + 6) + 20 + (20 + 5) + checksum 4.
  EXPECT_EQ(bytes->size(), 36u + 39 + 20 + 25 + 4);
  auto back = decode_pending_releases_manifest(*bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(*encode_pending_releases_manifest(*back), *bytes);
}

// Names are 1 to 256 bytes long, hold neither '/' nor a zero byte, and rise strictly, so a
// duplicate is an order error. The 4097 copies of "x" break the order too, but the count error
// wins because the count is checked first.
TEST(PendingReleasesManifestTest, ReleasedTableRules) {
  struct Case {
    std::vector<std::string> tables;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {{}, nullptr},
      {{"t1", "t10"}, nullptr},
      {{"a.b c", "x"}, nullptr},
      {{"t1", "t1"}, "pending_releases_entry.released_tables_order value is invalid"},
      {{"t2", "t1"}, "pending_releases_entry.released_tables_order value is invalid"},
      {{std::string(256, 'a')}, nullptr},
      {{std::string(257, 'a')}, "pending_releases_entry.released_table_identity_len length is invalid"},
      {{""}, "pending_releases_entry.released_table_identity_len length is invalid"},
      {{"a/b"}, "pending_releases_entry.released_table_identity value is invalid"},
      {{std::string("a\0b", 3)}, "pending_releases_entry.released_table_identity value is invalid"},
      {std::vector<std::string>(4097, "x"), "pending_releases_entry.released_tables_count length is invalid"},
  };
  for (const Case& c : cases) {
    auto entry = PendingReleasesEntry::create(branch(1), c.tables);
    if (c.message == nullptr) {
      // The streamed error() is evaluated only when the expectation fails, so it is not called on
      // an accepted entry.
      EXPECT_TRUE(entry.has_value()) << entry.error().to_string();
    } else {
      ASSERT_FALSE(entry.has_value()) << c.message;
      EXPECT_EQ(entry.error().to_string(), c.message);
    }
  }
  auto empty = PendingReleasesEntry::create(branch(1), {});
  auto m = PendingReleasesManifest::create(owner(), 1, {*empty});
  // An entry without tables still costs its 16-byte id and 4-byte count.
  EXPECT_EQ(encode_pending_releases_manifest(*m)->size(), 40u + 20);
}

TEST(PendingReleasesManifestTest, ManifestRules) {
  auto a = *PendingReleasesEntry::create(branch(1), {});
  auto b = *PendingReleasesEntry::create(branch(2), {});
  EXPECT_EQ(PendingReleasesManifest::create(owner(), 0, {}).error().to_string(),
            "pending_releases_manifest_sequence value is invalid");
  // A repeated branch gives the same order error as a descending pair.
  EXPECT_EQ(PendingReleasesManifest::create(owner(), 1, {a, a}).error().to_string(),
            "pending_releases_entries_order value is invalid");
  EXPECT_EQ(PendingReleasesManifest::create(owner(), 1, {b, a}).error().to_string(),
            "pending_releases_entries_order value is invalid");
  std::vector<PendingReleasesEntry> many;
  for (uint32_t i = 0; i < 4097; ++i) {
    core::BranchId::Bytes id{};
    // The counter is stored high byte first so that ids keep rising past 255: 255 ends in 00 FF
    // and 256 in 01 00. With the bytes swapped, the order would break at 256.
    id[14] = static_cast<uint8_t>(i >> 8);
    id[15] = static_cast<uint8_t>(i);
    many.push_back(*PendingReleasesEntry::create(core::BranchId(id), {}));
  }
  EXPECT_EQ(PendingReleasesManifest::create(owner(), 1, many).error().to_string(),
            "pending_releases_entry_count length is invalid");
  // Dropping one entry leaves 4096, the largest count allowed, which the decoder must accept as
  // well.
  many.pop_back();
  auto full = PendingReleasesManifest::create(owner(), 1, many);
  ASSERT_TRUE(full.has_value());
  auto bytes = encode_pending_releases_manifest(*full);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(decode_pending_releases_manifest(*bytes)->entries().size(), 4096u);
}

TEST(PendingReleasesManifestTest, DecoderChecksFieldsInOrder) {
  Bytes good = *encode_pending_releases_manifest(sample());
  const size_t e0 = 36;           // branch 1: t1, t10, t2
  // 19 is the three names with their lengths, 6 + 7 + 6, which puts e1 at 75 and e2 at 95.
  const size_t e1 = e0 + 20 + 19; // branch 2: no tables
  const size_t e2 = e1 + 20;      // branch 9: z
  // Each edit works on a fresh copy and is resealed, so edits do not add up and the checksum
  // matches again.
  auto patched = [&](auto edit) {
    Bytes b = good;
    edit(b);
    reseal_trailing_crc(b);
    return decode_pending_releases_manifest(b);
  };
  auto put_u32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  EXPECT_EQ(patched([](Bytes& b) { std::fill(b.begin() + 24, b.begin() + 32, 0); }).error().to_string(),
            "pending_releases_manifest_sequence value is invalid");
  // Only three entries follow, yet the error is about the count: the limit is applied before the
  // entries are read.
  EXPECT_EQ(patched([&](Bytes& b) { put_u32(b, 32, 4097); }).error().to_string(),
            "pending_releases_entry_count length is invalid");
  // Branch 2 becomes a second branch 1, a duplicate of the entry before it.
  EXPECT_EQ(patched([&](Bytes& b) { b[e1] = 1; }).error().to_string(),
            "pending_releases_entries_order value is invalid");
  EXPECT_EQ(patched([&](Bytes& b) { b[e2] = 2; }).error().to_string(),
            "pending_releases_entries_order value is invalid");
  EXPECT_EQ(patched([&](Bytes& b) { put_u32(b, e1 + 16, 4097); }).error().to_string(),
            "pending_releases_entry.released_tables_count length is invalid");
  // e0 + 20 is the length field of the first name, and e0 + 24 its first character.
  EXPECT_EQ(patched([&](Bytes& b) { put_u32(b, e0 + 20, 0); }).error().to_string(),
            "pending_releases_entry.released_table_identity_len length is invalid");
  EXPECT_EQ(patched([&](Bytes& b) { put_u32(b, e0 + 20, 257); }).error().to_string(),
            "pending_releases_entry.released_table_identity_len length is invalid");
  // Not UTF-8 is an invalid identity value here, not InvalidUtf8.
  EXPECT_EQ(patched([&](Bytes& b) { b[e0 + 24] = 0xff; }).error(),
            FormatError::invalid_value("pending_releases_entry.released_table_identity"));
  EXPECT_EQ(patched([&](Bytes& b) { b[e0 + 24] = '/'; }).error().to_string(),
            "pending_releases_entry.released_table_identity value is invalid");
  EXPECT_EQ(patched([&](Bytes& b) { b[e0 + 24 + 1] = '9'; }).error().to_string(),  // t9, t10: descending
            "pending_releases_entry.released_tables_order value is invalid");
  EXPECT_EQ(patched([&](Bytes& b) { b.insert(b.end() - 4, {1, 2}); }).error(),
            FormatError::trailing_data("pending_releases_manifest", 2));
  // This removes the final "z". Both numbers leave out the checksum: the body needs 120 bytes and
  // has 119.
  EXPECT_EQ(patched([&](Bytes& b) { b.erase(b.end() - 5); }).error(),
            FormatError::insufficient_bytes("pending_releases_manifest", good.size() - 4, good.size() - 5));
}

TEST(PendingReleasesManifestTest, HeaderMagicVersionAndChecksum) {
  Bytes good = *encode_pending_releases_manifest(sample());
  Bytes b = good;
  // Magic and version edits are not resealed, yet they report their own errors, so both checks run
  // before the checksum.
  b[3] = 'Q';
  EXPECT_EQ(decode_pending_releases_manifest(b).error().to_string(), "pending_releases_manifest magic is invalid");
  b = good;
  b[4] = 0;
  EXPECT_EQ(decode_pending_releases_manifest(b).error().to_string(), "pending_releases_manifest version 0 is pre-V1");
  b = good;
  b[4] = 2;
  EXPECT_EQ(decode_pending_releases_manifest(b).error().to_string(),
            "pending_releases_manifest version 2 is newer than supported version 1");
  uint32_t stored = load_u32_le(good.data() + good.size() - 4);
  // Starts behind the magic and version. Whatever field is hit, the mismatch is reported before
  // any complaint about its value; the stored checksum stays the same and only the computed one
  // changes.
  for (size_t at = 8; at < good.size() - 4; ++at) {
    b = good;
    b[at] ^= 0x80;
    ASSERT_EQ(decode_pending_releases_manifest(b).error(),
              FormatError::checksum_mismatch("pending_releases_manifest", stored,
                                             crc32(ByteSpan(b).first(b.size() - 4))));
  }
}

TEST(PendingReleasesManifestTest, TruncationAtEveryLength) {
  Bytes good = *encode_pending_releases_manifest(sample());
  // Offsets where each field ends, starting with the five header fields. The loops below add the
  // widths for branches 1, 2 and 9.
  std::vector<size_t> ends = {4, 8, 24, 32, 36};
  size_t at = 36;
  for (size_t w : {16, 4, 4, 2, 4, 3, 4, 2}) ends.push_back(at += w);
  for (size_t w : {16, 4}) ends.push_back(at += w);
  for (size_t w : {16, 4, 4, 1}) ends.push_back(at += w);
  const size_t body = good.size() - 4;
  // Ties the hand-written widths to the real encoding; a changed sample fails here first.
  ASSERT_EQ(at, body);
  for (size_t cut = 0; cut < good.size(); ++cut) {
    auto r = decode_pending_releases_manifest(ByteSpan(good).first(cut));
    ASSERT_FALSE(r.has_value());
    if (cut < 40) {
      EXPECT_EQ(r.error(), FormatError::insufficient_bytes("pending_releases_manifest", 40, cut));
    }
    // Below 36, the resealed input would still be under the 40-byte minimum. From body on, only
    // checksum bytes were cut, so resealing would restore a valid manifest.
    if (cut < 36 || cut >= body) continue;
    Bytes sealed(good.begin(), good.begin() + cut);
    // Makes room for a new checksum behind the shortened body.
    sealed.resize(cut + 4);
    reseal_trailing_crc(sealed);
    // The first field end beyond the cut is the size the decoder asks for. A cut at 52, right
    // after the branch id, needs 56, the end of the table count.
    size_t needed = *std::upper_bound(ends.begin(), ends.end(), cut);
    EXPECT_EQ(decode_pending_releases_manifest(sealed).error(),
              FormatError::insufficient_bytes("pending_releases_manifest", needed, cut))
        << "cut " << cut;
  }
}

TEST(PendingReleasesManifestTest, MutatedBytesNeverDecodeToSomethingElse) {
  Bytes good = *encode_pending_releases_manifest(sample());
  auto decode = [](ByteSpan b) { return decode_pending_releases_manifest(b); };
  auto encode = [](const PendingReleasesManifest& m) { return encode_pending_releases_manifest(m); };
  EXPECT_GT(morvex::testing::fuzz_decoder(good, decode, encode, true, 0x9E11), 0);
  morvex::testing::fuzz_decoder(good, decode, encode, false, 0x9E12);
}

}  // namespace
}  // namespace morvex::storage::format::pending_releases_manifest
