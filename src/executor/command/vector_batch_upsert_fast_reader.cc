#include "executor/command/vector_batch_upsert_fast_reader.h"

#include <charconv>

namespace morvex::executor::command {

namespace {

bool fast_upsert_take(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// The one-byte punctuation between numbers, without a comparison call per number.
bool fast_upsert_take(std::string_view& text, char expected) {
  if (text.empty() || text.front() != expected) return false;
  text.remove_prefix(1);
  return true;
}

// A string up to its closing quotation mark, taken only when every byte is
// printable ASCII other than the reverse solidus: then the bytes are the
// string, and no UTF-8 or escape rule can apply.
std::optional<std::string_view> fast_upsert_plain_string(std::string_view& text) {
  for (size_t at = 0; at < text.size(); ++at) {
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

bool fast_upsert_digit(char c) { return c >= '0' && c <= '9'; }

// Powers of ten a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A JSON number with a fraction or an exponent (the general parser makes it
// a double), read as the nearest double; nullopt otherwise. Where its digits
// form an integer below 2^53 and its decimal exponent is within 22, both
// operands of one multiplication or division are exact doubles, and IEEE
// arithmetic rounds that single operation to the nearest double: the very
// value std::from_chars finds, which reads every other number.
std::optional<double> fast_upsert_component(std::string_view& text) {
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
  } else if (fast_upsert_digit(*p)) {
    while (p != end && fast_upsert_digit(*p)) gather(*p++);
  } else {
    return std::nullopt;
  }
  bool fraction_or_exponent = false;
  if (p != end && *p == '.') {
    fraction_or_exponent = true;
    ++p;
    if (p == end || !fast_upsert_digit(*p)) return std::nullopt;
    while (p != end && fast_upsert_digit(*p)) {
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
    if (p == end || !fast_upsert_digit(*p)) return std::nullopt;
    while (p != end && fast_upsert_digit(*p)) {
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

}  // namespace

std::optional<types::vector_commands::VectorBatchUpsert> read_canonical_vector_batch_upsert(std::string_view text) {
  if (!fast_upsert_take(text, R"({"type":"vector_batch_upsert","collection":")")) return std::nullopt;
  types::vector_commands::VectorBatchUpsert command;
  const auto collection = fast_upsert_plain_string(text);
  if (!collection || !fast_upsert_take(text, R"(,"entries":[)")) return std::nullopt;
  command.collection = std::string(*collection);
  if (!fast_upsert_take(text, ']')) {
    while (true) {
      if (!fast_upsert_take(text, R"({"key":")")) return std::nullopt;
      const auto key = fast_upsert_plain_string(text);
      if (!key || !fast_upsert_take(text, R"(,"vector":[)")) return std::nullopt;
      types::vector_input::BatchVectorEntry entry;
      entry.key = std::string(*key);
      // The entries of one batch mostly share a dimension.
      if (!command.entries.empty()) entry.vector.reserve(command.entries.back().vector.size());
      if (!fast_upsert_take(text, ']')) {
        while (true) {
          const auto component = fast_upsert_component(text);
          if (!component) return std::nullopt;
          entry.vector.push_back(*component);
          if (fast_upsert_take(text, ']')) break;
          if (!fast_upsert_take(text, ',')) return std::nullopt;
        }
      }
      if (!fast_upsert_take(text, '}')) return std::nullopt;
      command.entries.push_back(std::move(entry));
      if (fast_upsert_take(text, ']')) break;
      if (!fast_upsert_take(text, ',')) return std::nullopt;
    }
  }
  // Only the closing brace may remain: trailing white space is the general reader's.
  if (text != "}") return std::nullopt;
  return command;
}

}  // namespace morvex::executor::command
