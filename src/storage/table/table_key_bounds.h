// TableKeyBounds: the part of the key space a cursor or scan may return,
// either a physical-key range inside a scope prefix or a plain byte prefix
// of internal keys. Cursors seek with lower_seek_key, filter with
// contains_key and stop at is_past_upper_bound. A plain value.
#pragma once

#include <optional>
#include <vector>

#include "core/result.h"
#include "storage/table/table_error.h"
#include "storage/table/table_key.h"

namespace morvex::storage::table {

// One end of a physical-key range.
struct TablePhysicalKeyBound {
  enum class Kind : uint8_t { Unbounded, Included, Excluded };

  static TablePhysicalKeyBound unbounded() { return {Kind::Unbounded, {}}; }
  static TablePhysicalKeyBound included(TablePhysicalKeyBytes key) { return {Kind::Included, std::move(key)}; }
  static TablePhysicalKeyBound excluded(TablePhysicalKeyBytes key) { return {Kind::Excluded, std::move(key)}; }

  Kind kind = Kind::Unbounded;
  TablePhysicalKeyBytes key;  // empty when Unbounded

  bool operator==(const TablePhysicalKeyBound&) const = default;
};

class TableKeyBounds {
 public:
  enum class Form : uint8_t { PhysicalRange, Prefix };

  // Refuses (InvalidRange "physical_key_bounds") a range whose lower bytes
  // sort strictly after its upper bytes; equal bounds of any kinds pass.
  static Result<TableKeyBounds, TableRuntimeError> physical_range(std::vector<uint8_t> scope_prefix,
                                                                  TablePhysicalKeyBound lower,
                                                                  TablePhysicalKeyBound upper);
  static TableKeyBounds prefix(std::vector<uint8_t> prefix);

  Form form() const { return form_; }
  // The scope prefix of a PhysicalRange, or the prefix of a Prefix.
  const std::vector<uint8_t>& prefix_bytes() const { return prefix_; }
  const TablePhysicalKeyBound& lower() const { return lower_; }
  const TablePhysicalKeyBound& upper() const { return upper_; }

  bool contains_key(const TableInternalKeyBytes& key) const { return contains_key_bytes(key.span()); }
  bool contains_key_bytes(KeySpan internal_key) const;
  // Where a cursor seeks before returning rows; none means the first row.
  std::optional<KeySpan> lower_seek_key() const;
  // Whether the key, and so everything after it in table order, lies beyond the bounds.
  bool is_past_upper_bound(const TableInternalKeyBytes& key) const { return is_past_upper_bound_bytes(key.span()); }
  bool is_past_upper_bound_bytes(KeySpan key) const;

  bool operator==(const TableKeyBounds&) const = default;

 private:
  TableKeyBounds(Form form, std::vector<uint8_t> prefix, TablePhysicalKeyBound lower, TablePhysicalKeyBound upper)
      : form_(form), prefix_(std::move(prefix)), lower_(std::move(lower)), upper_(std::move(upper)) {}

  Form form_;
  std::vector<uint8_t> prefix_;
  TablePhysicalKeyBound lower_;
  TablePhysicalKeyBound upper_;
};

std::string debug_string(const TableKeyBounds& bounds);

}  // namespace morvex::storage::table
