#include "storage/branch/branch_scan.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "storage/branch/branch_identity.h"
#include "storage/branch/branch_read_coverage.h"
#include "storage/format/key_codec.h"
#include "storage/table/bounded_table_cursor.h"
#include "storage/table/memory_table_cursor.h"
#include "storage/table/memory_table_newer_rows_cursor.h"
#include "storage/table/table_row.h"

namespace morvex::storage::branch {

namespace {

using table::KeySpan;
using table::TableKeyBounds;
using Bytes = std::vector<uint8_t>;

BranchRuntimeError inherited_error(std::string_view reason) {
  return BranchRuntimeError(branch_error::InvalidInheritedLayer{reason});
}

// Whole-table tests over a table's end keys' physical parts, read in place. The smallest key `first`
// is at or after the successor of the prefix exactly when it sorts above the prefix without starting
// with it, so no successor is built.
bool physical_range_is_after(KeySpan first, const TableKeyBounds& bounds) {
  const KeySpan prefix = bounds.prefix_bytes();
  const bool past_prefix = table::compare_key_bytes(first, prefix) > 0 && !table::starts_with_bytes(first, prefix);
  if (bounds.form() == TableKeyBounds::Form::Prefix || past_prefix) return past_prefix;
  using K = table::TablePhysicalKeyBound::Kind;
  switch (bounds.upper().kind) {
    case K::Unbounded:
      return false;
    case K::Included:
      return table::compare_key_bytes(first, bounds.upper().key.span()) > 0;
    case K::Excluded:
      return table::compare_key_bytes(first, bounds.upper().key.span()) >= 0;
  }
  return false;
}

bool physical_range_is_before(KeySpan last, const TableKeyBounds& bounds) {
  if (table::compare_key_bytes(last, bounds.prefix_bytes()) < 0) return true;
  if (bounds.form() == TableKeyBounds::Form::Prefix) return false;
  using K = table::TablePhysicalKeyBound::Kind;
  switch (bounds.lower().kind) {
    case K::Unbounded:
      return false;
    case K::Included:
      return table::compare_key_bytes(last, bounds.lower().key.span()) < 0;
    case K::Excluded:
      return table::compare_key_bytes(last, bounds.lower().key.span()) <= 0;
  }
  return false;
}

// Whether two logical keys are the same. The keys of one scan share their branch, space and
// storage space, and neighbouring keys mostly differ near their end: the last eight bytes are
// compared first, so a key is told apart from the next one without a pass over the shared lead.
bool same_logical_key(KeySpan a, KeySpan b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 8) return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
  uint64_t a_tail = 0, b_tail = 0;
  std::memcpy(&a_tail, a.data() + n - 8, 8);
  std::memcpy(&b_tail, b.data() + n - 8, 8);
  return a_tail == b_tail && std::memcmp(a.data(), b.data(), n - 8) == 0;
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
  // `bounds` are shared with every cursor the scan opens.
  BranchNonzeroLevelScanCursor(std::span<const BranchOwnedTable> tables, std::shared_ptr<const TableKeyBounds> bounds,
                               size_t start, std::optional<core::CommitVersion> floor, bool inherited, uint8_t level,
                               size_t layer_index)
      : tables_(tables),
        bounds_(std::move(bounds)),
        start_(start),
        next_(start),
        floor_(floor),
        inherited_(inherited),
        level_(level),
        layer_index_(layer_index) {}

  Result<void, BranchRuntimeError> position() {
    next_ = start_;
    return open_next_table();
  }

  Result<void, BranchRuntimeError> open_next_table() {
    open_index_.reset();
    open_.reset();
    while (next_ < tables_.size()) {
      const BranchOwnedTable& table = tables_[next_];
      MORVEX_ASSIGN_OR_RETURN(auto keys, table_fact_physical_key_parts(table));
      if (physical_range_is_after(keys.first, *bounds_)) {
        next_ = tables_.size();
        return {};
      }
      const size_t index = next_++;
      if (physical_range_is_before(keys.second, *bounds_) || is_floor_skipped(table, floor_)) continue;
      // The bounded cursor shows only rows within the bounds.
      auto cursor = table.reader().bounded_cursor(bounds_);
      MORVEX_TRY(cursor->seek_to_first());
      if (cursor->current_key() != nullptr) {
        open_ = std::move(cursor);
        open_index_ = index;
        return {};
      }
    }
    return {};
  }

