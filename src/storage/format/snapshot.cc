/*
 * Converts a snapshot container to its stored byte layout and back. Encoding checks the whole
 * container before it reserves the output, so a refused container produces no bytes, and closes
 * with a checksum over all that precedes it. Decoding goes in four stages: header, checksum,
 * framing of the sections by offset and length, then copying of the payloads. Payloads stay opaque
 * in both directions, and any kind other than zero passes through.
 */
#include "storage/format/snapshot.h"

#include <algorithm>
#include <limits>

#include "storage/format/crc32.h"

namespace morvex::storage::format::snapshot {
namespace {

constexpr std::string_view kMagic = "SNAP";
constexpr uint32_t kVersion = 1;
constexpr size_t kCodecIdLengthOffset = 48;
constexpr size_t kReservedBytes = 15;
constexpr size_t kSectionHeadBytes = 9;

}  // namespace

// The upper limit matters to the encoder, which stores the length in one byte; a longer id would
// lose its high bits there.
Result<void, FormatError> validate_codec_id(std::string_view codec_id) {
  if (codec_id.empty() || codec_id.size() > kMaxSnapshotCodecIdBytes)
    return std::unexpected(FormatError::invalid_length("codec_id"));
  if (codec_id.find('\0') != std::string_view::npos) return std::unexpected(FormatError::invalid_utf8("codec_id"));
  return {};
}

Result<Bytes, FormatError> encode_snapshot_container(const SnapshotContainer& c) {
  if (c.sections.size() > kMaxSnapshotSections)
    return std::unexpected(FormatError::invalid_length("snapshot_section_count"));
  if (c.snapshot_id == 0) return std::unexpected(FormatError::invalid_value("snapshot_id"));
  MORVEX_TRY(validate_codec_id(c.codec_id));
  // A codec id the decoder would refuse must not be written.
  if (!is_valid_utf8(as_bytes(c.codec_id))) return std::unexpected(FormatError::invalid_utf8("codec_id"));

  uint64_t total = 0;
  for (const SnapshotSection& s : c.sections) {
    total += s.payload.size();
    // Testing inside the loop keeps total within the limit before each addition, so it cannot
    // wrap. Exactly 64 MiB passes; one byte more fails.
    if (total > kMaxSnapshotPayloadBytes)
      return std::unexpected(FormatError::invalid_length("snapshot_materialized_payload"));
    if (s.kind == 0) return std::unexpected(FormatError::invalid_value("snapshot_section_kind"));
  }

  Bytes out;
  // Sums the exact final size so the writes need no regrowth: a 3-byte codec id and one section of
  // 10 bytes take 64 + 3 + 9 + 10 + 4 = 90.
  out.reserve(kSnapshotHeaderBytes + c.codec_id.size() + kSectionHeadBytes * c.sections.size() + total + 4);
  ByteWriter w(out);
  w.bytes(kMagic);
  w.u32(kVersion);
  w.u64(c.snapshot_id);
  w.u64(c.snapshot_watermark);
  w.u64(c.created_at.get());
  w.bytes(c.database_id);
  w.u8(static_cast<uint8_t>(c.codec_id.size()));
  w.zeros(kReservedBytes);
  w.bytes(c.codec_id);
  for (const SnapshotSection& s : c.sections) {
    w.u8(s.kind);
    w.u64(s.payload.size());
    w.bytes(s.payload);
  }
  w.u32(crc32(out));
  return out;
}

Result<SnapshotContainer, FormatError> decode_snapshot_container(ByteSpan bytes) {
  // 69 is the 64-byte header, one byte of codec id and the 4-byte checksum. The test also keeps
  // the subtraction below from wrapping.
  if (bytes.size() < kSnapshotMinBytes)
    return std::unexpected(FormatError::insufficient_bytes("snapshot_container", kSnapshotMinBytes, bytes.size()));
  ByteSpan body = bytes.first(bytes.size() - 4);
  ByteReader header(body, "snapshot_header");
  MORVEX_TRY(header.magic(kMagic));
  MORVEX_TRY(header.version(kVersion, {0, 2}));

  SnapshotContainer c;
  MORVEX_ASSIGN_OR_RETURN(c.snapshot_id, header.u64());
  if (c.snapshot_id == 0) return std::unexpected(FormatError::invalid_value("snapshot_id"));
  MORVEX_ASSIGN_OR_RETURN(c.snapshot_watermark, header.u64());
  MORVEX_ASSIGN_OR_RETURN(uint64_t created_at, header.u64());
  c.created_at = core::Timestamp(created_at);
  MORVEX_ASSIGN_OR_RETURN(ByteSpan database_id, header.bytes(16));
  std::copy(database_id.begin(), database_id.end(), c.database_id.begin());
  MORVEX_ASSIGN_OR_RETURN(uint8_t codec_len, header.u8());
  if (codec_len == 0) return std::unexpected(FormatError::invalid_length("codec_id"));
  MORVEX_TRY(header.reserved("snapshot_header_reserved", kReservedBytes));
  // The header was bounds-checked against 69 bytes above; the codec id may not fit.
  MORVEX_ASSIGN_OR_RETURN(ByteSpan codec_raw, header.bytes(codec_len));
  if (!is_valid_utf8(codec_raw)) return std::unexpected(FormatError::invalid_utf8("codec_id"));
  c.codec_id = std::string(as_text(codec_raw));
  // Still needed after the UTF-8 test, because 0x00 is valid UTF-8 and would pass it.
  MORVEX_TRY(validate_codec_id(c.codec_id));

  // The checksum is compared after the header is parsed, so a wrong magic or version is reported
  // as such, and before any section is framed.
  uint32_t stored = load_u32_le(bytes.data() + body.size());
  uint32_t computed = crc32(body);
  if (stored != computed) return std::unexpected(FormatError::checksum_mismatch("snapshot_container", stored, computed));

  // Frame every section first, so a bad frame late in a large snapshot is
  // refused before any payload is copied.
  struct Frame {
    uint8_t kind;
    size_t start;
    size_t len;
  };
  std::vector<Frame> frames;
  // The codec id was read in full, so offset starts no further than body.size() and the remainder
  // computed in the loop cannot wrap.
  size_t offset = kSnapshotHeaderBytes + codec_len;
  uint64_t total = 0;
  while (offset < body.size()) {
    size_t r = body.size() - offset;
    if (r < kSectionHeadBytes) return std::unexpected(FormatError::trailing_data("snapshot_section", r));
    if (frames.size() == kMaxSnapshotSections)
      return std::unexpected(FormatError::invalid_length("snapshot_section_count"));
    uint8_t kind = body[offset];
    if (kind == 0) return std::unexpected(FormatError::invalid_value("snapshot_section_kind"));
    uint64_t payload_len = load_u64_le(body.data() + offset + 1);
    // Without this guard the sum in the next test could wrap: a length of 2^64 - 1 plus 9 gives 8,
    // which would pass as a small section.
    if (payload_len > std::numeric_limits<uint64_t>::max() - kSectionHeadBytes)
      return std::unexpected(FormatError::invalid_length("snapshot_section"));
    if (r < payload_len + kSectionHeadBytes)
      return std::unexpected(FormatError::insufficient_bytes("snapshot_section", payload_len + kSectionHeadBytes, r));
    total += payload_len;
    if (total > kMaxSnapshotPayloadBytes)
      return std::unexpected(FormatError::invalid_length("snapshot_materialized_payload"));
    frames.push_back({kind, offset + kSectionHeadBytes, static_cast<size_t>(payload_len)});
    // Each turn moves on by at least 9 bytes, so the loop ends, and the length test above keeps
    // offset from passing body.size().
    offset += kSectionHeadBytes + payload_len;
  }
  c.sections.reserve(frames.size());
  for (const Frame& f : frames) {
    const uint8_t* start = body.data() + f.start;
    c.sections.push_back({f.kind, Bytes(start, start + f.len)});
  }
  return c;
}

// Payloads appear as lengths, and database_id is left out.
std::string debug_string(const SnapshotContainer& c) {
  std::string out = "SnapshotContainer { codec_id: \"" + c.codec_id + "\", snapshot_id: " +
                    std::to_string(c.snapshot_id) + ", snapshot_watermark: " +
                    std::to_string(c.snapshot_watermark) + ", created_at: " + std::to_string(c.created_at.get()) +
                    ", sections: [";
  for (size_t i = 0; i < c.sections.size(); ++i)
    out += (i ? ", " : "") + std::string("SnapshotSection { kind: ") + std::to_string(c.sections[i].kind) +
           ", payload_len: " + std::to_string(c.sections[i].payload.size()) + " }";
  return out + "] }";
}

}  // namespace morvex::storage::format::snapshot
