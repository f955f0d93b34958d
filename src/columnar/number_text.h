// Decimal text of numbers for the text formats (CSV, JSON lines): floats in
// the shortest form that reads back to the same value, and always with a
// fraction or an exponent (1 as "1.0"), so a float column reads back as a
// float column rather than as integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvex::columnar {

void append_float_text(std::string& out, double value);
void append_float32_text(std::string& out, float value);

// Whole-text parses; nullopt unless all of `text` is the number.
std::optional<int64_t> parse_int64(std::string_view text);
std::optional<uint64_t> parse_uint64(std::string_view text);
// Decimal or exponent form, also "inf", "-inf", "nan" (any case).
std::optional<double> parse_float(std::string_view text);
// "true" or "false", any case.
std::optional<bool> parse_boolean(std::string_view text);

}  // namespace morvex::columnar
