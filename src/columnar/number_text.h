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
// The shortest text that reads back as the same float32, except for the
// largest float32 and its negative: their shortest text, 3.4028235e+38, read
// as a double (as every text reader here and most elsewhere reads it) lies
// above the float32 range, and a reader that then wants a float32, such as
// the vector import, refuses it. They are written 3.4028234e+38, the
// shortest text that rounds to them and stays within the range.
void append_float32_text(std::string& out, float value);
inline constexpr double kLargestFloat32Text = 3.4028234e38;
// Whether `value` is one of the two whose text is kLargestFloat32Text.
bool float32_text_leaves_range(float value);

// Whole-text parses; nullopt unless all of `text` is the number.
std::optional<int64_t> parse_int64(std::string_view text);
std::optional<uint64_t> parse_uint64(std::string_view text);
// Decimal or exponent form, also "inf", "-inf", "nan" (any case).
std::optional<double> parse_float(std::string_view text);
// "true" or "false", any case.
std::optional<bool> parse_boolean(std::string_view text);

}  // namespace morvex::columnar
