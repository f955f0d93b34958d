// The merge of compaction inputs. With four inputs or fewer a linear scan is
// cheapest, and it runs only when the stepped input loses its place to the
// runner-up it remembers; with more, an index heap keeps each step at a
// logarithmic number of key comparisons without copying keys. The stepped
// source is sunk from the top rather than popped and pushed again: inputs
// that do not overlap (a level's tables) hand out long runs, each row of
// which then stays on top after two comparisons.
#include "storage/table/compaction_merge_cursor.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "storage/table/table_key.h"

namespace morvex::storage::table {
namespace {

std::optional<std::span<const uint8_t>> current_key_bytes(const TableCompactionSourceCursor& source) {
  return source.key;
}

// Heap order: smaller current key first, then lower source index. Both
// sources are known to have a current key.
bool sorts_before(std::span<const TableCompactionSourceCursor> sources, size_t a, size_t b) {
  const int order = key_bytes_order(*current_key_bytes(sources[a]), *current_key_bytes(sources[b]));
  return order < 0 || (order == 0 && a < b);
}

}  // namespace

void TableCompactionSourceCursor::note_key() {
  const TableInternalKeyBytes* current = cursor ? cursor->current_key() : nullptr;
  if (current == nullptr) {
    key.reset();
  } else {
    key = current->span();
  }
}

void TableCompactionIndexHeap::push(size_t index, std::span<const TableCompactionSourceCursor> sources) {
  if (index >= sources.size() || !current_key_bytes(sources[index]).has_value()) return;
  slots_.push_back(index);
  size_t position = slots_.size() - 1;
  while (position > 0) {
    const size_t parent = (position - 1) / 2;
    if (!sorts_before(sources, slots_[position], slots_[parent])) break;
    std::swap(slots_[position], slots_[parent]);
    position = parent;
  }
}

std::optional<size_t> TableCompactionIndexHeap::pop(std::span<const TableCompactionSourceCursor> sources) {
  if (slots_.empty()) return std::nullopt;
  const size_t top = slots_.front();
  slots_.front() = slots_.back();
  slots_.pop_back();
  sift_down(0, sources);
  return top;
}

void TableCompactionIndexHeap::settle_top(std::span<const TableCompactionSourceCursor> sources) {
  if (slots_.empty()) return;
  if (slots_.front() >= sources.size() || !current_key_bytes(sources[slots_.front()]).has_value()) {
    (void)pop(sources);
    return;
  }
  sift_down(0, sources);
}

void TableCompactionIndexHeap::sift_down(size_t position, std::span<const TableCompactionSourceCursor> sources) {
  while (true) {
    const size_t left = 2 * position + 1;
    if (left >= slots_.size()) break;
    size_t smaller = left;
    const size_t right = left + 1;
    if (right < slots_.size() && sorts_before(sources, slots_[right], slots_[left])) smaller = right;
    if (!sorts_before(sources, slots_[smaller], slots_[position])) break;
    std::swap(slots_[smaller], slots_[position]);
    position = smaller;
  }
}

std::optional<size_t> TableCompactionIndexHeap::top() const {
  if (slots_.empty()) return std::nullopt;
  return slots_.front();
}

TableCompactionMergeCursor::TableCompactionMergeCursor(std::vector<TableCompactionSourceCursor> sources)
    : sources_(std::move(sources)), heap_form_(sources_.size() > kLinearLimit) {}

Result<TableCompactionMergeCursor, TableRuntimeError> TableCompactionMergeCursor::create(
    std::span<const TableCompactionInput* const> inputs) {
  std::vector<TableCompactionSourceCursor> sources;
  sources.reserve(inputs.size());
  for (size_t index = 0; index < inputs.size(); ++index) {
    const TableCompactionInput& input = *inputs[index];
    MORVEX_ASSIGN_OR_RETURN(std::unique_ptr<TableCursor> cursor, input.open_cursor());
    MORVEX_TRY(cursor->seek_to_first());
    TableCompactionSourceCursor source;
    source.id = &input.id();
    source.cursor = std::move(cursor);
    source.note_key();
    source.source_index = index;
    source.validate = input.requires_source_order_validation();
    if (source.validate) {
      if (auto key = current_key_bytes(source)) source.last_key = format::Bytes(key->begin(), key->end());
    }
    sources.push_back(std::move(source));
  }
  TableCompactionMergeCursor merge(std::move(sources));
  if (merge.heap_form_) {
    for (size_t index = 0; index < merge.sources_.size(); ++index) merge.heap_.push(index, merge.sources_);
  } else {
    merge.select_linear();
  }
  return merge;
}

void TableCompactionMergeCursor::select_linear() {
  linear_selected_.reset();
  linear_runner_up_.reset();
  for (size_t index = 0; index < sources_.size(); ++index) {
    if (!current_key_bytes(sources_[index]).has_value()) continue;
    if (!linear_selected_.has_value() || sorts_before(sources_, index, *linear_selected_)) {
      linear_runner_up_ = linear_selected_;
      linear_selected_ = index;
    } else if (!linear_runner_up_.has_value() || sorts_before(sources_, index, *linear_runner_up_)) {
      linear_runner_up_ = index;
    }
  }
}

void TableCompactionMergeCursor::reselect_linear_after_step() {
  // Only the selected source moved, so the runner-up is still the least of
  // the others: one comparison settles whether the selection holds.
  const size_t stepped = *linear_selected_;
  if (current_key_bytes(sources_[stepped]).has_value() &&
      (!linear_runner_up_.has_value() || sorts_before(sources_, stepped, *linear_runner_up_))) {
    return;
  }
  select_linear();
}

std::optional<size_t> TableCompactionMergeCursor::selected_index() const {
  // The heap holds only sources with a current row: a step that leaves one
  // without, or fails, takes it out.
  return heap_form_ ? heap_.top() : linear_selected_;
}

const TableCompactionSourceCursor* TableCompactionMergeCursor::selected_source() const {
  auto index = selected_index();
  if (!index.has_value() || *index >= sources_.size()) return nullptr;
  return &sources_[*index];
}

const TableRow* TableCompactionMergeCursor::selected_row() const {
  const TableCompactionSourceCursor* source = selected_source();
  return source == nullptr ? nullptr : source->cursor->current();
}

const TableRowRef* TableCompactionMergeCursor::selected_row_ref() const {
  const TableCompactionSourceCursor* source = selected_source();
  return source == nullptr ? nullptr : source->cursor->current_ref();
}

Result<void, TableRuntimeError> TableCompactionMergeCursor::advance() {
  std::optional<size_t> taken = heap_form_ ? heap_.top() : linear_selected_;
  if (!taken.has_value()) return {};
  const size_t index = *taken;
  if (index >= sources_.size()) {
    return std::unexpected(TableRuntimeError::invalid_range("compaction_source_index"));
  }
  // A failed step leaves its source out of the walk, as a walk that stops there.
  if (auto stepped = step_source(sources_[index]); !stepped.has_value()) {
    if (heap_form_) (void)heap_.pop(sources_);
    return stepped;
  }
  if (heap_form_) {
    heap_.settle_top(sources_);
  } else {
    reselect_linear_after_step();
  }
  return {};
}

Result<void, TableRuntimeError> TableCompactionMergeCursor::step_source(TableCompactionSourceCursor& source) {
  auto advanced = source.cursor->advance();
  source.note_key();
  if (!advanced) return advanced;
  if (source.rows_advanced != std::numeric_limits<uint64_t>::max()) ++source.rows_advanced;
  if (!source.validate) return {};
  auto key = current_key_bytes(source);
  if (!key.has_value()) return {};
  if (source.last_key.has_value()) {
    const int order = key_bytes_order(*source.last_key, *key);
    if (order == 0) {
      return std::unexpected(TableRuntimeError::duplicate_internal_key(format::Bytes(key->begin(), key->end())));
    }
    if (order > 0) {
      return std::unexpected(
          TableRuntimeError::invalid_row_order(*source.last_key, format::Bytes(key->begin(), key->end())));
    }
    source.last_key->assign(key->begin(), key->end());
  } else {
    source.last_key.emplace(key->begin(), key->end());
  }
  return {};
}

}  // namespace morvex::storage::table
