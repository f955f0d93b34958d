/*
 * Turns table headers and footers into their fixed 64-byte forms and back. Both footer decoders
 * end in one field parser, and that parser and the footer encoder apply the same layout rules, so
 * a footer whose frames do not meet up is refused on either side. A whole file is checked against
 * its CRC-32 before its footer is parsed; a footer read alone skips that step and needs its file
 * offset from the caller.
 */
#include "storage/format/table/table_layout.h"

#include "storage/format/crc32.h"
#include "storage/format/table/table_codec_failures.h"

namespace morvex::storage::format::table {

namespace {

constexpr std::string_view kHeaderMagic = "MVTB";
constexpr std::string_view kFooterMagic = "MVTF";

// False when a + b overflows u64.
// Fields of footer bytes [0, 60) and the checks every footer decoder shares:
// magic, reserved bytes, nonzero metadata frame lengths, layout.
Result<TableFooter, FormatError> decode_footer_fields(ByteSpan footer, uint64_t footer_offset) {
  // Both callers have checked the size, and the six reads take 8+4+8+4+8+4 = 36 of the 64 bytes,
  // so their results are dereferenced without a test. Magic and reserved bytes bring the reader to
  // 60; the CRC in the last four is not read here.
  ByteReader r(footer.first(kTableFooterLen), "table_footer");
  TableFooter f;
  f.index_block_offset = *r.u64();
  f.index_block_frame_len = *r.u32();
  f.filter_block_offset = *r.u64();
  f.filter_block_frame_len = *r.u32();
  f.properties_block_offset = *r.u64();
  f.properties_block_frame_len = *r.u32();
  MORVEX_TRY(r.magic(kFooterMagic));
  MORVEX_TRY(r.reserved("reserved", 20));
  // validate_footer_layout refuses these zeros too, but under the broader names index_block and
  // properties_block. Testing first reports the exact length field.
  if (f.index_block_frame_len == 0) return invalid_length("index_block_frame_len");
  if (f.properties_block_frame_len == 0) return invalid_length("properties_block_frame_len");
  MORVEX_TRY(validate_footer_layout(f, footer_offset));
  return f;
}

}  // namespace

Bytes encode_table_header(const TableHeader& h) {
  Bytes out;
  out.reserve(kTableHeaderLen);
  ByteWriter w(out);
  w.bytes(kHeaderMagic);
  w.u32(kTableFormatVersion);
  w.u32(static_cast<uint32_t>(kTableHeaderLen));
  w.u32(0);
  w.u32(h.target_data_block_size);
  w.u32(h.data_block_count);
  w.u64(h.row_count);
  w.u64(h.commit_min);
  w.u64(h.commit_max);
  w.zeros(16);
  return out;
}

Result<DecodedTableHeader, FormatError> decode_table_header(ByteSpan bytes) {
  if (bytes.size() < kTableHeaderLen)
    return std::unexpected(FormatError::insufficient_bytes("table_header", kTableHeaderLen, bytes.size()));
  // Only the first 64 bytes are viewed, so a caller may pass a longer buffer, even the whole file.
  ByteReader r(bytes.first(kTableHeaderLen), "table_header");
  MORVEX_TRY(r.magic(kHeaderMagic));
  MORVEX_TRY(r.version(kTableFormatVersion, {0}));
  if (*r.u32() != kTableHeaderLen) return invalid_length("table_header_size");
  MORVEX_TRY(r.zero_flags());
  TableHeader h;
  h.target_data_block_size = *r.u32();
  h.data_block_count = *r.u32();
  h.row_count = *r.u64();
  h.commit_min = *r.u64();
  h.commit_max = *r.u64();
  MORVEX_TRY(r.reserved("reserved", 16));
  if (h.target_data_block_size == 0) return invalid_length("target_data_block_size");
  if (h.data_block_count == 0 || h.data_block_count > kMaxDataBlockCount) return invalid_length("data_block_count");
  if (h.row_count == 0 || h.row_count > kMaxTableRowCount) return invalid_length("row_count");
  if (h.commit_max < h.commit_min) return std::unexpected(FormatError::invalid_value("commit_range"));
  return DecodedTableHeader{h, kTableHeaderLen};
}

// Example that passes: filter at 1000 with length 100, index at 1100 with length 50, properties at
// 1150 with length 80, footer at 1230. The filter ends at 1100 where the index starts, index_end
// is 1150, and the properties end at 1230.
Result<void, FormatError> validate_footer_layout(const TableFooter& f, uint64_t footer_offset) {
  if (footer_offset < kTableHeaderLen) return invalid_length("table_footer_layout");
  uint64_t index_end = 0;
  // The sums are checked for overflow because a wrapped end would be a small number and could pass
  // the range comparisons below.
  if (f.index_block_frame_len == 0 || !checked_add(f.index_block_offset, f.index_block_frame_len, index_end))
    return invalid_length("index_block");
  if (f.index_block_offset < kTableHeaderLen) return invalid_length("index_block_offset");
  if (index_end > footer_offset) return invalid_length("index_block_range");
  // A zero length means the table has no filter, and then the offset must be zero as well, so a
  // stray offset is refused rather than ignored.
  if (f.filter_block_frame_len != 0) {
    uint64_t filter_end = 0;
    if (!checked_add(f.filter_block_offset, f.filter_block_frame_len, filter_end)) return invalid_length("filter_block");
    if (f.filter_block_offset < kTableHeaderLen) return invalid_length("filter_block_offset");
    if (filter_end != f.index_block_offset) return invalid_length("filter_block_range");
  } else if (f.filter_block_offset != 0) {
    return invalid_length("filter_block_offset");
  }
  uint64_t properties_end = 0;
  if (f.properties_block_frame_len == 0 ||
      !checked_add(f.properties_block_offset, f.properties_block_frame_len, properties_end))
    return invalid_length("properties_block");
  if (f.properties_block_offset != index_end) return invalid_length("properties_block_offset");
  if (properties_end != footer_offset) return invalid_length("properties_block_range");
  return {};
}

Result<Bytes, FormatError> encode_table_footer(const TableFooter& f, ByteSpan written) {
  return encode_table_footer_of_checksum(f, written.size(), crc32(written));
}

Result<Bytes, FormatError> encode_table_footer_of_checksum(const TableFooter& f, uint64_t written_len,
                                                           uint32_t written_crc) {
  // The footer goes directly after the written bytes, so their count is the footer's own file
  // offset.
  MORVEX_TRY(validate_footer_layout(f, written_len));
  Bytes out;
  out.reserve(kTableFooterLen);
  ByteWriter w(out);
  w.u64(f.index_block_offset);
  w.u32(f.index_block_frame_len);
  w.u64(f.filter_block_offset);
  w.u32(f.filter_block_frame_len);
  w.u64(f.index_block_offset + f.index_block_frame_len);  // equals the given offset by the layout rules
  w.u32(f.properties_block_frame_len);
  w.bytes(kFooterMagic);
  w.zeros(20);
  // The argument is computed before the write, when out holds the first 60 footer bytes. The
  // checksum therefore runs on from the earlier file bytes through those 60 and leaves itself out.
  w.u32(crc32_extend(written_crc, out));
  return out;
}

Result<TableFooter, FormatError> decode_table_footer(ByteSpan file) {
  if (file.size() < kTableFooterLen)
    return std::unexpected(FormatError::insufficient_bytes("table_footer", kTableFooterLen, file.size()));
  // In a file of 1294 bytes the stored CRC sits at 1290 and covers bytes 0 to 1289, while the
  // footer starts at 1230.
  const size_t crc_at = file.size() - 4;
  const uint32_t stored = load_u32_le(file.data() + crc_at);
  const uint32_t computed = crc32(file.first(crc_at));
  if (stored != computed) return std::unexpected(FormatError::checksum_mismatch("table_footer", stored, computed));
  const uint64_t footer_offset = file.size() - kTableFooterLen;
  return decode_footer_fields(file.subspan(footer_offset), footer_offset);
}

Result<TableFooter, FormatError> decode_table_footer_metadata(ByteSpan footer_bytes, uint64_t footer_offset) {
  if (footer_bytes.size() != kTableFooterLen)
    return std::unexpected(FormatError::insufficient_bytes("table_footer", kTableFooterLen, footer_bytes.size()));
  return decode_footer_fields(footer_bytes, footer_offset);
}

}  // namespace morvex::storage::format::table
