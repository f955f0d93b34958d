#include "storage/branch/branch_scan.h"

#include <algorithm>
#include <functional>
#include <queue>

#include "storage/branch/branch_identity.h"
#include "storage/branch/branch_read_coverage.h"
#include "storage/format/key_codec.h"
#include "storage/table/bounded_table_cursor.h"
#include "storage/table/memory_table_cursor.h"

namespace morvex::storage::branch {

namespace {

using table::KeySpan;
using table::TableKeyBounds;
using Bytes = std::vector<uint8_t>;

BranchRuntimeError inherited_error(std::string_view reason) {
  return BranchRuntimeError(branch_error::InvalidInheritedLayer{reason});
}

bool is_floor_skipped(const BranchOwnedTable& table, std::optional<core::CommitVersion> floor) {
  return floor && core::CommitVersion(table.facts().commit_max()) <= *floor;
}

// Where a cursor's rows come from and under which branch they are returned.
struct CursorOrigin {
  BranchRowSource source;                        // memtables and level-0 tables
  std::optional<core::BranchId> inherited_from;  // the layer's source branch
  core::BranchId reading_branch;
};

// One level numbered 1 or more, of the branch or of an inherited layer, read
// one table at a time in key order.
class BranchNonzeroLevelScanCursor {
 public:
  BranchNonzeroLevelScanCursor(std::span<const BranchOwnedTable> tables, TableKeyBounds bounds, size_t start,
                               std::optional<core::CommitVersion> floor, bool inherited, uint8_t level,
                               size_t layer_index)
      : tables_(tables), bounds_(std::move(bounds)), start_(start), next_(start), floor_(floor),
        inherited_(inherited), level_(level), layer_index_(layer_index) {}

  Result<void, BranchRuntimeError> position() {
    next_ = start_;
    return open_next_table();
  }

  Result<void, BranchRuntimeError> open_next_table() {
    open_index_.reset();
    open_.reset();
    while (next_ < tables_.size()) {
      const BranchOwnedTable& table = tables_[next_];
      MORVEX_ASSIGN_OR_RETURN(bool after, nonzero_table_is_after_scan_bounds(table, bounds_));
      if (after) {
        next_ = tables_.size();
        return {};
      }
      const size_t index = next_++;
      MORVEX_ASSIGN_OR_RETURN(bool before, nonzero_table_is_before_scan_bounds(table, bounds_));
      if (before || is_floor_skipped(table, floor_)) continue;
      auto cursor = table.reader().bounded_cursor(bounds_);
      MORVEX_TRY(cursor->seek_to_first());
      if (cursor->is_valid() && bounds_.contains_key(*cursor->current_key())) {
        open_ = std::move(cursor);
        open_index_ = index;
        return {};
      }
    }
    return {};
  }

  const table::TableRow* current() const {
    if (!open_ || !open_->is_valid()) return nullptr;
    const table::TableRow* row = open_->current();
    return row && bounds_.contains_key(row->internal_key()) ? row : nullptr;
  }

  Result<void, BranchRuntimeError> advance() {
    if (!open_) return {};
    MORVEX_TRY(open_->advance());
    if (!open_->is_valid() || !bounds_.contains_key(*open_->current_key())) return open_next_table();
    return {};
  }

  BranchRowSource source(const core::BranchId& source_branch) const {
    if (inherited_) return BranchRowSource::inherited_layer(layer_index_, source_branch);
    return BranchRowSource::own_table(level_, open_index_.value_or(0));
  }

 private:
  std::span<const BranchOwnedTable> tables_;
  TableKeyBounds bounds_;
  size_t start_;
  size_t next_;
  std::optional<core::CommitVersion> floor_;
  bool inherited_;
  uint8_t level_;
  size_t layer_index_;
  std::optional<size_t> open_index_;
  std::unique_ptr<table::TableCursor> open_;
};

class BranchScanCursor {
 public:
  using Reader = std::variant<std::unique_ptr<table::TableCursor>, BranchNonzeroLevelScanCursor>;

  BranchScanCursor(BranchSelectionCaps caps, CursorOrigin origin, Reader reader)
      : caps_(caps), origin_(std::move(origin)), reader_(std::move(reader)) {}

