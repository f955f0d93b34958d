#include "core/json/json_quick_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/json/json_parser.h"
#include "core/json/quick_text_reader.h"
#include "fixtures/result_matchers.h"

namespace morvex::core::json {
namespace {

// Writes every event down, number kinds and float bits included; refuses the
// event numbered `refuse_at` (counting from 1) when set.
class EventTrace final : public JsonEvents {
 public:
  explicit EventTrace(size_t refuse_at = 0) : refuse_at_(refuse_at) {}

  bool null() override { return note("null"); }
  bool boolean(bool value) override { return note(value ? "true" : "false"); }
  bool unsigned_integer(uint64_t value) override { return note("u" + std::to_string(value)); }
  bool signed_integer(int64_t value) override { return note("i" + std::to_string(value)); }
  bool floating(double value) override { return note("f" + std::to_string(std::bit_cast<uint64_t>(value))); }
  bool string(std::string&& value) override { return note("s" + std::to_string(value.size()) + ":" + value); }
  bool begin_object() override { return note("{"); }
  bool key(std::string&& name) override { return note("k" + std::to_string(name.size()) + ":" + name); }
  bool end_object() override { return note("}"); }
  bool begin_array() override { return note("["); }
  bool end_array() override { return note("]"); }

  const std::string& text() const { return text_; }

 private:
  bool note(const std::string& event) {
    text_ += event;
    text_ += '\n';
    return ++events_ != refuse_at_;
  }

  size_t refuse_at_;
  size_t events_ = 0;
  std::string text_;
};

struct Reading {
  std::optional<size_t> end;  // none: refused (checking reader) or declined (quick reader)
  std::string events;
};

Reading checking_read(std::string_view text, size_t refuse_at = 0) {
  EventTrace trace(refuse_at);
  auto read = run_events(text, trace);
  return Reading{read ? std::optional<size_t>(*read) : std::nullopt, trace.text()};
}

Reading quick_read(std::string_view text, size_t refuse_at = 0) {
  EventTrace trace(refuse_at);
  return Reading{quick_run_events(text, trace), trace.text()};
}

// Whatever the quick reader accepts, the checking reader accepts with the
// same events and the same end; parse_content then gives the same content
// as the content builder fed by the checking reader.
void expect_agreement(std::string_view text) {
  const Reading quick = quick_read(text);
  if (!quick.end) return;
  const Reading checked = checking_read(text);
  ASSERT_TRUE(checked.end.has_value()) << "quick reader accepted what the checking reader refuses";
  EXPECT_EQ(*quick.end, *checked.end);
  EXPECT_EQ(quick.events, checked.events);
  if (text.find_first_not_of(" \t\n\r", *checked.end) != std::string_view::npos) return;
  ContentBuilder builder;
  const bool built = run_events(text, builder).has_value();
  auto parsed = parse_content(text);
  ASSERT_EQ(parsed.has_value(), built);
  if (built) {
    EXPECT_EQ(*parsed, builder.take());
  }
}

// Texts a JSON writer makes: the quick reader must take every one of them.
TEST(JsonQuickReaderTest, TakesWellFormedTextWithTheCheckingReadersEvents) {
  const std::string long_plain(300, 'x');
  const std::string cases[] = {
      "{}",
      "[]",
      " \t\n\r{ \"a\" : [ 1 , 2 ] , \"b\" : { } } ",
      R"({"id":"doc1","document_version":3,"updated_at_micros":1700000000000000,"value":{"age":12,"bio":"x y"}})",
      R"({"b":1,"a":-2,"b":1.5,"z":-0,"n":[null,true,false,"x"]})",
      R"(["\"\\\/\b\f\n\r\t","\u0000","\u00e9\u20AC\uFFFF","\ud83d\ude00","\uD834\uDD1E","a\u0041b"])",
      "[\"\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"]",
      "[0,-0,-0.0,0.5,1e2,1E+2,1e-2,-1.25e-3,123.456e7,1.7976931348623157e308,2.2250738585072014e-308]",
      "[18446744073709551615,18446744073709551616,123456789012345678901234567890,-1]",
      "[-9223372036854775808,-9223372036854775809,-18446744073709551616]",
      "[\"" + long_plain + "\",\"" + long_plain + "\\n" + long_plain + "\"]",
      std::string(127, '[') + std::string(127, ']'),
      std::string(200, '[') + std::string(200, ']'),
      "{\"a\":1} trailing",  // the end is the caller's to check
      "[1]x",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    const Reading quick = quick_read(text);
    ASSERT_TRUE(quick.end.has_value()) << "declined";
    expect_agreement(text);
  }
  // Every special byte at every place of an eight-byte word and around it.
  for (const char special : {'"', '\\', '\x01', '\x1f', '\x80', '\xc3'}) {
    for (size_t at = 0; at < 20; ++at) {
      std::string inner(20, 'a');
      if (special == '"') inner.replace(at, 1, "\\\"");
      else if (special == '\\') inner.replace(at, 1, "\\\\");
      else if (special == '\xc3') inner.replace(at, 1, "\xc3\xa9");
      else inner[at] = special;  // control characters and a lone continuation byte: refused
      const std::string text = "[\"" + inner + "\"]";
      SCOPED_TRACE(at);
      expect_agreement(text);
      EXPECT_EQ(quick_read(text).end.has_value(), checking_read(text).end.has_value());
    }
  }
}

