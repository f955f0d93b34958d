/*
 * Exercises WAL segment objects byte by byte: creating, opening, listing and walking them, plus
 * the chunked reader, publish checks and watermark reading. Most tests build a segment image in
 * memory from a header and encoded frames, alter some bytes, store it through a local filesystem
 * backend and walk it in strict or tolerant mode. A walk yields the visited versions and a result
 * that is an error, an empty fact (nothing cut off, or the visitor stopped) or a truncation fact
 * giving where the valid frames end. Expected offsets are computed by encoding the same records
 * again, so they follow the frame format.
 */
#include "storage/service/wal_segment.h"

#include <gtest/gtest.h>

#include "fixtures/file_util.h"
#include "fixtures/object_names.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/format/crc32.h"
#include "storage/format/wal_frame.h"
#include "storage/service/service_warning.h"
#include "storage/service/wal_segment_reader.h"
#include "storage/service/wal_watermark_object.h"

namespace morvex::storage::service {
namespace {

using backend::BackendError;
using backend::BackendErrorKind;
using backend::Bytes;
using morvex::testing::kWalDatabaseId;
using morvex::testing::object_name;
using morvex::testing::wal_record;

// Encodes in two steps: the record into `encoded`, then the envelope around it into `frame`.
// `payload` and `row` are working buffers not read here. EXPECT is used because gtest's ASSERT
// macros return without a value and so can't appear in a function that returns one.
Bytes frame_of(const WalRecord& record) {
  Bytes encoded, payload, row, frame;
  EXPECT_TRUE(format::wal::encode_wal_record_into_reusing(record, encoded, payload, row).has_value());
  EXPECT_TRUE(format::wal::encode_wal_record_envelope_bytes_into(encoded, frame).has_value());
  return frame;
}

// A segment's bytes: header, then one frame per version.
Bytes segment_bytes(uint64_t id, std::initializer_list<uint64_t> versions, size_t value_bytes = 8,
                    const DatabaseIdBytes& database = kWalDatabaseId) {
  Bytes bytes = wal_segment_header_bytes(id, database);
  // Frames go in the order given, not sorted, so a caller can lay out versions out of sequence.
  for (const uint64_t version : versions) {
    const Bytes frame = frame_of(wal_record(version, value_bytes));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

// gtest builds a new fixture object for each test, so segments stored by one test aren't seen by
// the next.
class WalSegmentTest : public ::testing::Test {
 protected:
  // `id` picks the object name alone; the id inside the header comes from `bytes`, so the two can
  // be made to differ. Storing under the same id again replaces the earlier object, which the
  // damage loops rely on.
  ObjectName put_segment(uint64_t id, const Bytes& bytes) {
    const ObjectName name = object_name(morvex::testing::wal_segment_name(id));
    EXPECT_TRUE(local_.write_object(name, bytes).has_value());
    return name;
  }
  // Every record of a walk, and its fact.
  std::pair<std::vector<uint64_t>, Result<std::optional<WalTruncationFact>, WalServiceError>> walk(
      const backend::Backend& backend, uint64_t id, bool tolerate, std::string_view codec = "identity") {
    // Collected outside the result so that versions visited before a failure are still returned
    // beside the error.
    std::vector<uint64_t> versions;
    auto fact = visit_segment_records(backend, kWalDatabaseId, id, object_name(morvex::testing::wal_segment_name(id)),
                                      tolerate, codec, [&](WalRecord&& record) {
                                        versions.push_back(record.commit_version().get());
                                        return WalVisitControl::Continue;
                                      });
    return {versions, fact};
  }

  // Must stay declared before `local_`: members are initialized in declaration order and the
  // backend takes its path from here. Destruction runs in reverse, so the backend goes before the
  // directory.
  morvex::testing::ScopedTempDir root_;
  backend::LocalFsBackend local_{root_.path().string()};
};

TEST_F(WalSegmentTest, CreatedSegmentHoldsExactlyItsHeader) {
  const auto created = create_segment(local_, kWalDatabaseId, 0x1a2b);
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  // The id becomes 16 lower-case hex digits in the object name, padded with zeros: 0x1a2b gives
  // 0000000000001a2b.
  EXPECT_EQ(*created, WalSegment::empty(object_name("wal/0000000000001a2b"), 0x1a2b, 36));
  // The empty range is inverted, with the minimum at the top of its type and the maximum at 0, so
  // folding in a first record with min and max replaces both.
  EXPECT_EQ(created->min_commit_version, UINT64_MAX);
  EXPECT_EQ(created->max_commit_timestamp, 0u);

  const Bytes stored = local_.read_object(created->object).value();
  // Header layout, integers little-endian: 4 magic bytes, a u32 equal to 1, the u64 segment id at
  // 8, the 16-byte database id at 16, and at 32 a CRC-32 of the 32 bytes before it. 4 + 4 + 8 + 16
  // + 4 = 36.
  ASSERT_EQ(stored.size(), 36u);
  EXPECT_EQ(std::string(stored.begin(), stored.begin() + 4), "MVXA");
  EXPECT_EQ(format::load_u32_le(stored.data() + 4), 1u);
  EXPECT_EQ(format::load_u64_le(stored.data() + 8), 0x1a2bu);
  EXPECT_TRUE(std::equal(kWalDatabaseId.begin(), kWalDatabaseId.end(), stored.begin() + 16));
  EXPECT_EQ(format::load_u32_le(stored.data() + 32), format::crc32(format::ByteSpan(stored).first(32)));

  // Walks without a record; opens as created; a second create is refused.
  const auto [versions, fact] = walk(local_, 0x1a2b, false);
  EXPECT_TRUE(versions.empty());
  EXPECT_EQ(fact.value(), std::nullopt);
  EXPECT_EQ(open_or_create_segment(local_, kWalDatabaseId, 0x1a2b, "identity").value(), *created);
  // Creation requires the name to be free, so it fails as a publish precondition instead of
  // overwriting a segment that may hold records.
  const auto again = create_segment(local_, kWalDatabaseId, 0x1a2b);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), WalServiceError::Kind::Publish);
  EXPECT_EQ(again.error().publish_source()->kind(), backend::PublishFailureKind::PreconditionFailed);
  EXPECT_EQ(create_segment(local_, kWalDatabaseId, 0).error(), WalServiceError::invalid_segment_id(0));
}

TEST_F(WalSegmentTest, OpenFoldsRecordRanges) {
  // Out of order on purpose: taking the first and last record would give 12 and 11, while the true
  // range is 10 to 12. The range has to be folded over each record.
  put_segment(3, segment_bytes(3, {12, 10, 11}));
  const WalSegment opened = open_or_create_segment(local_, kWalDatabaseId, 3, "identity").value();
  EXPECT_EQ(opened.record_count, 3u);
  EXPECT_EQ(opened.min_commit_version, 10u);
  EXPECT_EQ(opened.max_commit_version, 12u);
  EXPECT_EQ(opened.min_commit_timestamp, 1010u);
  EXPECT_EQ(opened.max_commit_timestamp, 1012u);
  EXPECT_EQ(opened.size_bytes, segment_bytes(3, {12, 10, 11}).size());
}

TEST_F(WalSegmentTest, ListingAndInventory) {
  // Stored as 6, 3, 4 but expected back as 3, 4, 6: the listing is ordered by id. The missing 5
  // doesn't fail the listing itself, just the inventory check below.
  for (const uint64_t id : {6, 3, 4}) put_segment(id, segment_bytes(id, {}));
  const auto listed = list_segments(local_).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], (WalSegmentEntry{3, object_name("wal/0000000000000003")}));
  EXPECT_EQ(listed[2].segment_id, 6u);
  EXPECT_EQ(verify_wal_segment_inventory(local_).error().to_string(),
            "WAL segment 5 is missing from an otherwise contiguous log");

