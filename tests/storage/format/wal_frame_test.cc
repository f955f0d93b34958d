/*
 * Tests the WAL frame, which puts an 8-byte prefix before an encoded record: a little-endian
 * length, then a crc32 of those four length bytes. Helpers build records with fixed or random
 * content, frame them in two steps through the record and envelope encoders, and walk a whole
 * segment frame by frame. The tests compare exact bytes and exact errors, so a change to the
 * layout or to the order of the checks shows up here. Damage is tried on single frames and on a
 * segment of four records, where the records ahead of the damage must still be read.
 */
#include "storage/format/wal_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "storage/format/crc32.h"
#include "storage/format/wal_segment.h"

namespace morvex::storage::format {
namespace {

using wal::WalCommitPayload;
using wal::WalRecord;

core::BranchId branch() {
  core::BranchId::Bytes bytes{};
  bytes[0] = 0x42;
  return core::BranchId(bytes);
}

// The content follows from the two arguments: version 7 with 3 rows gives timestamp 70,
// committed_at 71 and values of 0, 3 and 6 bytes. There must be at least one row, because the
// payload refuses an empty list.
WalRecord record_at(uint64_t version, size_t rows) {
  std::vector<StorageRow> list;
  for (size_t i = 0; i < rows; ++i) {
    auto key = PhysicalKey::create(branch(), SpaceName::from_static("default"), StorageSpaceId(0x20),
                                   {static_cast<uint8_t>('a' + i), 0});
    list.push_back(StorageRow{*std::move(key), std::vector<uint8_t>(i * 3, 0x61), core::CommitVersion(version),
                              core::Timestamp(version * 10), core::Timestamp(0), false});
  }
  auto record = WalRecord::create(core::CommitVersion(version), branch(), core::Timestamp(version * 10),
                                  *WalCommitPayload::create(std::move(list)));
  record->set_committed_at(core::Timestamp(version * 10 + 1));
  return *std::move(record);
}

// Uses the two separate encoders, record first and envelope second, which makes it the reference
// for the one-pass encoder tested further down.
Bytes frame_of(const WalRecord& record) {
  Bytes encoded, payload_scratch, row_scratch, frame;
  EXPECT_TRUE(wal::encode_wal_record_into_reusing(record, encoded, payload_scratch, row_scratch).has_value());
  EXPECT_TRUE(wal::encode_wal_record_envelope_bytes_into(encoded, frame).has_value());
  return frame;
}

// Reads frames from offset 36 as the WAL service does; the records up to the
// first refused frame, and that frame's error.
struct Scan {
  std::vector<WalRecord> records;
  std::optional<FormatError> error;
};
// A header error ends the scan with no records. The error stays empty only when the last frame
// stops exactly at the end of the segment.
Scan scan_segment(ByteSpan segment, uint64_t segment_id) {
  Scan scan;
  auto header = wal::decode_wal_segment_header(segment, segment_id);
  if (!header) {
    scan.error = header.error();
    return scan;
  }
  size_t offset = header->header_len;
  while (offset < segment.size()) {
    // The decoder gets the whole remainder and finds the frame's end from its length field; the
    // returned size counts the prefix too, so adding it leads to the next frame.
    auto frame = wal::decode_wal_frame(segment.subspan(offset));
    if (!frame) {
      scan.error = frame.error();
      return scan;
    }
    scan.records.push_back(std::move(frame->record));
    offset += frame->size;
  }
  return scan;
}

TEST(WalFrameTest, RoundTripsByteForByte) {
  WalRecord record = record_at(7, 3);
  Bytes encoded, a, b;
  ASSERT_TRUE(wal::encode_wal_record_into_reusing(record, encoded, a, b).has_value());
  Bytes frame = frame_of(record);
  ASSERT_EQ(frame.size(), encoded.size() + 8);
  EXPECT_EQ(load_u32_le(frame.data()), encoded.size());
  // The prefix checksum covers the four length bytes, not the record, which carries checksums of
  // its own.
  EXPECT_EQ(load_u32_le(frame.data() + 4), crc32(ByteSpan(frame).first(4)));
  EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), frame.begin() + 8));
  auto decoded = wal::decode_wal_frame(frame);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(decoded->size, frame.size());
  EXPECT_EQ(decoded->record, record);
  EXPECT_EQ(frame_of(decoded->record), frame);
}