  Result<void, BranchRuntimeError> position() {
    if (auto* cursor = std::get_if<std::unique_ptr<table::TableCursor>>(&reader_)) {
      MORVEX_TRY((*cursor)->seek_to_first());
    } else {
      MORVEX_TRY(std::get<BranchNonzeroLevelScanCursor>(reader_).position());
    }
    return refresh_current_logical_key();
  }

  const std::optional<Bytes>& logical_key() const { return logical_key_; }

  // Offers the current row to `best` when the cursor's caps and `select` admit
  // it and it outranks what `best` holds (newer, or as new from a source of
  // higher precedence); only then is the row copied.
  Result<void, BranchRuntimeError> offer_current(const BranchSelectionCaps& select,
                                                 std::optional<BranchHistoryRow>& best) const {
    const table::TableRow* row = current_row();
    if (!row) return {};
    const StorageRow& r = row->row();
    if ((caps_.version && r.commit_version > *caps_.version) || (caps_.timestamp && r.timestamp > *caps_.timestamp))
      return {};
    if (!select.admits(r)) return {};
    BranchRowSource source = current_source();
    if (best && (r.commit_version < best->row.commit_version ||
                 (r.commit_version == best->row.commit_version && !(source < best->source))))
      return {};
    if (origin_.inherited_from) {
      auto moved = rewrite_row_branch(r, *origin_.inherited_from, origin_.reading_branch);
      if (!moved) return std::unexpected(inherited_error("inherited scan row branch rewrite failed"));
      best.emplace(BranchHistoryRow{std::move(*moved), std::move(source)});
      return {};
    }
    best.emplace(BranchHistoryRow{r, std::move(source)});
    return {};
  }

  Result<void, BranchRuntimeError> refresh_current_logical_key() {
    const table::TableRow* row = current_row();
    if (!row) {
      logical_key_.reset();
      return {};
    }
    if (!origin_.inherited_from) {
      KeySpan physical = row->internal_key().physical_part();
      // Reuses the buffer: a scan refreshes this once per row.
      if (logical_key_) {
        logical_key_->assign(physical.begin(), physical.end());
      } else {
        logical_key_.emplace(physical.begin(), physical.end());
      }
      return {};
    }
    auto moved = rewrite_physical_key_branch(row->row().physical_key, origin_.reading_branch);
    if (!moved) return std::unexpected(inherited_error("inherited scan key branch rewrite failed"));
    if (moved->branch_id() == *origin_.inherited_from)
      return std::unexpected(inherited_error("inherited scan key rewrite did not change branch"));
    logical_key_ = format::encode_physical_key(*moved);
    return {};
  }

  Result<void, BranchRuntimeError> advance() {
    if (auto* cursor = std::get_if<std::unique_ptr<table::TableCursor>>(&reader_)) {
      MORVEX_TRY((*cursor)->advance());
    } else {
      MORVEX_TRY(std::get<BranchNonzeroLevelScanCursor>(reader_).advance());
    }
    return refresh_current_logical_key();
  }

 private:
  const table::TableRow* current_row() const {
    if (const auto* cursor = std::get_if<std::unique_ptr<table::TableCursor>>(&reader_))
      return (*cursor)->is_valid() ? (*cursor)->current() : nullptr;
    return std::get<BranchNonzeroLevelScanCursor>(reader_).current();
  }
  BranchRowSource current_source() const {
    if (const auto* level = std::get_if<BranchNonzeroLevelScanCursor>(&reader_))
      return level->source(origin_.inherited_from.value_or(origin_.reading_branch));
    return origin_.source;
  }

