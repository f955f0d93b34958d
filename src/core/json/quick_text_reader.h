// The quick reader's text walk, a template over its events so that a
// caller with its own event type (json_document_part_reader.cc) pays no
// virtual call per event. The rules it keeps are those of json_quick_reader.h.
//
// Events type: the members of JsonEvents, not necessarily virtual. It may
// also have `bool keeps_next_string()`: when that answers false for a string
// value about to be read, the text is checked but not built, and
// `skipped_string()` is called instead of `string()`. It may also have
// `bool plain_string(std::string_view)` and `bool plain_key(std::string_view)`:
// a string value or member name that holds no escape is then handed over as
// the text between its quotation marks (which is its decoded text) instead of
// being decoded into a new string; one with an escape goes to `string()` or
// `key()` as before. It may also have `std::optional<size_t>
// passes_over_next_value()`: when that answers a nesting depth (the open
// containers the value stands in, as JsonEvents count them) for a value
// about to be read, the value is read and checked as always but handed to
// no event, nesting past kMaxDepth declined as the content builder refuses
// it, and `passed_over_value()` is called instead. Likewise `std::optional<size_t>
// passes_over_elements()`, asked at each element of an array: when it
// answers, that element and all after it are passed over, and
// `passed_over_elements(count)` is called before `end_array()`.
//
// QuickTextReader<Events>(text, events).run()         as quick_run_events
// QuickTextReader<Events>(text, events).run_whole()   a value of any kind filling the text
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/json_quick_reader.h"

namespace morvex::core::json::quick {

inline constexpr uint64_t kEveryByte01 = 0x0101010101010101ull;
inline constexpr uint64_t kEveryByte80 = 0x8080808080808080ull;

// True when some byte of `word` is zero (exact: no false answers either way).
inline constexpr bool quick_has_zero_byte(uint64_t word) { return ((word - kEveryByte01) & ~word & kEveryByte80) != 0; }

// True when some byte of `word` needs a closer look inside a string: a
// control character, a quotation mark, a reverse solidus, or a byte of a
// multi-byte character. Exact for "none" (a true answer may be cautious).
inline constexpr bool quick_word_needs_look(uint64_t word) {
  const bool high = (word & kEveryByte80) != 0;
  const bool control = ((word - kEveryByte01 * 0x20) & ~word & kEveryByte80) != 0;
  return high || control || quick_has_zero_byte(word ^ (kEveryByte01 * '"')) ||
         quick_has_zero_byte(word ^ (kEveryByte01 * '\\'));
}

// The zero bytes of `word`, each flagged by its high bit: the lowest flag is
// exactly the first zero byte (a flag above it may be cautious).
inline constexpr uint64_t quick_zero_byte_flags(uint64_t word) { return (word - kEveryByte01) & ~word & kEveryByte80; }

// The bytes of `word` that need a closer look, each flagged by its high bit:
// the lowest flagged byte is exactly the first that needs one (a flag above
// it may be cautious), so on a little-endian machine its place is the count
// of trailing zero bits over eight.
inline constexpr uint64_t quick_look_flags(uint64_t word) {
  const auto zero_flags = [](uint64_t x) { return (x - kEveryByte01) & ~x & kEveryByte80; };
  return (word & kEveryByte80) | ((word - kEveryByte01 * 0x20) & ~word & kEveryByte80) |
         zero_flags(word ^ (kEveryByte01 * '"')) | zero_flags(word ^ (kEveryByte01 * '\\'));
}

// Past the run of plain string bytes that starts at `at`: the first byte
// that needs a closer look (see quick_look_flags), or `end`. Sixteen bytes a
// step where the vector unit is at hand, then eight while a whole word is
// left, then byte by byte.
[[gnu::always_inline]] inline const char* quick_plain_run_end(const char* at, const char* end) {
#if defined(__SSE2__)
  // As signed bytes, a control character and every byte of a multi-byte
  // character are exactly those below a space.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i reverse_solidus = _mm_set1_epi8('\\');
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, reverse_solidus));
    const __m128i look = _mm_or_si128(_mm_cmplt_epi8(bytes, space), marks);
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(look)); mask != 0) return at + std::countr_zero(mask);
    at += 16;
  }