  // The open table's row, lent or owned; the walk ends when no table is open.
  const table::TableRowRef* current_ref() const { return open_ ? open_->current_ref() : nullptr; }
  const table::TableRow* current() const { return open_ ? open_->current() : nullptr; }

  Result<void, BranchRuntimeError> advance() {
    if (!open_) return {};
    auto moved = open_->advance();
    if (!moved) {
      // A failed move leaves nothing to show.
      open_.reset();
      return std::unexpected(BranchRuntimeError(std::move(moved).error()));
    }
    if (open_->current_key() == nullptr) return open_next_table();
    return {};
  }

  BranchRowSource source(const core::BranchId& source_branch) const {
    if (inherited_) return BranchRowSource::inherited_layer(layer_index_, source_branch);
    return BranchRowSource::own_table(level_, open_index_.value_or(0));
  }

 private:
  std::span<const BranchOwnedTable> tables_;
  std::shared_ptr<const TableKeyBounds> bounds_;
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

  // `first`, when given, is a key no row of the reader sorts below (its table's smallest key): the
  // merge may then order the cursor by it and open the reader only when that key comes to the front.
  BranchScanCursor(BranchSelectionCaps caps, CursorOrigin origin, Reader reader,
                   std::optional<KeySpan> first = std::nullopt)
      : caps_(caps), origin_(std::move(origin)), reader_(std::move(reader)), first_(first) {}

  // Positions the cursor, or leaves it waiting at its first key when it has one. A seek whose few
  // rows all lie before a table's smallest key thus never opens or positions that table.
  Result<void, BranchRuntimeError> start() {
    if (!first_) return position();
    waiting_ = true;
    row_ = nullptr;
    key_ = *first_;
    return {};
  }
  // Whether the cursor still waits at its first key: its logical key is then only a lower bound.
  bool waiting() const { return waiting_; }
  Result<void, BranchRuntimeError> open_waiting() {
    waiting_ = false;
    return position();
  }

  Result<void, BranchRuntimeError> position() {
    if (auto* cursor = std::get_if<std::unique_ptr<table::TableCursor>>(&reader_)) {
      MORVEX_TRY((*cursor)->seek_to_first());
    } else {
      MORVEX_TRY(std::get<BranchNonzeroLevelScanCursor>(reader_).position());
    }
    return refresh();
  }

  Result<void, BranchRuntimeError> advance() {
    if (auto* cursor = std::get_if<std::unique_ptr<table::TableCursor>>(&reader_)) {
      MORVEX_TRY((*cursor)->advance());
    } else {
      MORVEX_TRY(std::get<BranchNonzeroLevelScanCursor>(reader_).advance());
    }
    return refresh();
  }

  bool at_end() const { return !waiting_ && row_ == nullptr; }
  // The current row's logical key under the reading branch; borrowed until the cursor moves.
  KeySpan logical_key() const { return key_; }
  bool at_key(KeySpan key) const { return row_ != nullptr && same_logical_key(key_, key); }
  // The current row, lent until the cursor moves.
  const table::TableRowRef& row() const { return *row_; }

  // Whether the cursor's caps and `select` admit the current row.
  bool admits_current(const BranchSelectionCaps& select) const {
    const table::TableRowRef& r = *row_;
    if ((caps_.version && r.commit_version > *caps_.version) || (caps_.timestamp && r.timestamp > *caps_.timestamp))
      return false;
    return (!select.version || r.commit_version <= *select.version) &&
           (!select.floor || r.commit_version > *select.floor) &&
           (!select.timestamp || r.timestamp <= *select.timestamp);
  }

  BranchRowSource current_source() const {
    if (const auto* level = std::get_if<BranchNonzeroLevelScanCursor>(&reader_))
      return level->source(origin_.inherited_from.value_or(origin_.reading_branch));
    return origin_.source;
  }

