/*
 * Checks how an extension section is built, encoded and decoded, which rules a list of sections
 * obeys, and how row splits travel inside one section. A section is stored as a length-prefixed
 * kind, a flag byte and a length-prefixed payload. The failure tests encode one good section,
 * alter or cut a copy and compare the exact error, which also pins down the order of the checks.
 * The row split tests turn splits into a section and then look it up by kind in a list.
 */
#include "storage/format/table_manifest_extension.h"

#include <gtest/gtest.h>

#include <random>

#include "storage/format/table_row_split_extension.h"

namespace morvex::storage::format::table_manifest {
namespace {

using table_row_split_extension::decode_table_row_split_extension_section;
using table_row_split_extension::table_row_split_extension_section;
using table_row_split_extension::TableRowSplit;

// Only for kinds and payloads that the factory accepts: the result is dereferenced even after the
// expectation has failed.
TableManifestExtensionSection section(std::string kind, bool flag = true, Bytes payload = {1, 2, 3}) {
  auto s = TableManifestExtensionSection::optional(std::move(kind), flag, std::move(payload));
  EXPECT_TRUE(s.has_value());
  return *s;
}

// The length is judged before the characters, so an empty kind gets the length error. Words such
// as "photograph" use only letters found in accepted kinds, so they are refused for the word they
// contain, wherever it stands. "grap.h" passes because the dot breaks that word up.
TEST(TableManifestExtensionTest, KindRules) {
  struct Case {
    std::string kind;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"storage.table_row_split", nullptr},
      {"storage.retained_history", nullptr},
      {"a-b_c.0", nullptr},
      {"grap.h", nullptr},
      {std::string(64, 'k'), nullptr},
      {std::string(65, 'k'), "extension_kind length is invalid"},
      {"", "extension_kind length is invalid"},
      {"Storage", "extension_kind value is invalid"},
      {"a/b", "extension_kind value is invalid"},
      {"a b", "extension_kind value is invalid"},
      {"photograph", "extension_kind value is invalid"},
      {"jsonish", "extension_kind value is invalid"},
      {"reverted", "extension_kind value is invalid"},
      {"x.vector.y", "extension_kind value is invalid"},
      {"morvexhub", "extension_kind value is invalid"},
      {"submerge", "extension_kind value is invalid"},
      {"cherry-pick", "extension_kind value is invalid"},
  };
  for (const Case& c : cases) {
    auto r = TableManifestExtensionSection::optional(c.kind, true, {});
    if (c.message == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.kind;
    } else {
      ASSERT_FALSE(r.has_value()) << c.kind;
      EXPECT_EQ(r.error().to_string(), c.message) << c.kind;
    }
  }
}

TEST(TableManifestExtensionTest, PayloadLimit) {
  // The largest payload is 1048576 bytes, and that size itself is still accepted.
  EXPECT_TRUE(TableManifestExtensionSection::optional("k", true, Bytes(1048576)).has_value());
  EXPECT_EQ(TableManifestExtensionSection::optional("k", true, Bytes(1048577)).error().to_string(),
            "extension_payload length is invalid");
}

TEST(TableManifestExtensionTest, SectionRoundTripsWithBothFlags) {
  for (bool flag : {false, true}) {
    Bytes out = {0xEE};  // appended after what is already there
    ASSERT_TRUE(encode_extension_section(section("storage.x", flag, {9, 8}), out));
    // The 9 is the length of "storage.x" as a little-endian u32. The flag is stored as the value
    // 2, not 1, and the payload length 2 comes before the bytes 9 and 8.
    Bytes want = {0xEE, 9, 0, 0, 0, 's', 't', 'o', 'r', 'a', 'g', 'e', '.', 'x', uint8_t(flag ? 2 : 0), 2, 0, 0, 0, 9, 8};
    EXPECT_EQ(out, want);
    // The reader starts behind the 0xEE byte. Reaching the end afterwards shows that decoding
    // consumed exactly the bytes that encoding appended.
    ByteReader r(ByteSpan(out).subspan(1), "table_manifest");
    auto back = decode_extension_section(r);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, section("storage.x", flag, {9, 8}));
    EXPECT_TRUE(r.at_end());
  }
}

