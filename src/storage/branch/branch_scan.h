// Range and prefix scans over a branch read view: for every logical key of
// one storage space inside the scan bounds, the newest version visible at a
// read bound (tombstones included) with the source it came from. The view's
// sources are merged on the fly: the active and frozen memtables and level-0
// tables each through one bounded cursor, every deeper level (own or of a
// readable inherited layer) lazily, one table open at a time, and inherited
// rows rewritten into the reading branch's key space. A cursor over the
// branch's own tables waits unopened at its table's smallest key until the
// merge reaches that key, so a seek with a limit opens only the tables whose
// key range can hold the rows it returns.
//
// Runs on the caller's thread. A scan holds each memtable's read lock from the
// moment it opens that memtable's cursor until it returns, so appends to the
// branch's active memtable wait for running scans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_read_bound.h"
#include "storage/branch/branch_read_view.h"
#include "storage/branch/branch_scan_bounds.h"
#include "storage/row.h"
#include "storage/table/mutable_table.h"
#include "storage/table/table_cursor.h"
#include "storage/table/table_key_bounds.h"
#include "storage/table/table_row_ref.h"

namespace morvex::storage::branch {

// One returned row (always under the reading branch's id) and where it was read.
struct BranchHistoryRow {
  StorageRow row;
  BranchRowSource source;

  bool operator==(const BranchHistoryRow&) const = default;
};

// Which versions count: not above the caps, above the floor when one is given.
struct BranchSelectionCaps {
  std::optional<core::CommitVersion> version;
  std::optional<core::Timestamp> timestamp;
  std::optional<core::CommitVersion> floor;

  bool admits(const StorageRow& row) const {
    return (!version || row.commit_version <= *version) && (!floor || row.commit_version > *floor) &&
           (!timestamp || row.timestamp <= *timestamp);
  }
};

// One row of a streamed scan, lent: valid only during the sink's call. Either
// a table row lent where it lies (the reading branch's own) or a row an
// inherited layer's row was rewritten into.
class BranchScanRow {
 public:
  explicit BranchScanRow(const table::TableRowRef& row) : ref_(row) {}
  explicit BranchScanRow(const StorageRow& row);

  core::CommitVersion commit_version() const { return ref_.commit_version; }
  core::Timestamp timestamp() const { return ref_.timestamp; }
  core::Timestamp expiry() const { return ref_.expiry; }
  bool is_tombstone() const { return ref_.is_tombstone; }
  std::span<const uint8_t> value() const { return ref_.value; }
  StorageSpaceId storage_space() const;
  // The user key, in place where it can be; otherwise decoded into `scratch`.
  std::span<const uint8_t> user_key(std::vector<uint8_t>& scratch) const;
  // The row copied, for a sink that keeps it.
  StorageRow storage_row() const;

 private:
  table::TableRowRef ref_;
  const StorageRow* rewritten_ = nullptr;
};

// Takes the rows of a streamed scan, in key order. The row is lent: valid
// only during the call, so a sink copies what it keeps. Answers false to stop
// the scan.
class BranchScanSink {
 public:
  virtual bool accept(const BranchScanRow& row, const BranchRowSource& source) = 0;

 protected:
  ~BranchScanSink() = default;
};

// Every key in bounds with its newest visible version newer than `floor`
// (when given), tombstones included, in key order. Errors: InvalidBranchRow
// "read target branch id does not match read view branch" for bounds of
// another branch; InsufficientTimestampHistory; the bounds' InvalidReadBound
// errors; TableRuntime for cursor failures; the InvalidInheritedLayer and
// InvalidBranchState texts of the inherited and level cursors.
Result<std::vector<BranchHistoryRow>, BranchRuntimeError> scan_including_tombstones(
    const BranchReadView& view, const BranchScanBounds& bounds, const BranchReadBound& bound,
    std::optional<core::CommitVersion> floor);
// The same without a floor, stopping once `limit` rows that are not
// tombstones were returned (tombstones met before that are returned too).
Result<std::vector<BranchHistoryRow>, BranchRuntimeError> scan_including_tombstones_visible(
    const BranchReadView& view, const BranchScanBounds& bounds, const BranchReadBound& bound,
    std::optional<uint64_t> limit);

// The same rows handed to `sink` as they are found, without collecting them:
// with a floor and no limit as scan_including_tombstones, without a floor and
// with a limit as scan_including_tombstones_visible. Same errors.
Result<void, BranchRuntimeError> scan_including_tombstones_into(const BranchReadView& view,
                                                                const BranchScanBounds& bounds,
                                                                const BranchReadBound& bound,
                                                                std::optional<core::CommitVersion> floor,
                                                                std::optional<uint64_t> limit, BranchScanSink& sink);

// The common body over the view's parts; `active` is the captured state the
// whole scan reads.
Result<std::vector<BranchHistoryRow>, BranchRuntimeError> scan_including_tombstones_from_sources(
    const core::BranchId& reading_branch, const table::MutableTable& active, const std::vector<table::FrozenTable>& frozen,
    const BranchLevels& levels, const std::vector<BranchInheritedLayer>& inherited,
    const BranchScanBounds& bounds, const BranchReadBound& bound, std::optional<core::CommitVersion> floor,
    std::optional<uint64_t> limit);
Result<void, BranchRuntimeError> scan_including_tombstones_from_sources_into(
    const core::BranchId& reading_branch, const table::MutableTable& active, const std::vector<table::FrozenTable>& frozen,
    const BranchLevels& levels, const std::vector<BranchInheritedLayer>& inherited,
    const BranchScanBounds& bounds, const BranchReadBound& bound, std::optional<core::CommitVersion> floor,
    std::optional<uint64_t> limit, BranchScanSink& sink);

// Whole-table tests over a table's physical key range (from its descriptor
// facts; a key that does not decode is TableRuntime).
Result<bool, BranchRuntimeError> nonzero_table_is_before_scan_bounds(const BranchOwnedTable& table,
                                                                     const table::TableKeyBounds& bounds);
Result<bool, BranchRuntimeError> nonzero_table_is_after_scan_bounds(const BranchOwnedTable& table,
                                                                    const table::TableKeyBounds& bounds);

// The smallest byte string above every string starting with `bytes`: trailing
// 0xFF dropped, the last byte raised by one; none for an empty or all-0xFF string.
std::optional<std::vector<uint8_t>> byte_successor(std::span<const uint8_t> bytes);

// Stable: higher commit version first, then source precedence.
void sort_candidates_newest_first(std::vector<BranchHistoryRow>& rows);

// The row a key yields from its group of candidates, or nothing.
std::optional<BranchHistoryRow> select_visible_row_or_tombstone(std::vector<BranchHistoryRow> group,
                                                                const BranchSelectionCaps& caps);

}  // namespace morvex::storage::branch
