/*
 * Builds the texts of reader errors as plain strings, keeping no state between calls. A mismatch
 * on a value tree goes through describe_value into invalid_type_message, and the unknown-name
 * messages pass their candidates to expected_names. with_position wraps a finished message and
 * turns a byte offset into a line and column.
 */
#include "core/json/json_messages.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json/json_content.h"
#include "core/json/json_writer.h"

namespace morvex::core::json {

std::string describe_value(const nlohmann::json& value) { return describe(from_value_tree(value)); }

std::string describe_float(double value) {
  // NaN and the infinities must leave first, since they have no decimal digits to lay out below.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Plain decimal notation of the shortest round-trip digits, never an exponent.
  DecimalDigits shortest = shortest_digits(value);
  const int length = static_cast<int>(shortest.digits.size());
  std::string text = shortest.negative ? "-" : "";
  // `point` is where the decimal point falls, counted from the first digit. Digits "15" give
  // "1500.0" for point 4, "1.5" for point 1 and "0.0015" for point -2.
  if (shortest.point >= length) {
    text += shortest.digits;
    text.append(static_cast<size_t>(shortest.point - length), '0');
    text += ".0";
  } else if (shortest.point > 0) {
    text.append(shortest.digits, 0, static_cast<size_t>(shortest.point));
    text += '.';
    text.append(shortest.digits, static_cast<size_t>(shortest.point));
  } else {
    text += "0.";
    text.append(static_cast<size_t>(-shortest.point), '0');
    text += shortest.digits;
  }
  return text;
}

std::string quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  // Two names return early because they join with "or" and take no "one of". A single name falls
  // through to the loop and comes out bare in backticks.
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  if (names.size() > 2) out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string value_type_message(const nlohmann::json& found, std::string_view expected) {
  return invalid_type_message(describe_value(found), expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length_message(uint64_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field_message(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field_message(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> names) {
  std::string head = "unknown field `" + std::string(key) + "`, ";
  // expected_names returns an empty string for no names, which would leave "expected " with
  // nothing after it.
  if (names.empty()) return head + "there are no fields";
  return head + "expected " + expected_names(names);
}

std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names) {
  std::string head = "unknown variant `" + std::string(name) + "`, ";
  if (names.empty()) return head + "there are no variants";
  return head + "expected " + expected_names(names);
}

std::string with_position(std::string_view message, std::string_view text, size_t offset) {
  // An offset past the end counts as the end, which also keeps the loop inside the text.
  if (offset > text.size()) offset = text.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

}  // namespace morvex::core::json