// Text the checking reader refuses is declined, so that reader words the error.
TEST(JsonQuickReaderTest, DeclinesWhatTheCheckingReaderRefuses) {
  const std::string cases[] = {
      "", "[", "{", "[1", "[1,", "{\"a\"", "{\"a\":", "{\"a\":1", "[\"abc", "[\"\\", "[\"\\u12",
      "[01]", "[1.]", "[.5]", "[-]", "[+1]", "[1e]", "[1e+]", "[--1]", "[1e400]", "[-1e400]",
      "[tru]", "[nulL]", "[True]", "{\"a\" 1}", "{\"a\":1,}", "[1,]", "[,1]", "[1 2]", "{1:2}", "{\"a\":1 \"b\":2}",
      "[\"\\x\"]", "[\"\\u12g4\"]", "[\"\\ud800\"]", "[\"\\udc00\"]", "[\"\\ud800\\u0041\"]", "[\"\\ud800x\"]",
      "[\"a\nb\"]", "[\"\t\"]", std::string("[\"\0\"]", 5), std::string("[\0]", 3),
      "[\"\x80\"]", "[\"\xc0\x80\"]", "[\"\xc1\xbf\"]", "[\"\xe0\x80\x80\"]", "[\"\xed\xa0\x80\"]",
      "[\"\xf0\x80\x80\x80\"]", "[\"\xf4\x90\x80\x80\"]", "[\"\xf5\x80\x80\x80\"]", "[\"\xc3\"]", "[\"\xe2\x82\"]",
      "\xEF\xBB\xBF[]", "[\x01]", "]", "}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(quick_read(text).end.has_value());
    EXPECT_FALSE(checking_read(text).end.has_value());
  }
}

// Where only the checking reader can answer exactly, the quick one declines.
TEST(JsonQuickReaderTest, DeclinesWhereOnlyTheCheckingReaderKnowsTheAnswer) {
  // A top-level scalar: the checking reader's end depends on its look-ahead.
  for (std::string text : {"1", "-2.5", "\"x\"", "true", "null", "123x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(quick_read(text).end.has_value());
  }
  // Nesting past the quick reader's depth.
  const std::string deep = std::string(kQuickMaxDepth + 1, '[') + std::string(kQuickMaxDepth + 1, ']');
  EXPECT_FALSE(quick_read(deep).end.has_value());
  EXPECT_TRUE(checking_read(deep).end.has_value());
  // A handler's refusal, at every event of a small text.
  const std::string text = R"({"a":[1,{"b":"x"}],"c":null})";  // 12 events
  for (size_t refuse_at = 1; refuse_at <= 12; ++refuse_at) {
    SCOPED_TRACE(refuse_at);
    EXPECT_FALSE(quick_read(text, refuse_at).end.has_value());
    EXPECT_FALSE(checking_read(text, refuse_at).end.has_value());
  }
  EXPECT_TRUE(quick_read(text, 13).end.has_value());
  // The content builder's nesting limit holds on the quick road too.
  auto refused = parse_content(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "recursion limit exceeded at line 1 column 128");
}

// A random JSON value as text, with random white space between tokens.
class RandomJson {
 public:
  explicit RandomJson(uint32_t seed) : random_(seed) {}

  std::string text() {
    std::string out;
    container(out, 0);
    return out;
  }

 private:
  size_t below(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random_); }

  void space(std::string& out) {
    static constexpr const char* kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    out += kSpaces[below(std::size(kSpaces))];
  }

  void container(std::string& out, int depth) {
    const bool object = below(2) == 0;
    out += object ? '{' : '[';
    const size_t members = below(depth > 3 ? 2 : 6);
    for (size_t i = 0; i < members; ++i) {
      if (i > 0) out += ',';
      space(out);
      if (object) {
        string(out);
        space(out);
        out += ':';
        space(out);
      }
      value(out, depth + 1);
      space(out);
    }
    out += object ? '}' : ']';
  }

  void value(std::string& out, int depth) {
    switch (below(8)) {
      case 0: container(out, depth); break;
      case 1: out += below(2) ? "true" : (below(2) ? "false" : "null"); break;
      case 2: out += std::to_string(random_() % 1000); break;
      // No leading zero; up to 30 digits, past both integer kinds.
      case 3: out += "-" + std::to_string(random_() | 1) + std::to_string(random_()); break;
      case 4: out += std::to_string(random_() | 1) + std::to_string(random_()) + std::to_string(random_()); break;
      case 5: {
        static constexpr const char* kNumbers[] = {"0.5", "-0", "-0.0", "1e3", "2.5E-7", "-1.5e+300", "0e0", "7.0"};
        out += kNumbers[below(std::size(kNumbers))];
        break;
      }
      default: string(out); break;
    }
  }

  void string(std::string& out) {
    static constexpr const char* kPieces[] = {"a",       "key",    "\\\"",    "\\\\",   "\\/",          "\\n",
                                              "\\u0000", "\\u00e9", "\\ud83d\\ude00", "\xc3\xa9", "\xe2\x82\xac",
                                              "\xf0\x9f\x98\x80", " ", "0123456789", "\\t\\b\\f\\r"};
    out += '"';
    const size_t pieces = below(6);
    for (size_t i = 0; i < pieces; ++i) out += kPieces[below(std::size(kPieces))];
    out += '"';
  }

  std::mt19937 random_;
};

