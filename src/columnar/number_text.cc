/*
 * Turns floats into text, and whole texts back into integers, floats and booleans. Both float
 * writers share one template that deals with NaN and the infinities before calling std::to_chars;
 * the float32 writer first diverts the two values whose own shortest text would not do. The
 * parsers give nullopt for text with anything left over, so a failed parse never yields a partial
 * number. Nothing here keeps state or depends on the locale.
 */
#include "columnar/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace morvex::columnar {

namespace {

// `lower` must already be in lower case, since only `text` is folded, and only its ASCII letters.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

template <class F>
void append_shortest(std::string& out, F value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  out += text;
  // to_chars writes a whole value without a point: 1 comes out as "1" and becomes "1.0", while
  // 1e+20 already has an exponent and stays as it is.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace

void append_float_text(std::string& out, double value) { append_shortest(out, value); }
void append_float32_text(std::string& out, float value) {
  if (float32_text_leaves_range(value)) {
    // The constant has to be formatted as a double: narrowed to float it would round to the
    // largest float32 again and print as 3.4028235e+38.
    append_shortest(out, std::copysign(kLargestFloat32Text, static_cast<double>(value)));
    return;
  }
  append_shortest(out, value);
}

// Infinity is not equal to max() and NaN is equal to nothing, so both still reach append_shortest
// unchanged.
bool float32_text_leaves_range(float value) { return std::fabs(value) == std::numeric_limits<float>::max(); }

namespace {

// The whole text as one integer of type I, with an optional leading "+".
template <class I>
std::optional<I> parse_integer(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars refuses a leading "+", so it is stepped over here. A "-" is left to from_chars,
  // which takes it for signed types only: "-1" is an int64 but not a uint64.
  size_t start = text[0] == '+' ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  I value = 0;
  auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int64_t> parse_int64(std::string_view text) { return parse_integer<int64_t>(text); }
std::optional<uint64_t> parse_uint64(std::string_view text) { return parse_integer<uint64_t>(text); }

std::optional<double> parse_float(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (equals_ignoring_case(body, "nan")) return std::nan("");
  // Digits with at most one point and an optional exponent; no hex forms.
  size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  // "5." and ".5" each have a digit and pass; "." and "e5" have none and are refused.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value unset: saturate as the reading would.
    bool tiny = body.find_first_of("eE") != std::string_view::npos &&
                body.find('-', body.find_first_of("eE")) != std::string_view::npos;
    value = tiny ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<bool> parse_boolean(std::string_view text) {
  if (equals_ignoring_case(text, "true")) return true;
  if (equals_ignoring_case(text, "false")) return false;
  return std::nullopt;
}

}  // namespace morvex::columnar
