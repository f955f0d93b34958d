/*
 * Builds, writes and reads the table index, which holds for each data block its first and last
 * internal key, its frame's offset and length, and its row count. TableIndexEntry::from_parts
 * checks an entry by itself and TableIndexBlock::create checks entries against their neighbours;
 * the decoder sends what it reads through both. The encoder writes entries in the order given, so
 * they must already be ascending and disjoint for the decoder to accept them.
 */
#include "storage/format/table/index_block.h"

#include "storage/format/key_codec.h"
#include "storage/format/table/key_bytes.h"
#include "storage/format/table/table_codec_failures.h"
#include "storage/format/table/table_layout.h"

namespace morvex::storage::format::table {

namespace {

constexpr std::string_view kIndexFormat = "table_index_block";

Result<InternalKey, FormatError> decode_index_key(ByteSpan key) {
  // The length is tested before the last 8 bytes, the version, are split off. A 30-byte key leaves
  // 22 bytes for the physical key.
  if (key.size() < kMinInternalKeyBytes)
    return std::unexpected(FormatError::insufficient_bytes("internal_key", kMinInternalKeyBytes, key.size()));
  MORVEX_ASSIGN_OR_RETURN(PhysicalKey physical, decode_physical_key(key.first(key.size() - 8)));
  return InternalKey{std::move(physical), core::CommitVersion(internal_key_version(key))};
}

}  // namespace

Result<TableIndexEntry, FormatError> TableIndexEntry::from_parts(Bytes first_key, Bytes last_key,
                                                                 uint64_t block_offset, uint32_t block_frame_len,
                                                                 uint32_t row_count) {
  if (!internal_key_len_ok(first_key.size())) return invalid_length("first_key_len");
  if (!internal_key_len_ok(last_key.size())) return invalid_length("last_key_len");
  MORVEX_ASSIGN_OR_RETURN(InternalKey first, decode_index_key(first_key));
  MORVEX_ASSIGN_OR_RETURN(InternalKey last, decode_index_key(last_key));
  // Only a first key above the last is refused. Equal keys are valid, as in a block with a single
  // row.
  if (compare_key_bytes(first_key, last_key) == std::strong_ordering::greater)
    return std::unexpected(FormatError::invalid_value("index_key_range"));
  if (block_frame_len == 0) return invalid_length("block_frame_len");
  if (row_count == 0) return invalid_length("row_count");
  // The entry keeps each key both decoded and as bytes. The decoded forms had to be made before
  // the bytes are moved away here.
  return TableIndexEntry(std::move(first), std::move(first_key), std::move(last), std::move(last_key), block_offset,
                         block_frame_len, row_count);
}

Result<TableIndexBlock, FormatError> TableIndexBlock::create(std::vector<TableIndexEntry> entries) {
  if (entries.empty() || entries.size() > kMaxDataBlockCount) return invalid_length("entry_count");
  for (size_t i = 1; i < entries.size(); ++i) {
    const TableIndexEntry& prev = entries[i - 1];
    const ByteSpan first = entries[i].first_key_bytes();
    // Comparing neighbours is enough to order the whole list, and a single entry passes without
    // any comparison. Ranges c..k then a..b fail here as out of order.
    if (compare_key_bytes(prev.first_key_bytes(), first) != std::strong_ordering::less)
      return std::unexpected(FormatError::invalid_value("index_key_order"));
    // Ranges a..f then c..k have ascending first keys but fail here, since a key such as d could
    // lie in either block. A shared boundary key is refused too.
    if (compare_key_bytes(prev.last_key_bytes(), first) != std::strong_ordering::less)
      return std::unexpected(FormatError::invalid_value("index_key_overlap"));
  }
  return TableIndexBlock(std::move(entries));
}

Result<Bytes, FormatError> encode_table_index_block(std::span<const TableIndexEntry> entries) {
  if (entries.empty() || entries.size() > kMaxDataBlockCount) return invalid_length("entry_count");
  Bytes out;
  ByteWriter w(out);
  w.u32(kTableFormatVersion);
  w.u32(static_cast<uint32_t>(entries.size()));
  for (const TableIndexEntry& e : entries) {
    if (!internal_key_len_ok(e.first_key_bytes().size())) return invalid_length("first_key_len");
    w.u32(static_cast<uint32_t>(e.first_key_bytes().size()));
    w.bytes(e.first_key_bytes());
    if (!internal_key_len_ok(e.last_key_bytes().size())) return invalid_length("last_key_len");
    w.u32(static_cast<uint32_t>(e.last_key_bytes().size()));
    w.bytes(e.last_key_bytes());
    w.u64(e.block_offset());
    w.u32(e.block_frame_len());
    w.u32(e.row_count());
  }
  return out;
}

Result<TableIndexBlock, FormatError> decode_table_index_block_for_data_blocks(ByteSpan payload,
                                                                             uint32_t expected_blocks) {
  ByteReader r(payload, kIndexFormat);
  MORVEX_TRY(r.version(kTableFormatVersion, {0}));
  MORVEX_ASSIGN_OR_RETURN(uint32_t count, r.u32());
  if (count == 0 || count > kMaxDataBlockCount) return invalid_length("entry_count");
  std::vector<TableIndexEntry> entries;
  // The count comes from the payload and is not yet backed by data. Each entry takes at least 24
  // bytes besides its keys (4 + 4 + 8 + 4 + 4), so a 240-byte payload claiming 1000 entries
  // reserves room for just 10.
  entries.reserve(std::min<size_t>(count, payload.size() / 24));
  for (uint32_t i = 0; i < count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(uint32_t first_len, r.u32());
    if (!internal_key_len_ok(first_len)) return invalid_length("first_key_len");
    MORVEX_ASSIGN_OR_RETURN(ByteSpan first, r.bytes(first_len));
    MORVEX_ASSIGN_OR_RETURN(uint32_t last_len, r.u32());
    if (!internal_key_len_ok(last_len)) return invalid_length("last_key_len");
    MORVEX_ASSIGN_OR_RETURN(ByteSpan last, r.bytes(last_len));
    MORVEX_ASSIGN_OR_RETURN(uint64_t block_offset, r.u64());
    MORVEX_ASSIGN_OR_RETURN(uint32_t frame_len, r.u32());
    MORVEX_ASSIGN_OR_RETURN(uint32_t row_count, r.u32());
    // The keys are copied into buffers the entry owns, so the index does not depend on the payload
    // staying alive.
    MORVEX_ASSIGN_OR_RETURN(TableIndexEntry entry,
                            TableIndexEntry::from_parts(Bytes(first.begin(), first.end()),
                                                        Bytes(last.begin(), last.end()), block_offset, frame_len,
                                                        row_count));
    entries.push_back(std::move(entry));
  }
  MORVEX_TRY(r.finish());
  MORVEX_ASSIGN_OR_RETURN(TableIndexBlock block, TableIndexBlock::create(std::move(entries)));
  // Compared last, so a malformed index reports its own error first. With the count equal to the
  // header's, callers can pair entry i with data block i.
  if (block.entries().size() != expected_blocks)
    return std::unexpected(FormatError::invalid_value("index_entry_count"));
  return block;
}

}  // namespace morvex::storage::format::table