  // An inherited cursor's current row under the reading branch; none for an own cursor, whose row
  // is already the reading branch's.
  Result<std::optional<StorageRow>, BranchRuntimeError> rewritten_current() const {
    if (!origin_.inherited_from) return std::optional<StorageRow>();
    auto moved = rewrite_row_branch(owned_row(), *origin_.inherited_from, origin_.reading_branch);
    if (!moved) return std::unexpected(inherited_error("inherited scan row branch rewrite failed"));
    return std::optional<StorageRow>(std::move(*moved));
  }

 private:
  // Caches the current row and its logical key after every move: the merge compares keys many times
  // per row. An own row's logical key is its internal key's physical part, read in place; only an
  // inherited row needs its key rewritten into the reading branch.
  Result<void, BranchRuntimeError> refresh() {
    row_ = current_row();
    if (!row_) {
      key_ = {};
      return {};
    }
    if (!origin_.inherited_from) {
      key_ = row_->physical_key();
      return {};
    }
    auto moved = rewrite_physical_key_branch(owned_row().physical_key, origin_.reading_branch);
    if (!moved) return std::unexpected(inherited_error("inherited scan key branch rewrite failed"));
    if (moved->branch_id() == *origin_.inherited_from)
      return std::unexpected(inherited_error("inherited scan key rewrite did not change branch"));
    owned_key_ = format::encode_physical_key(*moved);
    key_ = owned_key_;
    return {};
  }

  const table::TableRowRef* current_row() const {
    if (const auto* cursor = std::get_if<std::unique_ptr<table::TableCursor>>(&reader_))
      return (*cursor)->current_ref();
    return std::get<BranchNonzeroLevelScanCursor>(reader_).current_ref();
  }

  // The current row built whole, for the inherited rewrite only.
  const StorageRow& owned_row() const {
    const table::TableRow* row = nullptr;
    if (const auto* cursor = std::get_if<std::unique_ptr<table::TableCursor>>(&reader_)) {
      row = (*cursor)->current();
    } else {
      row = std::get<BranchNonzeroLevelScanCursor>(reader_).current();
    }
    return row->row();
  }

  BranchSelectionCaps caps_;
  CursorOrigin origin_;
  Reader reader_;
  std::optional<KeySpan> first_;
  bool waiting_ = false;
  const table::TableRowRef* row_ = nullptr;  // the reader's row, found once per move
  KeySpan key_;
  Bytes owned_key_;
};

// Each cursor in a block of its own: a cursor is large, and one array of them all would be a large
// allocation, costly per short seek once freed small blocks have piled up.
using ScanCursors = std::vector<std::unique_ptr<BranchScanCursor>>;

// The cursors still holding rows, ordered in place by their current logical keys (no key is
// copied), then by index, so the smallest key of the earliest cursor comes first.
class ScanHeap {
 public:
  explicit ScanHeap(const ScanCursors& cursors) : cursors_(&cursors) {}

  bool empty() const { return items_.empty(); }
  size_t top() const { return items_.front(); }
  void push(size_t index) {
    items_.push_back(index);
    std::push_heap(items_.begin(), items_.end(), After{cursors_});
  }
  // Whether cursor `index` comes before every cursor in the heap: it may then be read next without
  // passing through the heap, which is the common case when one source holds most rows.
  bool precedes_all(size_t index) const { return items_.empty() || After{cursors_}(items_.front(), index); }
  size_t pop() {
    std::pop_heap(items_.begin(), items_.end(), After{cursors_});
    const size_t index = items_.back();
    items_.pop_back();
    return index;
  }

