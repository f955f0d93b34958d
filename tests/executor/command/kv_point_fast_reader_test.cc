// The quick road into kv_put and kv_get gives the very command the general
// reader gives for the same text, and declines every text it is not sure of,
// so the general reader still words each refusal.
#include "executor/command/kv_point_fast_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "executor/command/command_reader.h"

namespace morvex::executor::command {
namespace kv_point_fast_reader_test {

// The members moved behind the tag's first neighbour: the general reader's
// alone, the same command.
std::string reordered(const std::string& text) {
  const size_t key = text.find("\"key\"");
  const size_t type = text.find("\"type\"");
  const size_t comma = text.find(',', type);
  std::string out = "{" + text.substr(key, text.rfind('}') - key) + "," + text.substr(type, comma - type) + "}";
  return out;
}

TEST(KvPointFastReaderTest, GivesTheGeneralReadersCommand) {
  const char* accepted[] = {
      R"({"type":"kv_put","key":"a2V5","value":"dmFsdWU="})",
      R"({"type": "kv_put", "key": "AAEC/w==", "value": ""})",
      "{ \"type\" :\"kv_put\",\n\"key\":\"\",\t\"value\":\"+/+/\" } \n",
      R"({"type":"kv_get","key":"a2V5"})",
      R"({"type": "kv_get", "key": "AA=="})",
  };
  for (const std::string text : accepted) {
    auto fast = read_canonical_kv_point(text);
    ASSERT_TRUE(fast.has_value()) << text;
    const std::string general_text = reordered(text);
    ASSERT_FALSE(read_canonical_kv_point(general_text).has_value()) << general_text;
    auto general = read_command(general_text);
    ASSERT_TRUE(general.has_value()) << general_text << ": " << general.error().message();
    EXPECT_EQ(*fast, *general) << text;
    auto through = read_command(text);
    ASSERT_TRUE(through.has_value()) << text;
    EXPECT_EQ(*through, *general) << text;
  }
}

TEST(KvPointFastReaderTest, DeclinesWhatItIsNotSureOf) {
  const char* declined[] = {
      R"({"type":"kv_put","key":"a2V5"})",                                  // missing value
      R"({"type":"kv_put","key":"a2V5","value":"dmFsdWU=","value":"AA=="})",  // repeated field
      R"({"type":"kv_put","key":"a2V5","value":"dmFsdWU=","branch":"b"})",    // another member
      R"({"type":"kv_put","value":"dmFsdWU=","key":"a2V5"})",                 // another order
      R"({"type":"kv_put","key":"a2V","value":"AA=="})",                      // base64 it refuses
      R"({"type":"kv_put","key":"a2V5","value":"AB=="})",                     // non-zero last bits
      R"({"type":"kv_put","key":"a2\/5","value":"AA=="})",                    // an escape
      R"({"type":"kv_put","key":"a2\"V5","value":"AA=="})",                   // an escaped quotation mark
      R"({"type":"kv_get","key":"AAAA\\"})",                                 // an escaped backslash at the end
      "{\"type\":\"kv_get\",\"key\":\"a2V5\xc3\xa9\"}",                 // a UTF-8 character
      "{\"type\":\"kv_get\",\"key\":\"a2\tV5\"}",                        // a raw control byte
      R"({"type":"kv_get","key":"a2V5)",                                    // an unclosed string
      R"({"type":"kv_put","key":[1,2],"value":"AA=="})",                      // a byte array
      R"({"type":"kv_get","key":"a2V5","as_of":3})",
      R"({"type":"kv_get","key":"a2V5"}x)",
      R"({"type":"kv_get","key":"a2V5"}})",
      R"({"type":"kv_get","key":"a2V5")",
      R"({"type":"kv_delete","key":"a2V5"})",
      R"(["kv_get","a2V5"])",
  };
  for (const char* text : declined) EXPECT_FALSE(read_canonical_kv_point(text).has_value()) << text;
  // What it declines is the general reader's to answer, refusals included.
  auto refused = read_command(R"({"type":"kv_put","key":"a2V","value":"AA=="})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("invalid base64 bytes"), std::string::npos) << refused.error().message();
}

}  // namespace kv_point_fast_reader_test
}  // namespace morvex::executor::command
