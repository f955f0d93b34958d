// The quick road into kv_batch_put gives the very command the general reader
// gives for the same text, and declines every text it is not sure of, so the
// general reader still words each refusal.
#include "executor/command/kv_batch_put_fast_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "executor/command/command_reader.h"
#include "executor/ipc/command_text.h"

namespace morvex::executor::command {
namespace kv_batch_put_fast_reader_test {

// The same command with a space after its opening brace: the general reader's alone.
std::string spaced(const std::string& text) { return "{ " + text.substr(1); }

TEST(KvBatchPutFastReaderTest, GivesTheGeneralReadersCommand) {
  std::string many = R"({"type":"kv_batch_put","entries":[)";
  for (int i = 0; i < 300; ++i) {
    many += (i ? "," : "") + std::string(R"({"key":")") + (i % 2 ? "AAEC/w==" : "a2V5") + R"(","value":")" +
            std::string(static_cast<size_t>(i % 7) * 4, 'Q') + R"("})";
  }
  many += "]}";
  const std::string accepted[] = {
      R"({"type":"kv_batch_put","entries":[]})",
      R"({"type":"kv_batch_put","entries":[{"key":"a2V5","value":"dmFsdWU="}]})",
      R"({"type":"kv_batch_put","entries":[{"key":"","value":""},{"key":"+/+/","value":"AA=="}]})",
      // A key twice and an empty key: the reader takes them, the handler refuses them.
      R"({"type":"kv_batch_put","entries":[{"key":"a2V5","value":"AA=="},{"key":"a2V5","value":"AQ=="}]})",
      R"({"type":"kv_batch_put","branch":"dev","entries":[{"key":"a2V5","value":"AA=="}]})",
      R"({"type":"kv_batch_put","space":"s1","entries":[{"key":"a2V5","value":"AA=="}]})",
      R"({"type":"kv_batch_put","branch":"b","space":"s","entries":[{"key":"a2V5","value":"AA=="}]})",
      many,
  };
  for (const std::string& text : accepted) {
    auto fast = read_canonical_kv_batch_put(text);
    ASSERT_TRUE(fast.has_value()) << text;
    const std::string general_text = spaced(text);
    ASSERT_FALSE(read_canonical_kv_batch_put(general_text).has_value()) << general_text;
    auto general = read_command(general_text);
    ASSERT_TRUE(general.has_value()) << general_text << ": " << general.error().message();
    EXPECT_EQ(Command(CommandKind::kv_batch_put, std::move(*fast)), *general) << text;
    auto through = read_command(text);
    ASSERT_TRUE(through.has_value()) << text;
    EXPECT_EQ(*through, *general) << text;
    auto host = ipc::read_command_text(text);
    ASSERT_TRUE(host.has_value()) << text;
    EXPECT_EQ(*host, *general) << text;
  }
}

TEST(KvBatchPutFastReaderTest, DeclinesWhatItIsNotSureOf) {
  const char* declined[] = {
      R"({"type":"kv_batch_put","entries":[{"key":"a2V5"}]})",                                 // missing value
      R"({"type":"kv_batch_put","entries":[{"value":"AA==","key":"a2V5"}]})",                   // another order
      R"({"type":"kv_batch_put","entries":[{"key":"a2V5","value":"AA==","value":"AA=="}]})",    // repeated field
      R"({"type":"kv_batch_put","entries":[{"key":"a2V5","value":"AA==","note":1}]})",          // unknown member
      R"({"type":"kv_batch_put","entries":[{"key":"a2V","value":"AA=="}]})",                    // bad length
      R"({"type":"kv_batch_put","entries":[{"key":"a2V5","value":"AB=="}]})",                   // non-zero last bits
      R"({"type":"kv_batch_put","entries":[{"key":"a2\/5","value":"AA=="}]})",                  // an escape
      R"({"type":"kv_batch_put","entries":[{"key":"a2\"V5","value":"AA=="}]})",                 // escaped quotation mark
      "{\"type\":\"kv_batch_put\",\"entries\":[{\"key\":\"a2V5\xc3\xa9\",\"value\":\"\"}]}",   // a UTF-8 character
      "{\"type\":\"kv_batch_put\",\"entries\":[{\"key\":\"a2\tV5\",\"value\":\"\"}]}",         // a raw control byte
      R"({"type":"kv_batch_put","entries":[{"key":[1,2],"value":"AA=="}]})",                    // a byte array
      R"({"type":"kv_batch_put","entries":[["a2V5","AA=="]]})",                                 // the array form
      R"({"type":"kv_batch_put","entries":[{"key":null,"value":"AA=="}]})",
      R"({"type":"kv_batch_put","entries":[{"key":"a2V5","value":"AA=="},]})",
      R"({"type":"kv_batch_put","entries":[{"key":"a2V5","value":"AA=="}})",
      R"({"type":"kv_batch_put","entries":[{"key":"a2V5","value":"AA=="}]}})",
      R"({"type":"kv_batch_put","entries":[{"key":"a2V5","value":"AA=="}]} )",
      R"({"type":"kv_batch_put","entries":[{"key":"a2V5","value":"AA=="}],"branch":"b"})",
      R"({"type":"kv_batch_put","space":"s","branch":"b","entries":[]})",
      R"({"type":"kv_batch_put","branch":"b\u0041","entries":[]})",
      R"({"type":"kv_batch_put","branch":null,"entries":[]})",
      R"({"type":"kv_batch_put","entries":null})",
      R"({"type":"kv_batch_put","entries":[],"entries":[]})",
      R"({"type":"kv_batch_put","entries":[{"key":"a2V5","value":"AA==")",
      R"({"type":"kv_batch_put","entries":[{"key":"a2V5","value":"AA==)",
      R"({"type":"kv_batch_put"})",
      R"({"type":"kv_batch_get","keys":[]})",
      R"(["kv_batch_put",null,null,[]])",
  };
  for (const char* text : declined) EXPECT_FALSE(read_canonical_kv_batch_put(text).has_value()) << text;
  // What it declines is the general reader's to answer, refusals included.
  auto refused = read_command(R"({"type":"kv_batch_put","entries":[{"key":"a2V","value":"AA=="}]})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("invalid base64 bytes"), std::string::npos) << refused.error().message();
}

// Every one-byte change of a small command: whatever the quick road still
// takes, the general reader must take too, as the same command. A reader
// that took more than the general reader would store what a host is refused.
TEST(KvBatchPutFastReaderTest, TakesNoChangedTextTheGeneralReaderRefuses) {
  const std::string canonical =
      R"({"type":"kv_batch_put","branch":"b","entries":[{"key":"a2V5","value":"dmE="},{"key":"","value":"AAEC"}]})";
  const char replacements[] = {'"', '\\', '=', 'A', 'a', '/', ',', '}', ']', '{', '[', ':', ' ', '\x01', '\xc3', '0'};
  size_t taken = 0;
  for (size_t at = 0; at < canonical.size(); ++at) {
    for (char replacement : replacements) {
      std::string text = canonical;
      text[at] = replacement;
      auto fast = read_canonical_kv_batch_put(text);
      if (!fast) continue;
      ++taken;
      auto general = read_command(spaced(text));
      ASSERT_TRUE(general.has_value()) << text << ": " << general.error().message();
      EXPECT_EQ(Command(CommandKind::kv_batch_put, std::move(*fast)), *general) << text;
    }
  }
  // The base64 letters and the scope's name change without leaving the quick form.
  EXPECT_GT(taken, 10u);
}

}  // namespace kv_batch_put_fast_reader_test
}  // namespace morvex::executor::command
