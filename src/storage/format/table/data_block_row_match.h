// Matching the entries of a data block against rows already held in memory,
// in place: the stored key and row bytes are compared field by field with the
// expected row, so a check that a table holds exactly some known rows decodes
// no row and allocates nothing per entry.
#pragma once

#include <cstddef>

#include "storage/format/byte_codec.h"
#include "storage/format/table/data_block_view.h"
#include "storage/format/table/stored_row_fields.h"
#include "storage/row.h"

namespace morvex::storage::format::table {

// Whether `stored` is exactly the stored form of `row`, whose encoded physical
// key is `physical_key`. A form the row decoder refuses (a deletion marker
// with an expiry or a value) never matches.
bool stored_row_matches(ByteSpan stored, ByteSpan physical_key, const StorageRow& row);

// Whether entry `i` of the block holds exactly `internal_key` (the encoded
// internal key of `row`) and the stored form of `row`; false as well when the
// entry is not framed inside the payload.
bool data_block_entry_matches(const DataBlockView& view, size_t i, ByteSpan internal_key, const StorageRow& row);

// The same two checks against a row given by its parts.
bool stored_row_matches(ByteSpan stored, ByteSpan physical_key, const StoredRowFields& row);
bool data_block_entry_matches(const DataBlockView& view, size_t i, ByteSpan internal_key, const StoredRowFields& row);

}  // namespace morvex::storage::format::table
