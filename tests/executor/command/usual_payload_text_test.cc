// The one-pass payload reader gives, for every payload it takes, exactly the
// compact text the JSON writer gives for the general reader's tree of it,
// and declines every payload the general reader refuses; what it declines
// otherwise is left to the slower reader, so declining is never wrong, but
// the usual payloads must be taken.
#include "executor/command/usual_payload_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/json/json_writer.h"
#include "executor/command/command_reader.h"
#include "executor/command/event_append_fast_reader.h"

namespace morvex::executor::command {
namespace usual_payload_text_test {

// The general reader's compact text of `payload` as an append's payload, or
// none where it refuses the command.
std::optional<std::string> general_text(const std::string& payload) {
  // The tag last, so that no quick road of the command reader takes it.
  auto read = read_command(R"({"event_type":"e","payload":)" + payload + R"(,"type":"event_append"})");
  if (!read) return std::nullopt;
  return core::json::to_compact_text(*read->body().get<types::event::EventAppend>().payload);
}

// Whatever the one-pass reader gives agrees with the general reader.
void expect_agrees(const std::string& payload) {
  SCOPED_TRACE(payload);
  const auto usual = read_usual_payload_text(payload);
  const auto general = general_text(payload);
  if (!general) {
    EXPECT_FALSE(usual.has_value()) << "taken, but the general reader refuses it";
    return;
  }
  if (!usual) return;
  EXPECT_EQ(usual->text, *general);
  EXPECT_EQ(usual->read, payload.size());
}

TEST(UsualPayloadTextTest, TakesUsualPayloadsAsTheWriterWritesThem) {
  const std::string nested_32 = std::string(31, '[') + "{\"b\":1,\"a\":2}" + std::string(31, ']');
  const std::string taken[] = {
      "{}",
      "[]",
      R"({"a":1})",
      R"([1,-2,0,true,false,null,"s",{},[]])",
      // Members out of order, repeated names (the later value kept), at
      // every depth, so that rewritten objects shorten what follows them.
      R"({"order":7,"customer":"c-1","currency":"EUR","lines":[{"sku":"s","qty":1,"price_cents":199}],"note":"x"})",
      R"({"b":{"y":1,"x":2,"x":3},"a":[{"d":1,"c":2,"d":4},{"z":[{"k":1,"k":2}]}],"a":5,"c":{"q":{"s":1,"r":2}}})",
      R"({"a":1,"a":2,"a":3})",
      R"({"b":1,"a":{"d":[],"c":{}},"b":[{"y":{"n":1,"m":2},"x":0}]})",
      R"({"ab":1,"a":2,"":3,"abc":4,"aa":5})",
      R"([{"b":1,"a":2},{"d":3,"c":4,"c":5},[{"f":6,"e":7}]])",
      // Integers: the largest taken in both kinds' range, negatives, zero.
      R"({"n":[0,-1,123456789012345678,-123456789012345678,999999999999999999,-999999999999999999]})",
      // Short escapes as the writer writes them, raw UTF-8 of every length,
      // including in names (ordered by their bytes).
      R"({"s":"a\"b\\c\nd\re\tf\bg\fh","t":"\\\\","u":"\""})",
      "{\"\xc3\xa9\":\"\xe2\x82\xac\",\"e\":\"\xf0\x9f\x98\x80\",\"\xef\xbf\xbf\":\"\xed\x9f\xbf\",\"\xc2\x80\":1}",
      R"({"long name past eight bytes":"a long value past sixteen bytes of text","z":"0123456789abcdef0"})",
      nested_32,
  };
  for (const std::string& payload : taken) {
    SCOPED_TRACE(payload);
    // What follows the payload is the command's to read.
    const auto usual = read_usual_payload_text(payload + "},\"x\":1}");
    ASSERT_TRUE(usual.has_value());
    const auto general = general_text(payload);
    ASSERT_TRUE(general.has_value());
    EXPECT_EQ(usual->text, *general);
    EXPECT_EQ(usual->read, payload.size());
  }
}

// An object rewritten after one inside it was is ordered aside: a usual one
// in room of its own, a large one in room the thread keeps between reads.
// Sizes about the bound between the two, and far past it, read one after
// another (the kept room serving the next), give the writer's text.
TEST(UsualPayloadTextTest, RewritesObjectsOfEverySizeAroundItsRoom) {
  const size_t fillers[] = {0, 900, 949, 950, 951, 1000, 5000, 70000, 0, 950, 951, 70000};
  for (const size_t filler : fillers) {
    const std::string payload = R"({"z":{"b":1,"a":[{"d":2,"c":3}]},"y":")" + std::string(filler, 'q') +
                                R"(","x":{"f":{"h":4,"g":5},"e":6},"w":7})";
    SCOPED_TRACE(filler);
    const auto usual = read_usual_payload_text(payload);
    ASSERT_TRUE(usual.has_value());
    const auto general = general_text(payload);
    ASSERT_TRUE(general.has_value());
    EXPECT_EQ(usual->text, *general);
    EXPECT_EQ(usual->read, payload.size());
  }
}

