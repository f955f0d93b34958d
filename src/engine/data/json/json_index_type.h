// JsonIndexType: how a document yields its key in a secondary index (numeric,
// tag or text); in stored definitions it is the lowercase name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvex::engine::data::json {

enum class JsonIndexType : uint8_t { numeric, tag, text };

std::string_view name(JsonIndexType type);
// The kind spelled exactly by its lowercase name; none for anything else.
std::optional<JsonIndexType> json_index_type_from_name(std::string_view text);

}  // namespace morvex::engine::data::json
