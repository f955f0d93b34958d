// JsonPath: the address of one value inside a JSON document, a chain of
// object keys and array indexes from the root. Path text follows a small
// subset of common JSON path syntax (no wildcards, filters or recursive
// descent):
//
//   path    := "" | "$" | "$." | ["$." | "$"] body
//   body    := first (segment)*            -- a key may follow "]" directly
//   first   := key | bracket
//   segment := "." key | "." bracket | bracket | key
//   key     := keychar+                    -- letters, numbers, "-", "_"
//   bracket := "[" ["+"] digit+ "]"        -- index, fits 64 bits
//            | "[" quote qchar* quote "]"  -- quote is " or '; \quote and \\ escape
//
// The canonical text (to_string) writes the root as "$", other paths without
// a prefix, keys bare when they are made of key characters only, every other
// key as ["..."] with backslashes and double quotes escaped, indexes as [n].
// Parsing the canonical text gives back the same segments.
//
// Also here: reading, setting and deleting the value at a path in a document.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::json {

struct JsonPathSegment {
  enum class Kind : uint8_t { key, index };
  Kind kind = Kind::key;
  std::string key;     // Kind::key
  uint64_t index = 0;  // Kind::index

  static JsonPathSegment of_key(std::string key) { return {Kind::key, std::move(key), 0}; }
  static JsonPathSegment of_index(uint64_t index) { return {Kind::index, {}, index}; }
  friend bool operator==(const JsonPathSegment&, const JsonPathSegment&) = default;
};

// Immutable value; any thread.
class JsonPath {
 public:
  static constexpr size_t kMaxSegments = 256;
  static constexpr size_t kMaxKeyBytes = 65535;

  // At most 256 segments; every key passes the component rule ("JSON path key").
  static diagnostics::EngineResult<JsonPath> from_segments(std::vector<JsonPathSegment> segments);
  // Parses caller text (not trimmed); the first offending position wins.
  static diagnostics::EngineResult<JsonPath> parse(std::string_view text);
  static JsonPath root() { return JsonPath({}); }

  const std::vector<JsonPathSegment>& segments() const { return segments_; }
  bool is_root() const { return segments_.empty(); }
  friend bool operator==(const JsonPath&, const JsonPath&) = default;

 private:
  explicit JsonPath(std::vector<JsonPathSegment> segments) : segments_(std::move(segments)) {}
  std::vector<JsonPathSegment> segments_;
};

// The canonical text of `path`.
std::string to_string(const JsonPath& path);

// Whether `key` is written bare in the canonical text: non-empty, and every
// character an ASCII letter or digit, a Unicode letter or number, "-" or "_".
bool is_bare_path_key(std::string_view key);

// A copy of the value at `path`; none when a member or element is missing or a
// segment does not fit the value's kind.
std::optional<nlohmann::json> get_at_path(const nlohmann::json& document, const JsonPath& path);

// Stores `value` at `path` (objects are created on the way, nulls become
// objects; arrays are never created or extended), then validates the whole
// document. Works in place: on failure the document may already be changed,
// so callers work on a copy.
diagnostics::EngineResult<void> set_at_path(nlohmann::json& document, const JsonPath& path, nlohmann::json value);
// The same without the final validation, for writers that validate once.
diagnostics::EngineResult<void> set_value_at_path(nlohmann::json& document, const JsonPath& path,
                                                  nlohmann::json value);

// Removes the value at `path`; false when there was nothing to remove (the
// root path never removes anything). Validates the document after a removal.
diagnostics::EngineResult<bool> delete_at_path(nlohmann::json& document, const JsonPath& path);

}  // namespace morvex::engine::data::json
