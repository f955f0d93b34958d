// Compaction inputs for tests: memtable-backed inputs (real memtables and
// their cursors) and list-backed inputs whose rows are handed out exactly as
// given, so tests can feed unsorted rows and inject cursor failures.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/table/compaction_input.h"
#include "storage/table/memory_table_cursor.h"
#include "storage/table/mutable_table.h"
#include "storage/table/table_cursor.h"

namespace morvex::test {

using storage::table::KeySpan;
using storage::table::TableCursor;
using storage::table::TableIdentity;
using storage::table::TableInternalKeyBytes;
using storage::table::TableRow;
using storage::table::TableRuntimeError;

// Walks a list of rows in the order given; can fail at a chosen step.
class ListTableCursor final : public TableCursor {
 public:
  ListTableCursor(std::vector<TableRow> rows, std::optional<size_t> fail_advance_at)
      : rows_(std::move(rows)), fail_advance_at_(fail_advance_at) {}

  // Must run before any row is seen: until then the cursor has no position and current() gives
  // null.
  Result<void, TableRuntimeError> seek_to_first() override {
    position_ = 0;
    return {};
  }
  // Fails on purpose, so that a merge which began to seek would show up in the tests.
  Result<void, TableRuntimeError> seek(KeySpan) override {
    return std::unexpected(TableRuntimeError::source_read("seek is not used by compaction"));
  }
  Result<void, TableRuntimeError> advance() override {
    if (!position_.has_value()) return {};
    // With no failure set, the empty optional equals no position. A failing step leaves the
    // position as it was, so current() still gives the same row and another advance fails again.
    if (fail_advance_at_ == *position_) return std::unexpected(TableRuntimeError::source_read("injected advance"));
    ++*position_;
    return {};
  }
  const TableRow* current() const override {
    // The position may reach the row count, which is how the end shows: after two rows are passed
    // it is 2 and the result is null.
    return position_.has_value() && *position_ < rows_.size() ? &rows_[*position_] : nullptr;
  }
  const TableInternalKeyBytes* current_key() const override {
    const TableRow* row = current();
    return row == nullptr ? nullptr : &row->internal_key();
  }
  bool is_valid() const override { return current() != nullptr; }

 private:
  std::vector<TableRow> rows_;
  std::optional<size_t> fail_advance_at_;
  std::optional<size_t> position_;
};

// A compaction input over a fixed list of rows. Failures are set up before the merge is created,
// because a cursor takes its settings when it is opened.
class ListCompactionInput final : public storage::table::TableCompactionInput {
 public:
  ListCompactionInput(std::string id, std::vector<TableRow> rows, bool validate = false)
      : id_(TableIdentity::create(std::move(id)).value()), rows_(std::move(rows)), validate_(validate) {}

  ListCompactionInput& fail_open() {
    fail_open_ = true;
    return *this;
  }
  // Position is zero-based and names the row being left: 1 lets the first step pass and fails the
  // second.
  ListCompactionInput& fail_advance_at(size_t position) {
    fail_advance_at_ = position;
    return *this;
  }

  const TableIdentity& id() const override { return id_; }
  Result<std::unique_ptr<TableCursor>, TableRuntimeError> open_cursor() const override {
    if (fail_open_) return std::unexpected(TableRuntimeError::source_read("injected open"));
    // The cursor owns a copy of the rows, so each opening starts afresh and shares no position
    // with another.
    return std::make_unique<ListTableCursor>(rows_, fail_advance_at_);
  }
  bool requires_source_order_validation() const override { return validate_; }

 private:
  TableIdentity id_;
  std::vector<TableRow> rows_;
  bool validate_;
  bool fail_open_ = false;
  std::optional<size_t> fail_advance_at_;
};

// A memtable's rows as a compaction input, through the memtable's own cursor.
class MemtableCompactionInput final : public storage::table::TableCompactionInput {
 public:
  MemtableCompactionInput(std::string id, const std::vector<TableRow>& rows)
      : id_(TableIdentity::create(std::move(id)).value()) {
    // Rows may come in any order, but a refused insert, such as a repeated internal key, ends the
    // test at once.
    for (const auto& row : rows) MORVEX_CHECK(table_.insert_table_row(row).has_value(), "test rows are unique");
  }

  const TableIdentity& id() const override { return id_; }
  Result<std::unique_ptr<TableCursor>, TableRuntimeError> open_cursor() const override {
    return std::make_unique<storage::table::MemoryTableCursor>(table_);
  }
  // The memtable's cursor gives rows in key order, so the merge need not check them again.
  bool requires_source_order_validation() const override { return false; }

 private:
  TableIdentity id_;
  storage::table::MutableTable table_;
};

// The pointers lead into `inputs`, so that vector must outlive their use and must not grow
// meanwhile, as growth would move its elements.
template <class Input>
std::vector<const storage::table::TableCompactionInput*> input_list(const std::vector<Input>& inputs) {
  std::vector<const storage::table::TableCompactionInput*> list;
  for (const auto& input : inputs) list.push_back(&input);
  return list;
}

}  // namespace morvex::test
