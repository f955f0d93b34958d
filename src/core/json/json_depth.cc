/*
 * Walks the tree recursively, one call frame per level.
 */
#include "core/json/json_depth.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace morvex::core::json {

size_t nesting_depth(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  size_t deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, nesting_depth(item));
  // An empty container still counts 1; `[1,[2]]` gives 2.
  return deepest + 1;
}

}  // namespace morvex::core::json