// Seeded random texts, each also cut short and changed at one byte: the two
// readers agree wherever the quick one answers, and it answers every text a
// writer made.
TEST(JsonQuickReaderTest, RandomTextsReadAlikeOrAreDeclined) {
  std::mt19937 random(20261220);
  static constexpr char kBytes[] = {'"', '\\', ',', ':', '[', ']', '{', '}', '0', '-', '.', 'e', ' ', 'u',
                                    't', 'n', '\x01', '\x7f', '\x80', '\xbf', '\xc3', '\xed', '\xf4', '\xff'};
  for (uint32_t seed = 0; seed < 1500; ++seed) {
    const std::string text = RandomJson(seed).text();
    SCOPED_TRACE(text);
    ASSERT_TRUE(quick_read(text).end.has_value()) << "declined a well-formed text";
    expect_agreement(text);
    if (text.size() < 2) continue;
    std::string cut = text.substr(0, 1 + random() % (text.size() - 1));
    expect_agreement(cut);
    std::string changed = text;
    changed[random() % changed.size()] = kBytes[random() % std::size(kBytes)];
    expect_agreement(changed);
    std::string inserted = text;
    inserted.insert(random() % inserted.size(), 1, kBytes[random() % std::size(kBytes)]);
    expect_agreement(inserted);
  }
}

// The string scan jumps to the lowest flagged byte of a word: that byte must
// be exactly the first one that needs a look, whatever follows it (a second
// special byte right above one can be flagged cautiously, never below).
TEST(JsonQuickReaderTest, FirstFlaggedByteIsTheFirstThatNeedsALook) {
  const auto needs_look = [](unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80; };
  const unsigned char after[] = {'a', 0x00, 0x1f, '"', '\\', 0x80, 0xff, 0x21, 0x7f};
  for (unsigned value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    for (size_t at = 0; at < 8; ++at) {
      for (const unsigned char next : after) {
        unsigned char bytes[8];
        std::fill(std::begin(bytes), std::end(bytes), static_cast<unsigned char>('a'));
        bytes[at] = byte;
        if (at + 1 < 8) bytes[at + 1] = next;
        uint64_t word = 0;
        for (size_t i = 0; i < 8; ++i) word |= uint64_t{bytes[i]} << (8 * i);  // the little-endian load
        const uint64_t flags = quick::quick_look_flags(word);
        size_t first = 8;
        for (size_t i = 0; i < 8; ++i)
          if (needs_look(bytes[i])) {
            first = i;
            break;
          }
        SCOPED_TRACE(::testing::Message() << "byte " << value << " at " << at << " then " << int(next));
        EXPECT_EQ(flags == 0, first == 8);
        if (flags != 0) {
          EXPECT_EQ(static_cast<size_t>(std::countr_zero(flags) / 8), first);
        }
        if (first != 8) {
          EXPECT_TRUE(quick::quick_word_needs_look(word));
        }
      }
    }
  }
}

// The run scan steps sixteen, then eight bytes, then one at a time: at every
// length and every place (the last place of each step, and past it,
// included), a run ends exactly at its first byte that needs a look, and a
// run of none ends at its end, never reading or stopping past it.
TEST(JsonQuickReaderTest, PlainRunEndsAtItsFirstByteThatNeedsALookAtEveryPlace) {
  const auto needs_look = [](unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80; };
  for (size_t length = 0; length <= 40; ++length) {
    // The bytes just past the run need a look: a scan past its end stops there.
    std::string buffer(length + 16, '"');
    for (unsigned value = 0; value < 256; ++value) {
      for (size_t at = 0; at <= length; ++at) {
        std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length), 'a');
        if (at < length) buffer[at] = static_cast<char>(value);
        const size_t expected = at < length && needs_look(static_cast<unsigned char>(value)) ? at : length;
        const char* const end = quick::quick_plain_run_end(buffer.data(), buffer.data() + length);
        ASSERT_EQ(static_cast<size_t>(end - buffer.data()), expected)
            << "byte " << value << " at " << at << " of " << length;
      }
    }
  }
}

}  // namespace
}  // namespace morvex::core::json