TEST(WalFrameTest, RefusesBadFrames) {
  Bytes out;
  EXPECT_EQ(wal::encode_wal_record_envelope_bytes_into({}, out).error(),
            FormatError::invalid_length("wal_record_envelope"));
  Bytes frame = frame_of(record_at(7, 2));
  const uint32_t l = load_u32_le(frame.data());
  const char* format = "wal_record_envelope";

  // A length of zero is reported as an invalid length rather than as a checksum mismatch.
  Bytes zero(64, 0);
  EXPECT_EQ(wal::decode_wal_frame(zero).error(), FormatError::invalid_length(format));
  Bytes bad_crc = frame;
  // Byte 6 lies in the stored checksum (bytes 4 to 7), so the length is intact and the computed
  // value still equals that of the good frame.
  bad_crc[6] ^= 4;
  EXPECT_EQ(wal::decode_wal_frame(bad_crc).error(),
            FormatError::checksum_mismatch(format, load_u32_le(bad_crc.data() + 4), crc32(ByteSpan(frame).first(4))));
  // The needed size grows as more is known: 4 bytes for the length, 8 with its checksum, then l +
  // 8 for the whole frame.
  EXPECT_EQ(wal::decode_wal_frame(ByteSpan(frame).first(3)).error(), FormatError::insufficient_bytes(format, 4, 3));
  EXPECT_EQ(wal::decode_wal_frame(ByteSpan(frame).first(6)).error(), FormatError::insufficient_bytes(format, 8, 6));
  EXPECT_EQ(wal::decode_wal_frame(ByteSpan(frame).first(frame.size() - 1)).error(),
            FormatError::insufficient_bytes(format, l + 8, frame.size() - 1));

  // A frame longer than its record: the record must fill the frame exactly.
  Bytes record_bytes(frame.begin() + 8, frame.end());
  record_bytes.insert(record_bytes.end(), {9, 9});
  Bytes padded;
  // The envelope encoder accepts the two spare bytes; the conflict with the record's own length is
  // found on decoding.
  ASSERT_TRUE(wal::encode_wal_record_envelope_bytes_into(record_bytes, padded).has_value());
  EXPECT_EQ(wal::decode_wal_frame(padded).error(), FormatError::trailing_data("wal_record", 2));
  // A frame shorter than its record.
  Bytes cut_record(frame.begin() + 8, frame.end() - 1);
  Bytes short_frame;
  // The inner record still needs l bytes while the frame offers l - 1, so the error names the
  // record and not the envelope.
  ASSERT_TRUE(wal::encode_wal_record_envelope_bytes_into(cut_record, short_frame).has_value());
  EXPECT_EQ(wal::decode_wal_frame(short_frame).error(), FormatError::insufficient_bytes("wal_record", l, l - 1));
}

TEST(WalFrameTest, SegmentCutAtEveryOffsetOfItsLastRecordIsDetected) {
  wal::DatabaseIdBytes db{};
  db.fill(0x11);
  Bytes segment;
  wal::encode_wal_segment_header_into(3, db, segment);
  std::vector<WalRecord> written;
  for (uint64_t v = 1; v <= 4; ++v) {
    // Record v has v rows, so the four frames differ in length.
    written.push_back(record_at(v, v));
    Bytes f = frame_of(written.back());
    segment.insert(segment.end(), f.begin(), f.end());
  }
  Scan whole = scan_segment(segment, 3);
  ASSERT_FALSE(whole.error.has_value()) << whole.error->to_string();
  EXPECT_EQ(whole.records, written);

  const size_t last_frame = segment.size() - frame_of(written.back()).size();
  // Starts one byte in, because a cut exactly at last_frame leaves a complete segment of three
  // records, which scans without error.
  for (size_t cut = last_frame + 1; cut < segment.size(); ++cut) {
    Scan scan = scan_segment(ByteSpan(segment).first(cut), 3);
    ASSERT_TRUE(scan.error.has_value()) << cut;
    EXPECT_EQ(scan.error->kind(), FormatError::Kind::InsufficientBytes) << cut;
    std::vector<WalRecord> expected(written.begin(), written.end() - 1);
    EXPECT_EQ(scan.records, expected) << cut;
  }
  // Every flipped bit of the last frame is refused and never yields a record.
  for (size_t bit = last_frame * 8; bit < segment.size() * 8; ++bit) {
    // Each round damages a fresh copy, so the bits are tested one at a time.
    Bytes damaged = segment;
    damaged[bit / 8] ^= uint8_t(1u << (bit % 8));
    Scan scan = scan_segment(damaged, 3);
    ASSERT_TRUE(scan.error.has_value()) << bit;
    EXPECT_EQ(scan.records.size(), written.size() - 1) << bit;
  }
  // A zero-filled tail after the last frame.
  Bytes zero_tail = segment;
  zero_tail.resize(segment.size() + 16, 0);
  Scan scan = scan_segment(zero_tail, 3);
  // The four records are kept although the tail is refused: its first four zero bytes read as a
  // length of 0.
  EXPECT_EQ(scan.records, written);
  EXPECT_EQ(scan.error, FormatError::invalid_length("wal_record_envelope"));
  // The segment id must match the object name's.
  EXPECT_EQ(scan_segment(segment, 4).error, FormatError::invalid_value("segment_id"));
}