  BranchSelectionCaps caps_;
  CursorOrigin origin_;
  Reader reader_;
  std::optional<Bytes> logical_key_;
};

struct BranchScanHeapItem {
  Bytes key;
  size_t cursor = 0;
  // Reversed, so the standard max-heap pops the smallest key, then the smallest index.
  bool operator<(const BranchScanHeapItem& other) const {
    auto c = table::compare_key_bytes(key, other.key);
    if (c != 0) return c > 0;
    return cursor > other.cursor;
  }
};
using ScanHeap = std::priority_queue<BranchScanHeapItem>;

// Walks cursor `index` past every row of `key`, keeping in `best` the row the
// key yields so far (see select_visible_row_or_tombstone); the cursor goes back
// on the heap at its next key.
Result<void, BranchRuntimeError> collect_scan_group_from_cursor(const Bytes& key, size_t index,
                                                                std::vector<BranchScanCursor>& cursors, ScanHeap* heap,
                                                                const BranchSelectionCaps& select,
                                                                std::optional<BranchHistoryRow>& best) {
  BranchScanCursor& cursor = cursors[index];
  while (cursor.logical_key() && *cursor.logical_key() == key) {
    MORVEX_TRY(cursor.offer_current(select, best));
    MORVEX_TRY(cursor.advance());
  }
  if (heap && cursor.logical_key()) heap->push({*cursor.logical_key(), index});
  return {};
}

// Level cursors for one level's tables, or nothing when no table can hold rows in bounds.
Result<std::optional<size_t>, BranchRuntimeError> first_level_table(std::span<const BranchOwnedTable> tables,
                                                                    const TableKeyBounds& bounds) {
  size_t lo = 0, hi = tables.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    MORVEX_ASSIGN_OR_RETURN(bool before, nonzero_table_is_before_scan_bounds(tables[mid], bounds));
    if (before) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == tables.size()) return std::optional<size_t>();
  MORVEX_ASSIGN_OR_RETURN(bool after, nonzero_table_is_after_scan_bounds(tables[lo], bounds));
  if (after) return std::optional<size_t>();
  return std::optional<size_t>(lo);
}

// Cursors over one set of levels (the branch's own or one layer's).
Result<void, BranchRuntimeError> open_level_cursors(const BranchLevels& levels,
                                                    const TableKeyBounds& bounds, const BranchSelectionCaps& caps,
                                                    std::optional<core::CommitVersion> floor,
                                                    const std::optional<core::BranchId>& inherited_from,
                                                    const core::BranchId& reading_branch, size_t layer_index,
                                                    std::vector<BranchScanCursor>& cursors) {
  for (size_t level = 0; level < levels.size(); ++level) {
    const auto& tables = levels[level];
    if (level == 0) {
      for (size_t i = 0; i < tables.size(); ++i) {
        if (is_floor_skipped(tables[i], floor)) continue;
        BranchRowSource source = inherited_from ? BranchRowSource::inherited_layer(layer_index, *inherited_from)
                                                : BranchRowSource::own_table(tables[i].level(), i);
        cursors.emplace_back(caps, CursorOrigin{std::move(source), inherited_from, reading_branch},
                             tables[i].reader().bounded_cursor(bounds));
      }
      continue;
    }
    if (tables.empty()) continue;
    MORVEX_ASSIGN_OR_RETURN(auto start, first_level_table(tables, bounds));
    if (!start) continue;
    if (!inherited_from && level > 255)
      return std::unexpected(BranchRuntimeError(
          branch_error::InvalidBranchState{"branch scan level index exceeds branch level range"}));
    cursors.emplace_back(
        caps, CursorOrigin{BranchRowSource::active_memtable(), inherited_from, reading_branch},
        BranchNonzeroLevelScanCursor(tables, bounds, *start, floor, inherited_from.has_value(),
                                     static_cast<uint8_t>(level), layer_index));
  }
  return {};
}

Result<std::vector<BranchHistoryRow>, BranchRuntimeError> scan_entry(const BranchReadView& view,
                                                                     const BranchScanBounds& bounds,
                                                                     const BranchReadBound& bound,
                                                                     std::optional<core::CommitVersion> floor,
                                                                     std::optional<uint64_t> limit) {
  if (bounds.branch_id() != view.branch_id())
    return std::unexpected(BranchRuntimeError(
        branch_error::InvalidBranchRow{"read target branch id does not match read view branch"}));
  MORVEX_TRY(check_read_timestamp_coverage(view, bound));
  const table::MutableTable captured = view.active().capture_view();
  return scan_including_tombstones_from_sources(view.branch_id(), captured, view.frozen(), view.levels(),
                                                view.inherited(), bounds, bound, floor, limit);
}

}  // namespace

