#include "engine/data/json/json_path.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <nlohmann/json.hpp>

#include "engine/data/json/json_component.h"
#include "engine/data/json/json_value.h"

namespace morvex::engine::data::json {

namespace {

using diagnostics::EngineError;

constexpr std::string_view kPathCode = "invalid_argument.engine.json_path";
constexpr std::string_view kUnsupportedCharacter =
    "unsupported character in JSON path; use bracket notation (e.g. [\"my.key\"]) to address keys with dots, "
    "spaces, or other characters outside [A-Za-z0-9_-]";

EngineError path_error(std::string_view message) { return EngineError::build(kPathCode, std::string(message)); }
EngineError type_error(std::string_view expected) {
  return EngineError::build("invalid_argument.engine.json_path_type", "JSON path expected " + std::string(expected));
}
EngineError not_found_error() {
  return EngineError::build("invalid_argument.engine.json_path_not_found", "JSON path not found");
}

// One character of the path text with the bytes it came from, so quoted keys
// keep their bytes exactly. A byte that is not valid UTF-8 stands alone as a
// character that is never a key character.
struct PathChar {
  char32_t code;
  std::string_view bytes;
};

std::vector<PathChar> decode(std::string_view text) {
  std::vector<PathChar> chars;
  chars.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    auto lead = static_cast<unsigned char>(text[pos]);
    size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 9;
    char32_t code = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    bool ok = extra != 9 && pos + extra < text.size();
    for (size_t i = 1; ok && i <= extra; ++i) {
      auto next = static_cast<unsigned char>(text[pos + i]);
      ok = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (ok && (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) ok = false;
    if (!ok) {
      chars.push_back({0xFFFFFFFF, text.substr(pos, 1)});
      ++pos;
      continue;
    }
    chars.push_back({code, text.substr(pos, extra + 1)});
    pos += extra + 1;
  }
  return chars;
}

// Letters and numbers beyond ASCII are judged by the C library's UTF-8
// character classes, which need no process-wide locale change.
bool is_key_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  if (c > 0x10FFFF) return false;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return false;
  auto wide = static_cast<wint_t>(c);
  return iswalpha_l(wide, utf8) || iswdigit_l(wide, utf8) || iswalnum_l(wide, utf8);
}

std::optional<uint64_t> parse_index(const std::vector<PathChar>& chars, size_t begin, size_t end) {
  if (begin < end && chars[begin].code == '+') ++begin;
  if (begin == end) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    char32_t c = chars[i].code;
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = c - '0';
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Reads one bracket segment starting at the "[" at `pos`; moves `pos` past "]".
diagnostics::EngineResult<JsonPathSegment> parse_bracket(const std::vector<PathChar>& chars, size_t& pos) {
  size_t n = chars.size();
  if (pos + 1 >= n) return std::unexpected(path_error("unclosed bracket in JSON path"));
  char32_t quote = chars[pos + 1].code;
  if (quote == '"' || quote == '\'') {
    std::string key;
    size_t j = pos + 2;
    for (;;) {
      if (j >= n) return std::unexpected(path_error("unclosed quoted key in JSON path"));
      char32_t c = chars[j].code;
      if (c == '\\' && j + 1 < n && (chars[j + 1].code == quote || chars[j + 1].code == '\\')) {
        key.append(chars[j + 1].bytes);
        j += 2;
      } else if (c == quote) {
        break;
      } else {
        key.append(chars[j].bytes);
        ++j;
      }
    }
    if (j + 1 >= n || chars[j + 1].code != ']') return std::unexpected(path_error("unclosed bracket in JSON path"));
    if (key.empty()) return std::unexpected(path_error("empty key in JSON path"));
    pos = j + 2;
    return JsonPathSegment::of_key(std::move(key));
  }
  size_t close = pos + 1;
  while (close < n && chars[close].code != ']') ++close;
  if (close >= n) return std::unexpected(path_error("unclosed bracket in JSON path"));
  if (close == pos + 1) return std::unexpected(path_error("empty array index in JSON path"));
  auto index = parse_index(chars, pos + 1, close);
  if (!index) return std::unexpected(path_error("invalid array index in JSON path"));
  pos = close + 1;
  return JsonPathSegment::of_index(*index);
}

diagnostics::EngineResult<JsonPathSegment> parse_bare_key(const std::vector<PathChar>& chars, size_t& pos) {
  std::string key;
  while (pos < chars.size() && is_key_char(chars[pos].code)) key.append(chars[pos++].bytes);
  if (key.empty()) return std::unexpected(path_error(kUnsupportedCharacter));
  return JsonPathSegment::of_key(std::move(key));
}

// Stores the value at the last segment of a path, on the value its parent
// segments reached.
diagnostics::EngineResult<void> set_terminal_value(nlohmann::json& target, const JsonPathSegment& segment,
                                                   nlohmann::json value) {
  if (segment.kind == JsonPathSegment::Kind::key) {
    if (target.is_null()) target = nlohmann::json::object();
    if (!target.is_object()) return std::unexpected(type_error("object"));
    target[segment.key] = std::move(value);
    return {};
  }
  if (!target.is_array()) return std::unexpected(type_error("array"));
  if (segment.index >= target.size()) return std::unexpected(not_found_error());
  target[static_cast<size_t>(segment.index)] = std::move(value);
  return {};
}

}  // namespace

diagnostics::EngineResult<JsonPath> JsonPath::from_segments(std::vector<JsonPathSegment> segments) {
  if (segments.size() > kMaxSegments)
    return std::unexpected(
        EngineError::build("invalid_argument.engine.json_path_too_long", "JSON path has too many segments"));
  for (const JsonPathSegment& segment : segments)
    if (segment.kind == JsonPathSegment::Kind::key)
      MORVEX_TRY(validate_component(segment.key, kMaxKeyBytes, kPathCode, "JSON path key"));
  return JsonPath(std::move(segments));
}

diagnostics::EngineResult<JsonPath> JsonPath::parse(std::string_view text) {
  if (text.empty() || text == "$" || text == "$.") return root();
  std::string_view body = text.starts_with("$.") ? text.substr(2) : text.starts_with("$") ? text.substr(1) : text;
  if (body.starts_with(".")) return std::unexpected(path_error("recursive descent is not supported in JSON path"));
  std::vector<PathChar> chars = decode(body);
  std::vector<JsonPathSegment> segments;
  size_t pos = 0;
  while (pos < chars.size()) {
    char32_t c = chars[pos].code;
    if (c == '.') {
      if (pos + 1 >= chars.size() || chars[pos + 1].code == '.')
        return std::unexpected(path_error("empty key in JSON path"));
      ++pos;
      if (chars[pos].code == '[') continue;
      MORVEX_ASSIGN_OR_RETURN(JsonPathSegment key, parse_bare_key(chars, pos));
      segments.push_back(std::move(key));
    } else if (c == '[') {
      MORVEX_ASSIGN_OR_RETURN(JsonPathSegment segment, parse_bracket(chars, pos));
      segments.push_back(std::move(segment));
    } else {
      MORVEX_ASSIGN_OR_RETURN(JsonPathSegment key, parse_bare_key(chars, pos));
      segments.push_back(std::move(key));
    }
  }
  return from_segments(std::move(segments));
}

bool is_bare_path_key(std::string_view key) {
  if (key.empty()) return false;
  for (const PathChar& c : decode(key))
    if (!is_key_char(c.code)) return false;
  return true;
}

std::string to_string(const JsonPath& path) {
  if (path.is_root()) return "$";
  std::string out;
  for (const JsonPathSegment& segment : path.segments()) {
    if (segment.kind == JsonPathSegment::Kind::index) {
      out += '[';
      out += std::to_string(segment.index);
      out += ']';
    } else if (is_bare_path_key(segment.key)) {
      if (!out.empty()) out += '.';
      out += segment.key;
    } else {
      out += "[\"";
      for (char c : segment.key) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
      }
      out += "\"]";
    }
  }
  return out;
}

std::optional<nlohmann::json> get_at_path(const nlohmann::json& document, const JsonPath& path) {
  const nlohmann::json* current = &document;
  for (const JsonPathSegment& segment : path.segments()) {
    if (segment.kind == JsonPathSegment::Kind::key) {
      if (!current->is_object()) return std::nullopt;
      auto it = current->find(segment.key);
      if (it == current->end()) return std::nullopt;
      current = &*it;
    } else {
      if (!current->is_array() || segment.index >= current->size()) return std::nullopt;
      current = &(*current)[static_cast<size_t>(segment.index)];
    }
  }
  return *current;
}

diagnostics::EngineResult<void> set_value_at_path(nlohmann::json& document, const JsonPath& path,
                                                  nlohmann::json value) {
  const auto& segments = path.segments();
  if (segments.empty()) {
    document = std::move(value);
    return {};
  }
  nlohmann::json* current = &document;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    const JsonPathSegment& segment = segments[i];
    if (segment.kind == JsonPathSegment::Kind::key) {
      if (current->is_null()) *current = nlohmann::json::object();
      if (!current->is_object()) return std::unexpected(type_error("object"));
      auto it = current->find(segment.key);
      if (it == current->end()) it = current->emplace(segment.key, nlohmann::json::object()).first;
      current = &*it;
    } else {
      if (!current->is_array()) return std::unexpected(type_error("array"));
      if (segment.index >= current->size()) return std::unexpected(not_found_error());
      current = &(*current)[static_cast<size_t>(segment.index)];
    }
  }
  return set_terminal_value(*current, segments.back(), std::move(value));
}

