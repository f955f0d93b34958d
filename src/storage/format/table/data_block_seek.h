// Point seeks inside one data block: the newest version of a physical key that
// a read may see. The validating seek walks and checks the whole block on its
// first read from the table object; the indexed seek bisects a block that was
// validated before and is held with its entry offsets (the block cache's form).
// Both are pure functions and may run on any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/row.h"

namespace morvex::storage::format::table {

class TableIndexEntry;

// What one point read looks for. `seek_key` (K) is the physical key encoding
// `physical_key` (P) followed by the big-endian complement of the read version,
// or by eight 0x00 bytes without one; every version of P the read may see
// sorts at or after K. `key`, when the caller holds P as a key, lets the
// indexed seek give a found row a copy of it: the stored key is then only
// compared with P and checked, not decoded into a second key.
struct TableDataBlockSeekTarget {
  ByteSpan seek_key;
  ByteSpan physical_key;
  std::optional<core::CommitVersion> read_version;
  std::optional<core::Timestamp> timestamp_bound;
  const PhysicalKey* key = nullptr;  // decodes to `physical_key` when set
};

struct TableDataBlockPointSeek {
  // The visible version of P in this block; tombstones are returned too.
  std::optional<StorageRow> row;
  uint64_t compared_entries = 0;  // saturating
  uint64_t entry_count = 0;
  uint64_t decoded_rows = 0;  // saturating
  // The last entry compared carried P: either a visible row was found, or the
  // block ended on invisible versions of P and the next block may hold older ones.
  bool stopped_on_key = false;
};

Result<TableDataBlockPointSeek, FormatError> seek_table_data_block_point(const TableIndexEntry& index_entry,
                                                                        ByteSpan payload,
                                                                        const TableDataBlockSeekTarget& target);
// `entry_offsets` holds one little-endian u32 per entry (entry_offsets_bytes).
Result<TableDataBlockPointSeek, FormatError> seek_table_data_block_point_indexed(
    ByteSpan payload, ByteSpan entry_offsets, const TableDataBlockSeekTarget& target);

// Checks what a scan of a block met against the block's index entry.
Result<void, FormatError> validate_scanned_block_against_index(const TableIndexEntry& index_entry,
                                                               uint64_t entry_count,
                                                               std::optional<ByteSpan> first_key,
                                                               std::optional<ByteSpan> last_key);

// The byte form of entry offsets that the indexed seek takes.
Bytes entry_offsets_bytes(std::span<const uint32_t> offsets);
// The same encoding appended to `out` (a decoded block keeps its offsets after its payload).
void append_entry_offsets(Bytes& out, std::span<const uint32_t> offsets);

}  // namespace morvex::storage::format::table