#endif
  while (end - at >= 8) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
      // Straight to the byte that ends the run, not byte by byte.
      if (const uint64_t flags = quick_look_flags(word); flags != 0) return at + std::countr_zero(flags) / 8;
    } else if (quick_word_needs_look(word)) {
      break;
    }
    at += 8;
  }
  while (at != end) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80) break;
    ++at;
  }
  return at;
}

inline constexpr bool quick_is_digit(char c) { return c >= '0' && c <= '9'; }

inline int quick_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline void quick_append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The length of the UTF-8 character that starts at `at` (a byte of 0x80 or
// above, before `end`), or 0 where it is not one. Byte ranges after each
// lead byte are the strict UTF-8 grammar's (no overlong forms, no encoded
// surrogates, nothing past U+10FFFF).
inline size_t quick_utf8_sequence_size(const char* at, const char* end) {
  const auto lead = static_cast<unsigned char>(*at);
  unsigned char low = 0x80, high = 0xBF;
  size_t continuations = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - at) <= continuations) return 0;
  for (size_t i = 1; i <= continuations; ++i) {
    const auto byte = static_cast<unsigned char>(at[i]);
    if (byte < low || byte > high) return 0;
    low = 0x80;
    high = 0xBF;
  }
  return continuations + 1;
}

// The events of a value passed over: none is kept, and nesting past the
// content builder's limit is declined.
class PassedOverValue {
 public:
  explicit PassedOverValue(size_t depth) : depth_(depth) {}
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool unsigned_integer(uint64_t) { return true; }
  bool signed_integer(int64_t) { return true; }
  bool floating(double) { return true; }
  bool string(std::string&&) { return true; }
  bool keeps_next_string() const { return false; }
  bool skipped_string() { return true; }
  bool plain_key(std::string_view) { return true; }
  bool key(std::string&&) { return true; }
  bool begin_object() { return open(); }
  bool begin_array() { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

 private:
  bool open() { return depth_++ < kMaxDepth; }
  bool close() {
    --depth_;
    return true;
  }
  size_t depth_;
};

// Recursive descent over [at_, end_). Every member function returns false to
// decline; the reader is then abandoned.
template <class Events>
class QuickTextReader {
  template <class>
  friend class QuickTextReader;

 public:
  QuickTextReader(std::string_view text, Events& events)
      : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()), events_(events) {}

  std::optional<size_t> run() {
    skip_space();
    if (at_ == end_ || (*at_ != '{' && *at_ != '[')) return std::nullopt;
    if (!value(0)) return std::nullopt;
    return static_cast<size_t>(at_ - begin_);
  }

  // A value of any kind, scalars included, that fills the text exactly (no
  // white space around it): with nothing after it, where a top-level scalar
  // ends is not in question.
  bool run_whole() { return at_ != end_ && value(0) && at_ == end_; }