  morvex::testing::ScopedTempDir other;
  backend::LocalFsBackend fresh(other.path().string());
  EXPECT_TRUE(verify_wal_segment_inventory(fresh).has_value());  // empty
  // A log may start above 1, so 7 and 8 count as contiguous. These one-byte objects have no valid
  // header, yet they pass: the inventory goes by names and doesn't read contents.
  for (const uint64_t id : {7, 8}) ASSERT_TRUE(fresh.write_object(object_name(morvex::testing::wal_segment_name(id)), Bytes{1}));
  EXPECT_TRUE(verify_wal_segment_inventory(fresh).has_value());
}

TEST_F(WalSegmentTest, ListingRefusesNamesThatAreNotSegments) {
  // Each name breaks one rule: an id of zero, too few digits, an extra path component, and a
  // character that isn't a hex digit.
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"wal/0000000000000000", "WAL segment object id must be nonzero"},
      {"wal/12", "WAL segment object has invalid component"},
      {"wal/0000000000000001/x", "WAL segment object has invalid component"},
      {"wal/000000000000000G", "WAL segment object has invalid component"},
  };
  for (const auto& c : cases) {
    // A new directory per case, since a bad name left by an earlier case would also be listed and
    // could be the one reported.
    morvex::testing::ScopedTempDir dir;
    backend::LocalFsBackend fs(dir.path().string());
    // A valid segment sits beside the bad name, which shows that one bad name refuses the whole
    // listing and isn't skipped.
    ASSERT_TRUE(fs.write_object(object_name("wal/0000000000000002"), Bytes{1}));
    ASSERT_TRUE(fs.write_object(object_name(c.name), Bytes{1}));
    const auto listed = list_segments(fs);
    ASSERT_FALSE(listed.has_value()) << c.name;
    EXPECT_EQ(listed.error(), WalServiceError::backend(WalOperation::List, object_name(c.name),
                                                       BackendError(BackendErrorKind::InvalidObjectName, c.message)));
  }
  EXPECT_EQ(parse_segment_object(object_name("tables/x")).error().backend_source()->message(), "not a WAL object");
}