 private:
  struct After {
    const ScanCursors* cursors;
    bool operator()(size_t a, size_t b) const {
      const auto order = table::compare_key_bytes((*cursors)[a]->logical_key(), (*cursors)[b]->logical_key());
      if (order != 0) return order > 0;
      return a > b;
    }
  };
  const ScanCursors* cursors_;
  std::vector<size_t> items_;
};

// The most cursors open_level_cursors makes over `levels`: one per level-0 table, one per deeper level.
size_t cursor_count(const BranchLevels& levels) {
  size_t n = 0;
  for (size_t level = 0; level < levels.size(); ++level) n += level == 0 ? levels[level].size() : 1;
  return n;
}

// The first of one level's tables that can hold rows in bounds, or nothing. The search compares the
// end keys in place, unchecked: the level cursor checks each table's end keys as canonical keys when
// it comes to that table, before reading a row of it, so each table read is checked once per scan.
std::optional<size_t> first_level_table(std::span<const BranchOwnedTable> tables, const TableKeyBounds& bounds) {
  size_t lo = 0, hi = tables.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (physical_range_is_before(table::physical_key_part(tables[mid].facts().key_range().last_key()), bounds)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == tables.size()) return std::nullopt;
  if (physical_range_is_after(table::physical_key_part(tables[lo].facts().key_range().first_key()), bounds))
    return std::nullopt;
  return lo;
}

// Cursors over one set of levels (the branch's own or one layer's).
Result<void, BranchRuntimeError> open_level_cursors(
    const BranchLevels& levels, const std::shared_ptr<const TableKeyBounds>& bounds, const BranchSelectionCaps& caps,
    std::optional<core::CommitVersion> floor, const std::optional<core::BranchId>& inherited_from,
    const core::BranchId& reading_branch, size_t layer_index, ScanCursors& cursors) {
  for (size_t level = 0; level < levels.size(); ++level) {
    const auto& tables = levels[level];
    if (level == 0) {
      for (size_t i = 0; i < tables.size(); ++i) {
        if (is_floor_skipped(tables[i], floor)) continue;
        // A table whose key range misses the bounds has no row to merge: no
        // cursor is opened and positioned over it. Its end keys are compared
        // in place, as first_level_table compares a deeper level's.
        const auto& range = tables[i].facts().key_range();
        if (physical_range_is_before(table::physical_key_part(range.last_key()), *bounds) ||
            physical_range_is_after(table::physical_key_part(range.first_key()), *bounds)) {
          continue;
        }
        BranchRowSource source = inherited_from ? BranchRowSource::inherited_layer(layer_index, *inherited_from)
                                                : BranchRowSource::own_table(tables[i].level(), i);
        // An own row's logical key is its physical key, so the table's smallest one bounds the
        // cursor's keys from below; an inherited row's key is rewritten, so that cursor opens now.
        std::optional<KeySpan> first;
        if (!inherited_from) first = table::physical_key_part(range.first_key());
        cursors.push_back(std::make_unique<BranchScanCursor>(
            caps, CursorOrigin{std::move(source), inherited_from, reading_branch},
            tables[i].reader().bounded_cursor(bounds), first));
      }
      continue;
    }
    if (tables.empty()) continue;
    const std::optional<size_t> start = first_level_table(tables, *bounds);
    if (!start) continue;
    if (!inherited_from && level > 255)
      return std::unexpected(BranchRuntimeError(
          branch_error::InvalidBranchState{"branch scan level index exceeds branch level range"}));
    std::optional<KeySpan> first;
    if (!inherited_from) first = table::physical_key_part(tables[*start].facts().key_range().first_key());
    cursors.push_back(std::make_unique<BranchScanCursor>(
        caps, CursorOrigin{BranchRowSource::active_memtable(), inherited_from, reading_branch},
        BranchNonzeroLevelScanCursor(tables, bounds, *start, floor, inherited_from.has_value(),
                                     static_cast<uint8_t>(level), layer_index),
        first));
  }
  return {};
}

// Collects a scan's rows for the callers that want them all at once.
class CollectingSink final : public BranchScanSink {
 public:
  bool accept(const BranchScanRow& row, const BranchRowSource& source) override {
    rows.push_back(BranchHistoryRow{row.storage_row(), source});
    return true;
  }
  std::vector<BranchHistoryRow> rows;
};

Result<void, BranchRuntimeError> scan_entry(const BranchReadView& view, const BranchScanBounds& bounds,
                                            const BranchReadBound& bound, std::optional<core::CommitVersion> floor,
                                            std::optional<uint64_t> limit, BranchScanSink& sink) {
  if (bounds.branch_id() != view.branch_id())
    return std::unexpected(BranchRuntimeError(
        branch_error::InvalidBranchRow{"read target branch id does not match read view branch"}));
  MORVEX_TRY(check_read_timestamp_coverage(view, bound));
  const table::MutableTable captured = view.active().capture_view();
  return scan_including_tombstones_from_sources_into(view.branch_id(), captured, view.frozen(), view.levels(),
                                                     view.inherited(), bounds, bound, floor, limit, sink);
}

Result<std::vector<BranchHistoryRow>, BranchRuntimeError> collected_scan_entry(
    const BranchReadView& view, const BranchScanBounds& bounds, const BranchReadBound& bound,
    std::optional<core::CommitVersion> floor, std::optional<uint64_t> limit) {
  CollectingSink sink;
  MORVEX_TRY(scan_entry(view, bounds, bound, floor, limit, sink));
  return std::move(sink.rows);
}

}  // namespace

