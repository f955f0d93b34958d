// TableRowRef: a row as a cursor lends it, views into bytes the cursor keeps
// alive until it moves. A table file's cursor lends rows straight out of its
// decoded block, so walks that compare, filter and hand rows on copy nothing;
// a walker that keeps a row builds the owned one with owned_storage_row.
// LentTableRows lists such rows in table order for a walk that passes over
// them more than once.
#pragma once

#include <cstddef>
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

// Rows in table order, each lent from where it lives: a row its holder keeps
// alive (a frozen memtable's node), or a row made for the list, whose bytes
// the list keeps in one store of its own. A listed row costs sixteen bytes and
// a made one its bytes and a record: a flush lists two made rows per commit,
// and an owned row object per made row cost more than the rest of the flush.
// Made rows are live rows that never expire (timeline rows, for instance).
//
// Filled by one thread, then read by any; the holders outlive the list.
class LentTableRows {
 public:
  // Room for `rows` listed rows, `made_rows` made ones and their `made_bytes`.
  void reserve(size_t rows, size_t made_rows, size_t made_bytes);

  // Stores a made row (not listed yet) and returns its number, counted from 0.
  size_t make(KeySpan internal_key, std::span<const uint8_t> value, core::CommitVersion commit_version,
              core::Timestamp timestamp);
  size_t made_count() const { return made_.size(); }
  KeySpan made_key(size_t made) const;
  // Lists a held row, or made row `made`, after the rows listed so far.
  void list_held(const TableRow& row) { listed_.push_back(Listed{&row, 0}); }
  void list_made(size_t made) { listed_.push_back(Listed{nullptr, made}); }

  size_t size() const { return listed_.size(); }
  bool empty() const { return listed_.empty(); }
  // The held row at `i`, null for a made one.
  const TableRow* held(size_t i) const { return listed_[i].held; }
  KeySpan internal_key(size_t i) const;
  // The stored value's length (a deletion marker's is 0).
  uint64_t value_size(size_t i) const;
  core::CommitVersion commit_version(size_t i) const;
  // Row `i` lent; `owned` is set for a held row.
  TableRowRef operator[](size_t i) const;

 private:
  struct Listed {
    const TableRow* held;
    size_t made;  // when `held` is null
  };
  struct Made {
    size_t at;  // where its key starts in the store, its value right after
    uint32_t key_len;
    uint32_t value_len;
    core::CommitVersion commit_version;
    core::Timestamp timestamp;
  };
  std::vector<Listed> listed_;
  std::vector<Made> made_;
  std::vector<uint8_t> made_bytes_;
};

// The row a lent one shows, copied.
StorageRow owned_storage_row(const TableRowRef& row);

// The storage space byte of a canonical encoded physical key.
StorageSpaceId storage_space_of_physical_key(KeySpan physical_key);
// The user key of a canonical encoded physical key: a slice of it when no byte
// is escaped, otherwise unescaped into `scratch` (reused across calls).
std::span<const uint8_t> user_key_of_physical_key(KeySpan physical_key, std::vector<uint8_t>& scratch);

}  // namespace morvex::storage::table