TEST_F(WalSegmentTest, TornLastFrameIsReportedOnlyWhenTolerated) {
  Bytes bytes = segment_bytes(1, {1, 2});
  // Where the third frame starts, and so also where the valid part of the segment ends.
  const uint64_t whole = bytes.size();
  const Bytes third = frame_of(wal_record(3));
  bytes.insert(bytes.end(), third.begin(), third.begin() + 3);  // 3 of the 4 length bytes
  const ObjectName name = put_segment(1, bytes);

  const auto [versions, fact] = walk(local_, 1, true);
  EXPECT_EQ(versions, (std::vector<uint64_t>{1, 2}));
  // In order: segment id, end of the last whole frame, stored object size, and no damage. The
  // empty damage field is what marks an unfinished write as opposed to a corrupted frame.
  EXPECT_EQ(fact.value(), (WalTruncationFact{1, whole, whole + 3, std::nullopt}));
  const WalSegment opened = open_or_create_segment(local_, kWalDatabaseId, 1, "identity").value();
  // Opening reports the size up to the last whole frame and leaves the stored object alone, so the
  // two sizes differ by the 3 torn bytes.
  EXPECT_EQ(opened.size_bytes, whole);
  EXPECT_EQ(opened.record_count, 2u);
  EXPECT_EQ(local_.object_metadata(name).value().size_bytes, whole + 3);  // the torn bytes stay

  // Refused at the offset where the unfinished frame starts.
  const auto strict = walk(local_, 1, false).second;
  // A frame starts with 8 bytes, the length and its checksum; 3 of them are there.
  EXPECT_EQ(strict.error(),
            WalServiceError::format_at(WalOperation::Read, name, whole,
                                       format::FormatError::insufficient_bytes("wal_record_envelope", 8, 3)));
  EXPECT_NE(strict.error().to_string().find("at wal/0000000000000001 offset " + std::to_string(whole) + ": "),
            std::string::npos)
      << strict.error().to_string();
  // Decoding from memory has no tolerant mode here: it refuses the tail as the strict walk does,
  // with the caller's operation in the error.
  EXPECT_EQ(decode_segment_bytes(kWalDatabaseId, 1, name, bytes, "identity", WalOperation::Repair).error(),
            WalServiceError::format_at(WalOperation::Repair, name, whole,
                                       format::FormatError::insufficient_bytes("wal_record_envelope", 8, 3)));
}

