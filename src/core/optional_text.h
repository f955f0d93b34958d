// Debug text of an optional member, in the `Some(...)` / `None` form every
// debug string of the storage engine uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvex::core {

std::string optional_text(const auto& value, auto render) {
  return value.has_value() ? "Some(" + render(*value) + ")" : std::string("None");
}

inline std::string optional_u64_text(const std::optional<uint64_t>& value) {
  return optional_text(value, [](uint64_t v) { return std::to_string(v); });
}

}  // namespace morvex::core