BranchScanRow::BranchScanRow(const StorageRow& row)
    : ref_{KeySpan(),
           row.is_tombstone ? std::span<const uint8_t>() : std::span<const uint8_t>(row.value),
           row.commit_version,
           row.timestamp,
           row.expiry,
           row.is_tombstone,
           nullptr},
      rewritten_(&row) {}

// A row held whole (rewritten, or owned by its memtable or resident table) answers from its decoded
// key; only a row lent from a block reads its encoded key.
StorageSpaceId BranchScanRow::storage_space() const {
  if (rewritten_) return rewritten_->physical_key.storage_space();
  if (ref_.owned) return ref_.owned->row().physical_key.storage_space();
  return table::storage_space_of_physical_key(ref_.physical_key());
}

std::span<const uint8_t> BranchScanRow::user_key(std::vector<uint8_t>& scratch) const {
  if (rewritten_) return rewritten_->physical_key.user_key();
  if (ref_.owned) return ref_.owned->row().physical_key.user_key();
  return table::user_key_of_physical_key(ref_.physical_key(), scratch);
}

StorageRow BranchScanRow::storage_row() const {
  if (rewritten_) return *rewritten_;
  return table::owned_storage_row(ref_);
}

std::optional<Bytes> byte_successor(std::span<const uint8_t> bytes) {
  Bytes out(bytes.begin(), bytes.end());
  while (!out.empty() && out.back() == 0xFF) out.pop_back();
  if (out.empty()) return std::nullopt;
  ++out.back();
  return out;
}

Result<bool, BranchRuntimeError> nonzero_table_is_after_scan_bounds(const BranchOwnedTable& table,
                                                                    const TableKeyBounds& bounds) {
  MORVEX_ASSIGN_OR_RETURN(auto keys, table_fact_physical_key_parts(table));
  return physical_range_is_after(keys.first, bounds);
}

Result<bool, BranchRuntimeError> nonzero_table_is_before_scan_bounds(const BranchOwnedTable& table,
                                                                     const TableKeyBounds& bounds) {
  MORVEX_ASSIGN_OR_RETURN(auto keys, table_fact_physical_key_parts(table));
  return physical_range_is_before(keys.second, bounds);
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
  CollectingSink sink;
  MORVEX_TRY(scan_including_tombstones_from_sources_into(reading_branch, active, frozen, levels, inherited, bounds,
                                                         bound, floor, limit, sink));
  return std::move(sink.rows);
}

