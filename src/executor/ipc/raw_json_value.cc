#include "executor/ipc/raw_json_value.h"

#include "core/json/json_parser.h"

namespace morvex::executor::ipc {

namespace {

size_t raw_skip_space(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// `at` is on the opening quote; returns the offset past the closing one.
size_t raw_skip_string(std::string_view text, size_t at) {
  ++at;
  while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
  return at + 1;
}

// Returns the offset just past the value starting at `at`.
size_t raw_skip_value(std::string_view text, size_t at) {
  if (text[at] == '"') return raw_skip_string(text, at);
  if (text[at] == '{' || text[at] == '[') {
    size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        at = raw_skip_string(text, at);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return at + 1;
      }
      ++at;
    }
    return at;
  }
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && text[at] != ' ' &&
         text[at] != '\t' && text[at] != '\n' && text[at] != '\r')
    ++at;
  return at;
}

}  // namespace

std::optional<std::string_view> raw_member_text(std::string_view text, std::string_view key) {
  size_t at = raw_skip_space(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  at = raw_skip_space(text, at + 1);
  while (at < text.size() && text[at] == '"') {
    const size_t key_end = raw_skip_string(text, at);
    // Keys with escapes are decoded by the reader; plain ones compare as they stand.
    auto decoded = core::json::parse_content(text.substr(at, key_end - at));
    at = raw_skip_space(text, key_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    at = raw_skip_space(text, at + 1);
    const size_t value_end = raw_skip_value(text, at);
    if (decoded && decoded->text == key) return text.substr(at, value_end - at);
    at = raw_skip_space(text, value_end);
    if (at < text.size() && text[at] == ',') at = raw_skip_space(text, at + 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> raw_element_text(std::string_view text, size_t index) {
  size_t at = raw_skip_space(text, 0);
  if (at >= text.size() || text[at] != '[') return std::nullopt;
  at = raw_skip_space(text, at + 1);
  for (size_t i = 0; at < text.size() && text[at] != ']'; ++i) {
    const size_t value_end = raw_skip_value(text, at);
    if (i == index) return text.substr(at, value_end - at);
    at = raw_skip_space(text, value_end);
    if (at < text.size() && text[at] == ',') at = raw_skip_space(text, at + 1);
  }
  return std::nullopt;
}

}  // namespace morvex::executor::ipc
