// Point reads over a branch read view: the newest version of one physical key
// visible under a read bound, with the source it was read from. Sources are
// consulted in precedence order (active memtable, frozen memtables newest
// first, own tables level 0 newest first then level by level, readable
// inherited layers nearest first), and the read stops as soon as the commit
// facts of the sources not yet consulted prove none can hold a newer visible
// version. Rows of an inherited layer are looked up under the layer's source
// branch, capped at the fork version, and handed back under the view's branch.
//
// Runs on the caller's thread over an immutable view; takes no lock but the
// memtables' read locks for the length of each seek.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_read_bound.h"
#include "storage/branch/branch_read_view.h"
#include "storage/row.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/mutable_table.h"
#include "storage/table/table_key.h"
#include "storage/table/table_row.h"

namespace morvex::storage::branch {

// The newest visible version of `key` (of the view's branch), tombstones
// hidden; under AtTimestamp (t) a row whose expiry is nonzero and at most t is
// absent. Errors: InvalidBranchRow "read target branch id does not match read
// view branch"; InsufficientTimestampHistory when t lies before the view's
// retained coverage; TableRuntime for a failed table seek; InvalidInheritedLayer
// "inherited point key rewrite failed" / "inherited row branch rewrite failed".
Result<std::optional<BranchVisibleRow>, BranchRuntimeError> read_point(const BranchReadView& view,
                                                                       const PhysicalKey& key,
                                                                       const BranchReadBound& bound);
// The same, except that a visible tombstone is returned as the row.
Result<std::optional<BranchVisibleRow>, BranchRuntimeError> read_point_or_tombstone(const BranchReadView& view,
                                                                                    const PhysicalKey& key,
                                                                                    const BranchReadBound& bound);

// One probed row: a memtable's shared row, a row a table probe answered
// (owned, or borrowed from a table reader of the view being read, which
// outlives the selection), or a row of an inherited layer (still under the
// layer's source branch). Rows are copied only once one is handed back.
struct PointCandidate {
  std::variant<table::SharedTableRow, StorageRow, const table::TableRow*> row;
  BranchRowSource source;
  std::optional<core::BranchId> inherited_from;  // the layer's source branch

  const StorageRow& storage_row() const;
};

// The best candidate seen so far: higher commit version first, then source precedence.
class PointSelection {
 public:
  void consider_candidate(PointCandidate candidate);
  // Whether a row of `version` from `source` would replace the kept candidate.
  bool would_keep(core::CommitVersion version, const BranchRowSource& source) const;
  // Keeps a row that would_keep approved, built in place: a table's found row
  // is moved once, from the probe's answer into the selection.
  template <class Row>
  void keep(Row&& row, BranchRowSource source, std::optional<core::BranchId> inherited_from) {
    kept_.emplace(std::forward<Row>(row), std::move(source), std::move(inherited_from));
  }
  const std::optional<PointCandidate>& kept() const { return kept_; }
  // The kept row under `view_branch` (an inherited one rewritten), or nothing.
  Result<std::optional<BranchVisibleRow>, BranchRuntimeError> finish(const core::BranchId& view_branch) &&;

 private:
  std::optional<PointCandidate> kept_;
};

// Whether `a` wins over `b` between rows of equal commit version.
bool source_ranks_before(const BranchRowSource& a, const BranchRowSource& b);

// The common body over the view's parts.
Result<std::optional<BranchVisibleRow>, BranchRuntimeError> select_ordered_visible_point_candidate(
    const core::BranchId& view_branch, const table::MutableTable& active, const std::vector<table::FrozenTable>& frozen,
    const BranchLevels& levels, const std::vector<BranchInheritedLayer>& inherited,
    const PhysicalKey& key, const BranchReadBound& bound);

// In a level numbered 1 or more (sorted, non-overlapping), the position of the
// only table whose physical key range can hold the encoded physical key.
Result<std::optional<size_t>, BranchRuntimeError> select_nonzero_level_point_table(
    std::span<const BranchOwnedTable> tables, table::KeySpan physical_key);

}  // namespace morvex::storage::branch