TEST(TableManifestExtensionTest, DecodeFailures) {
  Bytes good;
  ASSERT_TRUE(encode_extension_section(section("kind", true, {7}), good));
  // kind len 4 | "kind" | flags @8 | payload len @9 | payload @13
  auto decode = [](Bytes b) {
    ByteReader r(b, "table_manifest");
    return decode_extension_section(r);
  };
  // Only 0 and 2 are valid flag bytes. 3 and 0x82 contain the valid bit next to an unknown one,
  // and a single unknown bit is enough to refuse the section.
  for (uint8_t flags : {1, 3, 4, 0x82}) {
    Bytes b = good;
    b[8] = flags;
    EXPECT_EQ(decode(b).error(), FormatError::unsupported_flags("table_manifest", flags));
  }
  Bytes b = good;
  // Only ten bytes follow the length field, yet the error names the limit and not the missing
  // bytes: the length is checked before the kind is read.
  b[0] = 65;
  EXPECT_EQ(decode(b).error().to_string(), "extension_kind length is invalid");
  // An empty kind reads, then fails the kind rules.
  EXPECT_EQ(decode(Bytes{0, 0, 0, 0, 2, 0, 0, 0, 0}).error().to_string(), "extension_kind length is invalid");
  b = good;
  // 0xC0 cannot occur in valid UTF-8, and the encoding is checked before the kind rules. The 'K'
  // below is valid UTF-8 and so gets as far as those rules.
  b[5] = 0xC0;
  EXPECT_EQ(decode(b).error().to_string(), "extension_kind is not valid UTF-8");
  b = good;
  b[5] = 'K';
  EXPECT_EQ(decode(b).error().to_string(), "extension_kind value is invalid");
  b = good;
  // The bytes 01 00 10 00 read as 0x100001, or 1048577. As with the kind, the limit is reported
  // ahead of the missing payload.
  b[9] = 0x01;
  b[10] = 0x00;
  b[11] = 0x10;  // 1 MiB + 1
  EXPECT_EQ(decode(b).error().to_string(), "extension_payload length is invalid");
  // Truncation at every length reports the end of the field being read.
  const size_t ends[] = {4, 8, 9, 13, 14};
  for (size_t cut = 0; cut < good.size(); ++cut) {
    // Picks the first field end beyond the cut. With 8 bytes the kind is complete and the flags
    // need byte 9; with 10 bytes the payload length is incomplete and needs 13.
    size_t needed = *std::upper_bound(std::begin(ends), std::end(ends), cut);
    EXPECT_EQ(decode(Bytes(good.begin(), good.begin() + cut)).error(),
              FormatError::insufficient_bytes("table_manifest", needed, cut));
  }
}

TEST(TableManifestExtensionTest, ListRules) {
  // "a" is a proper prefix of "a.kind" and therefore sorts before it. The second argument of
  // validate_extensions demands ascending order; passing false lifts only that demand, and
  // duplicates are still refused, as a kind error.
  auto a = section("a.kind"), b = section("b.kind"), ab = section("a");
  EXPECT_TRUE(validate_extensions({ab, a, b}, true));
  EXPECT_EQ(validate_extensions({b, a}, true).error().to_string(), "extension_order value is invalid");
  EXPECT_EQ(validate_extensions({a, ab}, true).error().to_string(), "extension_order value is invalid");
  EXPECT_TRUE(validate_extensions({b, a}, false));
  EXPECT_EQ(validate_extensions({a, a}, true).error().to_string(), "extension_kind value is invalid");
  EXPECT_EQ(validate_extensions({a, a}, false).error().to_string(), "extension_kind value is invalid");
  std::vector<TableManifestExtensionSection> many;
  // Starting at 1000 keeps the numbers four digits wide, so their text order equals their numeric
  // order and only the count of 65 can be at fault.
  for (int i = 0; i < 65; ++i) many.push_back(section("k" + std::to_string(1000 + i)));
  EXPECT_EQ(validate_extensions(many, true).error().to_string(), "extension_count length is invalid");
  many.pop_back();
  EXPECT_TRUE(validate_extensions(many, true));
}

