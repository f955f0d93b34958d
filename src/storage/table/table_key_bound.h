// TableKeyBound: one end of a user-key range as callers state it, before the
// read path turns it into a physical-key end (TablePhysicalKeyBound) for the
// branch whose rows it reads. A plain value.
#pragma once

#include <cstdint>
#include <vector>

namespace morvex::storage::table {

struct TableKeyBound {
  enum class Kind : uint8_t { Unbounded, Included, Excluded };

  static TableKeyBound unbounded() { return {Kind::Unbounded, {}}; }
  static TableKeyBound included(std::vector<uint8_t> user_key) { return {Kind::Included, std::move(user_key)}; }
  static TableKeyBound excluded(std::vector<uint8_t> user_key) { return {Kind::Excluded, std::move(user_key)}; }

  bool is_bounded() const { return kind != Kind::Unbounded; }

  Kind kind = Kind::Unbounded;
  std::vector<uint8_t> user_key;  // empty when Unbounded

  bool operator==(const TableKeyBound&) const = default;
};

}  // namespace morvex::storage::table
