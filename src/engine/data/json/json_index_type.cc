#include "engine/data/json/json_index_type.h"

namespace morvex::engine::data::json {

std::string_view name(JsonIndexType type) {
  switch (type) {
    case JsonIndexType::numeric: return "numeric";
    case JsonIndexType::tag: return "tag";
    case JsonIndexType::text: return "text";
  }
  return "numeric";
}

std::optional<JsonIndexType> json_index_type_from_name(std::string_view text) {
  for (JsonIndexType type : {JsonIndexType::numeric, JsonIndexType::tag, JsonIndexType::text})
    if (name(type) == text) return type;
  return std::nullopt;
}

}  // namespace morvex::engine::data::json
