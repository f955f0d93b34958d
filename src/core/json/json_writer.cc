#include "core/json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/shortest_float32.h"
#include "core/utf8_scan.h"

namespace morvex::core::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The shortest round-trip digits of a finite float, read off the scientific
// form std::to_chars gives ("-d.ddde-XX"), in a fixed buffer: a row of
// vector numbers is written without a heap string per number.
struct RawDigits {
  bool negative = false;
  char digits[24];
  int length = 0;
  int point = 0;  // value = 0.<digits> * 10^point
};

template <class F>
RawDigits raw_digits_of(F value) {
  RawDigits result;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc() || !std::isfinite(value)) {
    result.digits[0] = '0';
    result.length = 1;
    return result;
  }
  const char* p = buf;
  if (*p == '-') {
    result.negative = true;
    ++p;
  }
  while (p < end && *p != 'e') {
    if (*p != '.') result.digits[result.length++] = *p;
    ++p;
  }
  int exponent = 0;
  if (p < end) {
    ++p;  // 'e'
    bool negative_exponent = false;
    if (p < end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
    while (p < end) exponent = exponent * 10 + (*p++ - '0');
    if (negative_exponent) exponent = -exponent;
  }
  result.point = exponent + 1;
  return result;
}

// A float's digits straight from its bits: the same digits as the text
// round trip above, without it (vectors are mostly floats).
template <>
RawDigits raw_digits_of<float>(float value) {
  RawDigits result;
  if (!std::isfinite(value)) {
    result.digits[0] = '0';
    result.length = 1;
    return result;
  }
  const ShortestFloat32 shortest = shortest_float32(value);
  result.negative = shortest.negative;
  if (shortest.mantissa == 0) {
    result.digits[0] = '0';
    result.length = 1;
    result.point = 1;
    return result;
  }
  result.length = write_mantissa_digits(result.digits, shortest.mantissa);
  result.point = shortest.exponent + result.length;
  return result;
}

// Lays out the shortest round-trip digits of a finite float: plain decimal
// while the decimal exponent of the first digit lies in [min_exponent,
// max_exponent], else d.ddde<sign><exp>. The sign is always written, so a
// reader of the text never has to guess whether "e16" lost a "+".
// Writes the layout at `w`, which has room for kMaxShortestBytes, and returns its end.
template <class F>
char* write_shortest(char* w, F value, int min_exponent, int max_exponent) {
  if (!std::isfinite(value)) {
    std::memcpy(w, "null", 4);
    return w + 4;
  }
  const RawDigits shortest = raw_digits_of(value);
  const char* digits = shortest.digits;
  const int length = shortest.length;
  const int point = shortest.point;
  const int k = point - length;  // value = digits * 10^k
  const int max_plain = max_exponent + 1;
  auto put = [&w](const char* from, int count) {
    std::memcpy(w, from, static_cast<size_t>(count));
    w += count;
  };
  if (shortest.negative) *w++ = '-';
  if (k >= 0 && point <= max_plain) {
    put(digits, length);
    std::memset(w, '0', static_cast<size_t>(k));
    w += k;
    *w++ = '.';
    *w++ = '0';
  } else if (point > 0 && point <= max_plain) {
    put(digits, point);
    *w++ = '.';
    put(digits + point, length - point);
  } else if (point > min_exponent && point <= 0) {
    *w++ = '0';
    *w++ = '.';
    std::memset(w, '0', static_cast<size_t>(-point));
    w += -point;
    put(digits, length);
  } else {
    *w++ = digits[0];
    if (length > 1) {
      *w++ = '.';
      put(digits + 1, length - 1);
    }
    *w++ = 'e';
    *w++ = point - 1 < 0 ? '-' : '+';
    w = std::to_chars(w, w + 8, std::abs(point - 1)).ptr;
  }
  return w;
}

