#include "engine/data/event/event_payload_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"

namespace morvex::engine::data::event {

namespace {

// One pass over the text, failing at the first byte the writer would not
// have written there. Strings are checked, not decoded: a key is decoded
// only when a key beside it holds an escape and the two must be ordered.
class CompactTextCheck {
 public:
  explicit CompactTextCheck(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  std::optional<size_t> run() {
    if (!value(1) || at_ != end_) return std::nullopt;
    return deepest_;
  }

 private:
  // Past the JSON reader's own limit the text is no payload's, and the
  // recursion stops.
  static constexpr size_t kDeepest = core::json::kMaxDepth;

  // A value opened inside `depth - 1` containers.
  bool value(size_t depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': {
        std::string_view raw;
        return string(raw);
      }
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  bool object(size_t depth) {
    if (depth > kDeepest) return false;
    deepest_ = std::max(deepest_, depth);
    ++at_;
    if (at_ != end_ && *at_ == '}') return ++at_, true;
    std::string_view previous;
    for (bool first = true;; first = false) {
      std::string_view key;
      if (at_ == end_ || *at_ != '"' || !string(key)) return false;
      if (!first && !ordered(previous, key)) return false;
      previous = key;
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      if (!value(depth + 1) || at_ == end_) return false;
      if (*at_ == '}') return ++at_, true;
      if (*at_ != ',') return false;
      ++at_;
    }
  }

  bool array(size_t depth) {
    if (depth > kDeepest) return false;
    deepest_ = std::max(deepest_, depth);
    ++at_;
    if (at_ != end_ && *at_ == ']') return ++at_, true;
    for (;;) {
      if (!value(depth + 1) || at_ == end_) return false;
      if (*at_ == ']') return ++at_, true;
      if (*at_ != ',') return false;
      ++at_;
    }
  }

  bool word(std::string_view literal) {
    if (static_cast<size_t>(end_ - at_) < literal.size() || std::string_view(at_, literal.size()) != literal)
      return false;
    at_ += literal.size();
    return true;
  }

  // At the opening quote; `raw` gets the bytes between the quotes.
  bool string(std::string_view& raw) {
    const char* start = ++at_;
    while (at_ != end_) {
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') {
        raw = std::string_view(start, static_cast<size_t>(at_ - start));
        ++at_;
        return true;
      }
      if (byte < 0x20) return false;
      if (byte == '\\') {
        if (!escape()) return false;
      } else {
        ++at_;
      }
    }
    return false;
  }

  // The writer escapes the quote, the backslash and the bytes below 0x20
  // only: those with a short form by it, the others as \u00 and two
  // lower-case hex digits.
  bool escape() {
    if (end_ - at_ < 2) return false;
    switch (at_[1]) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': at_ += 2; return true;
      case 'u': break;
      default: return false;
    }
    if (end_ - at_ < 6 || at_[2] != '0' || at_[3] != '0') return false;
    const int high = lower_hex(at_[4]);
    const int low = lower_hex(at_[5]);
    if (high < 0 || high > 1 || low < 0) return false;
    const int code = high * 16 + low;
    if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') return false;
    at_ += 6;
    return true;
  }

  static int lower_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  // The bytes a checked string's escapes stand for.
  static std::string decoded(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        text += raw[i];
        continue;
      }
      const char mark = raw[++i];
      switch (mark) {
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u':
          text += static_cast<char>(lower_hex(raw[i + 3]) * 16 + lower_hex(raw[i + 4]));
          i += 4;
          break;
        default: text += mark;
      }
    }
    return text;
  }

  // Strictly before in byte order, as the writer orders an object's keys
  // (and a repeated key, of which the value keeps one, is refused).
  static bool ordered(std::string_view before, std::string_view after) {
    if (before.find('\\') == std::string_view::npos && after.find('\\') == std::string_view::npos)
      return before < after;
    return decoded(before) < decoded(after);
  }

  // A number stands as it is when the writer gives the same text for what
  // the reader makes of it: an integer its kind holds (non-negative: u64,
  // negative: i64) in plain digits, any other number the writer's shortest
  // form of the same double. Comparing with the writer's text also refuses
  // every form JSON has no place for.
  bool number() {
    const char* start = at_;
    bool integral = true;
    while (at_ != end_) {
      const char c = *at_;
      if (c == '.' || c == 'e' || c == 'E' || c == '+') {
        integral = false;
      } else if (!is_digit(c) && c != '-') {
        break;
      }
      ++at_;
    }
    const std::string_view text(start, static_cast<size_t>(at_ - start));
    if (text.empty()) return false;
    char written[24];
    if (integral) {
      const bool negative = text.front() == '-';
      std::to_chars_result end{};
      if (negative) {
        int64_t value = 0;
        const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || stop != text.data() + text.size() || value == 0) return false;
        end = std::to_chars(written, written + sizeof written, value);
      } else {
        uint64_t value = 0;
        const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || stop != text.data() + text.size()) return false;
        end = std::to_chars(written, written + sizeof written, value);
      }
      return std::string_view(written, static_cast<size_t>(end.ptr - written)) == text;
    }
    double value = 0.0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || stop != text.data() + text.size() || !std::isfinite(value)) return false;
    scratch_.clear();
    core::json::append_float(scratch_, value);
    return scratch_ == text;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  const char* at_;
  const char* end_;
  size_t deepest_ = 0;
  std::string scratch_;
};

}  // namespace

std::optional<size_t> compact_text_depth(std::string_view text) { return CompactTextCheck(text).run(); }

}  // namespace morvex::engine::data::event
