/*
 * Turns path text into a list of segments, writes such a list back as text, and walks a JSON tree
 * along it to read, store or remove one value. Parsing first tries a byte-wise reading for plain
 * dotted keys; other text is decoded to characters, and helpers share one position that each moves
 * forward. Both routes end in from_segments, which applies the limits. Sets and deletes walk to
 * the parent of the last segment and act there in place. set_at_path and delete_at_path then
 * validate the whole document, while set_value_at_path leaves that to its caller.
 */
#include "engine/data/json/json_path.h"

#include <nlohmann/json.hpp>

#include "engine/data/json/json_component.h"
#include "engine/data/json/json_unicode.h"
#include "engine/data/json/json_value.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::json {

namespace {

using diagnostics::EngineError;

constexpr std::string_view kPathCode = engine_codes::kInvalidArgumentJsonPath;
constexpr std::string_view kUnsupportedCharacter =
    "unsupported character in JSON path; use bracket notation (e.g. [\"my.key\"]) to address keys with dots, "
    "spaces, or other characters outside [A-Za-z0-9_-]";

EngineError path_error(std::string_view message) { return EngineError::build(kPathCode, std::string(message)); }
EngineError type_error(std::string_view expected) {
  return EngineError::build(engine_codes::kInvalidArgumentJsonPathType, "JSON path expected " + std::string(expected));
}
// The sets report this for an index past the end of an array. A missing key is no error for them,
// since they create it.
EngineError not_found_error() {
  return EngineError::build(engine_codes::kInvalidArgumentJsonPathNotFound, "JSON path not found");
}

using PathChar = Utf8Char;

// Reads the digits in [begin, end) after at most one plus sign. A lone "+", a minus or a blank
// gives none; leading zeros pass, so "+007" gives 7.
std::optional<uint64_t> parse_index(const std::vector<PathChar>& chars, size_t begin, size_t end) {
  if (begin < end && chars[begin].code == '+') ++begin;
  if (begin == end) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    char32_t c = chars[i].code;
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = c - '0';
    // Tested before multiplying, because unsigned overflow would wrap silently. With value
    // 1844674407370955161, digit 5 passes and gives exactly UINT64_MAX, while digit 6 lowers the
    // bound to 1844674407370955160 and is refused.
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
      // Just the opening quote and the backslash can be escaped; a backslash before anything else
      // stays in the key. Stepping over both characters keeps an escaped quote from ending the key
      // on the next turn.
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
    // `j` is on the closing quote here, and "]" must follow at once, without blanks.
    if (j + 1 >= n || chars[j + 1].code != ']') return std::unexpected(path_error("unclosed bracket in JSON path"));
    if (key.empty()) return std::unexpected(path_error("empty key in JSON path"));
    // Skips the quote and the bracket: for ["a"] at position 0, `j` stops at 3 and `pos` becomes
    // 5.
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

// Takes the longest run of key characters and leaves `pos` on the first other one. For "a b" the
// first call returns "a"; the parse loop then calls again at the blank, gets an empty run and
// reports the unsupported character.
diagnostics::EngineResult<JsonPathSegment> parse_bare_key(const std::vector<PathChar>& chars, size_t& pos) {
  std::string key;
  while (pos < chars.size() && is_path_key_char(chars[pos].code)) key.append(chars[pos++].bytes);
  if (key.empty()) return std::unexpected(path_error(kUnsupportedCharacter));
  return JsonPathSegment::of_key(std::move(key));
}

// Stores the value at the last segment of a path, on the value its parent
// segments reached.
diagnostics::EngineResult<void> set_terminal_value(nlohmann::json& target, const JsonPathSegment& segment,
                                                   nlohmann::json value) {
  if (segment.kind == JsonPathSegment::Kind::key) {
    // A null counts as a not yet filled object, so setting key "a" on null gives an object with
    // that one member.
    if (target.is_null()) target = nlohmann::json::object();
    if (!target.is_object()) return std::unexpected(type_error("object"));
    target[segment.key] = std::move(value);
    return {};
  }
  if (!target.is_array()) return std::unexpected(type_error("array"));
  // An index equal to the size is refused too, so a set cannot append.
  if (segment.index >= target.size()) return std::unexpected(not_found_error());
  target[static_cast<size_t>(segment.index)] = std::move(value);
  return {};
}

// Bytes of non-ASCII characters fall outside these ranges whether char is signed or not, so such
// keys go to the character-wise reading.
bool is_ascii_key_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The segments of a body made only of ASCII key characters and single dots
// between non-empty keys, the form nearly every caller writes; none for any
// other body, which the character-wise reading below takes (and words its
// errors). On the bodies taken here both readings give the same keys.
std::optional<std::vector<JsonPathSegment>> plain_dotted_keys(std::string_view body) {
  std::vector<JsonPathSegment> segments;
  size_t start = 0;
  // Runs one step past the last byte so that the end closes a key just as a dot does. For "a.bc",
  // position 1 closes "a" and position 4 closes "bc".
  for (size_t at = 0;; ++at) {
    if (at == body.size() || body[at] == '.') {
      // An empty key means a leading, trailing or doubled dot.
      if (at == start) return std::nullopt;
      segments.push_back(JsonPathSegment::of_key(std::string(body.substr(start, at - start))));
      if (at == body.size()) return segments;
      start = at + 1;
    } else if (!is_ascii_key_byte(body[at])) {
      return std::nullopt;
    }
  }
}

}  // namespace

diagnostics::EngineResult<JsonPath> JsonPath::from_segments(std::vector<JsonPathSegment> segments) {
  if (segments.size() > kMaxSegments)
    return std::unexpected(
        EngineError::build(engine_codes::kInvalidArgumentJsonPathTooLong, "JSON path has too many segments"));
  for (const JsonPathSegment& segment : segments)
    if (segment.kind == JsonPathSegment::Kind::key)
      MORVEX_TRY(validate_component(segment.key, kMaxKeyBytes, kPathCode, "JSON path key"));
  return JsonPath(std::move(segments));
}

diagnostics::EngineResult<JsonPath> JsonPath::parse(std::string_view text) {
  if (text.empty() || text == "$" || text == "$.") return root();
  // The longer prefix has to be tried first: "$.a" must leave "a", whereas removing just "$" would
  // leave ".a", which the next line refuses. "$[0]" leaves "[0]".
  std::string_view body = text.starts_with("$.") ? text.substr(2) : text.starts_with("$") ? text.substr(1) : text;
  if (body.starts_with(".")) return std::unexpected(path_error("recursive descent is not supported in JSON path"));
  if (auto plain = plain_dotted_keys(body)) return from_segments(std::move(*plain));
  std::vector<PathChar> chars = split_utf8_chars(body);
  std::vector<JsonPathSegment> segments;
  size_t pos = 0;
  // Each turn moves `pos` forward or returns an error, so the loop ends. No dot is required after
  // a bracket: a[0]b gives key, index, key.
  while (pos < chars.size()) {
    char32_t c = chars[pos].code;
    if (c == '.') {
      if (pos + 1 >= chars.size() || chars[pos + 1].code == '.')
        return std::unexpected(path_error("empty key in JSON path"));
      ++pos;
      // The dot is already consumed, so the next turn reads the bracket and "a.[0]" equals "a[0]".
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

// Uses the same character test as parse_bare_key; the two must agree, or canonical text would not
// parse back to the same key.
bool is_bare_path_key(std::string_view key) {
  if (key.empty()) return false;
  for (const PathChar& c : split_utf8_chars(key))
    if (!is_path_key_char(c.code)) return false;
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
      // Going byte by byte is enough, since in UTF-8 no byte of a multi-byte character equals a
      // quote or a backslash.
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

// Walks by pointer and copies once at the end. A stored JSON null comes back as a null value,
// which differs from none.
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
      // A missing parent becomes an object even when the next segment is an index. Setting a[0] on
      // an empty document therefore fails with "expected array" and leaves an empty object under
      // "a".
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
      // A value of the wrong kind is an error, a missing one is just false: in {"a":1}, deleting
      // a.b fails but b.c returns false. Unlike in the sets, null does not pass as an object.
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
    // Later elements move down: removing index 1 from [1,2,3] leaves [1,3].
    current->erase(static_cast<size_t>(last.index));
  }
  // Runs after the removal, so on failure the document has already lost the value.
  MORVEX_TRY(validate_json_value(document));
  return true;
}

}  // namespace morvex::engine::data::json