Result<void, BranchRuntimeError> scan_including_tombstones_from_sources_into(
    const core::BranchId& reading_branch, const table::MutableTable& active, const std::vector<table::FrozenTable>& frozen,
    const BranchLevels& levels, const std::vector<BranchInheritedLayer>& inherited,
    const BranchScanBounds& bounds, const BranchReadBound& bound, std::optional<core::CommitVersion> floor,
    std::optional<uint64_t> limit, BranchScanSink& sink) {
  if (limit && *limit == 0) return {};
  MORVEX_ASSIGN_OR_RETURN(TableKeyBounds own, bounds.table_key_bounds_for_branch(reading_branch));
  // One copy of each set of bounds, shared by every cursor that reads under it.
  const auto own_bounds = std::make_shared<const TableKeyBounds>(std::move(own));
  const BranchSelectionCaps caps{bound.version_cap(), bound.timestamp_cap(), floor};
  const BranchSelectionCaps own_cursor_caps{caps.version, caps.timestamp, std::nullopt};

  ScanCursors cursors;
  size_t most_cursors = 1 + frozen.size() + cursor_count(levels);
  for (const BranchInheritedLayer& layer : inherited) most_cursors += cursor_count(layer.owned_levels());
  cursors.reserve(most_cursors);
  // Under a floor a memtable shows only its rows above it, as a table whose whole range is at or
  // below the floor is not opened: the rows at or below could never be admitted.
  auto memory_cursor = [&](auto&& memtable) -> std::unique_ptr<table::TableCursor> {
    std::unique_ptr<table::TableCursor> rows;
    if (floor) {
      rows = std::make_unique<table::MemoryTableNewerRowsCursor>(memtable, *floor);
    } else {
      rows = std::make_unique<table::MemoryTableCursor>(memtable);
    }
    return std::make_unique<table::BoundedTableCursor>(own_bounds, std::move(rows));
  };
  cursors.push_back(std::make_unique<BranchScanCursor>(
      own_cursor_caps, CursorOrigin{BranchRowSource::active_memtable(), std::nullopt, reading_branch},
      memory_cursor(active)));
  for (size_t i = 0; i < frozen.size(); ++i)
    cursors.push_back(std::make_unique<BranchScanCursor>(
        own_cursor_caps, CursorOrigin{BranchRowSource::frozen_memtable(i), std::nullopt, reading_branch},
        memory_cursor(frozen[i])));
  MORVEX_TRY(open_level_cursors(levels, own_bounds, own_cursor_caps, floor, std::nullopt, reading_branch, 0, cursors));
  for (size_t index = 0; index < inherited.size(); ++index) {
    const BranchInheritedLayer& layer = inherited[index];
    if (!is_readable(layer.status())) continue;
    const core::BranchId source = layer.source_branch_id();
    core::CommitVersion cap = layer.fork_version();
    if (caps.version) cap = std::min(cap, *caps.version);
    MORVEX_ASSIGN_OR_RETURN(TableKeyBounds layer_bounds, bounds.table_key_bounds_for_branch(source));
    MORVEX_TRY(open_level_cursors(layer.owned_levels(), std::make_shared<const TableKeyBounds>(std::move(layer_bounds)),
                                  {cap, caps.timestamp, std::nullopt}, floor, source, reading_branch, index, cursors));
  }
  for (auto& cursor : cursors) MORVEX_TRY(cursor->start());

  ScanHeap heap(cursors);
  for (size_t i = 0; i < cursors.size(); ++i)
    if (!cursors[i]->at_end()) heap.push(i);
  // Opens waiting cursors while one is at the front, or, given `upto`, while the front one waits at
  // a key not above it. A waiting cursor's key is at or below every key it will show, so once the
  // front cursor stands on a row no cursor holds a smaller key, and one waiting above `upto` cannot
  // stand on it.
  auto open_front = [&](std::optional<KeySpan> upto) -> Result<void, BranchRuntimeError> {
    while (!heap.empty() && cursors[heap.top()]->waiting()) {
      if (upto && table::compare_key_bytes(cursors[heap.top()]->logical_key(), *upto) > 0) break;
      const size_t index = heap.pop();
      MORVEX_TRY(cursors[index]->open_waiting());
      if (!cursors[index]->at_end()) heap.push(index);
    }
    return {};
  };

  uint64_t counted = 0;
  Bytes key;                 // the key being resolved, copied: its first cursor moves on while it is resolved
  // The cursors standing on it, in index order; `moved` marks those that were advanced past an
  // unadmitted row, the only ones whose key has to be compared again.
  struct GroupMember {
    size_t index;
    bool moved;
  };
  std::vector<GroupMember> group;
  constexpr size_t kNoCursor = SIZE_MAX;
  size_t next = kNoCursor;  // a cursor known to come before every cursor in the heap
  while (true) {
    group.clear();
    if (next != kNoCursor) {
      group.push_back({next, false});
      next = kNoCursor;
    } else {
      MORVEX_TRY(open_front(std::nullopt));
      if (heap.empty()) break;
      group.push_back({heap.pop(), false});
    }
    const KeySpan first = cursors[group.front().index]->logical_key();
    // Sized then copied in place: the keys of one scan mostly share a length, so this is one small
    // copy without assign's general path.
    key.resize(first.size());
    if (!first.empty()) std::memcpy(key.data(), first.data(), first.size());
    while (true) {
      MORVEX_TRY(open_front(KeySpan(key)));
      if (heap.empty() || !cursors[heap.top()]->at_key(key)) break;
      group.push_back({heap.pop(), false});
    }

    // Rows of one key come newest first from each cursor, so a cursor's first admitted row is the
    // best it has; the key's row is the newest of those, the source of higher precedence on a tie,
    // the earlier cursor on a full tie. The winner is read where it lies, not copied. Every cursor
    // of the group stands on the key when it joins, so only a moved one is compared with it again.
    const BranchScanCursor* best = nullptr;
    std::optional<BranchRowSource> best_source;  // taken only when a second candidate is weighed
    for (GroupMember& member : group) {
      BranchScanCursor& cursor = *cursors[member.index];
      bool here = true;
      while (!cursor.admits_current(caps)) {
        MORVEX_TRY(cursor.advance());
        member.moved = true;
        here = cursor.at_key(key);
        if (!here) break;
      }
      if (!here) continue;
      if (best) {
        const core::CommitVersion version = cursor.row().commit_version;
        const core::CommitVersion best_version = best->row().commit_version;
        if (version < best_version) continue;
        BranchRowSource source = cursor.current_source();
        if (!best_source) best_source = best->current_source();
        if (version == best_version && !(source < *best_source)) continue;
        best_source = std::move(source);
      } else {
        best_source.reset();
      }
      best = &cursor;
    }

    bool stop = false;
    if (best) {
      MORVEX_ASSIGN_OR_RETURN(std::optional<StorageRow> rewritten, best->rewritten_current());
      const BranchScanRow r = rewritten ? BranchScanRow(*rewritten) : BranchScanRow(best->row());
      // A live row that expired by the timestamp cap yields nothing for its key.
      const bool expired =
          caps.timestamp && !r.is_tombstone() && r.expiry().get() != 0 && r.expiry() <= *caps.timestamp;
      if (!expired) {
        if (!best_source) best_source = best->current_source();
        stop = !sink.accept(r, *best_source);
        if (limit && !r.is_tombstone()) {
          if (counted != UINT64_MAX) ++counted;
          stop = stop || counted >= *limit;
        }
      }
    }
    if (stop) break;
    for (const GroupMember& member : group) {
      const size_t index = member.index;
      BranchScanCursor& cursor = *cursors[index];
      if (!member.moved || cursor.at_key(key)) {
        do {
          MORVEX_TRY(cursor.advance());
        } while (cursor.at_key(key));
      }
      if (cursor.at_end()) continue;
      if (group.size() == 1 && heap.precedes_all(index)) {
        next = index;
      } else {
        heap.push(index);
      }
    }
  }
  return {};
}

Result<std::vector<BranchHistoryRow>, BranchRuntimeError> scan_including_tombstones(
    const BranchReadView& view, const BranchScanBounds& bounds, const BranchReadBound& bound,
    std::optional<core::CommitVersion> floor) {
  return collected_scan_entry(view, bounds, bound, floor, std::nullopt);
}

Result<std::vector<BranchHistoryRow>, BranchRuntimeError> scan_including_tombstones_visible(
    const BranchReadView& view, const BranchScanBounds& bounds, const BranchReadBound& bound,
    std::optional<uint64_t> limit) {
  return collected_scan_entry(view, bounds, bound, std::nullopt, limit);
}

Result<void, BranchRuntimeError> scan_including_tombstones_into(const BranchReadView& view,
                                                                const BranchScanBounds& bounds,
                                                                const BranchReadBound& bound,
                                                                std::optional<core::CommitVersion> floor,
                                                                std::optional<uint64_t> limit, BranchScanSink& sink) {
  return scan_entry(view, bounds, bound, floor, limit, sink);
}

}  // namespace morvex::storage::branch