// Damage is never a torn tail: a zero length, a wrong length checksum, or a
// bad record body fail the walk even with torn tails tolerated, wherever the
// frame sits.
// A damaged frame is never an unfinished write: a strict walk refuses it, and
// a tolerant one (the newest segment's) ends at the frame before it with the
// damage named in its fact, so recovery can tell it from a torn last write.
TEST_F(WalSegmentTest, DamagedFramesEndATolerantWalkWithTheDamageNamed) {
  const Bytes clean = segment_bytes(1, {1, 2, 3});
  // The first frame follows the 36-byte header, and each later one starts where the previous frame
  // ends.
  const uint64_t second = 36 + frame_of(wal_record(1)).size();
  const uint64_t third = second + frame_of(wal_record(2)).size();
  Bytes zeroed = clean;
  // Clears the four length bytes and leaves the checksum after them as it was. The kind expected
  // is InvalidLength, not ChecksumMismatch, so a zero length is reported as such.
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(third), zeroed.begin() + static_cast<std::ptrdiff_t>(third) + 4, 0);
  const struct {
    const char* what;
    uint64_t offset;  // the byte flipped; none for the zeroed length
    uint64_t frame;   // where the damaged frame starts
    format::FormatError::Kind expected;
  } cases[] = {
      {"length of a frame in the middle", second, second, format::FormatError::Kind::ChecksumMismatch},
      {"length checksum of the last frame", third + 5, third, format::FormatError::Kind::ChecksumMismatch},
      {"record body in the middle", second + 40, second, format::FormatError::Kind::ChecksumMismatch},
      {"record body of the last frame", clean.size() - 2, third, format::FormatError::Kind::ChecksumMismatch},
      {"zeroed length of the last frame", 0, third, format::FormatError::Kind::InvalidLength},
  };
  for (const auto& c : cases) {
    // Offset 0 marks the zeroed case and is not a position to flip; the other offsets lie past the
    // header.
    Bytes bytes = c.offset == 0 ? zeroed : clean;
    // Inverting a byte always changes it. The cast is needed because `~` promotes its operand to
    // int.
    if (c.offset != 0) bytes[c.offset] = static_cast<uint8_t>(~bytes[c.offset]);
    put_segment(1, bytes);
    const auto strict = walk(local_, 1, false).second;
    ASSERT_FALSE(strict.has_value()) << c.what;
    EXPECT_EQ(strict.error().kind(), WalServiceError::Kind::Format) << c.what;
    EXPECT_EQ(strict.error().format_source()->kind(), c.expected) << c.what << ": " << strict.error().to_string();

    const auto [versions, fact] = walk(local_, 1, true);
    ASSERT_TRUE(fact.has_value() && fact->has_value()) << c.what;
    // The valid part ends at the start of the damaged frame, even when the flipped byte lies deep
    // in its body (`second + 40`).
    EXPECT_EQ((*fact)->valid_end_offset, c.frame) << c.what;
    EXPECT_EQ((*fact)->object_size, bytes.size()) << c.what;
    ASSERT_TRUE((*fact)->damage.has_value()) << c.what;
    EXPECT_EQ((*fact)->damage->kind(), c.expected) << c.what;
    // With the second frame damaged just record 1 is visited, although the third frame is intact:
    // the walk doesn't resume after damage.
    EXPECT_EQ(versions.size(), c.frame == second ? 1u : 2u) << c.what;
    const auto opened = open_or_create_segment(local_, kWalDatabaseId, 1, "identity");
    ASSERT_TRUE(opened.has_value()) << c.what;
    EXPECT_EQ(opened->size_bytes, c.frame) << c.what;
  }
}

TEST_F(WalSegmentTest, HeaderChecks) {
  DatabaseIdBytes other = kWalDatabaseId;
  // One differing bit is enough to make it another database. The header is built with this id, so
  // its checksum still holds and the id comparison is what refuses it.
  other[0] ^= 1;
  const ObjectName name = put_segment(2, segment_bytes(2, {1}, 8, other));
  // Tolerance covers frames, not the header: this and the two cases below pass `true` and still
  // get an error instead of a truncation fact.
  EXPECT_EQ(walk(local_, 2, true).second.error().to_string(),
            "WAL segment 2 at wal/0000000000000002 belongs to a different database");
  EXPECT_EQ(open_or_create_segment(local_, kWalDatabaseId, 2, "identity").error(),
            WalServiceError::database_mismatch(name, 2));

  put_segment(4, segment_bytes(5, {}));  // header names another id
  EXPECT_EQ(walk(local_, 4, true).second.error().format_source()->kind(), format::FormatError::Kind::InvalidValue);
  put_segment(6, Bytes(20, 0));  // shorter than a header
  EXPECT_EQ(walk(local_, 6, true).second.error().format_source()->kind(),
            format::FormatError::Kind::InsufficientBytes);
}

TEST_F(WalSegmentTest, CodecIsCheckedOnlyWhenARecordIsMet) {
  // Without records there is nothing to decode, so an unsupported codec goes unnoticed; one record
  // is enough to bring the error.
  put_segment(1, segment_bytes(1, {}));
  EXPECT_TRUE(walk(local_, 1, false, "zstd").second.has_value());
  put_segment(2, segment_bytes(2, {1}));
  EXPECT_EQ(walk(local_, 2, false, "zstd").second.error(), WalServiceError::invalid_config("codec_id"));
}

