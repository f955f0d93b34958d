/*
 * Builds, decodes and checks the payload of a table data block: a u32 entry count, then for each
 * entry a length-prefixed internal key and a length-prefixed stored row. An internal key is the
 * encoded physical key followed by 8 bytes of version, and the row repeats both, so the encoder
 * and the readers that look inside entries compare the copies or rely on the caller for them. Keys
 * ascend strictly through a block. The full decode and the check report the same faults in the
 * same order, while the offset builder looks at framing alone.
 */
#include "storage/format/table/data_block.h"

#include <algorithm>
#include <optional>

#include "storage/format/key_codec.h"
#include "storage/format/storage_row_codec.h"
#include "storage/format/table/key_bytes.h"
#include "storage/format/table/table_codec_failures.h"

namespace morvex::storage::format::table {

namespace {

// The key must sort strictly after its predecessor.
Result<void, FormatError> check_ascending(ByteSpan previous, ByteSpan key) {
  // Equal keys and falling keys are told apart, so a duplicate gets a different error from a
  // misplaced entry.
  const auto order = compare_key_bytes(previous, key);
  if (order == std::strong_ordering::equal) return invalid_value("internal_key");
  if (order == std::strong_ordering::greater) return invalid_value("internal_key_order");
  return {};
}

Result<uint32_t, FormatError> read_entry_count(ByteReader& r) {
  MORVEX_ASSIGN_OR_RETURN(uint32_t count, r.u32());
  // A block holds at least one entry; callers rely on this when they take a first and last key.
  if (count == 0 || count > kMaxBlockEntries) return invalid_length("entry_count");
  return count;
}

// The framing of one entry: key bytes and row bytes, each length range-checked.
struct EntryFrame {
  ByteSpan key;
  ByteSpan row;
};

// Each length is range-checked before its bytes are requested, so an absurd length is reported as
// such and not as missing bytes.
Result<EntryFrame, FormatError> read_entry_frame(ByteReader& r) {
  MORVEX_ASSIGN_OR_RETURN(uint32_t key_len, r.u32());
  if (key_len == 0 || key_len > kMaxInternalKeyLen) return invalid_length("internal_key_len");
  MORVEX_ASSIGN_OR_RETURN(ByteSpan key, r.bytes(key_len));
  MORVEX_ASSIGN_OR_RETURN(uint32_t row_len, r.u32());
  if (row_len == 0 || row_len > kMaxRowLen) return invalid_length("row_len");
  MORVEX_ASSIGN_OR_RETURN(ByteSpan row, r.bytes(row_len));
  return EntryFrame{key, row};
}

}  // namespace

Result<TableDataBlock, FormatError> TableDataBlock::from_entries(std::vector<TableDataEntry> entries) {
  // Comparing neighbours is enough, because a strict order between each pair carries through the
  // whole list.
  if (entries.empty() || entries.size() > kMaxBlockEntries) return invalid_length("entry_count");
  for (size_t i = 1; i < entries.size(); ++i)
    MORVEX_TRY(check_ascending(entries[i - 1].key_bytes, entries[i].key_bytes));
  return TableDataBlock(std::move(entries));
}

Result<EncodedTableDataBlock, FormatError> encode_table_data_block_from_encoded_rows(
    std::span<const StreamingTableRow> rows) {
  EncodedTableDataBlock out;
  ByteWriter w(out.payload);
  w.u32(0);  // entry count, written once the rows are in
  // Reused for every row, so its capacity carries over from one row to the next.
  Bytes scratch;
  for (size_t i = 0; i < rows.size(); ++i) {
    const ByteSpan key = rows[i].internal_key;
    const StorageRow& row = rows[i].row;
    if (key.empty() || key.size() > kMaxInternalKeyLen) return invalid_length("internal_key_len");
    // Shorter keys must stop here: the version is read from the last 8 bytes, and the size less 8
    // below would wrap.
    if (key.size() < 8) return std::unexpected(FormatError::insufficient_bytes("internal_key", 8, key.size()));
    if (internal_key_version(key) != row.commit_version.get()) return invalid_value("commit_version");
    if (i > 0) MORVEX_TRY(check_ascending(rows[i - 1].internal_key, key));
    // The internal key without its version is already the encoded physical key, so it is copied
    // into the row. Only the version has been compared with the row; that the key bytes match the
    // row's key is left to the caller.
    MORVEX_TRY(encode_storage_row_with_physical_key_bytes_into(row, key.first(key.size() - 8), scratch));
    if (scratch.empty() || scratch.size() > kMaxRowLen) return invalid_length("row_len");
    // A 28-byte internal key holds a 20-byte physical key; with a 100-byte value its row takes 158
    // bytes and the entry 4 + 28 + 4 + 158 = 194.
    w.u32(static_cast<uint32_t>(key.size()));
    w.bytes(key);
    w.u32(static_cast<uint32_t>(scratch.size()));
    w.bytes(scratch);
  }
  // Tested after the loop, so a faulty row is reported before a wrong count, and before front and
  // back, which need at least one row.
  if (rows.empty() || rows.size() > kMaxBlockEntries) return invalid_length("entry_count");
  w.patch_u32(0, static_cast<uint32_t>(rows.size()));
  out.first_key = rows.front().internal_key;
  out.last_key = rows.back().internal_key;
  out.entry_count = rows.size();
  return out;
}

Result<TableDataBlock, FormatError> decode_table_data_block(ByteSpan payload) {
  ByteReader r(payload, kDataBlockFormat);
  MORVEX_ASSIGN_OR_RETURN(uint32_t count, read_entry_count(r));
  std::vector<TableDataEntry> entries;
  // Each entry needs at least 8 bytes for its two lengths, so an 800-byte payload reserves at most
  // 100 slots, whatever count it claims.
  entries.reserve(std::min<size_t>(count, payload.size() / 8));
  for (uint32_t i = 0; i < count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(EntryFrame e, read_entry_frame(r));
    if (e.key.size() < kMinInternalKeyBytes)
      return std::unexpected(FormatError::insufficient_bytes("internal_key", kMinInternalKeyBytes, e.key.size()));
    MORVEX_ASSIGN_OR_RETURN(PhysicalKey physical, decode_physical_key(e.key.first(e.key.size() - 8)));
    const core::CommitVersion version(internal_key_version(e.key));
    MORVEX_ASSIGN_OR_RETURN(StorageRow row, decode_storage_row_inner(e.row));
    // The key is stored twice, in the entry and in its row. The comparison comes before the key is
    // moved into the entry below.
    if (!(row.physical_key == physical)) return invalid_value("physical_key");
    if (row.commit_version != version) return invalid_value("commit_version");
    // Key and row bytes are copied, so the entries do not depend on the payload staying alive.
    entries.push_back(TableDataEntry{InternalKey{std::move(physical), version}, Bytes(e.key.begin(), e.key.end()),
                                     std::move(row), Bytes(e.row.begin(), e.row.end())});
  }
  MORVEX_TRY(r.finish());
  return TableDataBlock::from_entries(std::move(entries));
}

Result<CheckedTableDataBlock, FormatError> check_table_data_block(ByteSpan payload) {
  ByteReader r(payload, kDataBlockFormat);
  MORVEX_ASSIGN_OR_RETURN(uint32_t count, read_entry_count(r));
  // The decoder checks the order only once every entry has decoded: an order
  // fault is kept and reported after the entries, as it would be.
  std::optional<FormatError> order_fault;
  ByteSpan previous;
  ByteSpan first;
  // The physical key checked last; versions of one key share it.
  ByteSpan checked;
  for (uint32_t i = 0; i < count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(EntryFrame e, read_entry_frame(r));
    if (e.key.size() < kMinInternalKeyBytes)
      return std::unexpected(FormatError::insufficient_bytes("internal_key", kMinInternalKeyBytes, e.key.size()));
    const ByteSpan physical = e.key.first(e.key.size() - 8);
    // The first entry is tested apart because nothing has been checked yet, and an empty key would
    // equal the empty initial span.
    if (i == 0 || !std::ranges::equal(physical, checked)) MORVEX_TRY(check_physical_key(physical));
    checked = physical;
    // The entry's key was just checked, so a row that repeats it skips a second check. A differing
    // row key has its form checked first, so a malformed one is reported before the mismatch.
    MORVEX_ASSIGN_OR_RETURN(StoredRowKey row, check_storage_row(e.row, physical));
    // Both keys decode, and the encoding is one to one: equal keys are equal bytes.
    if (!std::ranges::equal(row.physical_key, physical)) return invalid_value("physical_key");
    if (row.commit_version != internal_key_version(e.key)) return invalid_value("commit_version");
    // Only the first order fault is kept; later neighbours are not compared once there is one.
    if (i > 0 && !order_fault.has_value()) {
      if (auto ordered = check_ascending(previous, e.key); !ordered) order_fault = ordered.error();
    }
    if (i == 0) first = e.key;
    previous = e.key;
  }
  MORVEX_TRY(r.finish());
  // Comes after the reader has finished, since the decoder also refuses leftover bytes before it
  // looks at order.
  if (order_fault.has_value()) return std::unexpected(*order_fault);
  return CheckedTableDataBlock{count, first, previous};
}

namespace {

// The entry offsets of a block whose framing is sound, read with plain loads;
// nullopt at the first length out of place. Every block a reader opens passes
// here, and the checked reader's calls per field cost more than the walk.
std::optional<std::vector<uint32_t>> sound_entry_offsets(ByteSpan payload) {
  const uint8_t* const data = payload.data();
  const size_t size = payload.size();
  if (size < 4) return std::nullopt;
  const uint32_t count = load_u32_le(data);
  if (count == 0 || count > kMaxBlockEntries) return std::nullopt;
  std::vector<uint32_t> offsets;
  offsets.reserve(std::min<size_t>(count, size / 8));
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    // The position never passes the size, so the subtraction cannot wrap. Offsets are kept as u32,
    // so a start beyond that range is refused.
    if (at > UINT32_MAX || size - at < 4) return std::nullopt;
    const uint32_t key_len = load_u32_le(data + at);
    // The key must leave 4 bytes after it for the row length, which the next load reads. The sum
    // is widened so that it cannot wrap.
    if (key_len == 0 || key_len > kMaxInternalKeyLen || size - at - 4 < uint64_t{key_len} + 4) return std::nullopt;
    const uint32_t row_len = load_u32_le(data + at + 4 + key_len);
    // In a 198-byte payload with one entry at 4 and a 28-byte key, 198 - 4 - 8 - 28 leaves 158
    // bytes, so a 158-byte row just fits and the walk ends at 198.
    if (row_len == 0 || row_len > kMaxRowLen || size - at - 8 - key_len < row_len) return std::nullopt;
    offsets.push_back(static_cast<uint32_t>(at));
    at += 8 + uint64_t{key_len} + row_len;
  }
  if (at != size) return std::nullopt;
  return offsets;
}

}  // namespace

// Each offset points at an entry's key length field, so the first is 4. Key form, row content and
// order are not examined.
Result<std::vector<uint32_t>, FormatError> build_data_block_entry_offsets(ByteSpan payload) {
  if (std::optional<std::vector<uint32_t>> offsets = sound_entry_offsets(payload)) return std::move(*offsets);
  // A block the plain walk refused is read again field by field, so that the
  // error is the checked reader's.
  ByteReader r(payload, kDataBlockFormat);
  MORVEX_ASSIGN_OR_RETURN(uint32_t count, read_entry_count(r));
  std::vector<uint32_t> offsets;
  offsets.reserve(std::min<size_t>(count, payload.size() / 8));
  for (uint32_t i = 0; i < count; ++i) {
    const size_t start = r.offset();
    if (start > UINT32_MAX) return invalid_length("entry_offset");
    // The frame itself is dropped: the call checks both lengths and moves the reader to the next
    // entry.
    MORVEX_TRY(read_entry_frame(r));
    offsets.push_back(static_cast<uint32_t>(start));
  }
  MORVEX_TRY(r.finish());
  return offsets;
}

}  // namespace morvex::storage::format::table
