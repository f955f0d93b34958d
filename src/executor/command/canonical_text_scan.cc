#include "executor/command/canonical_text_scan.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/json/quick_text_reader.h"

namespace morvex::executor::command::canonical_text {

namespace {

bool decimal_digit(char c) { return c >= '0' && c <= '9'; }

// Powers of ten a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

std::optional<std::string_view> plain_string(std::string_view& text) {
  namespace quick = core::json::quick;
  size_t at = 0;
  // Eight bytes at a time up to the first that may end the string or refuse
  // it (a delete byte too); from there byte by byte, which decides.
  if constexpr (std::endian::native == std::endian::little) {
    while (text.size() - at >= 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + at, sizeof word);
      const uint64_t flags = quick::quick_look_flags(word) | quick::quick_zero_byte_flags(word ^ (quick::kEveryByte01 * 0x7f));
      if (flags != 0) {
        at += static_cast<size_t>(std::countr_zero(flags)) / 8;
        break;
      }
      at += 8;
    }
  }
  for (; at < text.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '"') {
      const std::string_view value = text.substr(0, at);
      text.remove_prefix(at + 1);
      return value;
    }
    if (c < 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
  }
  return std::nullopt;
}

// A JSON number with a fraction or an exponent (the general parser makes it
// a double), read as the nearest double; nullopt otherwise. Where its digits
// form an integer below 2^53 and its decimal exponent is within 22, both
// operands of one multiplication or division are exact doubles, and IEEE
// arithmetic rounds that single operation to the nearest double: the very
// value std::from_chars finds, which reads every other number.
std::optional<double> decimal(std::string_view& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* p = begin;
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  if (p == end) return std::nullopt;
  uint64_t digits = 0;
  int digit_count = 0;  // the digits gathered into `digits`, leading zeros too
  int fraction_digits = 0;
  auto gather = [&](char c) {
    if (digit_count < 19) digits = digits * 10 + static_cast<uint64_t>(c - '0');
    ++digit_count;
  };
  if (*p == '0') {
    ++p;
  } else if (decimal_digit(*p)) {
    while (p != end && decimal_digit(*p)) gather(*p++);
  } else {
    return std::nullopt;
  }
  bool fraction_or_exponent = false;
  if (p != end && *p == '.') {
    fraction_or_exponent = true;
    ++p;
    if (p == end || !decimal_digit(*p)) return std::nullopt;
    while (p != end && decimal_digit(*p)) {
      gather(*p++);
      ++fraction_digits;
    }
  }
  int exponent = 0;
  bool exponent_small = true;
  if (p != end && (*p == 'e' || *p == 'E')) {
    fraction_or_exponent = true;
    ++p;
    bool negative_exponent = false;
    if (p != end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
    if (p == end || !decimal_digit(*p)) return std::nullopt;
    while (p != end && decimal_digit(*p)) {
      if (exponent < 1000) {
        exponent = exponent * 10 + (*p - '0');
      } else {
        exponent_small = false;
      }
      ++p;
    }
    if (negative_exponent) exponent = -exponent;
  }
  if (!fraction_or_exponent) return std::nullopt;
  double value = 0.0;
  const int scale = exponent - fraction_digits;
  if (exponent_small && digit_count <= 19 && digits <= (uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    const double exact = static_cast<double>(digits);
    value = scale < 0 ? exact / kExactPowersOfTen[-scale] : exact * kExactPowersOfTen[scale];
    if (negative) value = -value;
  } else {
    const auto [stop, error] = std::from_chars(begin, p, value);
    if (error != std::errc() || stop != p) return std::nullopt;
  }
  text.remove_prefix(static_cast<size_t>(p - begin));
  return value;
}

// Nineteen digits always fit in 64 bits; longer integers are the general reader's.
std::optional<uint64_t> small_unsigned(std::string_view& text) {
  size_t length = 0;
  while (length < text.size() && decimal_digit(text[length])) ++length;
  if (length == 0 || length > 19 || (length > 1 && text.front() == '0')) return std::nullopt;
  // A fraction or an exponent makes the number a double.
  if (length < text.size() && (text[length] == '.' || text[length] == 'e' || text[length] == 'E')) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  text.remove_prefix(length);
  return value;
}

std::optional<std::string> named_string(std::string_view& text, std::string_view opening) {
  std::string_view rest = text;
  if (!take(rest, opening)) return std::nullopt;
  const auto value = plain_string(rest);
  if (!value) return std::nullopt;
  text = rest;
  return std::string(*value);
}

bool command_scope(std::string_view& text, std::optional<std::string>& branch, std::optional<std::string>& space) {
  if (auto named = named_string(text, R"("branch":")")) {
    branch = std::move(*named);
    if (!take(text, ',')) return false;
  }
  if (auto named = named_string(text, R"("space":")")) {
    space = std::move(*named);
    if (!take(text, ',')) return false;
  }
  return true;
}

}  // namespace morvex::executor::command::canonical_text