TEST(TableManifestExtensionTest, DecoderSurvivesArbitraryBytes) {
  std::mt19937_64 rng(0x5EC7);
  Bytes good;
  ASSERT_TRUE(encode_extension_section(section("storage.table_row_split", true, Bytes(32, 5)), good));
  for (int i = 0; i < 3000; ++i) {
    Bytes b = good;
    b[rng() % b.size()] = static_cast<uint8_t>(rng());
    // About a third of the inputs are also shortened, to any length from zero up to the full size.
    if (rng() % 3 == 0) b.resize(rng() % (b.size() + 1));
    ByteReader r(b, "table_manifest");
    auto s = decode_extension_section(r);
    // A refusal is a good outcome here; only accepted input has to pass the check below.
    if (!s) continue;
    Bytes again;
    ASSERT_TRUE(encode_extension_section(*s, again));
    // Whatever is accepted must encode back to the very bytes that were consumed, so no two stored
    // forms can stand for one section. Bytes behind the reader's offset do not count.
    ASSERT_EQ(again, Bytes(b.begin(), b.begin() + r.offset()));
  }
}

TEST(TableRowSplitExtensionTest, RoundTripAndLimits) {
  std::vector<TableRowSplit> splits = {{5, 0}, {0, 7}, {UINT64_MAX, 1}};
  auto s = table_row_split_extension_section(splits);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->kind(), "storage.table_row_split");
  EXPECT_TRUE(s->section_flag());
  EXPECT_EQ(s->payload().size(), 48u);
  // A split takes 16 bytes, two little-endian u64 words. Byte 0 is the low byte of the first word,
  // and byte 24 is 16 + 8, the second word of the second split.
  EXPECT_EQ(s->payload()[0], 5);
  EXPECT_EQ(s->payload()[24], 7);
  auto back = decode_table_row_split_extension_section({section("a.first"), *s});
  ASSERT_TRUE(back.has_value());
  // The outer result tells whether decoding failed, the inner one whether a matching section was
  // there at all.
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, splits);

  // 65536 splits of 16 bytes fill the payload limit of 1048576 bytes exactly.
  auto full = table_row_split_extension_section(std::vector<TableRowSplit>(65536, {1, 2}));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->payload().size(), 1048576u);
  EXPECT_EQ(table_row_split_extension_section(std::vector<TableRowSplit>(65537)).error().to_string(),
            "table_row_split_count length is invalid");
  // Having no splits is expressed by leaving the section out, so an empty list cannot be turned
  // into one.
  EXPECT_EQ(table_row_split_extension_section({}).error().to_string(), "table_row_split_count length is invalid");
}

TEST(TableRowSplitExtensionTest, ReadingFindsTheFirstSectionOrNone) {
  auto none = decode_table_row_split_extension_section({section("storage.retained_history")});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(decode_table_row_split_extension_section({})->has_value());
  // None of these is a positive multiple of 16: no split at all, one and a half splits, and one
  // split with a byte left over.
  for (size_t len : {0, 24, 17}) {
    auto r = decode_table_row_split_extension_section({section("storage.table_row_split", true, Bytes(len))});
    ASSERT_FALSE(r.has_value()) << len;
    EXPECT_EQ(r.error().to_string(), "table_row_split_payload length is invalid");
  }
  // The first matching section wins.
  auto first = section("storage.table_row_split", true, Bytes(16, 0));
  // Half a split, so a result holding one split can only have come from the 16-byte section before
  // it.
  auto second = section("storage.table_row_split", true, Bytes(8, 0));
  auto r = decode_table_row_split_extension_section({first, second});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->value().size(), 1u);
}

}  // namespace
}  // namespace morvex::storage::format::table_manifest