TEST_F(WalSegmentTest, VisitorStopEndsTheWalkWithoutAFact) {
  Bytes bytes = segment_bytes(1, {1, 2, 3});
  bytes.push_back(9);  // a torn tail that the stopped walk never reaches
  const ObjectName name = put_segment(1, bytes);
  int seen = 0;
  const auto fact = visit_segment_records(local_, kWalDatabaseId, 1, name, true, "identity", [&](WalRecord&&) {
    // Stops on the second of three records. The empty fact after a stop says nothing about the
    // rest of the segment, which here does end in a torn byte.
    return ++seen == 2 ? WalVisitControl::Stop : WalVisitControl::Continue;
  });
  EXPECT_EQ(fact.value(), std::nullopt);
  EXPECT_EQ(seen, 2);
}

// An open walks the whole retained WAL but needs only the records above its
// replay floor: those at or below it are passed over undecoded, yet a damaged
// one still ends the walk as it would have decoded.
TEST_F(WalSegmentTest, RecordsAtOrBelowTheSkipVersionAreCheckedButNotShown) {
  const Bytes bytes = segment_bytes(1, {1, 2, 3, 4});
  const ObjectName name = put_segment(1, bytes);
  // `skip_through` is inclusive: with 2, versions 1 and 2 are withheld and 3 and 4 are shown.
  const auto walk_skipping = [&](uint64_t skip_through, bool tolerate) {
    std::vector<uint64_t> seen;
    auto fact = visit_segment_records(
        local_, kWalDatabaseId, 1, name, tolerate, "identity",
        [&](WalRecord&& record) {
          seen.push_back(record.commit_version().get());
          return WalVisitControl::Continue;
        },
        skip_through);
    return std::pair(seen, fact);
  };
  // 0 withholds nothing because the versions start at 1, and a value past the last version (9) is
  // a normal walk that shows no record.
  for (const auto& [skip, expected] : std::vector<std::pair<uint64_t, std::vector<uint64_t>>>{
           {0, {1, 2, 3, 4}}, {2, {3, 4}}, {4, {}}, {9, {}}}) {
    auto [seen, fact] = walk_skipping(skip, false);
    EXPECT_EQ(seen, expected) << "skip through " << skip;
    EXPECT_EQ(fact.value(), std::nullopt);
  }

  // One byte of the first record's rows altered: its checksum no longer holds.
  const size_t first_frame = frame_of(wal_record(1, 8)).size();
  Bytes damaged = bytes;
  // Hits the eighth byte from the end of the first frame. XOR with a nonzero value is sure to
  // change it.
  damaged[kWalSegmentHeaderBytes + first_frame - 8] ^= 0x5a;
  put_segment(1, damaged);
  // Record 1 is below the skip version and would not have been shown, yet its damage still fails
  // the walk.
  auto [strict_seen, strict] = walk_skipping(2, false);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().format_source()->kind(), format::FormatError::Kind::ChecksumMismatch);
  EXPECT_TRUE(strict_seen.empty());
  auto [tolerant_seen, tolerant] = walk_skipping(2, true);
  ASSERT_TRUE(tolerant.has_value() && tolerant->has_value());
  // The first frame is the bad one, so nothing but the header is valid, and the intact records 3
  // and 4 aren't reached.
  EXPECT_EQ((*tolerant)->valid_end_offset, kWalSegmentHeaderBytes);
  EXPECT_TRUE(tolerant_seen.empty());
}

// Frames larger than, and straddling, the 4 MiB read chunk.
TEST_F(WalSegmentTest, WalkCrossesReadChunks) {
  std::initializer_list<uint64_t> versions = {1, 2, 3, 4, 5, 6, 7};
  // Seven values of 900 KiB come to about 6.2 MiB, so one chunk can't hold them. The fifth frame
  // starts near 3.5 MiB and ends near 4.4 MiB, across the 4 MiB boundary.
  put_segment(1, segment_bytes(1, versions, 900 * 1024));
  auto [seen, fact] = walk(local_, 1, false);
  EXPECT_EQ(seen, std::vector<uint64_t>(versions));
  EXPECT_EQ(fact.value(), std::nullopt);
}

