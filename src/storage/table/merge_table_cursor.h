// MergeTableCursor: one walk over several input cursors in internal-key
// order. The current row is that of the input whose current key is smallest;
// among equal keys, the input listed first. Every input row is produced once:
// nothing is dropped or combined. The form follows the input count: none (0),
// single (1), linear scan (2 to 4), binary heap (5 or more; only this form
// copies keys). Owned by one walker, used from one thread at a time.
#pragma once

#include <optional>
#include <vector>

#include "storage/table/table_cursor.h"

namespace morvex::storage::table {

class MergeTableCursor final : public TableCursor {
 public:
  enum class Form : uint8_t { None, Single, Linear, Heap };

  explicit MergeTableCursor(std::vector<TableCursorPtr> inputs);

  Form form() const { return form_; }

  Result<void, TableRuntimeError> seek_to_first() override;
  // Seeks every input to `key` and selects anew.
  Result<void, TableRuntimeError> seek(KeySpan key) override;
  Result<void, TableRuntimeError> advance() override;
  const TableRow* current() const override;
  const TableRowRef* current_ref() const override;
  const TableInternalKeyBytes* current_key() const override;
  bool is_valid() const override { return current_key() != nullptr; }

 private:
  struct HeapItem {
    TableInternalKeyBytes key;
    size_t index;
  };
  // Heap comparator: true when `a` should come after `b`.
  static bool after(const HeapItem& a, const HeapItem& b);

  void select_linear();
  void rebuild_heap();
  const TableCursor* selected() const;

  Form form_;
  std::vector<TableCursorPtr> inputs_;
  bool started_ = false;                  // single
  std::optional<size_t> current_index_;   // linear
  std::vector<HeapItem> heap_;            // heap, std::push_heap order
};

}  // namespace morvex::storage::table
