// The results of the write side of a branch state: a row checked and keyed
// for insertion, and what a batch append, a single-row append and a memtable
// rotation report. The operations themselves are BranchMemtables members
// (branch_append.cc, branch_rotation.cc), reached through BranchLocalState.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/row.h"
#include "storage/table/table_row.h"

namespace morvex::storage::branch {

// A committed row ready for the active memtable: the row in memtable form,
// its internal key and its memory charge (internal key length + value length
// + 177, saturating), which is what the memtable adds to its approximate size.
//
// A key of up to kInlineKeyBytes is written into the row's own room rather
// than a heap block: the memtable node copies it, so a block would be freed
// right after the insert.
class ValidatedAppendRow {
 public:
  static constexpr size_t kInlineKeyBytes = 120;

  // A row handed over is moved in once; a row its caller keeps is copied.
  explicit ValidatedAppendRow(StorageRow&& row) : row_(std::move(row), key_in_room(row)) {}
  explicit ValidatedAppendRow(const StorageRow& row) : row_(StorageRow(row), key_in_room(row)) {}
  // A key in the room moves to this row's room.
  ValidatedAppendRow(ValidatedAppendRow&& other) noexcept : row_(std::move(other.row_), other.move_room(room_)) {}
  ValidatedAppendRow(const ValidatedAppendRow&) = delete;
  ValidatedAppendRow& operator=(const ValidatedAppendRow&) = delete;
  ValidatedAppendRow& operator=(ValidatedAppendRow&&) = delete;

  const table::TableRow& table_row() const { return row_; }
  // The row itself, for the memtable that keeps it; the rest is unusable
  // afterwards. Handed on by reference, so the row moves only once, into
  // the memtable's node.
  table::TableRow&& take_table_row() && { return std::move(row_); }
  const StorageRow& row() const { return row_.row(); }
  const table::TableInternalKeyBytes& internal_key() const { return row_.internal_key(); }
  uint64_t memory_charge() const { return row_.approximate_bytes(); }

 private:
  // Writes the internal key of `row` into the room, preceded by its length,
  // and returns where its bytes start; null when it is too long for it.
  const uint8_t* key_in_room(const StorageRow& row);
  // Copies this row's key into `room` when it lies in this row's room, and
  // returns where it starts there; null for a key of its own.
  const uint8_t* move_room(uint8_t* room) const;

  // Before the row: the key is written here before the row is made.
  alignas(uint32_t) uint8_t room_[sizeof(uint32_t) + kInlineKeyBytes];
  table::TableRow row_;
};

struct BranchAppendOutcome {
  core::CommitVersion max_commit_version;  // the branch's, after the append
  core::BranchId branch_id;
  uint64_t appended_rows = 0;
  uint64_t active_row_count = 0;         // after the append and any rotation
  uint64_t active_approximate_bytes = 0;  // after the append and any rotation
  bool operator==(const BranchAppendOutcome&) const = default;
};

struct BranchRowAppendOutcome {
  core::BranchId branch_id;
  core::CommitVersion commit_version;
  core::Timestamp commit_timestamp;
  uint64_t active_row_count = 0;
  uint64_t active_approximate_bytes = 0;
  bool is_tombstone = false;
  bool operator==(const BranchRowAppendOutcome&) const = default;
};

class ActiveRotationOutcome {
 public:
  enum class Kind : uint8_t { Rotated, NotRotated };
  enum class NotRotatedReason : uint8_t { ActiveEmpty, FrozenLimitReached };

  static ActiveRotationOutcome rotated(uint64_t rows_moved, uint64_t frozen_len) {
    return ActiveRotationOutcome(Kind::Rotated, rows_moved, frozen_len, NotRotatedReason::ActiveEmpty);
  }
  static ActiveRotationOutcome not_rotated(NotRotatedReason reason) {
    return ActiveRotationOutcome(Kind::NotRotated, 0, 0, reason);
  }

  Kind kind() const { return kind_; }
  bool is_rotated() const { return kind_ == Kind::Rotated; }
  // Rotated: rows moved into the new frozen memtable, frozen-list length after.
  uint64_t rows_moved() const { return rows_moved_; }
  uint64_t frozen_len() const { return frozen_len_; }
  // NotRotated: why.
  NotRotatedReason reason() const { return reason_; }
  bool operator==(const ActiveRotationOutcome&) const = default;

 private:
  ActiveRotationOutcome(Kind kind, uint64_t rows, uint64_t len, NotRotatedReason reason)
      : kind_(kind), rows_moved_(rows), frozen_len_(len), reason_(reason) {}
  Kind kind_;
  uint64_t rows_moved_;
  uint64_t frozen_len_;
  NotRotatedReason reason_;
};

std::string debug_string(const ActiveRotationOutcome& outcome);

}  // namespace morvex::storage::branch
