// Compact JSON text writer: no whitespace; in strings the quotation mark,
// the reverse solidus and characters below 0x20 are escaped, well-formed
// UTF-8 passes as it is, and each byte that is not part of it is written as
// the text `\xhh` (utf8_escape.h), so whatever bytes a string holds its JSON
// is UTF-8 and a write never stops. Every answer, error status and IPC frame
// is written here, which is why this is where the escape is made; numbers in their
// shortest round-trip form ("1.0", "0.1", "1e+20", "1.5e-7"; 32-bit floats
// through the float overload so 0.1f prints as "0.1"); NaN and infinities as
// null. The writer never fails and never throws.
//
// API:
//   JsonWriter w(out);               appends to `out`; commas are placed for you
//   w.begin_object() / w.end_object() / w.begin_array() / w.end_array()
//   w.key("name")                    inside an object, before each value
//   w.null() / w.boolean(b) / w.unsigned_integer(u) / w.signed_integer(i)
//   w.floating(d) / w.floating32(f) / w.floating32_array(fs) / w.string(s) / w.value_tree(tree) / w.content(c)
//   w.written_value(text)            a value this writer wrote before, as it is
//   append_json_string(out, s), append_float(out, d), append_float32(out, f)
//   shortest_digits(x)               the shortest round-trip digits and decimal point
//   to_compact_text(tree)            a value tree as compact text (keys in byte order)
//   strings_are_utf8(tree)           whether no string of the tree would be escaped as not UTF-8
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json_content.h"

namespace morvex::core::json {

// The shortest digits that read back as the same finite float, and where the
// decimal point stands: value = 0.<digits> * 10^point.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  int point = 0;
};
DecimalDigits shortest_digits(double value);
DecimalDigits shortest_digits(float value);

void append_json_string(std::string& out, std::string_view text);
// Whether append_json_string would escape any byte of `text`.
bool json_string_needs_escape(std::string_view text);
void append_float(std::string& out, double value);
void append_float32(std::string& out, float value);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  // A member name the caller vouches needs no escape (a described record's
  // field names, checked when the record is compiled): written in one step.
  void plain_key(std::string_view name);

  void null();
  void boolean(bool value);
  void unsigned_integer(uint64_t value);
  void signed_integer(int64_t value);
  void floating(double value);
  void floating32(float value);
  // The values as one array, each as floating32 writes it.
  void floating32_array(std::span<const float> values);
  void string(std::string_view value);
  void value_tree(const nlohmann::json& value);
  void content(const JsonContent& value);
  // One whole value in the compact text a writer made of it; the caller
  // vouches for the text, which is copied without a look.
  void written_value(std::string_view compact);

 private:
  void separate();

  std::string& out_;
  bool need_comma_ = false;
};

std::string to_compact_text(const nlohmann::json& value);
std::string to_compact_text(const JsonContent& value);

// Whether every string and member name in the tree is well-formed UTF-8,
// so its compact text holds them as they are, none written as `\xhh`: what
// a store that must read its text back as the same value checks first.
bool strings_are_utf8(const nlohmann::json& value);

}  // namespace morvex::core::json