namespace wal_frame_test {

// A record of 1 to 24 rows drawn from `rng`: user keys of 0 to 40 bytes
// (0x00 and 0xFF included, which the key encoding escapes), two spaces,
// values of 0 to 300 bytes, tombstones, expiries, and committed_at absent or set.
WalRecord random_record(std::mt19937_64& rng, uint64_t version) {
  // Gives 0 to n - 1, so pick(41) yields a length of 0 to 40; n must not be 0.
  const auto pick = [&](uint64_t n) { return static_cast<size_t>(rng() % n); };
  // One timestamp serves the record and its rows, since WalRecord::create refuses rows that differ
  // from the record.
  const uint64_t timestamp = 1 + rng() % 1'000'000;
  std::vector<StorageRow> rows;
  // The count is drawn once, in the loop's initialiser, so the target stays put while rows are
  // added.
  for (size_t count = 1 + pick(24); rows.size() < count;) {
    std::vector<uint8_t> user_key(pick(41));
    for (uint8_t& b : user_key) b = std::array<uint8_t, 4>{0x00, 0xFF, 0x61, static_cast<uint8_t>(rng())}[pick(4)];
    auto key = PhysicalKey::create(branch(), SpaceName::from_static(pick(2) == 0 ? "default" : "other"),
                                   StorageSpaceId(static_cast<uint8_t>(0x20 + pick(3))), std::move(user_key));
    const bool tombstone = pick(4) == 0;
    std::vector<uint8_t> value = tombstone ? std::vector<uint8_t>{} : std::vector<uint8_t>(pick(301), 0x7a);
    for (uint8_t& b : value) b = static_cast<uint8_t>(rng());
    const uint64_t expiry = tombstone || pick(2) == 0 ? 0 : rng() % 5'000'000;
    rows.push_back(StorageRow{*std::move(key), std::move(value), core::CommitVersion(version),
                              core::Timestamp(timestamp), core::Timestamp(expiry), tombstone});
  }
  auto record = WalRecord::create(core::CommitVersion(version), branch(), core::Timestamp(timestamp),
                                  *WalCommitPayload::create(std::move(rows)));
  // Set in about two records of three, and from 1 upwards because the encoders refuse 0.
  if (pick(3) != 0) record->set_committed_at(core::Timestamp(1 + rng() % 1'000'000));
  return *std::move(record);
}

}  // namespace wal_frame_test

TEST(WalFrameTest, OnePassFrameMatchesTheRecordThenItsEnvelope) {
  std::mt19937_64 rng(0x5eed'f4a3e);
  Bytes frame{1, 2, 3};  // reused across records, as the WAL service reuses it: cleared first
  // A batch of frames appended one after another, as a buffered WAL gathers them.
  Bytes batch, expected_batch;
  for (uint64_t version = 1; version <= 300; ++version) {
    const WalRecord record = wal_frame_test::random_record(rng, version);
    ASSERT_TRUE(wal::encode_wal_frame_into(record, frame).has_value());
    // The reference uses fresh buffers, so bytes left over from the previous record in the reused
    // one would show as a difference.
    ASSERT_EQ(frame, frame_of(record)) << "version " << version;
    auto decoded = wal::decode_wal_frame(frame);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->record, record);
    // Unlike encode_wal_frame_into, this keeps what the buffer already holds, so the batch grows
    // to 300 frames end to end.
    ASSERT_TRUE(wal::append_wal_frame(record, batch).has_value());
    expected_batch.insert(expected_batch.end(), frame.begin(), frame.end());
  }
  EXPECT_EQ(batch, expected_batch);
  // A committed_at of 0 would read back as none: both encoders refuse it alike.
  WalRecord zero = record_at(3, 2);
  zero.set_committed_at(core::Timestamp(0));
  Bytes encoded, a, b;
  EXPECT_EQ(wal::encode_wal_frame_into(zero, frame).error(),
            wal::encode_wal_record_into_reusing(zero, encoded, a, b).error());
}

}  // namespace
}  // namespace morvex::storage::format
