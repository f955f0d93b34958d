// Describes a JSON value the way record readers name what they found in a
// type error: "invalid type: <found>, expected <what>".
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace morvex::core {

// "integer `5`", "string \"x\"", "boolean `true`", "null", "sequence", "map" ...
std::string describe_json_value(const nlohmann::json& value);

std::string invalid_type_message(const nlohmann::json& found, std::string_view expected);

}  // namespace morvex::core
