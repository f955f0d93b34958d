/*
 * Maps index kinds to their stored names and back, with both directions going through the same
 * table.
 */
#include "engine/data/json/json_index_type.h"

#include "core/enum_names.h"

namespace morvex::engine::data::json {

constexpr core::EnumName<JsonIndexType> kJsonIndexTypeNames[] = {
    {JsonIndexType::numeric, "numeric"},
    {JsonIndexType::tag, "tag"},
    {JsonIndexType::text, "text"},
};
std::string_view name(JsonIndexType type) { return core::enum_name(kJsonIndexTypeNames, type, "numeric"); }

std::optional<JsonIndexType> json_index_type_from_name(std::string_view text) {
  // A kind missing from this list would never be found by name, even with a table entry.
  for (JsonIndexType type : {JsonIndexType::numeric, JsonIndexType::tag, JsonIndexType::text})
    if (name(type) == text) return type;
  return std::nullopt;
}

}  // namespace morvex::engine::data::json