// Each is either refused by the general reader or spelled otherwise by the
// writer than it was read (or past this reader's bounds); none may be taken.
TEST(UsualPayloadTextTest, DeclinesWhatItDoesNotCopyAsItStands) {
  const std::string nested_33 = std::string(33, '[') + std::string(33, ']');
  std::string wide = "{";
  for (int k = 0; k < 129; ++k) wide += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":1";
  wide += "}";
  const std::string declined[] = {
      // Spelled otherwise by the writer, or read as a float.
      R"({"a":"\/"})", R"({"a":"\u0041"})", R"({"a":"\ud83d\ude00"})", R"({"a\n":1})", R"({"\u0041":1})",
      R"({"a":0.5})", R"({"a":1e3})", R"({"a":1E3})", R"({"a":-0})", R"({"a":-0.0})", R"({"a":2.5E-7})",
      R"({"a":1234567890123456789})", R"({"a":-1234567890123456789})", R"({"a":18446744073709551616})",
      // White space anywhere.
      R"({ "a":1})", R"({"a" :1})", R"({"a": 1})", R"({"a":1 })", R"([1, 2])", "{\"a\":\n1}",
      // Refused by the general reader.
      R"({"a":01})", R"({"a":-})", R"({"a":-a})", R"({"a":+1})", R"({"a":.5})", R"({"a":1.})", R"({"a":1e})",
      R"({"a":1,})", R"([1,])", R"({"a"})", R"({"a":})", R"({"a" 1})", R"({a:1})", R"({"a":1)", R"([1)",
      R"({"a":tru})", R"({"a":nul})", R"({"a":falsey})", R"({"a":"b)", R"({"a":"\x"})", R"({"a":"\)",
      R"({"a":1]})", R"([1})", R"({"a":[}])", "{\"a\":\"\t\"}", "{\"a\":\"\x01\"}", "{\"a\":\"\x1f\"}",
      // Invalid UTF-8: a lone continuation, a cut sequence, overlong forms,
      // encoded surrogates, past U+10FFFF, a bad continuation.
      "{\"a\":\"\x80\"}", "{\"a\":\"\xc3\"}", "{\"a\":\"\xc0\xaf\"}", "{\"a\":\"\xc1\xbf\"}",
      "{\"a\":\"\xe0\x80\xaf\"}", "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\xf0\x80\x80\xaf\"}",
      "{\"a\":\"\xf4\x90\x80\x80\"}", "{\"a\":\"\xf5\x80\x80\x80\"}", "{\"a\":\"\xe2\x28\xa1\"}",
      "{\"\xff\":1}",
      // Past the bounds.
      nested_33, wide,
      // Not a container.
      "1", "\"a\"", "null", "",
  };
  for (const std::string& payload : declined) {
    EXPECT_FALSE(read_usual_payload_text(payload).has_value()) << payload;
    expect_agrees(payload);
  }
}

// A payload read through the whole append road keeps its bytes: the command
// holds the same text whichever reader took its payload.
TEST(UsualPayloadTextTest, AppendsHoldTheSameTextWhicheverReaderTookThePayload) {
  const char* const payloads[] = {
      R"({"b":2,"a":[{"y":1,"x":"q\"r"}],"b":3})",
      R"({"b":2,"a":[{"y":1,"x":"\u0071"}],"b":3})",
      R"({"b":2,"a":[{"y":1,"x":"q"}],"b":3.5})",
  };
  for (const char* payload : payloads) {
    SCOPED_TRACE(payload);
    const std::string text = R"({"type":"event_append","event_type":"e","payload":)" + std::string(payload) + "}";
    const auto fast = read_canonical_event_append(text);
    const auto general = general_text(payload);
    ASSERT_TRUE(fast.has_value() && general.has_value());
    ASSERT_NE(fast->payload.read_text(), nullptr);
    EXPECT_EQ(*fast->payload.read_text(), *general);
  }
}

// Random payloads built of usual and unusual pieces, valid and not: the
// general reader's text wherever this reader takes one, and no payload taken
// that the general reader refuses.
TEST(UsualPayloadTextTest, RandomPayloadsAgreeWithTheGeneralReader) {
  std::mt19937_64 rng(27);
  const char* const strings[] = {"\"a\"", "\"b\"", "\"ab\"", "\"\"", "\"k\\n\"", "\"\\u0041\"", "\"\\/\"",
                                 "\"\xc3\xa9\"", "\"\xc3\"", "\"sku-0001 long enough\"", "\"q\\\"\"",
                                 "\"\xf0\x9f\x98\x80\"", "\"\x7f\""};
  const char* const scalars[] = {"0",  "-0", "7",    "-7",   "01",    "1.5",  "1e2",  "true", "false",
                                 "null", "tru", "123456789012345678", "1234567890123456789", "-", "\"x\""};
  const auto pick = [&](const auto& table) { return std::string(table[rng() % std::size(table)]); };
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    const uint64_t kind = rng() % (depth > 5 ? 2 : 4);
    if (kind == 0) return pick(scalars);
    if (kind == 1) return pick(strings);
    const bool object = kind == 2;
    std::string text = object ? "{" : "[";
    const int items = static_cast<int>(rng() % 5);
    for (int i = 0; i < items; ++i) {
      if (i) text += rng() % 40 == 0 ? " ," : ",";
      if (object) text += pick(strings) + (rng() % 60 == 0 ? "" : ":");
      text += value(depth + 1);
    }
    return text + (object ? "}" : "]");
  };
  size_t taken = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string payload = rng() % 2 ? value(0) : "{" + pick(strings) + ":" + value(1) + "}";
    expect_agrees(payload);
    if (read_usual_payload_text(payload)) ++taken;
  }
  // The generator's payloads are often usual ones: the reader is not only
  // declining.
  EXPECT_GT(taken, 300u);
}

}  // namespace usual_payload_text_test
}  // namespace morvex::executor::command
