// Buffered JSON content: a parsed value that keeps every object member in text
// order, repeated keys included, and keeps the three number kinds apart
// (non-negative integers as u64, negative ones as i64, every other number as
// f64; "-0" is the float negative zero). Command bodies and result payloads are
// held this way until their tag is known, then read field by field (see
// record_reader.h). The value tree (nlohmann::json) keeps one value per key,
// so it cannot stand in for this.
//
// API:
//   JsonContent                      the value; `kind` says which member holds it
//   JsonContent::null() / boolean(b) / unsigned_integer(u) / signed_integer(i)
//     / floating(f) / string(s) / sequence(items) / map(entries)   factories
//   describe(content)                "integer `5`", "string \"x\"", "map" ... for reader messages
//   sequence_length(content)         a sequence's elements, those counted but not kept included
//   to_value_tree(content)           nlohmann::json (last repeated key wins); from an
//                                    rvalue, its strings and keys are moved, not copied
//   from_value_tree(value)           JsonContent (never throws)
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace morvex::core::json {

struct JsonEntry;

struct JsonContent {
  enum class Kind : uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, sequence, map };

  Kind kind = Kind::null;
  bool boolean_value = false;
  // Kind::sequence: elements that stood after `items` in the text and were
  // only counted (a command's surplus elements, whose refusal names their
  // number but never looks at them). Held in the padding after the two
  // one-byte members, so no value grows for it.
  uint32_t items_left_out = 0;
  uint64_t unsigned_value = 0;
  int64_t signed_value = 0;
  double float_value = 0.0;
  std::string text;                // Kind::string
  std::vector<JsonContent> items;  // Kind::sequence, in text order
  std::vector<JsonEntry> entries;  // Kind::map, in text order, repeats kept

  static JsonContent null() { return {}; }
  static JsonContent boolean(bool value);
  static JsonContent unsigned_integer(uint64_t value);
  static JsonContent signed_integer(int64_t value);
  static JsonContent floating(double value);
  static JsonContent string(std::string value);
  static JsonContent sequence(std::vector<JsonContent> items);
  static JsonContent map(std::vector<JsonEntry> entries);

  bool is_null() const { return kind == Kind::null; }

  friend bool operator==(const JsonContent&, const JsonContent&);
};

struct JsonEntry {
  std::string key;
  JsonContent value;

  friend bool operator==(const JsonEntry&, const JsonEntry&) = default;
};

// How a reader message names a value it did not expect.
std::string describe(const JsonContent& content);

inline size_t sequence_length(const JsonContent& content) { return content.items.size() + content.items_left_out; }

nlohmann::json to_value_tree(const JsonContent& content);
nlohmann::json to_value_tree(JsonContent&& content);
JsonContent from_value_tree(const nlohmann::json& value);

}  // namespace morvex::core::json
