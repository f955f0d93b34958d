// TableRowRef: a row as a cursor lends it, views into bytes the cursor keeps
// alive until it moves. A table file's cursor lends rows straight out of its
// decoded block, so walks that compare, filter and hand rows on copy nothing;
// a walker that keeps a row builds the owned one with owned_storage_row.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/time.h"
#include "core/version.h"
#include "storage/row.h"
#include "storage/table/table_key.h"

namespace morvex::storage::table {

class TableRow;

struct TableRowRef {
  KeySpan internal_key;            // canonical, checked against the row
  std::span<const uint8_t> value;  // empty for a tombstone
  core::CommitVersion commit_version;
  core::Timestamp timestamp;
  core::Timestamp expiry;  // 0: never expires
  bool is_tombstone = false;
  // The row the fields view, when the lender holds one.
  const TableRow* owned = nullptr;

  static TableRowRef of(const TableRow& row);
  KeySpan physical_key() const { return physical_key_part(internal_key); }
};

// The row a lent one shows, copied.
StorageRow owned_storage_row(const TableRowRef& row);

// The storage space byte of a canonical encoded physical key.
StorageSpaceId storage_space_of_physical_key(KeySpan physical_key);
// The user key of a canonical encoded physical key: a slice of it when no byte
// is escaped, otherwise unescaped into `scratch` (reused across calls).
std::span<const uint8_t> user_key_of_physical_key(KeySpan physical_key, std::vector<uint8_t>& scratch);

}  // namespace morvex::storage::table