// Every layout fits: a sign, at most 17 digits, a point and 16 zeros, or a
// point and a signed three-digit exponent.
constexpr size_t kMaxShortestBytes = 48;

// Plain notation from 1e-5 to below 1e16 for a double and from 1e-6 to below
// 1e13 for a float, the first digit's exponent being -5..15 and -6..12.
constexpr int kDoublePlainFrom = -5, kDoublePlainTo = 15;
constexpr int kFloatPlainFrom = -6, kFloatPlainTo = 12;

template <class F>
void append_shortest(std::string& out, F value, int min_exponent, int max_exponent) {
  char text[kMaxShortestBytes];
  const char* end = write_shortest(text, value, min_exponent, max_exponent);
  out.append(text, static_cast<size_t>(end - text));
}

template <class F>
DecimalDigits digits_of(F value) {
  const RawDigits raw = raw_digits_of(value);
  DecimalDigits result;
  result.negative = raw.negative;
  result.digits.assign(raw.digits, static_cast<size_t>(raw.length));
  result.point = raw.point;
  return result;
}

}  // namespace

namespace {

// True when one of the eight bytes of `word` is a control character, a
// quotation mark or a reverse solidus (the ASCII bytes the writer escapes):
// the usual zero-byte test, on each byte below 0x20 and on each byte's
// equality with the two marks. High bytes never match; they are looked at
// one character at a time, as only those not part of well-formed UTF-8 are
// escaped.
bool word_needs_escape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const uint64_t below_space = (word - kOnes * 0x20) & ~word;
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t solidus = word ^ (kOnes * '\\');
  const uint64_t is_quote = (quote - kOnes) & ~quote;
  const uint64_t is_solidus = (solidus - kOnes) & ~solidus;
  return ((below_space | is_quote | is_solidus) & kHigh) != 0;
}

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

bool byte_needs_escape(unsigned char ch) { return ch < 0x20 || ch == '"' || ch == '\\'; }

// The first byte of `text` at or after `from` that the writer escapes (an
// ASCII one JSON requires, or one that is not part of a well-formed
// character), or the text's size. Lambdas rather than the functions' addresses,
// so the word and byte tests inline into the scan.
size_t first_escaped_byte(std::string_view text, size_t from) {
  return first_flagged_byte(
      text, from, [](uint64_t word) { return word_needs_escape(word); },
      [](unsigned char ch) { return byte_needs_escape(ch); });
}

}  // namespace

bool json_string_needs_escape(std::string_view text) {
  // Only whether, not where: a text of a word or more is tested word by word,
  // its last word being its last eight bytes (overlapping the one before), as
  // the word test is exact for a whole word of ASCII; a short text, or one
  // with a high byte, character by character.
  if (text.size() < 8) return first_escaped_byte(text, 0) < text.size();
  uint64_t word;
  uint64_t high = 0;
  for (size_t i = 0; i + 8 < text.size(); i += 8) {
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word_needs_escape(word)) return true;
    high |= word;
  }
  std::memcpy(&word, text.data() + text.size() - 8, sizeof word);
  if (word_needs_escape(word)) return true;
  if (((high | word) & kHighBits) == 0) return false;
  return first_escaped_byte(text, 0) < text.size();
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  size_t run = 0;
  // Most text needs no escape: its runs are skipped eight bytes at a time.
  for (size_t i = first_escaped_byte(text, 0); i < text.size(); i = first_escaped_byte(text, i + 1)) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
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
        if (ch >= 0x80) {
          // A byte that is not UTF-8, as utf8_escape.h spells it: the text
          // `\xhh`, its reverse solidus escaped in JSON.
          out += "\\\\x";
        } else {
          out += "\\u00";
        }
        out += kHex[ch >> 4];
        out += kHex[ch & 0xf];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

DecimalDigits shortest_digits(double value) { return digits_of(value); }
DecimalDigits shortest_digits(float value) { return digits_of(value); }

