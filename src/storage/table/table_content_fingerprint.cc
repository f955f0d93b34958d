// Content fingerprints of table files (see the header for what each part covers).
#include "storage/table/table_content_fingerprint.h"

#include "core/hex.h"
#include "core/sha256.h"
#include "storage/format/crc32.h"
#include "storage/format/table/table_layout.h"

namespace morvex::storage::table {

namespace {

using format::ByteSpan;

// Assembles the first four bytes with the lowest first: 78 56 34 12 gives 0x12345678. It does not
// check the length, so the caller must pass at least four bytes. Each byte is widened before its
// shift so that the top one does not land in the sign bit of an int.
uint32_t read_le32(ByteSpan bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Runs one CRC over the four parts as if they were joined. The order is header, footer, index,
// properties, which is not their order in the file. A CRC depends on order, so changing it here
// would change the fingerprint of every table.
uint32_t metadata_crc(ByteSpan header, ByteSpan footer, ByteSpan index_frame, ByteSpan properties_frame) {
  uint32_t crc = format::crc32(header);
  crc = format::crc32_extend(crc, footer);
  crc = format::crc32_extend(crc, index_frame);
  return format::crc32_extend(crc, properties_frame);
}

// OpenSSL fails only on its own resources, never on the bytes: the failure
// comes back as SourceRead with the core error as its source, which no
// consumer takes for damaged table data.
Result<TableContentDigest, TableRuntimeError> sha256(ByteSpan bytes) {
  auto digest = core::sha256(bytes);
  if (!digest) {
    return std::unexpected(
        TableRuntimeError::source_read("table content digest failed", core::make_error_source(digest.error())));
  }
  return *digest;
}

// Whether [offset, offset + length) lies inside [0, n) without overflowing.
bool frame_within(uint64_t offset, uint64_t length, uint64_t n) {
  // The first test keeps n - offset from wrapping, and offset + length is never formed. With n =
  // 100, offset 90 admits length 10 but not 11. An empty frame at offset 100 passes.
  return offset <= n && length <= n - offset;
}

}  // namespace

// The CRCs print in decimal and the digest in hex, or as None when the fingerprint carries no
// digest.
std::string debug_string(const TableContentFingerprint& f) {
  std::string out = "TableContentFingerprint { byte_count: " + std::to_string(f.byte_count) +
                    ", table_crc32: " + std::to_string(f.table_crc32) +
                    ", metadata_crc32: " + std::to_string(f.metadata_crc32) + ", content_sha256: ";
  if (f.content_sha256) {
    out += core::hex_bytes(*f.content_sha256);
  } else {
    out += "None";
  }
  return out + " }";
}

Result<TableContentFingerprint, TableRuntimeError> table_content_fingerprint_from_bytes(ByteSpan bytes) {
  const uint64_t n = bytes.size();
  if (n < format::table::kTableHeaderLen) return std::unexpected(TableRuntimeError::invalid_range("table_header"));
  const ByteSpan footer = bytes.subspan(n - format::table::kTableFooterLen);
  // The second argument is the number of bytes in front of the footer, which is also the footer's
  // offset in the file.
  auto decoded = format::table::decode_table_footer_metadata(footer, n - format::table::kTableFooterLen);
  if (!decoded) return std::unexpected(TableRuntimeError::decode_format(decoded.error()));
  const format::table::TableFooter& f = *decoded;
  if (!frame_within(f.index_block_offset, f.index_block_frame_len, n)) {
    return std::unexpected(TableRuntimeError::invalid_range("index_block"));
  }
  if (!frame_within(f.properties_block_offset, f.properties_block_frame_len, n)) {
    return std::unexpected(TableRuntimeError::invalid_range("properties_block"));
  }
  TableContentFingerprint out;
  out.byte_count = n;
  // The file's last four bytes are taken as stored; nothing is recomputed here.
  out.table_crc32 = read_le32(bytes.subspan(n - 4));
  out.metadata_crc32 = metadata_crc(bytes.first(format::table::kTableHeaderLen), footer,
                                    bytes.subspan(f.index_block_offset, f.index_block_frame_len),
                                    bytes.subspan(f.properties_block_offset, f.properties_block_frame_len));
  // Hashing reads the whole table, so it comes last: a footer that does not decode or a frame out
  // of range is refused before that cost.
  MORVEX_ASSIGN_OR_RETURN(out.content_sha256, sha256(bytes));
  return out;
}

// Gives the same fields without the whole file, from the header and the bytes from tail_offset to
// the end. The digest is the caller's and is copied in without being compared with the bytes.
Result<TableContentFingerprint, TableRuntimeError> table_content_fingerprint_from_tail(ByteSpan header,
                                                                                       uint64_t tail_offset,
                                                                                       ByteSpan tail,
                                                                                       const TableContentDigest& digest) {
  const uint64_t n = tail_offset + tail.size();
  if (n < format::table::kTableHeaderLen || header.size() != format::table::kTableHeaderLen) {
    return std::unexpected(TableRuntimeError::invalid_range("table_header"));
  }
  if (tail.size() < format::table::kTableFooterLen) {
    return std::unexpected(TableRuntimeError::invalid_range("table_footer"));
  }
  const ByteSpan footer = tail.subspan(tail.size() - format::table::kTableFooterLen);
  // Counted from the start of the file, not of the tail, as the footer's frame offsets are.
  auto decoded = format::table::decode_table_footer_metadata(footer, n - format::table::kTableFooterLen);
  if (!decoded) return std::unexpected(TableRuntimeError::decode_format(decoded.error()));
  const format::table::TableFooter& f = *decoded;
  // Both frames must lie in the part still held.
  if (f.index_block_offset < tail_offset || !frame_within(f.index_block_offset, f.index_block_frame_len, n)) {
    return std::unexpected(TableRuntimeError::invalid_range("index_block"));
  }
  if (f.properties_block_offset < tail_offset ||
      !frame_within(f.properties_block_offset, f.properties_block_frame_len, n)) {
    return std::unexpected(TableRuntimeError::invalid_range("properties_block"));
  }
  TableContentFingerprint out;
  out.byte_count = n;
  out.table_crc32 = read_le32(tail.subspan(tail.size() - 4));
  // Frame offsets count from the file's start, so each is rebased onto the tail: with tail_offset
  // 1000, an index frame at 1100 starts at tail byte 100. The tests against tail_offset above keep
  // these subtractions from wrapping.
  out.metadata_crc32 = metadata_crc(header, footer,
                                    tail.subspan(f.index_block_offset - tail_offset, f.index_block_frame_len),
                                    tail.subspan(f.properties_block_offset - tail_offset, f.properties_block_frame_len));
  out.content_sha256 = digest;
  return out;
}

// Works from frames the caller has already separated, so no footer is decoded and byte_count is
// taken as given. content_sha256 stays unset, as the whole content is not at hand.
Result<TableContentFingerprint, TableRuntimeError> table_content_fingerprint_from_parts(
    uint64_t byte_count, ByteSpan header, ByteSpan footer, ByteSpan index_frame, ByteSpan properties_frame) {
  if (footer.size() < format::table::kTableFooterLen) {
    return std::unexpected(TableRuntimeError::invalid_range("table_crc32"));
  }
  TableContentFingerprint out;
  out.byte_count = byte_count;
  // Reads at a fixed offset within the footer, while the other two functions take the last four
  // bytes of the file; both name the same bytes when the footer is 64 bytes long.
  out.table_crc32 = read_le32(footer.subspan(60, 4));
  out.metadata_crc32 = metadata_crc(header, footer, index_frame, properties_frame);
  return out;
}

}  // namespace morvex::storage::table
