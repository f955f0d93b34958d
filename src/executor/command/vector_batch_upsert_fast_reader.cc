#include "executor/command/vector_batch_upsert_fast_reader.h"

#include <charconv>

namespace morvex::executor::command {

namespace {

bool fast_upsert_take(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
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

// A JSON number with a fraction or an exponent (the general parser makes it
// a double), read as the nearest double; nullopt otherwise.
std::optional<double> fast_upsert_component(std::string_view& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* p = begin;
  if (p != end && *p == '-') ++p;
  if (p == end) return std::nullopt;
  if (*p == '0') {
    ++p;
  } else if (fast_upsert_digit(*p)) {
    while (p != end && fast_upsert_digit(*p)) ++p;
  } else {
    return std::nullopt;
  }
  bool fraction_or_exponent = false;
  if (p != end && *p == '.') {
    fraction_or_exponent = true;
    ++p;
    if (p == end || !fast_upsert_digit(*p)) return std::nullopt;
    while (p != end && fast_upsert_digit(*p)) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    fraction_or_exponent = true;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !fast_upsert_digit(*p)) return std::nullopt;
    while (p != end && fast_upsert_digit(*p)) ++p;
  }
  if (!fraction_or_exponent) return std::nullopt;
  double value = 0.0;
  const auto [stop, error] = std::from_chars(begin, p, value);
  if (error != std::errc() || stop != p) return std::nullopt;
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
  if (!fast_upsert_take(text, "]")) {
    while (true) {
      if (!fast_upsert_take(text, R"({"key":")")) return std::nullopt;
      const auto key = fast_upsert_plain_string(text);
      if (!key || !fast_upsert_take(text, R"(,"vector":[)")) return std::nullopt;
      types::vector_input::BatchVectorEntry entry;
      entry.key = std::string(*key);
      if (!fast_upsert_take(text, "]")) {
        while (true) {
          const auto component = fast_upsert_component(text);
          if (!component) return std::nullopt;
          entry.vector.push_back(*component);
          if (fast_upsert_take(text, "]")) break;
          if (!fast_upsert_take(text, ",")) return std::nullopt;
        }
      }
      if (!fast_upsert_take(text, "}")) return std::nullopt;
      command.entries.push_back(std::move(entry));
      if (fast_upsert_take(text, "]")) break;
      if (!fast_upsert_take(text, ",")) return std::nullopt;
    }
  }
  // Only the closing brace may remain: trailing white space is the general reader's.
  if (text != "}") return std::nullopt;
  return command;
}

}  // namespace morvex::executor::command
