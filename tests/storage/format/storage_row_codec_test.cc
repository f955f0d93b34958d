/*
 * Pins the byte layout of an encoded storage row and the errors that damaged bytes must give. Rows
 * come from fixtures or a seeded generator, are encoded, and are then compared at fixed offsets,
 * decoded again, or cut and edited before decoding. Offsets are written relative to K, the length
 * of the encoded physical key, because the fields behind the key move with it. Two decoders are
 * held against each other: decode_storage_row_inner builds a row, while decode_storage_row_parts
 * hands out the raw key and value bytes.
 */
#include "storage/format/storage_row_codec.h"

#include <gtest/gtest.h>

#include <random>

#include "fixtures/rows.h"
#include "storage/format/key_codec.h"

namespace morvex::storage::format {
namespace {

using test::bytes_of;
using test::pkey;

// The numbers have different bytes in their low and high halves, so a swapped field or a
// big-endian write shows up. For example 0x0102 must be stored as 02 01 followed by six zero
// bytes.
TEST(StorageRowCodecTest, EncodesTheDocumentedLayout) {
  StorageRow r = test::row(pkey("k", "api"), 0x0102, "xyz", 0x0A0B, 0x0C);
  Bytes key = encode_physical_key(r.physical_key);
  Bytes enc = encode_storage_row(r).value();
  // The fixed 38 bytes are 1 for the format version, 4 for the key length, 8 each for commit
  // version, timestamp and expiry, 4 for flags, 1 for the tombstone byte and 4 for the value
  // length. The key and the three value bytes come on top.
  ASSERT_EQ(enc.size(), 38 + key.size() + 3);
  const size_t K = key.size();
  EXPECT_EQ(enc[0], 1);
  EXPECT_EQ(load_u32_le(&enc[1]), K);
  EXPECT_EQ(Bytes(enc.begin() + 5, enc.begin() + 5 + K), key);
  EXPECT_EQ(load_u64_le(&enc[5 + K]), 0x0102u);
  EXPECT_EQ(load_u64_le(&enc[13 + K]), 0x0A0Bu);
  EXPECT_EQ(load_u64_le(&enc[21 + K]), 0x0Cu);
  EXPECT_EQ(load_u32_le(&enc[29 + K]), 0u);
  EXPECT_EQ(enc[33 + K], 0);
  EXPECT_EQ(load_u32_le(&enc[34 + K]), 3u);
  EXPECT_EQ(Bytes(enc.begin() + 38 + K, enc.end()), bytes_of("xyz"));

  // The pre-encoded key path writes the same bytes.
  Bytes again{9, 9, 9};
  // The buffer starts with three stale bytes, so equality also proves that the call replaces the
  // contents instead of appending to them.
  ASSERT_TRUE(encode_storage_row_with_physical_key_bytes_into(r, key, again));
  EXPECT_EQ(again, enc);
  Bytes into{1, 2, 3};
  ASSERT_TRUE(encode_storage_row_into(r, into));
  EXPECT_EQ(into, enc);
}

TEST(StorageRowCodecTest, RoundTripsByteForByte) {
  std::mt19937_64 rng(99);
  // Hand-picked extremes: a tombstone, a live row whose value is empty (which must not come back
  // as a tombstone), and an empty user key with a value of 1000 zero bytes. The numeric fields sit
  // at 0 and UINT64_MAX.
  std::vector<StorageRow> rows = {test::tombstone(pkey("gone", "timeline", 0x01), 4, 77),
                                  test::row(pkey(Bytes{0, 0, 0}, "custom-space", 0xFF), UINT64_MAX, "", 0, 0),
                                  test::row(pkey("", "api"), 0, std::string(1000, '\0'), UINT64_MAX, UINT64_MAX)};
  for (int i = 0; i < 200; ++i) {
    Bytes user(rng() % 12), value(rng() % 40);
    // Drawing from 0, 1 and 2 makes zero bytes and repeats frequent even in keys of at most 11
    // bytes.
    for (auto& b : user) b = static_cast<uint8_t>(rng() % 3);
    for (auto& b : value) b = static_cast<uint8_t>(rng());
    // Braced initialization evaluates its parts from left to right, so the seed fixes which draw
    // lands in which field.
    StorageRow r{pkey(user, i % 2 ? "timeline" : "x", static_cast<uint8_t>(1 + rng() % 255)), value,
                 core::CommitVersion(rng()), core::Timestamp(rng()), core::Timestamp(rng() % 2 ? rng() : 0), false};
    if (rng() % 4 == 0) {
      // The decoder refuses a tombstone that carries a value or an expiry, so both must be cleared
      // together with setting the flag, or the round trip below would fail.
      r.is_tombstone = true;
      r.value.clear();
      r.expiry = core::Timestamp(0);
    }
    rows.push_back(std::move(r));
  }
  for (const StorageRow& r : rows) {
    Bytes enc = encode_storage_row(r).value();
    StorageRow back = decode_storage_row_inner(enc).value();
    EXPECT_EQ(back, r);
    // Going back to bytes catches a difference that comparing two rows might not notice.
    EXPECT_EQ(encode_storage_row(back).value(), enc);
    // With the matching expectation, the same row comes back.
    Bytes key = encode_physical_key(r.physical_key);
    EXPECT_EQ(decode_storage_row_inner(enc, StorageRowExpectation{key, r.commit_version}).value(), r);
  }
  // The timeline space name decodes as shared static text.
  auto timeline = decode_storage_row_inner(encode_storage_row(rows[0]).value()).value();
  EXPECT_TRUE(timeline.physical_key.space_name().is_static());
}

Bytes encoded(const StorageRow& r) { return encode_storage_row(r).value(); }

// Damages one field at a time and compares the whole error, including the byte counts it reports,
// because callers and logs see those numbers.
TEST(StorageRowCodecTest, MalformedRowsReportExactErrors) {
  StorageRow live = test::row(pkey("k"), 5, "ab", 10, 0);
  Bytes good = encoded(live);
  // Both rows use the same key, so this K gives the right offsets for the live bytes and for the
  // tombstone bytes.
  const size_t K = encode_physical_key(live.physical_key).size();
  StorageRow dead = test::tombstone(pkey("k"), 5, 10);
  Bytes tomb = encoded(dead);

  // The three helpers take their input by value, so `good` and `tomb` stay intact for the next
  // case.
  auto with = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  auto plus = [](Bytes b, Bytes more) {
    b.insert(b.end(), more.begin(), more.end());
    return b;
  };
  Bytes tomb_expiry = tomb;
  // This is the lowest byte of the little-endian expiry, so the tombstone now expires at 1.
  tomb_expiry[21 + K] = 1;
  // The value length becomes 1 and one byte is added to match it. The row is therefore framed
  // correctly, and carrying a value is its one fault.
  Bytes tomb_value = plus(with(tomb, 34 + K, 1), {'x'});

  // For cut inputs the error names the end of the field being read and the bytes present. Cutting
  // at 5 + K + 7 leaves 12 + K bytes, while the commit version ends at 13 + K. The live value has
  // two bytes, so the full row needs 40 + K, and cutting at 39 + K reports exactly that pair.
  struct Case {
    const char* name;
    Bytes input;
    FormatError error;
    std::string message;
  } cases[] = {
      {"empty", {}, FormatError::insufficient_bytes("storage_row", 1, 0), "storage_row needs 1 bytes; found 0"},
      {"version 2", with(good, 0, 2), FormatError::invalid_version("storage_row", 2),
       "storage_row version 2 is unsupported"},
      {"no key length", cut(good, 3), FormatError::insufficient_bytes("storage_row", 5, 3),
       "storage_row needs 5 bytes; found 3"},
      {"short key", cut(good, 5 + K - 1), FormatError::insufficient_bytes("storage_row", 5 + K, 5 + K - 1), ""},
      {"no version", cut(good, 5 + K + 7), FormatError::insufficient_bytes("storage_row", 13 + K, 12 + K), ""},
      {"no timestamp", cut(good, 13 + K), FormatError::insufficient_bytes("storage_row", 21 + K, 13 + K), ""},
      {"no expiry", cut(good, 21 + K), FormatError::insufficient_bytes("storage_row", 29 + K, 21 + K), ""},
      {"no flags", cut(good, 29 + K), FormatError::insufficient_bytes("storage_row", 33 + K, 29 + K), ""},
      {"flags", with(good, 29 + K, 0x10), FormatError::unsupported_flags("storage_row", 0x10),
       "storage_row flags 0x00000010 are unsupported"},
      {"no tombstone", cut(good, 33 + K), FormatError::insufficient_bytes("storage_row", 34 + K, 33 + K), ""},
      {"tombstone 2", with(good, 33 + K, 2), FormatError::invalid_bool("is_tombstone", 2),
       "is_tombstone has invalid boolean byte 2"},
      {"no value length", cut(good, 34 + K), FormatError::insufficient_bytes("storage_row", 38 + K, 34 + K), ""},
      {"short value", cut(good, 39 + K), FormatError::insufficient_bytes("storage_row", 40 + K, 39 + K), ""},
      {"trailing", plus(good, {0}), FormatError::trailing_data("storage_row", 1), "storage_row has 1 trailing bytes"},
      {"tombstone expiry", tomb_expiry, FormatError::invalid_tombstone_payload("expiry"),
       "tombstone row must not carry expiry"},
      {"tombstone value", tomb_value, FormatError::invalid_tombstone_payload("value"),
       "tombstone row must not carry value"},
      {"tombstone trailing", plus(tomb, {0, 0}), FormatError::trailing_data("storage_row", 2),
       "storage_row has 2 trailing bytes"},
      // The embedded key's own errors pass through unchanged.
      {"bad key", with(good, 5 + K - 1, 0x05), FormatError::invalid_escape("user_key"),
       "user_key has invalid escape bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_storage_row_inner(c.input);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error) << got.error().debug_string();
    // An empty message in a case means that its text is not compared; the error itself has been
    // checked above either way.
    if (!c.message.empty()) { EXPECT_EQ(got.error().to_string(), c.message); }
  }
}

// One half of the expectation is wrong in each check while the other half is right, so the field
// named in the error shows which comparison refused the row.
TEST(StorageRowCodecTest, ExpectationIsCheckedOnRawKeyAndVersion) {
  StorageRow r = test::row(pkey("k"), 5);
  Bytes enc = encoded(r);
  Bytes key = encode_physical_key(r.physical_key);
  Bytes other = encode_physical_key(pkey("j"));
  EXPECT_EQ(decode_storage_row_inner(enc, StorageRowExpectation{key, core::CommitVersion(6)}).error(),
            FormatError::invalid_value("commit_version"));
  // A different, well-formed key is refused by its bytes, before decoding.
  EXPECT_EQ(decode_storage_row_inner(enc, StorageRowExpectation{other, core::CommitVersion(5)}).error(),
            FormatError::invalid_value("physical_key"));
  // This key differs in length as well as in bytes, so the comparison has to cope with sides of
  // unequal size.
  Bytes longer = encode_physical_key(pkey("kk"));
  EXPECT_EQ(decode_storage_row_inner(enc, StorageRowExpectation{longer, core::CommitVersion(5)}).error(),
            FormatError::invalid_value("physical_key"));
}

// The lent read of a row against its expected key and version, over seeded
// rows (live, deletion markers, empty values, keys full of zero bytes) whole,
// cut at every length, with trailing bytes and with every byte set to 0x00,
// 0xff or one off, and against a wrong version and another key: it refuses
// with the error the row decoder gives, or hands out that row's fields.
TEST(StorageRowCodecTest, RowPartsAgreeWithTheRowDecoderOnSeededRows) {
  std::mt19937_64 rng(20261217);
  std::vector<StorageRow> rows = {test::tombstone(pkey("gone", "timeline", 0x01), 4, 77),
                                  test::row(pkey(Bytes{0, 0, 0}, "custom-space", 0xFF), UINT64_MAX, "", 0, 0),
                                  test::row(pkey(Bytes{0, 1, 0, 0}, "timeline", 0x02), 1, "x", 1, 2)};
  for (int i = 0; i < 6; ++i) {
    Bytes user(rng() % 12);
    for (uint8_t& b : user) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
    std::string value(rng() % 20, 'v');
    for (char& c : value) c = static_cast<char>(rng());
    // Rows 0 and 3 become tombstones. Of the live ones, rows 2 and 4 have no expiry and rows 1 and
    // 5 get a random one.
    if (i % 3 == 0) {
      rows.push_back(test::tombstone(pkey(user), rng(), rng()));
    } else {
      rows.push_back(test::row(pkey(user), rng(), value, rng(), i % 2 == 0 ? 0 : rng()));
    }
  }
  // Requires both decoders to accept or refuse together, then compares either the errors or the
  // fields. A failed ASSERT leaves just this lambda, so the loops below go on with the next input.
  auto agree = [](const Bytes& input, const StorageRowExpectation& expectation) {
    auto parts = decode_storage_row_parts(input, expectation);
    auto row = decode_storage_row_inner(input, expectation);
    ASSERT_EQ(parts.has_value(), row.has_value()) << (parts ? row.error() : parts.error()).debug_string();
    if (!row.has_value()) {
      EXPECT_EQ(parts.error(), row.error()) << parts.error().debug_string() << " / " << row.error().debug_string();
      return;
    }
    // The parts hold the key still encoded, while the row holds it decoded, so the row's key is
    // encoded again before comparing.
    EXPECT_EQ(Bytes(parts->physical_key.begin(), parts->physical_key.end()), encode_physical_key(row->physical_key));
    EXPECT_EQ(Bytes(parts->value.begin(), parts->value.end()), row->value);
    EXPECT_EQ(parts->commit_version, row->commit_version.get());
    EXPECT_EQ(parts->timestamp, row->timestamp.get());
    EXPECT_EQ(parts->expiry, row->expiry.get());
    EXPECT_EQ(parts->is_tombstone, row->is_tombstone);
  };
  const Bytes other_key = encode_physical_key(pkey("other"));
  for (const StorageRow& r : rows) {
    const Bytes good = encoded(r);
    const Bytes key = encode_physical_key(r.physical_key);
    const StorageRowExpectation right{key, r.commit_version};
    // A row of n encoded bytes yields 4n + 3 inputs: the row itself, n cuts, 3n single-byte edits,
    // one trailing byte and one lengthened value. They run against four expectations apiece.
    std::vector<Bytes> inputs{good};
    for (size_t n = 0; n < good.size(); ++n)
      inputs.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    for (size_t at = 0; at < good.size(); ++at) {
      // Adding one to 0xff wraps to 0. Where the byte already holds 0 or 0xff, one edit changes
      // nothing, and the accepted row goes through the field comparison instead.
      for (uint8_t v : {uint8_t{0}, uint8_t{0xff}, static_cast<uint8_t>(good[at] + 1)}) {
        inputs.push_back(good);
        inputs.back()[at] = v;
      }
    }
    inputs.push_back(good);
    inputs.back().push_back(0);
    // One value byte more, its length saying so (a deletion marker must refuse it).
    inputs.push_back(good);
    // Values here are shorter than 20 bytes, so raising the low length byte never carries into the
    // next one.
    inputs.back()[34 + key.size()] += 1;
    inputs.back().push_back('w');
    for (const Bytes& input : inputs) {
      SCOPED_TRACE(::testing::PrintToString(input));
      agree(input, right);
      // For the row with version UINT64_MAX the sum wraps to 0, which is still a wrong version.
      agree(input, StorageRowExpectation{key, core::CommitVersion(r.commit_version.get() + 1)});
      agree(input, StorageRowExpectation{other_key, r.commit_version});
      agree(input, StorageRowExpectation{{}, r.commit_version});
    }
  }
}

// The row layout has no checksum, so some edits, such as one inside the value, leave a valid row.
// Acceptance is therefore allowed, on the condition checked at the end of the loop.
TEST(StorageRowCodecTest, RandomCorruptionNeverCrashes) {
  std::mt19937_64 rng(3);
  Bytes base = encoded(test::row(pkey(Bytes{'a', 0, 'b'}, "timeline", 1), 9, "value", 5, 6));
  for (int i = 0; i < 5000; ++i) {
    Bytes input = base;
    int edits = 1 + rng() % 3;
    for (int e = 0; e < edits; ++e) {
      // A cut always shortens the input and may empty it. The emptiness tests keep the modulo from
      // dividing by zero, and further edits of an empty input do nothing.
      if (rng() % 4 == 0 && !input.empty()) input.resize(rng() % input.size());
      else if (!input.empty()) input[rng() % input.size()] = static_cast<uint8_t>(rng() % 2 ? rng() : 0);
    }
    auto result = decode_storage_row_inner(input);
    // Whatever is accepted must encode to the very same bytes, so no row has two accepted
    // encodings among these inputs.
    if (result) { EXPECT_EQ(encoded(*result), input); }
  }
}

}  // namespace
}  // namespace morvex::storage::format
