// BranchId: the 16-byte identity of a branch. Every 16-byte value is a valid
// id here; which ids may name a live branch is decided by the branch layers.
// Its text form (a lower-case 8-4-4-4-12 UUID) appears in object names, JSON
// and messages, so parsing accepts exactly what printing produces (any case).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvex::core {

struct BranchIdError {
  std::string to_string() const { return "invalid branch id text"; }
};

class BranchId {
 public:
  using Bytes = std::array<uint8_t, 16>;

  constexpr BranchId() = default;
  constexpr explicit BranchId(const Bytes& bytes) : bytes_(bytes) {}

  static Result<BranchId, BranchIdError> parse_str(std::string_view text);

  constexpr const Bytes& bytes() const { return bytes_; }
  constexpr auto operator<=>(const BranchId&) const = default;

 private:
  Bytes bytes_{};
};

// Canonical lower-case text form.
std::string to_string(const BranchId& id);
std::string debug_string(const BranchId& id);

// JSON form: a string holding the canonical text. The error is the JSON
// reader's message: a type error naming "canonical UUID branch identity text"
// for a non-string, "invalid branch id text" for a string that does not parse.
nlohmann::json branch_id_to_json(const BranchId& id);
Result<BranchId, std::string> branch_id_from_json(const nlohmann::json& value);

}  // namespace morvex::core

template <>
struct std::hash<morvex::core::BranchId> {
  size_t operator()(const morvex::core::BranchId& id) const noexcept;
};
