// The row section of a snapshot (`kSnapshotRowSectionKind`): the rows a checkpoint must
// keep because no table file holds them, each in the stored-row encoding.
//
//   0   4  magic "MVRR"
//   4   4  version u32 = 1
//   8   4  row count u32
//   12  .. rows back to back: u32 row length | stored row
// Nothing follows the last row; the container's checksum covers the section.
#pragma once

#include <vector>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/format/snapshot.h"
#include "storage/row.h"

namespace morvex::storage::format::snapshot_rows {

inline constexpr size_t kSnapshotRowsHeaderBytes = 12;

// A kind-1 section holding the rows in the given order.
Result<snapshot::SnapshotSection, FormatError> encode_snapshot_row_section(const std::vector<StorageRow>& rows);

Result<std::vector<StorageRow>, FormatError> decode_snapshot_row_payload(ByteSpan payload);

}  // namespace morvex::storage::format::snapshot_rows