TEST_F(WalSegmentTest, ShortRangeReadFailsTheWalk) {
  const ObjectName name = put_segment(1, segment_bytes(1, {1}));
  morvex::testing::CountingBackend shortened(local_);
  // Makes one range read come back a byte short. The object's size is already known, so this is an
  // error even in a tolerant walk and isn't mistaken for a torn tail.
  shortened.short_range_reads = 1;
  const uint64_t size = segment_bytes(1, {1}).size();
  EXPECT_EQ(walk(shortened, 1, true).second.error(), WalServiceError::unexpected_object_size(name, size, size - 1));
}

TEST_F(WalSegmentTest, ChunkedSegmentRefillsKeepTheUnreadTail) {
  Bytes bytes(100);
  // Each byte holds its own offset, so a value read back shows which position it came from.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  const ObjectName name = put_segment(1, bytes);
  ChunkedSegment reader(local_, name, bytes.size(), 30);
  ASSERT_TRUE(reader.refill().value());
  EXPECT_EQ(reader.unread().size(), 30u);
  // Leaves offsets 25 to 29 unread. The next refill must keep them in front of offsets 30 to 59,
  // or a frame crossing a chunk boundary would lose its start.
  reader.advance(25);
  ASSERT_TRUE(reader.refill().value());
  EXPECT_EQ(reader.position_offset(), 25u);
  ASSERT_EQ(reader.unread().size(), 35u);  // 5 unread + the next 30
  EXPECT_EQ(reader.unread()[0], 25);
  EXPECT_EQ(reader.unread()[34], 59);
  reader.advance(35);
  // Starts from an empty buffer at offset 60. Two refills without an advance add up: 30 bytes,
  // then the last 10 of the 100, giving 40. The next one returns false, which means end of object
  // and not an error.
  ASSERT_TRUE(reader.refill().value());
  ASSERT_TRUE(reader.refill().value());
  EXPECT_EQ(reader.unread().size(), 40u);
  EXPECT_FALSE(reader.refill().value());
}

TEST_F(WalSegmentTest, PublishOutcomeChecks) {
  const ObjectName name = object_name("wal/0000000000000001");
  const backend::PublishOutcome good{name, {std::nullopt, 36}, backend::PublishDurability::Durable};
  EXPECT_TRUE(validate_wal_publish_outcome(WalOperation::CreateSegment, name, 36, good).has_value());
  // Each variant is a copy of the accepted outcome with one field changed, so the error can come
  // from that field alone.
  auto wrong_size = good;
  wrong_size.metadata.size_bytes = 35;
  EXPECT_EQ(validate_wal_publish_outcome(WalOperation::CreateSegment, name, 36, wrong_size).error(),
            WalServiceError::backend(WalOperation::CreateSegment, name,
                                     BackendError(BackendErrorKind::MetadataMismatch,
                                                  "WAL publish returned invalid size_bytes metadata")));
  auto not_durable = good;
  not_durable.durability = backend::PublishDurability::NonDurable;
  EXPECT_EQ(validate_wal_publish_outcome(WalOperation::Sync, name, 36, not_durable).error().backend_source()->message(),
            "WAL publish returned invalid durability metadata");
}

TEST_F(WalSegmentTest, WatermarkReading) {
  {
    // A missing watermark is an ordinary state and gives no warning. The inner scope ends this
    // capture before the one used for the corrupt object.
    ScopedWarningCapture capture;
    EXPECT_EQ(read_wal_watermark(local_).value(), std::nullopt);
    EXPECT_TRUE(capture.warnings().empty());
  }
  const ObjectName name = object_name("meta/wal-watermark");
  ASSERT_TRUE(local_.write_object(name, wal_watermark_bytes(42)));
  EXPECT_EQ(read_wal_watermark(local_).value(), 42u);

  Bytes corrupt = wal_watermark_bytes(42);
  // A corrupt watermark reads as absent, with success and one warning, so the caller can carry on
  // without the value.
  corrupt[9] ^= 0xff;
  ASSERT_TRUE(local_.write_object(name, corrupt));
  ScopedWarningCapture capture;
  EXPECT_EQ(read_wal_watermark(local_).value(), std::nullopt);
  const auto warnings = capture.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message,
            "WAL segment-loss watermark is unreadable; deletion detection degraded to non-detection for this open");
  ASSERT_EQ(warnings[0].fields.size(), 2u);
  EXPECT_EQ(warnings[0].fields[0], (std::pair<std::string, std::string>{"object", "meta/wal-watermark"}));
  EXPECT_EQ(warnings[0].fields[1].first, "source");
}

}  // namespace
}  // namespace morvex::storage::service
