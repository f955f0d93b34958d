/*
 * Each seek positions every input and then picks the one to read from; a step moves only the
 * picked input and picks again. The pick is kept per form: started_ for a lone input,
 * current_index_ for the linear scan, the front item for the heap. selected() turns it into a
 * cursor, and the current methods pass on what that input lends. Before the first seek no form has
 * a pick, so the cursor is invalid.
 */
#include "storage/table/merge_table_cursor.h"

#include <algorithm>

namespace morvex::storage::table {

MergeTableCursor::MergeTableCursor(std::vector<TableCursorPtr> inputs) : inputs_(std::move(inputs)) {
  size_t n = inputs_.size();
  form_ = n == 0 ? Form::None : n == 1 ? Form::Single : n <= 4 ? Form::Linear : Form::Heap;
}

// The standard heap functions keep at the front an item that no other should precede, so ordering
// by "greater" brings the smallest key there. With equal keys at inputs 2 and 5, input 5 comes
// after input 2, which is read first.
bool MergeTableCursor::after(const HeapItem& a, const HeapItem& b) {
  auto order = compare_key_bytes(a.key.span(), b.key.span());
  if (order != 0) return order > 0;
  return a.index > b.index;
}

void MergeTableCursor::select_linear() {
  // Cleared first, so a scan that finds every input exhausted leaves no pick.
  current_index_.reset();
  const TableInternalKeyBytes* best = nullptr;
  for (size_t i = 0; i < inputs_.size(); ++i) {
    const TableInternalKeyBytes* key = inputs_[i]->current_key();
    if (key == nullptr) continue;
    // Only a strictly smaller key replaces: equal keys keep the earlier input.
    if (best == nullptr || *key < *best) {
      best = key;
      current_index_ = i;
    }
  }
}

// Exhausted inputs get no item, so the heap holds at most one per input and is empty when all are
// done.
void MergeTableCursor::rebuild_heap() {
  heap_.clear();
  for (size_t i = 0; i < inputs_.size(); ++i) {
    if (const TableInternalKeyBytes* key = inputs_[i]->current_key()) {
      heap_.push_back(HeapItem{*key, i});
      std::push_heap(heap_.begin(), heap_.end(), after);
    }
  }
}

Result<void, TableRuntimeError> MergeTableCursor::seek_to_first() {
  switch (form_) {
    case Form::None: return {};
    case Form::Single:
      MORVEX_TRY(inputs_[0]->seek_to_first());
      started_ = true;
      return {};
    case Form::Linear:
      for (auto& input : inputs_) MORVEX_TRY(input->seek_to_first());
      select_linear();
      return {};
    case Form::Heap:
      for (auto& input : inputs_) MORVEX_TRY(input->seek_to_first());
      rebuild_heap();
      return {};
  }
  return {};
}

Result<void, TableRuntimeError> MergeTableCursor::seek(KeySpan key) {
  switch (form_) {
    case Form::None: return {};
    case Form::Single:
      MORVEX_TRY(inputs_[0]->seek(key));
      started_ = true;
      return {};
    case Form::Linear:
      for (auto& input : inputs_) MORVEX_TRY(input->seek(key));
      select_linear();
      return {};
    case Form::Heap:
      for (auto& input : inputs_) MORVEX_TRY(input->seek(key));
      rebuild_heap();
      return {};
  }
  return {};
}

Result<void, TableRuntimeError> MergeTableCursor::advance() {
  switch (form_) {
    case Form::None: return {};
    case Form::Single:
      // Until the first seek the input is left alone, since it has no position to step from.
      if (started_) MORVEX_TRY(inputs_[0]->advance());
      return {};
    case Form::Linear:
      if (!current_index_) return {};
      MORVEX_TRY(inputs_[*current_index_]->advance());
      select_linear();
      return {};
    case Form::Heap: {
      if (heap_.empty()) return {};
      // The item must leave the heap before its input moves, because it holds a copy of the old
      // key. An input with a further row comes back under its new key; an exhausted one stays out
      // until the next seek.
      std::pop_heap(heap_.begin(), heap_.end(), after);
      HeapItem item = std::move(heap_.back());
      heap_.pop_back();
      TableCursor& input = *inputs_[item.index];
      MORVEX_TRY(input.advance());
      if (const TableInternalKeyBytes* key = input.current_key()) {
        heap_.push_back(HeapItem{*key, item.index});
        std::push_heap(heap_.begin(), heap_.end(), after);
      }
      return {};
    }
  }
  return {};
}

const TableCursor* MergeTableCursor::selected() const {
  switch (form_) {
    case Form::None: return nullptr;
    case Form::Single: return started_ ? inputs_[0].get() : nullptr;
    case Form::Linear: return current_index_ ? inputs_[*current_index_].get() : nullptr;
    case Form::Heap: return heap_.empty() ? nullptr : inputs_[heap_.front().index].get();
  }
  return nullptr;
}

const TableRow* MergeTableCursor::current() const {
  const TableCursor* input = selected();
  return input ? input->current() : nullptr;
}

const TableRowRef* MergeTableCursor::current_ref() const {
  const TableCursor* input = selected();
  return input ? input->current_ref() : nullptr;
}

const TableInternalKeyBytes* MergeTableCursor::current_key() const {
  const TableCursor* input = selected();
  return input ? input->current_key() : nullptr;
}

}  // namespace morvex::storage::table
