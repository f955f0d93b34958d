#include "core/json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/json/json_content.h"

namespace morvex::core::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Lays out the shortest round-trip digits of a finite float: plain decimal
// while the decimal exponent of the first digit lies in [min_exponent,
// max_exponent], else d.ddde<sign><exp>. The sign is always written, so a
// reader of the text never has to guess whether "e16" lost a "+".
template <class F>
void append_shortest(std::string& out, F value, int min_exponent, int max_exponent) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  DecimalDigits shortest = shortest_digits(value);
  const std::string& digits = shortest.digits;
  if (shortest.negative) out += '-';
  const int length = static_cast<int>(digits.size());
  const int point = shortest.point;
  const int k = point - length;  // value = digits * 10^k
  const int max_plain = max_exponent + 1;
  if (k >= 0 && point <= max_plain) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (point > 0 && point <= max_plain) {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  } else if (point > min_exponent && point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += point - 1 < 0 ? '-' : '+';
    out += std::to_string(std::abs(point - 1));
  }
}

template <class F>
DecimalDigits digits_of(F value) {
  DecimalDigits result;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc() || !std::isfinite(value)) {
    result.digits = "0";
    return result;
  }
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  result.negative = !sci.empty() && sci.front() == '-';
  if (result.negative) sci.remove_prefix(1);
  size_t e_at = sci.find('e');
  for (char ch : sci.substr(0, e_at))
    if (ch != '.') result.digits += ch;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  result.point = exponent + 1;
  return result;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch >= 0x20 && ch != '"' && ch != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[ch >> 4];
        out += kHex[ch & 0xf];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

DecimalDigits shortest_digits(double value) { return digits_of(value); }
DecimalDigits shortest_digits(float value) { return digits_of(value); }

// Plain notation from 1e-5 to below 1e16 for a double and from 1e-6 to below
// 1e13 for a float, the first digit's exponent being -5..15 and -6..12.
void append_float(std::string& out, double value) { append_shortest(out, value, -5, 15); }
void append_float32(std::string& out, float value) { append_shortest(out, value, -6, 12); }

void JsonWriter::separate() {
  if (need_comma_) out_ += ',';
}

void JsonWriter::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
}
void JsonWriter::end_object() {
  out_ += '}';
  need_comma_ = true;
}
void JsonWriter::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
}
void JsonWriter::end_array() {
  out_ += ']';
  need_comma_ = true;
}
void JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_ += ':';
  need_comma_ = false;
}
void JsonWriter::null() {
  separate();
  out_ += "null";
  need_comma_ = true;
}
void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  need_comma_ = true;
}
void JsonWriter::unsigned_integer(uint64_t value) {
  separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
  need_comma_ = true;
}
void JsonWriter::signed_integer(int64_t value) {
  separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
  need_comma_ = true;
}
void JsonWriter::floating(double value) {
  separate();
  append_float(out_, value);
  need_comma_ = true;
}
void JsonWriter::floating32(float value) {
  separate();
  append_float32(out_, value);
  need_comma_ = true;
}
void JsonWriter::string(std::string_view value) {
  separate();
  append_json_string(out_, value);
  need_comma_ = true;
}

void JsonWriter::value_tree(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::boolean: boolean(*value.get_ptr<const bool*>()); return;
    case T::number_unsigned: unsigned_integer(*value.get_ptr<const uint64_t*>()); return;
    case T::number_integer: signed_integer(*value.get_ptr<const int64_t*>()); return;
    case T::number_float: floating(*value.get_ptr<const double*>()); return;
    case T::string: string(*value.get_ptr<const std::string*>()); return;
    case T::array:
      begin_array();
      for (const auto& item : *value.get_ptr<const nlohmann::json::array_t*>()) value_tree(item);
      end_array();
      return;
    case T::object:
      begin_object();
      for (const auto& [name, item] : *value.get_ptr<const nlohmann::json::object_t*>()) {
        key(name);
        value_tree(item);
      }
      end_object();
      return;
    default: null(); return;
  }
}

void JsonWriter::content(const JsonContent& value) {
  switch (value.kind) {
    case JsonContent::Kind::null: null(); return;
    case JsonContent::Kind::boolean: boolean(value.boolean_value); return;
    case JsonContent::Kind::unsigned_integer: unsigned_integer(value.unsigned_value); return;
    case JsonContent::Kind::signed_integer: signed_integer(value.signed_value); return;
    case JsonContent::Kind::floating: floating(value.float_value); return;
    case JsonContent::Kind::string: string(value.text); return;
    case JsonContent::Kind::sequence:
      begin_array();
      for (const auto& item : value.items) content(item);
      end_array();
      return;
    case JsonContent::Kind::map:
      begin_object();
      for (const auto& entry : value.entries) {
        key(entry.key);
        content(entry.value);
      }
      end_object();
      return;
  }
}

std::string to_compact_text(const nlohmann::json& value) {
  std::string out;
  JsonWriter(out).value_tree(value);
  return out;
}

std::string to_compact_text(const JsonContent& value) {
  std::string out;
  JsonWriter(out).content(value);
  return out;
}

}  // namespace morvex::core::json