diagnostics::EngineResult<void> set_at_path(nlohmann::json& document, const JsonPath& path, nlohmann::json value) {
  MORVEX_TRY(set_value_at_path(document, path, std::move(value)));
  return validate_json_value(document);
}

diagnostics::EngineResult<bool> delete_at_path(nlohmann::json& document, const JsonPath& path) {
  const auto& segments = path.segments();
  if (segments.empty()) return false;
  nlohmann::json* current = &document;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    const JsonPathSegment& segment = segments[i];
    if (segment.kind == JsonPathSegment::Kind::key) {
      if (!current->is_object()) return std::unexpected(type_error("object"));
      auto it = current->find(segment.key);
      if (it == current->end()) return false;
      current = &*it;
    } else {
      if (!current->is_array()) return std::unexpected(type_error("array"));
      if (segment.index >= current->size()) return false;
      current = &(*current)[static_cast<size_t>(segment.index)];
    }
  }
  const JsonPathSegment& last = segments.back();
  if (last.kind == JsonPathSegment::Kind::key) {
    if (!current->is_object()) return std::unexpected(type_error("object"));
    if (current->erase(last.key) == 0) return false;
  } else {
    if (!current->is_array()) return std::unexpected(type_error("array"));
    if (last.index >= current->size()) return false;
    current->erase(static_cast<size_t>(last.index));
  }
  MORVEX_TRY(validate_json_value(document));
  return true;
}

}  // namespace morvex::engine::data::json
