/*
 * Tests the byte formats of the commit payload, a counted list of length-prefixed rows, and of the
 * WAL record that encloses it between a checksummed header and a closing checksum. Helpers build
 * rows and records that agree on branch, version and timestamp, encode them, and repair the
 * checksums after a test has edited the bytes. Round trips fix the layout field by field, while
 * the refusal tests fix which check answers first for a given damage. The size limits are tried at
 * the last accepted value and one past it, and the scratch-buffer and in-place encoders are held
 * to the same results.
 */
#include "storage/format/wal_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string_view>

#include "storage/format/crc32.h"
#include "storage/format/storage_row_codec.h"
#include "storage/format/wal_commit_payload.h"

namespace morvex::storage::format {
namespace wal_record_test {
namespace {

using wal::WalCommitPayload;
using wal::WalRecord;

// Seed 1 gives 0x10, 0x11, 0x12 and so on. Only the low four bits of the seed matter, because the
// product is cut to a byte: 17 * 16 = 272 also becomes 0x10.
core::BranchId branch(uint8_t seed) {
  core::BranchId::Bytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed * 16 + i);
  return core::BranchId(bytes);
}

StorageRow make_row(core::BranchId b, uint64_t version, uint64_t timestamp, std::vector<uint8_t> user_key,
                    std::vector<uint8_t> value, uint64_t expiry = 0, bool tombstone = false) {
  auto key = PhysicalKey::create(b, SpaceName::from_static("default"), StorageSpaceId(0x20), std::move(user_key));
  EXPECT_TRUE(key.has_value());
  return StorageRow{*std::move(key), std::move(value), core::CommitVersion(version), core::Timestamp(timestamp),
                    core::Timestamp(expiry), tombstone};
}

// A row whose stored encoding is exactly `stored_bytes` long (user key "k").
StorageRow row_of_stored_size(size_t stored_bytes, core::BranchId b = branch(1)) {
  // An empty value shows how many bytes the row takes without one; the value then fills the rest
  // byte for byte. The requested size must be no smaller than that fixed part, or the unsigned
  // subtraction wraps.
  StorageRow probe = make_row(b, 5, 9, {'k'}, {});
  size_t fixed = encode_storage_row(probe)->size();
  return make_row(b, 5, 9, {'k'}, std::vector<uint8_t>(stored_bytes - fixed, 0x5a));
}

// Covers a plain row, a tombstone with an empty key, a key with a zero byte inside plus an expiry,
// and a repeated key. The rows share one branch, version and timestamp, as a record requires.
std::vector<StorageRow> sample_rows(core::BranchId b, uint64_t version, uint64_t timestamp) {
  std::vector<StorageRow> rows;
  rows.push_back(make_row(b, version, timestamp, {'a'}, {'v', '1'}));
  rows.push_back(make_row(b, version, timestamp, {}, {}, 0, true));
  rows.push_back(make_row(b, version, timestamp, {'a', 0, 'b'}, {0, 0, 1}, 123456));
  rows.push_back(make_row(b, version, timestamp, {'a'}, {'d', 'u', 'p'}));  // duplicates are kept
  return rows;
}

Bytes encode_payload(const WalCommitPayload& payload) {
  Bytes out, scratch;
  auto r = wal::encode_wal_commit_payload_into(payload, out, scratch);
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  return out;
}

Bytes encode_record(const WalRecord& record) {
  Bytes out, payload_scratch, row_scratch;
  auto r = wal::encode_wal_record_into_reusing(record, out, payload_scratch, row_scratch);
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  return out;
}

// The version, branch and timestamp repeat those given to sample_rows, otherwise create would
// refuse the record. Passing nullopt gives a record without committed_at.
WalRecord sample_record(std::optional<core::Timestamp> committed_at = core::Timestamp(777)) {
  auto payload = WalCommitPayload::create(sample_rows(branch(1), 42, 1000));
  auto record = WalRecord::create(core::CommitVersion(42), branch(1), core::Timestamp(1000), *std::move(payload));
  EXPECT_TRUE(record.has_value());
  record->set_committed_at(committed_at);
  return *std::move(record);
}

// Rewrites both checksums of an encoded record after a test edited it.
void reseal_record(Bytes& bytes) {
  ByteWriter w(bytes);
  // The length checksum goes first: it sits in bytes 5 to 8, which the record checksum computed
  // below also covers.
  w.patch_u32(5, crc32(ByteSpan(bytes).first(4)));
  // The length field doubles as the offset of the closing checksum, because it leaves out its own
  // 4 bytes, as many as that checksum takes. A test that changes the record's size must therefore
  // patch the length before resealing.
  uint32_t len = load_u32_le(bytes.data());
  w.patch_u32(len, crc32(ByteSpan(bytes).subspan(4, len - 4)));
}

// ---- commit payload

TEST(WalCommitPayloadTest, RoundTripsByteForByte) {
  auto rows = sample_rows(branch(1), 42, 1000);
  auto payload = WalCommitPayload::create(rows);
  ASSERT_TRUE(payload.has_value());
  Bytes bytes = encode_payload(*payload);
  // The header is 12 bytes: magic, format version and row count, 4 bytes each. The first row's
  // length follows at 12, and its stored bytes start at 16.
  EXPECT_EQ(as_text(ByteSpan(bytes).first(4)), "MVCP");
  EXPECT_EQ(load_u32_le(bytes.data() + 4), 1u);
  EXPECT_EQ(load_u32_le(bytes.data() + 8), rows.size());
  EXPECT_EQ(load_u32_le(bytes.data() + 12), encode_storage_row(rows[0])->size());
  auto decoded = wal::decode_wal_commit_payload(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  // The comparison is by position, so it also shows that row order and the repeated key survive.
  EXPECT_EQ(*decoded, rows);
  EXPECT_EQ(encode_payload(*WalCommitPayload::create(*decoded)), bytes);
}

TEST(WalCommitPayloadTest, RowCountLimits) {
  // Too few and too many rows give different errors: none is an invalid value, more than 4096 is
  // an invalid length.
  EXPECT_EQ(WalCommitPayload::create({}).error(), FormatError::invalid_value("row_count"));
  std::vector<StorageRow> many(4097, make_row(branch(1), 1, 1, {'k'}, {'v'}));
  EXPECT_EQ(WalCommitPayload::create(many).error(), FormatError::invalid_length("row_count"));
  // Leaves 4096 rows, the largest count accepted.
  many.pop_back();
  auto payload = WalCommitPayload::create(many);
  ASSERT_TRUE(payload.has_value());
  Bytes bytes = encode_payload(*payload);
  auto decoded = wal::decode_wal_commit_payload(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->size(), 4096u);
  // The decoder checks the count before it reserves room for it.
  Bytes patched = bytes;
  // The bytes hold 4096 rows, so without the count check a header claiming 4097 would run out of
  // input and give a different error.
  ByteWriter(patched).patch_u32(8, 4097);
  EXPECT_EQ(wal::decode_wal_commit_payload(patched).error(), FormatError::invalid_length("row_count"));
  ByteWriter(patched).patch_u32(8, UINT32_MAX);
  EXPECT_EQ(wal::decode_wal_commit_payload(patched).error(), FormatError::invalid_length("row_count"));
  ByteWriter(patched).patch_u32(8, 0);
  EXPECT_EQ(wal::decode_wal_commit_payload(patched).error(), FormatError::invalid_value("row_count"));
}

TEST(WalCommitPayloadTest, RowLengthLimits) {
  constexpr size_t kMaxRow = 16u * 1024 * 1024;
  // 16 MiB is the inclusive limit for one stored row, counted without its 4-byte length field.
  auto fits = WalCommitPayload::create({row_of_stored_size(kMaxRow)});
  Bytes bytes = encode_payload(*fits);
  EXPECT_EQ(load_u32_le(bytes.data() + 12), kMaxRow);
  auto decoded = wal::decode_wal_commit_payload(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ((*decoded)[0], fits->rows()[0]);

  // Creating the payload does not check row sizes; the refusal comes when it is encoded.
  auto too_big = WalCommitPayload::create({row_of_stored_size(kMaxRow + 1)});
  Bytes out, scratch;
  EXPECT_EQ(wal::encode_wal_commit_payload_into(*too_big, out, scratch).error(), FormatError::invalid_length("row_len"));

  Bytes small = encode_payload(*WalCommitPayload::create({make_row(branch(1), 1, 1, {'k'}, {'v'})}));
  // The input is only a few bytes long, yet the large lengths are reported as invalid and not as
  // missing bytes, so the limit is tested before the remaining input.
  for (uint32_t bad : {uint32_t{0}, uint32_t(kMaxRow + 1), UINT32_MAX}) {
    Bytes patched = small;
    ByteWriter(patched).patch_u32(12, bad);
    EXPECT_EQ(wal::decode_wal_commit_payload(patched).error(), FormatError::invalid_length("row_len")) << bad;
  }
}

TEST(WalCommitPayloadTest, TotalSizeLimitIsInclusive) {
  constexpr size_t kMaxRow = 16u * 1024 * 1024;
  constexpr size_t kMaxPayload = 64u * 1024 * 1024;
  // 12 header bytes + 4 rows of (4 + n) bytes = exactly 64 MiB. Rows are
  // moved, never copied, to keep this test cheap.
  size_t last = kMaxPayload - 12 - 4 * 4 - 3 * kMaxRow;
  std::vector<StorageRow> rows;
  for (int i = 0; i < 3; ++i) rows.push_back(row_of_stored_size(kMaxRow));
  rows.push_back(row_of_stored_size(last));
  auto payload = WalCommitPayload::create(std::move(rows));
  Bytes bytes, scratch;
  ASSERT_TRUE(wal::encode_wal_commit_payload_into(*payload, bytes, scratch).has_value());
  EXPECT_EQ(bytes.size(), kMaxPayload);
  {
    // The inner scope frees the decoded rows before the next steps build more large data.
    auto decoded = wal::decode_wal_commit_payload(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->size(), 4u);
  }
  // One byte over the limit is reported as a bad total length, not as trailing data, so the size
  // check comes before the rows are read.
  bytes.push_back(0);
  EXPECT_EQ(wal::decode_wal_commit_payload(bytes).error(), FormatError::invalid_length("wal_commit_payload"));

  // Takes the rows back out of the payload, so the three largest ones are used again without a
  // copy.
  rows = std::move(*payload).into_rows();
  // At 16,777,189 bytes this row is still allowed on its own, so only the total can cause the
  // refusal.
  rows.back() = row_of_stored_size(last + 1);
  payload = WalCommitPayload::create(std::move(rows));
  EXPECT_EQ(wal::encode_wal_commit_payload_into(*payload, bytes, scratch).error(),
            FormatError::invalid_length("wal_commit_payload"));
}

TEST(WalCommitPayloadTest, RefusesTruncationAndDamage) {
  auto rows = sample_rows(branch(1), 42, 1000);
  // Keeps the first two sample rows: the plain one and the tombstone.
  rows.erase(rows.begin() + 2, rows.end());
  Bytes two = encode_payload(*WalCommitPayload::create(rows));
  const char* format = "wal_commit_payload";
  // Applies the edit to a copy, so the cases do not affect one another.
  auto with = [&](auto edit) {
    Bytes b = two;
    edit(b);
    return b;
  };
  // The short-input errors carry the bytes needed and the bytes present. The need rises field by
  // field: 4 for the magic, 8 with the version, 12 with the count, 16 with the first row length.
  // When the count is patched to 1, the spare bytes are the second row together with its length
  // field.
  struct Case {
    Bytes bytes;
    FormatError error;
  } cases[] = {
      {Bytes(), FormatError::insufficient_bytes(format, 4, 0)},
      {Bytes(two.begin(), two.begin() + 3), FormatError::insufficient_bytes(format, 4, 3)},
      {with([](Bytes& b) { b[3] = 'Q'; }), FormatError::invalid_magic(format)},
      {Bytes(two.begin(), two.begin() + 7), FormatError::insufficient_bytes(format, 8, 7)},
      {with([](Bytes& b) { b[4] = 0; }), FormatError::pre_v1_format(format, 0)},
      {with([](Bytes& b) { b[4] = 2; }), FormatError::future_format(format, 2, 1)},
      {Bytes(two.begin(), two.begin() + 11), FormatError::insufficient_bytes(format, 12, 11)},
      {Bytes(two.begin(), two.begin() + 12), FormatError::insufficient_bytes(format, 16, 12)},
      // Declares three rows but holds two: the third length field is missing.
      {with([](Bytes& b) { ByteWriter(b).patch_u32(8, 3); }),
       FormatError::insufficient_bytes(format, two.size() + 4, two.size())},
      // Two rows followed by spare bytes.
      {with([](Bytes& b) { b.insert(b.end(), {1, 2, 3}); }), FormatError::trailing_data(format, 3)},
      {with([](Bytes& b) { ByteWriter(b).patch_u32(8, 1); }),
       FormatError::trailing_data(format, two.size() - 16 - load_u32_le(two.data() + 12))},
  };
  for (const auto& c : cases) {
    auto r = wal::decode_wal_commit_payload(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.error.to_string();
    EXPECT_EQ(r.error(), c.error) << r.error().to_string();
  }
  EXPECT_EQ(FormatError::trailing_data(format, 3).to_string(), "wal_commit_payload has 3 trailing bytes");
  // Every cut is refused, never read as fewer rows.
  for (size_t cut = 0; cut < two.size(); ++cut)
    EXPECT_FALSE(wal::decode_wal_commit_payload(ByteSpan(two).first(cut)).has_value()) << cut;
  // A stored-row error passes through unchanged.
  Bytes bad_row = two;
  // Offset 16 follows the 12-byte header and the first row's 4-byte length.
  bad_row[16] = 2;  // the first row's format byte
  EXPECT_EQ(wal::decode_wal_commit_payload(bad_row).error(), FormatError::invalid_version("storage_row", 2));
}

// ---- record

TEST(WalRecordTest, RoundTripsByteForByte) {
  // Both forms have the same size, because an absent committed_at still takes its 8 bytes, written
  // as 0.
  for (auto committed_at : {std::optional<core::Timestamp>(), std::optional(core::Timestamp(777))}) {
    WalRecord record = sample_record(committed_at);
    Bytes payload = encode_payload(record.payload());
    Bytes bytes = encode_record(record);
    const size_t p = payload.size();
    // The 53 bytes around the payload are length 4, kind 1, length checksum 4, version 8, branch
    // 16, timestamp 8, committed_at 8 and closing checksum 4. The payload thus starts at 49.
    ASSERT_EQ(bytes.size(), p + 53);
    // The stored length leaves out its own 4 bytes: p + 53 - 4 = p + 49.
    EXPECT_EQ(load_u32_le(bytes.data()), p + 49);
    EXPECT_EQ(bytes[4], 3);
    EXPECT_EQ(load_u64_le(bytes.data() + 9), 42u);
    EXPECT_EQ(load_u64_le(bytes.data() + 33), 1000u);
    EXPECT_EQ(load_u64_le(bytes.data() + 41), committed_at ? committed_at->get() : 0);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), bytes.begin() + 49));
    auto decoded = wal::decode_wal_record(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->size, p + 53);
    EXPECT_EQ(decoded->record, record);
    EXPECT_EQ(decoded->record.committed_at(), committed_at);
    EXPECT_EQ(encode_record(decoded->record), bytes);
  }
}

TEST(WalRecordTest, ReusedBuffersGiveTheSameBytes) {
  Bytes out, payload_scratch, row_scratch;
  WalRecord big = sample_record();
  WalRecord small = *WalRecord::create(core::CommitVersion(1), branch(2), core::Timestamp(3),
                                       *WalCommitPayload::create({make_row(branch(2), 1, 3, {'x'}, {})}));
  // The small record comes after a big one, so old bytes left in a buffer would make the output
  // too long or wrong; the third round grows the buffers' content again.
  for (const WalRecord* r : {&big, &small, &big}) {
    ASSERT_TRUE(wal::encode_wal_record_into_reusing(*r, out, payload_scratch, row_scratch).has_value());
    EXPECT_EQ(out, encode_record(*r));
  }
}

TEST(WalRecordTest, SeededRandomRecordsRoundTrip) {
  std::mt19937_64 rng(20240611);
  auto bytes_of = [&](size_t max) {
    std::vector<uint8_t> v(rng() % (max + 1));
    // At least a quarter of the bytes are zero, which exercises the handling of zero bytes in
    // keys.
    for (auto& b : v) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
    return v;
  };
  for (int i = 0; i < 200; ++i) {
    core::BranchId b = branch(static_cast<uint8_t>(rng()));
    uint64_t version = rng(), ts = rng();
    std::vector<StorageRow> rows;
    size_t n = 1 + rng() % 20;
    for (size_t k = 0; k < n; ++k) {
      bool tombstone = rng() % 5 == 0;
      // Tombstones get an empty value and expiry 0. Other rows draw an expiry of 0, 1 or 2, so
      // zero and non-zero both occur often.
      rows.push_back(make_row(b, version, ts, bytes_of(24), tombstone ? std::vector<uint8_t>() : bytes_of(64),
                              tombstone ? 0 : rng() % 3, tombstone));
    }
    auto record = WalRecord::create(core::CommitVersion(version), b, core::Timestamp(ts),
                                    *WalCommitPayload::create(rows));
    ASSERT_TRUE(record.has_value());
    // Starts at 1 because a committed_at of 0 is refused by the encoder.
    if (rng() % 2) record->set_committed_at(core::Timestamp(1 + rng() % 1000000));
    Bytes bytes = encode_record(*record);
    auto decoded = wal::decode_wal_record(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->record, *record);
    EXPECT_EQ(encode_record(decoded->record), bytes);
  }
}

// The in-place encoders size a record before writing it; at and just past
// each length limit they accept and refuse exactly as the encoders through
// scratch buffers do, and write the same bytes where both accept.
TEST(WalRecordTest, InPlaceEncodingMatchesTheScratchEncodingAtTheLimits) {
  constexpr size_t kMaxRow = 16u * 1024 * 1024;
  constexpr size_t kMaxPayload = 64u * 1024 * 1024;
  // The last of four rows that fill a payload of exactly 64 MiB.
  constexpr size_t kLastRow = kMaxPayload - 12 - 4 * 4 - 3 * kMaxRow;
  struct Case {
    std::string_view name;
    std::vector<size_t> row_sizes;
    std::optional<FormatError> error;
  };
  // Each accepted size is paired with the same shape one byte larger. In the last case no row
  // breaks the row limit, so the total alone is at fault; in the third the bad row follows a good
  // one, so checking just the first row would not do.
  const std::vector<Case> cases = {
      {"largest row", {kMaxRow}, std::nullopt},
      {"row one byte over", {kMaxRow + 1}, FormatError::invalid_length("row_len")},
      {"row over after a fitting one", {100, kMaxRow + 1}, FormatError::invalid_length("row_len")},
      {"largest payload", {kMaxRow, kMaxRow, kMaxRow, kLastRow}, std::nullopt},
      {"payload one byte over", {kMaxRow, kMaxRow, kMaxRow, kLastRow + 1},
       FormatError::invalid_length("wal_commit_payload")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StorageRow> rows;
    for (size_t n : c.row_sizes) rows.push_back(row_of_stored_size(n));
    // Creation succeeds for the oversized cases too, which leaves the refusal to the encoders
    // under comparison.
    const WalRecord record = *WalRecord::create(core::CommitVersion(5), branch(1), core::Timestamp(9),
                                                *WalCommitPayload::create(std::move(rows)));
    Bytes scratch_encoded, payload_scratch, row_scratch;
    const auto through_scratch =
        wal::encode_wal_record_into_reusing(record, scratch_encoded, payload_scratch, row_scratch);
    // The two marker bytes must survive and the record must start right behind them; an encoder
    // that cleared the buffer, or took offsets from its start, would fail here.
    Bytes in_place{7, 7};  // appended after what the buffer holds
    const auto appended = wal::append_wal_record(record, in_place);
    // On refusal only the errors are compared; the buffers' contents are not looked at.
    if (c.error) {
      EXPECT_EQ(through_scratch.error(), *c.error);
      EXPECT_EQ(appended.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(through_scratch.has_value()) << through_scratch.error().to_string();
    ASSERT_TRUE(appended.has_value()) << appended.error().to_string();
    ASSERT_EQ(in_place.size(), 2 + scratch_encoded.size());
    EXPECT_TRUE(std::equal(scratch_encoded.begin(), scratch_encoded.end(), in_place.begin() + 2));
    EXPECT_EQ(in_place[0], 7);
    EXPECT_EQ(in_place[1], 7);
  }
}

TEST(WalRecordTest, RowsMustMatchTheRecord) {
  core::BranchId b = branch(1);
  // Within a row the order is commit_version, branch_id, commit_timestamp: the last case differs
  // in all three and names the version. Rows go first to last, so in the case before it the first
  // row's timestamp wins over the second row's version.
  struct Case {
    std::vector<StorageRow> rows;
    const char* field;
  } cases[] = {
      {{make_row(b, 42, 1000, {'a'}, {}), make_row(b, 42, 999, {'b'}, {})}, "commit_timestamp"},
      {{make_row(branch(2), 42, 1000, {'a'}, {})}, "branch_id"},
      {{make_row(b, 41, 1000, {'a'}, {})}, "commit_version"},
      // The first mismatching row decides, and within it the first field.
      {{make_row(b, 42, 1000, {'a'}, {}), make_row(branch(2), 42, 999, {'b'}, {}), make_row(b, 1, 1000, {}, {})},
       "branch_id"},
      {{make_row(b, 42, 999, {'a'}, {}), make_row(b, 41, 1000, {'b'}, {})}, "commit_timestamp"},
      {{make_row(branch(2), 41, 999, {'a'}, {})}, "commit_version"},
  };
  for (const auto& c : cases) {
    auto record = WalRecord::create(core::CommitVersion(42), b, core::Timestamp(1000), *WalCommitPayload::create(c.rows));
    ASSERT_FALSE(record.has_value()) << c.field;
    EXPECT_EQ(record.error(), FormatError::invalid_value(c.field));
  }
  // The decoder checks the same invariant: change the record's timestamp and reseal.
  Bytes bytes = encode_record(sample_record());
  ByteWriter(bytes).patch_u64(33, 1001);
  // Without resealing, the stale checksum would be reported and the row comparison never reached.
  reseal_record(bytes);
  EXPECT_EQ(wal::decode_wal_record(bytes).error(), FormatError::invalid_value("commit_timestamp"));
  // Puts the timestamp back so that the branch is the only field that differs from the rows.
  ByteWriter(bytes).patch_u64(33, 1000);
  bytes[17] ^= 1;  // branch id
  reseal_record(bytes);
  EXPECT_EQ(wal::decode_wal_record(bytes).error(), FormatError::invalid_value("branch_id"));
}

TEST(WalRecordTest, CommittedAtZeroIsRefusedRatherThanLost) {
  // Setting the value succeeds; encoding refuses it, because a stored 0 is read back as no
  // committed_at.
  WalRecord record = sample_record(core::Timestamp(0));
  Bytes out, a, b;
  EXPECT_EQ(wal::encode_wal_record_into_reusing(record, out, a, b).error(), FormatError::invalid_value("committed_at"));
}

TEST(WalRecordTest, RefusesShortInputsAndBadLengths) {
  Bytes bytes = encode_record(sample_record());
  const uint32_t len = load_u32_le(bytes.data());
  // Up to 4 bytes the decoder asks for 5, which takes in the kind byte. From 5 it asks for 9, up
  // to the end of the length checksum, and from 9 it trusts the length and asks for len + 4.
  for (size_t cut = 0; cut <= 4; ++cut)
    EXPECT_EQ(wal::decode_wal_record(ByteSpan(bytes).first(cut)).error(),
              FormatError::insufficient_bytes("wal_record", 5, cut));
  for (size_t cut = 5; cut < 9; ++cut)
    EXPECT_EQ(wal::decode_wal_record(ByteSpan(bytes).first(cut)).error(),
              FormatError::insufficient_bytes("wal_record", 9, cut));
  // A cut anywhere inside the record is reported, never decoded as something else.
  for (size_t cut = 9; cut < bytes.size(); ++cut)
    EXPECT_EQ(wal::decode_wal_record(ByteSpan(bytes).first(cut)).error(),
              FormatError::insufficient_bytes("wal_record", len + 4, cut));

  // Repairs just the length checksum, so the decoder gets past it and judges the length itself.
  // The record checksum stays stale, which the 116 case depends on.
  auto with_length = [&](uint32_t l) {
    Bytes b = bytes;
    ByteWriter(b).patch_u32(0, l);
    ByteWriter(b).patch_u32(5, crc32(ByteSpan(b).first(4)));
    return b;
  };
  EXPECT_EQ(wal::decode_wal_record(with_length(115)).error(), FormatError::invalid_length("wal_record_len"));
  EXPECT_EQ(wal::decode_wal_record(with_length(0)).error(), FormatError::invalid_length("wal_record_len"));
  EXPECT_EQ(FormatError::invalid_length("wal_record_len").to_string(), "wal_record_len length is invalid");
  // 116 passes the length test; the record checksum at offset 116 then fails.
  auto r116 = wal::decode_wal_record(with_length(116));
  EXPECT_EQ(r116.error().kind(), FormatError::Kind::ChecksumMismatch);
  EXPECT_EQ(r116.error().name(), "wal_record");
  // The sum is made in 64 bits: 4,294,967,295 + 4 is 4,294,967,299, where 32 bits would wrap to 3.
  EXPECT_EQ(wal::decode_wal_record(with_length(UINT32_MAX)).error(),
            FormatError::insufficient_bytes("wal_record", uint64_t{UINT32_MAX} + 4, bytes.size()));
}

TEST(WalRecordTest, EveryFlippedBitIsAChecksumMismatch) {
  Bytes bytes = encode_record(sample_record());
  for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    Bytes b = bytes;
    b[bit / 8] ^= uint8_t(1u << (bit % 8));
    auto r = wal::decode_wal_record(b);
    ASSERT_FALSE(r.has_value()) << bit;
    // Bits 0 to 31 are the length. The mismatch is reported even when the flipped length is far
    // larger than the input, so the length checksum is tested before the length is used.
    if (bit < 32) {
      EXPECT_EQ(r.error(), FormatError::checksum_mismatch("wal_record_len", load_u32_le(b.data() + 5),
                                                          crc32(ByteSpan(b).first(4))))
          << bit;
    } else if (bit >= 40 && bit < 72) {
      // The length checksum itself.
      EXPECT_EQ(r.error().name(), "wal_record_len") << bit;
    } else {
      // This branch also covers bits 32 to 39, the kind byte: a damaged kind counts as a checksum
      // mismatch, not as an unknown version.
      EXPECT_EQ(r.error().kind(), FormatError::Kind::ChecksumMismatch) << bit;
      EXPECT_EQ(r.error().name(), "wal_record") << bit;
    }
  }
  Bytes b = bytes;
  // Byte 60 lies inside the payload, which starts at 49.
  b[60] ^= 0x80;
  uint32_t len = load_u32_le(b.data());
  EXPECT_EQ(wal::decode_wal_record(b).error().to_string(),
            FormatError::checksum_mismatch("wal_record", load_u32_le(b.data() + len),
                                           crc32(ByteSpan(b).subspan(4, len - 4)))
                .to_string());
}

TEST(WalRecordTest, RecordKinds) {
  WalRecord record = sample_record();
  Bytes v3 = encode_record(record);
  // Kind 1: the same without committed_at.
  Bytes v1 = v3;
  // Removes the 8 bytes of committed_at, which moves the payload up to offset 41. The length must
  // shrink by 8 as well, and resealing comes last because both checksums depend on these edits.
  v1.erase(v1.begin() + 41, v1.begin() + 49);
  ByteWriter(v1).patch_u32(0, load_u32_le(v3.data()) - 8);
  v1[4] = 1;
  reseal_record(v1);
  auto decoded = wal::decode_wal_record(v1);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(decoded->size, v1.size());
  EXPECT_EQ(decoded->record.committed_at(), std::nullopt);
  EXPECT_EQ(decoded->record.payload(), record.payload());
  EXPECT_EQ(decoded->record.commit_version(), record.commit_version());

  // Reseals after changing the kind, so the answer comes from the kind check and not from a
  // checksum.
  auto with_kind = [&](uint8_t kind) {
    Bytes b = v3;
    b[4] = kind;
    reseal_record(b);
    return wal::decode_wal_record(b);
  };
  EXPECT_EQ(with_kind(0).error().to_string(), "wal_record version 0 is pre-V1");
  // Kind 2 is refused as pre-V1 although kind 1 is readable, so the accepted kinds are not a
  // continuous range.
  EXPECT_EQ(with_kind(2).error().to_string(), "wal_record version 2 is pre-V1");
  EXPECT_EQ(with_kind(4).error().to_string(), "wal_record version 4 is newer than supported version 3");
  EXPECT_EQ(with_kind(255).error(), FormatError::future_format("wal_record", 255, 3));
}

// The decoder takes one record from the front and returns its size, leaving the rest to the
// caller. The payload decoder differs: it refuses trailing bytes.
TEST(WalRecordTest, BytesAfterTheRecordAreNotExamined) {
  Bytes bytes = encode_record(sample_record());
  size_t size = bytes.size();
  bytes.insert(bytes.end(), {0xff, 0xee, 0xdd});
  auto decoded = wal::decode_wal_record(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->size, size);
}

}  // namespace
}  // namespace wal_record_test
}  // namespace morvex::storage::format
