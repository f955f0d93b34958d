/*
 * Answers what a scan asks of its bounds: where to start, which keys to return and when to stop.
 * PhysicalRange compares keys without their 8-byte version suffix, so all versions of one physical
 * key fall on the same side of a bound, while Prefix tests the raw internal key. Seek position and
 * stop test are coarser than contains_key_bytes, so a scan must still filter each key.
 */
#include "storage/table/table_key_bounds.h"

#include "storage/table/table_key.h"

namespace morvex::storage::table {

namespace {
using BK = TablePhysicalKeyBound::Kind;

// The physical part of an internal key; empty for 8 bytes or fewer.
}  // namespace

Result<TableKeyBounds, TableRuntimeError> TableKeyBounds::physical_range(std::vector<uint8_t> scope_prefix,
                                                                        TablePhysicalKeyBound lower,
                                                                        TablePhysicalKeyBound upper) {
  // An unbounded end has empty key bytes, which as an upper end would sort below any real lower
  // key, so only two bounded ends are compared.
  if (lower.kind != BK::Unbounded && upper.kind != BK::Unbounded &&
      compare_key_bytes(lower.key.span(), upper.key.span()) > 0)
    return std::unexpected(TableRuntimeError::invalid_range("physical_key_bounds"));
  return TableKeyBounds(Form::PhysicalRange, std::move(scope_prefix), std::move(lower), std::move(upper));
}

TableKeyBounds TableKeyBounds::prefix(std::vector<uint8_t> prefix) {
  return TableKeyBounds(Form::Prefix, std::move(prefix), TablePhysicalKeyBound::unbounded(),
                        TablePhysicalKeyBound::unbounded());
}

bool TableKeyBounds::contains_key_bytes(KeySpan key) const {
  if (form_ == Form::Prefix) return starts_with_bytes(key, prefix_);
  KeySpan p = physical_key_part(key);
  if (!starts_with_bytes(p, prefix_)) return false;
  if (lower_.kind == BK::Included && compare_key_bytes(p, lower_.key.span()) < 0) return false;
  if (lower_.kind == BK::Excluded && compare_key_bytes(p, lower_.key.span()) <= 0) return false;
  switch (upper_.kind) {
    case BK::Unbounded: return true;
    case BK::Included: return compare_key_bytes(p, upper_.key.span()) <= 0;
    case BK::Excluded: return compare_key_bytes(p, upper_.key.span()) < 0;
  }
  return false;
}

std::optional<KeySpan> TableKeyBounds::lower_seek_key() const {
  // An Excluded key is returned like an Included one: the seek lands on that key's own versions,
  // which contains_key_bytes then refuses. Lacking a version suffix, the bytes sort before all of
  // those versions.
  if (form_ == Form::PhysicalRange && lower_.kind != BK::Unbounded) return lower_.key.span();
  if (!prefix_.empty()) return KeySpan(prefix_);
  return std::nullopt;
}

bool TableKeyBounds::is_past_upper_bound_bytes(KeySpan key) const {
  if (form_ == Form::Prefix) {
    // Keys that extend the prefix also sort after it, so they are ruled out before comparing: with
    // prefix 05, key 05 01 is inside, 06 is past and 04 is merely before.
    if (starts_with_bytes(key, prefix_)) return false;
    return compare_key_bytes(key, prefix_) > 0;
  }
  KeySpan p = physical_key_part(key);
  if (!starts_with_bytes(p, prefix_) && compare_key_bytes(p, prefix_) > 0) return true;
  switch (upper_.kind) {
    case BK::Unbounded: return false;
    case BK::Included: return compare_key_bytes(p, upper_.key.span()) > 0;
    case BK::Excluded: return compare_key_bytes(p, upper_.key.span()) >= 0;
  }
  return false;
}

std::string debug_string(const TableKeyBounds& b) {
  auto bound = [](const TablePhysicalKeyBound& x) -> std::string {
    switch (x.kind) {
      case BK::Unbounded: return "Unbounded";
      case BK::Included: return "Included(" + bounded_hex_bytes(x.key.span()) + ")";
      case BK::Excluded: return "Excluded(" + bounded_hex_bytes(x.key.span()) + ")";
    }
    return "";
  };
  if (b.form() == TableKeyBounds::Form::Prefix) return "Prefix(" + bounded_hex_bytes(b.prefix_bytes()) + ")";
  return "PhysicalRange { scope_prefix: " + bounded_hex_bytes(b.prefix_bytes()) + ", lower: " + bound(b.lower()) +
         ", upper: " + bound(b.upper()) + " }";
}

}  // namespace morvex::storage::table
