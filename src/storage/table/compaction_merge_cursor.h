// The walk of a table rewrite: the cursors of several inputs merged into one
// sequence in internal-key order that always knows which input, and which
// position within it, the current row comes from. No row is dropped or
// combined: a key present in several inputs comes once per input, lowest
// input index first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/table/compaction_input.h"
#include "storage/table/table_cursor.h"
#include "storage/table/table_error.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::table {

// One input's cursor and where the walk stands in it.
struct TableCompactionSourceCursor {
  const TableIdentity* id = nullptr;  // borrowed from the input
  std::unique_ptr<TableCursor> cursor;
  size_t source_index = 0;
  // How often the cursor has been advanced: the current row's position.
  uint64_t rows_advanced = 0;
  bool validate = false;
  // The last current key seen, kept only when validating.
  std::optional<format::Bytes> last_key;
  // The cursor's current key as it stood after the walk last moved it, none
  // when it has no row: every step compares keys several times, and asking
  // the cursor each time went through its virtual call and its form.
  std::optional<std::span<const uint8_t>> key;

  // Takes the cursor's current key; called after every move of the cursor.
  void note_key();
};

// A min-heap of source indices ordered by the sources' current keys (lower
// index first among equal keys). Holds indices only; keys are compared in
// place. Only sources that have a current row are ever in it.
class TableCompactionIndexHeap {
 public:
  // Ignores an index outside the sources or of a source without current key.
  void push(size_t index, std::span<const TableCompactionSourceCursor> sources);
  // Removes and returns the top, or none when empty.
  std::optional<size_t> pop(std::span<const TableCompactionSourceCursor> sources);
  std::optional<size_t> top() const;
  // The top's source moved on: sinks the top to its new place, or removes it
  // when its source has no current row. A run of rows from one input costs
  // two key comparisons per row instead of a pop and a push.
  void settle_top(std::span<const TableCompactionSourceCursor> sources);
  size_t size() const { return slots_.size(); }

 private:
  void sift_down(size_t position, std::span<const TableCompactionSourceCursor> sources);

  std::vector<size_t> slots_;
};

// Owned by one walker on one thread; borrows the inputs' identities.
class TableCompactionMergeCursor {
 public:
  // Opens and positions every input's cursor, in input order; the first
  // failure is returned and the cursors opened so far are released.
  static Result<TableCompactionMergeCursor, TableRuntimeError> create(
      std::span<const TableCompactionInput* const> inputs);

  // The selected source, or none at the end of the walk.
  std::optional<size_t> selected_index() const;
  const TableCompactionSourceCursor* selected_source() const;
  // The selected source's current row, or none at the end of the walk.
  const TableRow* selected_row() const;
  // The same row as its cursor lends it, built into no owned row.
  const TableRowRef* selected_row_ref() const;

  // Moves past the selected row; at the end of the walk does nothing.
  Result<void, TableRuntimeError> advance();

  const std::vector<TableCompactionSourceCursor>& sources() const { return sources_; }
  bool uses_heap() const { return heap_form_; }

 private:
  static constexpr size_t kLinearLimit = 4;

  explicit TableCompactionMergeCursor(std::vector<TableCompactionSourceCursor> sources);
  // Selects the least source and remembers the least of the others.
  void select_linear();
  void reselect_linear_after_step();
  // Advances one source's cursor and checks its order when asked to.
  static Result<void, TableRuntimeError> step_source(TableCompactionSourceCursor& source);

  std::vector<TableCompactionSourceCursor> sources_;
  bool heap_form_ = false;
  TableCompactionIndexHeap heap_;
  std::optional<size_t> linear_selected_;
  std::optional<size_t> linear_runner_up_;
};

}  // namespace morvex::storage::table
