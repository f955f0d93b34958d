#include "storage/table/bounded_table_cursor.h"

namespace morvex::storage::table {

Result<void, TableRuntimeError> BoundedTableCursor::seek_to_first() {
  active_ = false;
  lower_passed_ = false;
  if (auto lower = bounds_->lower_seek_key()) {
    MORVEX_TRY(inner_->seek(*lower));
  } else {
    MORVEX_TRY(inner_->seek_to_first());
  }
  active_ = true;
  return settle();
}

Result<void, TableRuntimeError> BoundedTableCursor::seek(KeySpan key) {
  active_ = false;
  lower_passed_ = false;
  MORVEX_TRY(inner_->seek(key));
  active_ = true;
  return settle();
}

Result<void, TableRuntimeError> BoundedTableCursor::advance() {
  if (!active_) return {};
  active_ = false;  // a failed move leaves the inner position unspecified: nothing to show
  MORVEX_TRY(inner_->advance());
  active_ = true;
  return settle();
}

bool BoundedTableCursor::is_prefix_only(const TableKeyBounds& bounds) {
  using Kind = TablePhysicalKeyBound::Kind;
  return bounds.form() == TableKeyBounds::Form::Prefix ||
         (bounds.lower().kind == Kind::Unbounded && bounds.upper().kind == Kind::Unbounded);
}

Result<void, TableRuntimeError> BoundedTableCursor::settle() {
  in_bounds_ = nullptr;
  if (prefix_only_) {
    // The tests contains_key and is_past_upper_bound make for such bounds, in their order.
    const KeySpan prefix = bounds_->prefix_bytes();
    const bool physical = bounds_->form() == TableKeyBounds::Form::PhysicalRange;
    while (const TableInternalKeyBytes* key = inner_->current_key()) {
      const KeySpan part = physical ? physical_key_part(key->span()) : key->span();
      if (starts_with_bytes(part, prefix)) {
        in_bounds_ = inner_->current_ref();
        break;
      }
      if (compare_key_bytes(part, prefix) > 0) {
        active_ = false;
        return {};
      }
      MORVEX_TRY(inner_->advance());
    }
    if (!in_bounds_) active_ = false;
    return {};
  }
  while (const TableInternalKeyBytes* key = inner_->current_key()) {
    // Keys only grow between seeks, so once a row has passed the lower end and
    // the scope a later one lies in the bounds exactly when it is not past the
    // upper end: the test contains_key would make again is answered already.
    if (lower_passed_) {
      if (bounds_->is_past_upper_bound(*key)) {
        active_ = false;
        return {};
      }
      in_bounds_ = inner_->current_ref();
      break;
    }
    if (bounds_->contains_key(*key)) {
      in_bounds_ = inner_->current_ref();
      lower_passed_ = true;
      break;
    }
    if (bounds_->is_past_upper_bound(*key)) {
      active_ = false;
      return {};
    }
    MORVEX_TRY(inner_->advance());
  }
  if (!in_bounds_) active_ = false;
  return {};
}

const TableRow* BoundedTableCursor::current() const { return active_ && in_bounds_ ? inner_->current() : nullptr; }

const TableRowRef* BoundedTableCursor::current_ref() const { return active_ ? in_bounds_ : nullptr; }

const TableInternalKeyBytes* BoundedTableCursor::current_key() const {
  return active_ && in_bounds_ ? inner_->current_key() : nullptr;
}

}  // namespace morvex::storage::table
