/*
 * Builds, writes and reads the record of whole-table facts. Properties come either from a table's
 * data blocks or from a stored payload, and both routes end in from_parts, which applies the value
 * rules, decodes the two boundary keys and keeps them next to their encoded bytes. The encoder
 * writes the encoded bytes, so keys are not encoded again, and repeats the value rules before it
 * writes anything.
 */
#include "storage/format/table/table_properties.h"

#include "storage/format/key_codec.h"
#include "storage/format/table/data_block.h"
#include "storage/format/table/key_bytes.h"
#include "storage/format/table/table_codec_failures.h"
#include "storage/format/table/table_layout.h"

namespace morvex::storage::format::table {

namespace {

constexpr std::string_view kPropertiesFormat = "table_properties_block";

// The value rules the constructor and the encoder share: row and data block
// counts within their limits, an ordered commit range, and key lengths.
Result<void, FormatError> check_values(uint64_t row_count, uint32_t data_block_count, uint64_t commit_min,
                                       uint64_t commit_max, size_t min_key_len, size_t max_key_len) {
  if (row_count == 0 || row_count > kMaxTableRowCount) return invalid_length("row_count");
  if (data_block_count == 0 || data_block_count > kMaxDataBlockCount) return invalid_length("data_block_count");
  if (commit_max < commit_min) return invalid_value("commit_range");
  if (!internal_key_len_ok(min_key_len)) return invalid_length("min_key_len");
  if (!internal_key_len_ok(max_key_len)) return invalid_length("max_key_len");
  return {};
}

}  // namespace

Result<TableProperties, FormatError> TableProperties::from_parts(uint64_t row_count, uint32_t data_block_count,
                                                                 uint64_t commit_min, uint64_t commit_max,
                                                                 Bytes min_key, Bytes max_key) {
  MORVEX_TRY(check_values(row_count, data_block_count, commit_min, commit_max, min_key.size(), max_key.size()));
  // The length is tested before the split below, since size - 8 is unsigned and would wrap for a
  // key shorter than 8 bytes. The split leaves the version out of the physical part: a 20-byte key
  // has 12 physical bytes.
  if (min_key.size() < kMinInternalKeyBytes)
    return std::unexpected(FormatError::insufficient_bytes("internal_key", kMinInternalKeyBytes, min_key.size()));
  MORVEX_ASSIGN_OR_RETURN(PhysicalKey min_physical, decode_physical_key(ByteSpan(min_key).first(min_key.size() - 8)));
  InternalKey min{std::move(min_physical), core::CommitVersion(internal_key_version(min_key))};
  MORVEX_ASSIGN_OR_RETURN(InternalKey max, decode_internal_key(max_key));
  // Equal keys pass, as a table with a single row has the same smallest and largest key.
  if (compare_key_bytes(min_key, max_key) == std::strong_ordering::greater) return invalid_value("table_key_range");
  return TableProperties(row_count, data_block_count, commit_min, commit_max, std::move(min), std::move(min_key),
                         std::move(max), std::move(max_key));
}

Result<TableProperties, FormatError> TableProperties::from_data_blocks(std::span<const TableDataBlock> blocks) {
  if (blocks.empty() || blocks.size() > kMaxDataBlockCount) return invalid_length("data_block_count");
  // Each block is compared with its neighbour only, which is enough because the order is
  // transitive. Blocks a..c and d..f pass; a..c followed by c..f has ascending first keys but
  // shares c, so it fails as an overlap.
  for (size_t i = 1; i < blocks.size(); ++i) {
    const ByteSpan first = blocks[i].first_key_bytes();
    if (compare_key_bytes(blocks[i - 1].first_key_bytes(), first) != std::strong_ordering::less)
      return invalid_value("table_block_key_order");
    if (compare_key_bytes(blocks[i - 1].last_key_bytes(), first) != std::strong_ordering::less)
      return invalid_value("table_block_key_overlap");
  }
  uint64_t row_count = 0;
  // The range starts inverted so that the first entry replaces both ends. With no entries it would
  // stay inverted, and the zero row count is refused before it is used.
  uint64_t commit_min = UINT64_MAX;
  uint64_t commit_max = 0;
  for (const TableDataBlock& block : blocks) {
    if (__builtin_add_overflow(row_count, block.entry_count(), &row_count)) return invalid_length("row_count");
    for (const TableDataEntry& e : block.entries()) {
      commit_min = std::min(commit_min, e.key.commit_version.get());
      commit_max = std::max(commit_max, e.key.commit_version.get());
    }
  }
  if (row_count == 0) return invalid_length("row_count");
  // With the blocks ascending and disjoint, the outermost keys of the first and last block are the
  // table's smallest and largest. The keys are copied below because from_parts takes ownership of
  // its bytes.
  const ByteSpan min_key = blocks.front().first_key_bytes();
  const ByteSpan max_key = blocks.back().last_key_bytes();
  return from_parts(row_count, static_cast<uint32_t>(blocks.size()), commit_min, commit_max,
                    Bytes(min_key.begin(), min_key.end()), Bytes(max_key.begin(), max_key.end()));
}

Result<Bytes, FormatError> encode_table_properties(const TableProperties& p) {
  MORVEX_TRY(check_values(p.row_count(), p.data_block_count(), p.commit_min(), p.commit_max(),
                          p.min_key_bytes().size(), p.max_key_bytes().size()));
  Bytes out;
  // The fixed part is 4+8+4+8+8 bytes of version and facts plus two 4-byte key lengths, 40 in all.
  out.reserve(40 + p.min_key_bytes().size() + p.max_key_bytes().size());
  ByteWriter w(out);
  w.u32(kTableFormatVersion);
  w.u64(p.row_count());
  w.u32(p.data_block_count());
  w.u64(p.commit_min());
  w.u64(p.commit_max());
  w.u32(static_cast<uint32_t>(p.min_key_bytes().size()));
  w.bytes(p.min_key_bytes());
  w.u32(static_cast<uint32_t>(p.max_key_bytes().size()));
  w.bytes(p.max_key_bytes());
  return out;
}

Result<TableProperties, FormatError> decode_table_properties(ByteSpan payload) {
  ByteReader r(payload, kPropertiesFormat);
  MORVEX_TRY(r.version(kTableFormatVersion, {0}));
  MORVEX_ASSIGN_OR_RETURN(uint64_t row_count, r.u64());
  MORVEX_ASSIGN_OR_RETURN(uint32_t data_block_count, r.u32());
  MORVEX_ASSIGN_OR_RETURN(uint64_t commit_min, r.u64());
  MORVEX_ASSIGN_OR_RETURN(uint64_t commit_max, r.u64());
  MORVEX_ASSIGN_OR_RETURN(uint32_t min_len, r.u32());
  // Each key length is judged before that many bytes are taken, so a bad length is reported under
  // its own name and not as a short payload.
  if (!internal_key_len_ok(min_len)) return invalid_length("min_key_len");
  MORVEX_ASSIGN_OR_RETURN(ByteSpan min_key, r.bytes(min_len));
  MORVEX_ASSIGN_OR_RETURN(uint32_t max_len, r.u32());
  if (!internal_key_len_ok(max_len)) return invalid_length("max_key_len");
  MORVEX_ASSIGN_OR_RETURN(ByteSpan max_key, r.bytes(max_len));
  MORVEX_TRY(r.finish());
  // The counts and the commit range are judged only here, after the whole payload has parsed.
  return TableProperties::from_parts(row_count, data_block_count, commit_min, commit_max,
                                     Bytes(min_key.begin(), min_key.end()), Bytes(max_key.begin(), max_key.end()));
}

}  // namespace morvex::storage::format::table