std::optional<Bytes> byte_successor(std::span<const uint8_t> bytes) {
  Bytes out(bytes.begin(), bytes.end());
  while (!out.empty() && out.back() == 0xFF) out.pop_back();
  if (out.empty()) return std::nullopt;
  ++out.back();
  return out;
}

Result<bool, BranchRuntimeError> nonzero_table_is_after_scan_bounds(const BranchOwnedTable& table,
                                                                    const TableKeyBounds& bounds) {
  MORVEX_ASSIGN_OR_RETURN(auto keys, table_fact_physical_key_bounds(table));
  KeySpan m = table::KeySpan(keys.first);
  auto at_or_after_successor = [&](const Bytes& prefix) {
    auto s = byte_successor(prefix);
    return s && table::compare_key_bytes(m, *s) >= 0;
  };
  if (bounds.form() == TableKeyBounds::Form::Prefix) return at_or_after_successor(bounds.prefix_bytes());
  if (at_or_after_successor(bounds.prefix_bytes())) return true;
  using K = table::TablePhysicalKeyBound::Kind;
  switch (bounds.upper().kind) {
    case K::Unbounded: return false;
    case K::Included: return table::compare_key_bytes(m, bounds.upper().key.span()) > 0;
    case K::Excluded: return table::compare_key_bytes(m, bounds.upper().key.span()) >= 0;
  }
  return false;
}

Result<bool, BranchRuntimeError> nonzero_table_is_before_scan_bounds(const BranchOwnedTable& table,
                                                                     const TableKeyBounds& bounds) {
  MORVEX_ASSIGN_OR_RETURN(auto keys, table_fact_physical_key_bounds(table));
  KeySpan x = table::KeySpan(keys.second);
  if (table::compare_key_bytes(x, bounds.prefix_bytes()) < 0) return true;
  if (bounds.form() == TableKeyBounds::Form::Prefix) return false;
  using K = table::TablePhysicalKeyBound::Kind;
  switch (bounds.lower().kind) {
    case K::Unbounded: return false;
    case K::Included: return table::compare_key_bytes(x, bounds.lower().key.span()) < 0;
    case K::Excluded: return table::compare_key_bytes(x, bounds.lower().key.span()) <= 0;
  }
  return false;
}

void sort_candidates_newest_first(std::vector<BranchHistoryRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const BranchHistoryRow& a, const BranchHistoryRow& b) {
    if (a.row.commit_version != b.row.commit_version) return a.row.commit_version > b.row.commit_version;
    return a.source < b.source;
  });
}

std::optional<BranchHistoryRow> select_visible_row_or_tombstone(std::vector<BranchHistoryRow> group,
                                                                const BranchSelectionCaps& caps) {
  sort_candidates_newest_first(group);
  for (auto& candidate : group) {
    if (!caps.admits(candidate.row)) continue;
    const StorageRow& r = candidate.row;
    if (caps.timestamp && !r.is_tombstone && r.expiry.get() != 0 && r.expiry <= *caps.timestamp) return std::nullopt;
    return std::move(candidate);
  }
  return std::nullopt;
}

