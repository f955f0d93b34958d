// The persistence bridge's own records: where an engine row lives (key,
// storage branch, row class), one write of a commit, one atomic commit, and a
// row read back. They speak engine terms; the bridge turns them into storage
// requests, choosing the storage space from the row class.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/branch.h"
#include "engine/persistence/row_class.h"
#include "storage/api/storage_row.h"

namespace morvex::storage::api {
struct StorageReadRow;
}

namespace morvex::engine::persistence {

struct RowAddress {
  storage::format::Bytes key;
  core::BranchId branch;
  RowClass row_class = RowClass::Kv;
  bool operator==(const RowAddress&) const = default;
};

struct RowPut {
  RowAddress address;
  // Possibly empty; an empty value is still a value.
  storage::format::Bytes value;
  bool operator==(const RowPut&) const = default;
};

struct RowDelete {
  RowAddress address;
  bool operator==(const RowDelete&) const = default;
};

// The branch inside the address is not used by a commit; the plan's is.
using RowMutation = std::variant<RowPut, RowDelete>;

// How durable a commit must be before it returns. `Synced` is for a commit
// that a later step depends on surviving a crash (a branch operation's intent
// must outlive the storage branch made after it); on a database whose runtime
// only syncs in the background it costs a checkpoint.
enum class CommitDurability : uint8_t { RuntimeDefault, Synced };

struct CommitPlan {
  // When present the storage refuses the commit if the branch's generation differs.
  std::optional<uint64_t> expected_branch_generation;
  std::vector<RowMutation> mutations;
  core::BranchId branch;
  CommitDurability durability = CommitDurability::RuntimeDefault;
  bool operator==(const CommitPlan&) const = default;
};

struct PersistenceReadRow {
  // The bytes the engine wrote; the storage space and branch are not repeated.
  storage::format::Bytes key;
  // Absent for a deleted row; an empty value stays distinct from an absent one.
  std::optional<storage::format::Bytes> value;
  uint64_t commit_version = 0;
  // Microseconds since the Unix epoch.
  uint64_t commit_timestamp = 0;
  bool tombstone = false;

  // The storage space and the row's expiry are not carried over.
  static PersistenceReadRow from_storage(storage::api::StorageReadRow row);

  bool operator==(const PersistenceReadRow&) const = default;
};

// A row handed to the visitor of a streamed scan: its bytes are the
// storage's own and live only until the visitor returns.
struct PersistenceReadRowView {
  storage::format::ByteSpan key;
  // Unused for a deleted row.
  storage::format::ByteSpan value;
  uint64_t commit_version = 0;
  uint64_t commit_timestamp = 0;
  bool tombstone = false;

  // Copies the row into `out` as a scan would have returned it, reusing
  // `out`'s buffers.
  void copy_into(PersistenceReadRow& out) const;
};

}  // namespace morvex::engine::persistence