 private:
  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  // At a value's first byte (at_ != end_), inside `depth` open containers.
  bool value(size_t depth) {
    if constexpr (requires { events_.passes_over_next_value(); }) {
      if (const std::optional<size_t> nesting = events_.passes_over_next_value()) return pass_over(depth, *nesting);
    }
    switch (*at_) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': {
        if constexpr (requires { events_.keeps_next_string(); }) {
          if (!events_.keeps_next_string()) return string<false>(nullptr) && events_.skipped_string();
        }
        if constexpr (requires { events_.plain_string(std::string_view()); }) {
          const char* const quote = at_;
          if (!string<false>(nullptr)) return false;
          if (!escaped_) return events_.plain_string(std::string_view(quote + 1, at_ - 1));
          at_ = quote;
        }
        std::string text;
        return string<true>(&text) && events_.string(std::move(text));
      }
      case 't': return literal("true") && events_.boolean(true);
      case 'f': return literal("false") && events_.boolean(false);
      case 'n': return literal("null") && events_.null();
      default:
        if constexpr (std::is_same_v<Events, PassedOverValue>) {
          if (small_integer()) return true;
        }
        return number();
    }
  }

  // A value passed over that is an integer of at most 19 digits (one that
  // fits its kind, as number() has it) is taken in one step; anything else
  // is left where it is, for number() to read.
  bool small_integer() {
    const char* at = at_;
    if (*at == '-' && ++at == end_) return false;
    const char* const digits = at;
    if (at != end_ && *at == '0') {
      ++at;
    } else {
      while (at != end_ && quick_is_digit(*at) && at - digits < 20) ++at;
    }
    if (at == digits || at - digits > 19) return false;
    if (at != end_ && (*at == '.' || *at == 'e' || *at == 'E' || quick_is_digit(*at))) return false;
    at_ = at;
    return true;
  }

  // At an element's first byte, inside an array at `depth`: every element
  // from here on and the closing bracket, counted.
  bool rest_of_array(size_t depth, uint64_t& count) {
    for (;;) {
      if (at_ == end_ || !value(depth)) return false;
      ++count;
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == ']') {
        ++at_;
        return true;
      }
      if (*at_ != ',') return false;
      ++at_;
      skip_space();
    }
  }

  bool pass_over(size_t depth, size_t nesting) {
    PassedOverValue passed(nesting);
    QuickTextReader<PassedOverValue> inner(std::string_view(at_, static_cast<size_t>(end_ - at_)), passed);
    if (!inner.value(depth)) return false;
    at_ = inner.at_;
    return events_.passed_over_value();
  }

  bool object(size_t depth) {
    if (depth > kQuickMaxDepth) return false;
    ++at_;
    if (!events_.begin_object()) return false;
    skip_space();
    if (at_ != end_ && *at_ == '}') {
      ++at_;
      return events_.end_object();
    }
    for (;;) {
      if (at_ == end_ || *at_ != '"') return false;
      if (!member_name()) return false;
      skip_space();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skip_space();
      if (at_ == end_ || !value(depth)) return false;
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == '}') {
        ++at_;
        return events_.end_object();
      }
      if (*at_ != ',') return false;
      ++at_;
      skip_space();
    }
  }

  bool array(size_t depth) {
    if (depth > kQuickMaxDepth) return false;
    ++at_;
    if (!events_.begin_array()) return false;
    skip_space();
    if (at_ != end_ && *at_ == ']') {
      ++at_;
      return events_.end_array();
    }
    for (;;) {
      if constexpr (requires { events_.passes_over_elements(); }) {
        if (const std::optional<size_t> nesting = events_.passes_over_elements()) {
          PassedOverValue passed(*nesting);
          QuickTextReader<PassedOverValue> inner(std::string_view(at_, static_cast<size_t>(end_ - at_)), passed);
          uint64_t count = 0;
          if (!inner.rest_of_array(depth, count)) return false;
          at_ = inner.at_;
          return events_.passed_over_elements(count) && events_.end_array();
        }
      }
      if (at_ == end_ || !value(depth)) return false;
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == ']') {
        ++at_;
        return events_.end_array();
      }
      if (*at_ != ',') return false;
      ++at_;
      skip_space();
    }
  }

  // At a member name's opening quotation mark.
  bool member_name() {
    if constexpr (requires { events_.plain_key(std::string_view()); }) {
      const char* const quote = at_;
      if (!string<false>(nullptr)) return false;
      if (!escaped_) return events_.plain_key(std::string_view(quote + 1, at_ - 1));
      at_ = quote;
    }
    std::string name;
    return string<true>(&name) && events_.key(std::move(name));
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0)
      return false;
    at_ += word.size();
    return true;
  }

  // At the opening quotation mark; leaves at_ past the closing one. The
  // decoded text goes to `out` when kKeep, else it is only checked.
  template <bool kKeep>
  bool string(std::string* out) {
    ++at_;
    escaped_ = false;
    const char* run = at_;
    for (;;) {
      at_ = quick_plain_run_end(at_, end_);
      if (at_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') {
        if constexpr (kKeep) out->append(run, at_);
        ++at_;
        return true;
      }
      if (byte == '\\') {
        escaped_ = true;
        if constexpr (kKeep) out->append(run, at_);
        if (!escape<kKeep>(out)) return false;
        run = at_;
        continue;
      }
      if (byte < 0x20 || !utf8_sequence()) return false;
    }
  }

  bool utf8_sequence() {
    const size_t size = quick_utf8_sequence_size(at_, end_);
    at_ += size;
    return size != 0;
  }

  // At the reverse solidus.
  template <bool kKeep>
  bool escape(std::string* out) {
    ++at_;
    if (at_ == end_) return false;
    char decoded;
    switch (*at_++) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': return unicode_escape<kKeep>(out);
      default: return false;
    }
    if constexpr (kKeep) out->push_back(decoded);
    return true;
  }

  // Past "\u": one code point, a surrogate pair written as two escapes.
  template <bool kKeep>
  bool unicode_escape(std::string* out) {
    int first = four_hex_digits();
    if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return false;
    uint32_t code_point = static_cast<uint32_t>(first);
    if (first >= 0xD800 && first <= 0xDBFF) {
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
      at_ += 2;
      const int second = four_hex_digits();
      if (second < 0xDC00 || second > 0xDFFF) return false;
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + static_cast<uint32_t>(second - 0xDC00);
    }
    if constexpr (kKeep) quick_append_utf8(*out, code_point);
    return true;
  }

  int four_hex_digits() {
    if (end_ - at_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = quick_hex_digit(at_[i]);
      if (digit < 0) return -1;
      value = (value << 4) | digit;
    }
    at_ += 4;
    return value;
  }

  // Integers keep their kind (non-negative: unsigned, negative: signed, "-0":
  // the float negative zero); an integer past its kind's range and every
  // other number is a float, as the checking reader has them.
  bool number() {
    const char* start = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_) return false;
    const char* digits = at_;
    if (*at_ == '0') {
      ++at_;
    } else if (*at_ >= '1' && *at_ <= '9') {
      while (at_ != end_ && quick_is_digit(*at_)) ++at_;
    } else {
      return false;
    }
    const char* digits_end = at_;
    bool integral = true;
    if (at_ != end_ && *at_ == '.') {
      integral = false;
      ++at_;
      if (at_ == end_ || !quick_is_digit(*at_)) return false;
      while (at_ != end_ && quick_is_digit(*at_)) ++at_;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      integral = false;
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !quick_is_digit(*at_)) return false;
      while (at_ != end_ && quick_is_digit(*at_)) ++at_;
    }
    if (integral) {
      uint64_t magnitude = 0;
      bool fits = true;
      for (const char* digit = digits; digit != digits_end; ++digit) {
        const auto value = static_cast<uint64_t>(*digit - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - value) / 10) {
          fits = false;
          break;
        }
        magnitude = magnitude * 10 + value;
      }
      if (fits && !negative) return events_.unsigned_integer(magnitude);
      constexpr uint64_t kLowestMagnitude = uint64_t{1} << 63;
      if (fits && magnitude == 0) return events_.floating(-0.0);
      if (fits && magnitude < kLowestMagnitude) return events_.signed_integer(-static_cast<int64_t>(magnitude));
      if (fits && magnitude == kLowestMagnitude) return events_.signed_integer(std::numeric_limits<int64_t>::min());
    }
    double value = 0.0;
    const auto [stop, error] = std::from_chars(start, at_, value);
    if constexpr (std::is_same_v<Events, PassedOverValue>) {
      // Of a value passed over only the checking reader's verdict counts:
      // it takes a number too small for a double (as zero or a subnormal)
      // and refuses one too large, so only the second goes the slow road.
      if (error == std::errc::result_out_of_range && stop == at_) {
        long double wide = 0.0L;
        const auto [wide_stop, wide_error] = std::from_chars(start, at_, wide);
        if (wide_error == std::errc() && wide_stop == at_ && std::fabs(wide) < 1.0L) return events_.floating(0.0);
      }
    }
    if (error != std::errc() || stop != at_ || !std::isfinite(value)) return false;
    return events_.floating(value);
  }

  const char* begin_;
  const char* at_;
  const char* end_;
  Events& events_;
  // Whether the string read last held an escape.
  bool escaped_ = false;
};

}  // namespace morvex::core::json::quick
