// BoundedTableCursor: shows only the rows of an inner cursor that lie within
// a TableKeyBounds. Inactive until the first seek; inactive again once the
// inner cursor runs out or passes the upper bound. Owned by one walker.
#pragma once

#include <memory>

#include "storage/table/table_cursor.h"
#include "storage/table/table_key_bounds.h"

namespace morvex::storage::table {

class BoundedTableCursor final : public TableCursor {
 public:
  BoundedTableCursor(TableKeyBounds bounds, TableCursorPtr inner)
      : BoundedTableCursor(std::make_shared<const TableKeyBounds>(std::move(bounds)), std::move(inner)) {}
  // Bounds shared by the cursors of one walk: opening a cursor copies no key.
  BoundedTableCursor(std::shared_ptr<const TableKeyBounds> bounds, TableCursorPtr inner)
      : bounds_(std::move(bounds)), inner_(std::move(inner)), prefix_only_(is_prefix_only(*bounds_)) {}

  Result<void, TableRuntimeError> seek_to_first() override;
  // Seeks the inner cursor to `key` exactly; rows below the bounds are skipped.
  Result<void, TableRuntimeError> seek(KeySpan key) override;
  Result<void, TableRuntimeError> advance() override;
  const TableRow* current() const override;
  const TableRowRef* current_ref() const override;
  const TableInternalKeyBytes* current_key() const override;
  bool is_valid() const override { return current_key() != nullptr; }

  const TableKeyBounds& bounds() const { return *bounds_; }

 private:
  Result<void, TableRuntimeError> settle();
  // Whether the bounds are a prefix alone: a plain prefix, or a range open at both ends within its
  // scope. A full scan of a space is such a range, and its rows are then told by the prefix alone,
  // read in place, with no call and no test of ends that cannot refuse them.
  static bool is_prefix_only(const TableKeyBounds& bounds);

  std::shared_ptr<const TableKeyBounds> bounds_;  // never null
  TableCursorPtr inner_;
  bool prefix_only_;
  bool active_ = false;
  // Whether a row since the last seek lay within the bounds; only the upper end can refuse the rows after it.
  bool lower_passed_ = false;
  // The inner cursor's lent row when it lies within the bounds, found once per move: the walkers
  // above ask for the current row several times between moves. The owned row is asked of the inner
  // cursor only when wanted, so a lent row is never built into an owned one here.
  const TableRowRef* in_bounds_ = nullptr;
};

}  // namespace morvex::storage::table
