// Debug text of an optional member, in the `Some(...)` / `None` form every
// debug string of the storage engine uses.
#pragma once

#include <string>

namespace morvex::core {

std::string optional_text(const auto& value, auto render) {
  return value.has_value() ? "Some(" + render(*value) + ")" : std::string("None");
}

}  // namespace morvex::core
