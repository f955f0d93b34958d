// The standard reader messages, written once for every record reader: a
// reader never formats these texts itself, so every record reports the same
// words ("invalid type: <found>, expected <what>", "missing field `<name>`" ...).
//
// API:
//   describe_value(tree)             how a value-tree value is named in a message
//   describe_float(x)                "1.5", "2.0" (always with a decimal point)
//   quoted(text)                     text as a JSON string literal, quotes included
//   expected_names(names)            "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
//   invalid_type_message(found, expected)    found is a description ("integer `5`")
//   value_type_message(tree, expected)       the same for a value-tree value
//   invalid_value_message(found, expected)
//   invalid_length_message(length, expected)
//   missing_field_message(name) / duplicate_field_message(name)
//   unknown_field_message(key, names)        "there are no fields" when names is empty
//   unknown_variant_message(name, names)     "there are no variants" when names is empty
//   with_position(message, text, offset)     appends " at line L column C" for a byte offset
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

namespace morvex::core::json {

std::string describe_value(const nlohmann::json& value);
std::string describe_float(double value);
std::string quoted(std::string_view text);
std::string expected_names(std::span<const std::string_view> names);

std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string value_type_message(const nlohmann::json& found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(uint64_t length, std::string_view expected);
std::string missing_field_message(std::string_view name);
std::string duplicate_field_message(std::string_view name);
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> names);
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);

// Line counted from 1, column in bytes from the start of that line.
std::string with_position(std::string_view message, std::string_view text, size_t offset);

}  // namespace morvex::core::json
