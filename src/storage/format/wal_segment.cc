/*
 * Writes and reads the fixed header that opens a log segment. The writer fills a zeroed buffer in
 * place and takes the checksum last, over all fields before it. The reader checks size, magic,
 * version and checksum in that order, and only then uses the ids.
 */
#include "storage/format/wal_segment.h"

#include <algorithm>

#include "storage/format/crc32.h"

namespace morvex::storage::format::wal {

namespace {
constexpr std::string_view kSegmentFormat = "wal_segment_header";
// Both where the checksum is stored and how many bytes it covers.
constexpr size_t kChecksumOffset = 32;
}  // namespace

void encode_wal_segment_header_into(uint64_t segment_id, const DatabaseIdBytes& database_id, Bytes& out) {
  // Fixed-size object: sized once, then every field is written in place.
  out.assign(kSegmentHeaderBytes, 0);
  std::copy(kSegmentHeaderMagic.begin(), kSegmentHeaderMagic.end(), out.begin());
  ByteWriter w(out);
  w.patch_u32(4, kSegmentHeaderVersion);
  w.patch_u64(8, segment_id);
  std::copy(database_id.begin(), database_id.end(), out.begin() + 16);
  w.patch_u32(kChecksumOffset, crc32(ByteSpan(out).first(kChecksumOffset)));
}

Result<WalSegmentHeader, FormatError> decode_wal_segment_header(ByteSpan bytes,
                                                                std::optional<uint64_t> expected_segment_id) {
  if (bytes.size() < kSegmentHeaderBytes)
    return std::unexpected(FormatError::insufficient_bytes(kSegmentFormat, kSegmentHeaderBytes, bytes.size()));
  ByteReader r(bytes.first(kSegmentHeaderBytes), kSegmentFormat);
  MORVEX_TRY(r.magic(kSegmentHeaderMagic));
  // Tested before the checksum, so a header of another version is reported as such even if its
  // checksum would not match. The list holds the versions reported as older formats.
  MORVEX_TRY(r.version(kSegmentHeaderVersion, {0, 2, 3}));
  uint32_t stored = load_u32_le(bytes.data() + kChecksumOffset);
  uint32_t computed = crc32(bytes.first(kChecksumOffset));
  if (stored != computed) return std::unexpected(FormatError::checksum_mismatch(kSegmentFormat, stored, computed));
  WalSegmentHeader header;
  header.segment_id = load_u64_le(bytes.data() + 8);
  // The checksum has matched by now, so a difference here means an intact header that carries
  // another segment's id.
  if (expected_segment_id && *expected_segment_id != header.segment_id)
    return std::unexpected(FormatError::invalid_value("segment_id"));
  std::copy_n(bytes.data() + 16, header.database_id.size(), header.database_id.begin());
  return header;
}

}  // namespace morvex::storage::format::wal