namespace {

// Inside this band a double's shortest digits are those of the shortest fixed
// form std::to_chars writes, and they fall in the plain layout, so one call
// gives the text; the margins to the layout's bounds (1e-5 and 1e16) keep a
// value whose shortest digits round across a bound on the general path.
constexpr double kFixedFrom = 1e-4, kFixedBelow = 1e15;

// Below 2^53 every integer is a double and no shorter decimal reads back as
// it, so an integral value's shortest digits are its own; weights and counts
// are mostly such, and an integer writes far faster than a float.
constexpr double kExactIntegersBelow = 9007199254740992.0;

}  // namespace

void append_float(std::string& out, double value) {
  const double magnitude = std::fabs(value);
  if (magnitude < kExactIntegersBelow && magnitude == std::trunc(magnitude)) {
    char text[24];
    char* end = text;
    if (std::signbit(value)) *end++ = '-';
    end = std::to_chars(end, text + sizeof text, static_cast<uint64_t>(magnitude)).ptr;
    out.append(text, static_cast<size_t>(end - text));
    out.append(".0");
    return;
  }
  if (magnitude >= kFixedFrom && magnitude < kFixedBelow) {
    char text[kMaxShortestBytes];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (ec == std::errc()) {
      const size_t length = static_cast<size_t>(end - text);
      out.append(text, length);
      // An integral value is written with a fraction so that it reads back as a number with one.
      if (std::memchr(text, '.', length) == nullptr) out.append(".0");
      return;
    }
  }
  append_shortest(out, value, kDoublePlainFrom, kDoublePlainTo);
}
void append_float32(std::string& out, float value) { append_shortest(out, value, kFloatPlainFrom, kFloatPlainTo); }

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
void JsonWriter::plain_key(std::string_view name) {
  const size_t at = out_.size();
  const size_t comma = need_comma_ ? 1 : 0;
  out_.resize(at + comma + name.size() + 3);
  char* to = out_.data() + at;
  if (comma != 0) *to++ = ',';
  *to++ = '"';
  std::memcpy(to, name.data(), name.size());
  to += name.size();
  to[0] = '"';
  to[1] = ':';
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
void JsonWriter::floating32_array(std::span<const float> values) {
  separate();
  // Laid out in a local run and appended in pieces: a long vector costs a
  // few appends instead of one (with its capacity check) per number.
  char run[2048];
  char* w = run;
  *w++ = '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (static_cast<size_t>(run + sizeof run - w) < kMaxShortestBytes + 2) {
      out_.append(run, static_cast<size_t>(w - run));
      w = run;
    }
    if (i != 0) *w++ = ',';
    w = write_shortest(w, values[i], kFloatPlainFrom, kFloatPlainTo);
  }
  *w++ = ']';
  out_.append(run, static_cast<size_t>(w - run));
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

void JsonWriter::written_value(std::string_view compact) {
  separate();
  out_.append(compact);
  need_comma_ = true;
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
      for (const auto& item : items_of(value)) content(item);
      end_array();
      return;
    case JsonContent::Kind::map:
      begin_object();
      for (const auto& entry : entries_of(value)) {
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

bool strings_are_utf8(const nlohmann::json& value) {
  std::vector<const nlohmann::json*> stack{&value};
  while (!stack.empty()) {
    const nlohmann::json* node = stack.back();
    stack.pop_back();
    if (node->is_string()) {
      if (!is_well_formed_utf8(*node->get_ptr<const std::string*>())) return false;
    } else if (node->is_object()) {
      for (const auto& [key, member] : node->items()) {
        if (!is_well_formed_utf8(key)) return false;
        stack.push_back(&member);
      }
    } else if (node->is_array()) {
      for (const auto& element : *node) stack.push_back(&element);
    }
  }
  return true;
}

std::string to_compact_text(const JsonContent& value) {
  std::string out;
  JsonWriter(out).content(value);
  return out;
}

}  // namespace morvex::core::json