Result<std::vector<BranchHistoryRow>, BranchRuntimeError> scan_including_tombstones_from_sources(
    const core::BranchId& reading_branch, const table::MutableTable& active, const std::vector<table::FrozenTable>& frozen,
    const BranchLevels& levels, const std::vector<BranchInheritedLayer>& inherited,
    const BranchScanBounds& bounds, const BranchReadBound& bound, std::optional<core::CommitVersion> floor,
    std::optional<uint64_t> limit) {
  std::vector<BranchHistoryRow> result;
  if (limit && *limit == 0) return result;
  MORVEX_ASSIGN_OR_RETURN(TableKeyBounds own_bounds, bounds.table_key_bounds_for_branch(reading_branch));
  const BranchSelectionCaps caps{bound.version_cap(), bound.timestamp_cap(), floor};
  const BranchSelectionCaps own_cursor_caps{caps.version, caps.timestamp, std::nullopt};

  std::vector<BranchScanCursor> cursors;
  auto memory_cursor = [&](auto&& memtable) -> std::unique_ptr<table::TableCursor> {
    return std::make_unique<table::BoundedTableCursor>(own_bounds,
                                                       std::make_unique<table::MemoryTableCursor>(memtable));
  };
  cursors.emplace_back(own_cursor_caps, CursorOrigin{BranchRowSource::active_memtable(), std::nullopt, reading_branch},
                       memory_cursor(active));
  for (size_t i = 0; i < frozen.size(); ++i)
    cursors.emplace_back(own_cursor_caps, CursorOrigin{BranchRowSource::frozen_memtable(i), std::nullopt, reading_branch},
                         memory_cursor(frozen[i]));
  MORVEX_TRY(open_level_cursors(levels, own_bounds, own_cursor_caps, floor, std::nullopt, reading_branch, 0, cursors));
  for (size_t index = 0; index < inherited.size(); ++index) {
    const BranchInheritedLayer& layer = inherited[index];
    if (!is_readable(layer.status())) continue;
    const core::BranchId source = layer.source_branch_id();
    core::CommitVersion cap = layer.fork_version();
    if (caps.version) cap = std::min(cap, *caps.version);
    MORVEX_ASSIGN_OR_RETURN(TableKeyBounds layer_bounds, bounds.table_key_bounds_for_branch(source));
    MORVEX_TRY(open_level_cursors(layer.owned_levels(), layer_bounds, {cap, caps.timestamp, std::nullopt}, floor,
                                  source, reading_branch, index, cursors));
  }
  for (auto& cursor : cursors) MORVEX_TRY(cursor.position());

  uint64_t counted = 0;
  // Appends the key's row (the newest admitted candidate, unless it expired);
  // true once the limit is reached.
  auto emit = [&](std::optional<BranchHistoryRow>& chosen) {
    if (!chosen) return false;
    const StorageRow& r = chosen->row;
    if (caps.timestamp && !r.is_tombstone && r.expiry.get() != 0 && r.expiry <= *caps.timestamp) return false;
    const bool counts = !chosen->row.is_tombstone;
    result.push_back(std::move(*chosen));
    if (limit && counts) {
      if (counted != UINT64_MAX) ++counted;
      return counted >= *limit;
    }
    return false;
  };

  if (cursors.size() == 1) {
    Bytes key;
    while (cursors[0].logical_key()) {
      key.assign(cursors[0].logical_key()->begin(), cursors[0].logical_key()->end());
      std::optional<BranchHistoryRow> best;
      MORVEX_TRY(collect_scan_group_from_cursor(key, 0, cursors, nullptr, caps, best));
      if (emit(best)) break;
    }
    return result;
  }
  ScanHeap heap;
  for (size_t i = 0; i < cursors.size(); ++i)
    if (cursors[i].logical_key()) heap.push({*cursors[i].logical_key(), i});
  while (!heap.empty()) {
    BranchScanHeapItem top = heap.top();
    heap.pop();
    std::optional<BranchHistoryRow> best;
    MORVEX_TRY(collect_scan_group_from_cursor(top.key, top.cursor, cursors, &heap, caps, best));
    while (!heap.empty() && heap.top().key == top.key) {
      size_t index = heap.top().cursor;
      heap.pop();
      MORVEX_TRY(collect_scan_group_from_cursor(top.key, index, cursors, &heap, caps, best));
    }
    if (emit(best)) break;
  }
  return result;
}

Result<std::vector<BranchHistoryRow>, BranchRuntimeError> scan_including_tombstones(
    const BranchReadView& view, const BranchScanBounds& bounds, const BranchReadBound& bound,
    std::optional<core::CommitVersion> floor) {
  return scan_entry(view, bounds, bound, floor, std::nullopt);
}

Result<std::vector<BranchHistoryRow>, BranchRuntimeError> scan_including_tombstones_visible(
    const BranchReadView& view, const BranchScanBounds& bounds, const BranchReadBound& bound,
    std::optional<uint64_t> limit) {
  return scan_entry(view, bounds, bound, std::nullopt, limit);
}

}  // namespace morvex::storage::branch
