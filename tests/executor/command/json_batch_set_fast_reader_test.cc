// The quick road into json_batch_set gives the very command the general
// reader gives for the same text, and declines every text it is not sure of,
// so the general reader still words each refusal.
#include "executor/command/json_batch_set_fast_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json_parser.h"
#include "executor/command/command_reader.h"
#include "executor/ipc/command_text.h"

namespace morvex::executor::command {
namespace json_batch_set_fast_reader_test {

// The same command with a space after its opening brace: the general reader's alone.
std::string spaced(const std::string& text) { return "{ " + text.substr(1); }

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string with_value(const std::string& value) {
  return R"({"type":"json_batch_set","entries":[{"key":"d","path":"$","value":)" + value + "}]}";
}

TEST(JsonBatchSetFastReaderTest, GivesTheGeneralReadersCommand) {
  std::string many = R"({"type":"json_batch_set","space":"docs","entries":[)";
  for (int i = 0; i < 200; ++i) {
    many += (i ? "," : "") + std::string(R"({"key":"doc)") + std::to_string(i % 150) + R"(","path":"$.a","value":)" +
            (i % 2 ? R"({"n":)" + std::to_string(i) + R"(,"f":-1.5e3,"s":"caf\u00e9 \"q\"","z":null,"n":2})"
                   : R"([true,false,{"deep":[1,[2,[3]]]},"é"])") +
            "}";
  }
  many += "]}";
  const std::string accepted[] = {
      R"({"type":"json_batch_set","entries":[]})",
      with_value("{}"),
      with_value("[]"),
      with_value(R"({ "b" : 1 , "a" : [ 2 ] })"),
      // A number no integer holds is a double to both readers; the host's
      // guard, which runs before this road, refuses it.
      with_value(R"({"a":18446744073709551616})"),
      R"({"type":"json_batch_set","branch":"b","space":"s","entries":[{"key":"","path":"not a path","value":{}}]})",
      // The nesting the general reader still takes inside the command.
      with_value(nested(core::json::kMaxDepth - 3)),
      many,
  };
  for (const std::string& text : accepted) {
    auto fast = read_canonical_json_batch_set(text);
    ASSERT_TRUE(fast.has_value()) << text.substr(0, 200);
    const std::string general_text = spaced(text);
    ASSERT_FALSE(read_canonical_json_batch_set(general_text).has_value());
    auto general = read_command(general_text);
    ASSERT_TRUE(general.has_value()) << general_text.substr(0, 200) << ": " << general.error().message();
    EXPECT_EQ(Command(CommandKind::json_batch_set, std::move(*fast)), *general) << text.substr(0, 200);
    auto through = read_command(text);
    ASSERT_TRUE(through.has_value());
    EXPECT_EQ(*through, *general) << text.substr(0, 200);
  }
}

TEST(JsonBatchSetFastReaderTest, DeclinesWhatItIsNotSureOf) {
  const std::string declined[] = {
      with_value("1"),
      with_value("\"text\""),
      with_value("null"),
      with_value("[1,]"),
      with_value(R"( {"a":1})"),
      with_value(nested(core::json::kMaxDepth - 2)),  // too deep inside the command
      R"({"type":"json_batch_set","entries":[{"path":"$","key":"d","value":{}}]})",
      R"({"type":"json_batch_set","entries":[{"key":"d","path":"$","value":{},"key":"e"}]})",
      R"({"type":"json_batch_set","entries":[{"key":"d","path":"$"}]})",
      R"({"type":"json_batch_set","entries":[{"key":"d\u0041","path":"$","value":{}}]})",
      "{\"type\":\"json_batch_set\",\"entries\":[{\"key\":\"\xc3\xa9\",\"path\":\"$\",\"value\":{}}]}",
      R"({"type":"json_batch_set","entries":[{"key":"d","path":"$","value":{}} ]})",
      R"({"type":"json_batch_set","entries":[{"key":"d","path":"$","value":{}}],"space":"s"})",
      R"({"type":"json_batch_set","entries":[{"key":"d","path":"$","value":{}}]} )",
      R"({"type":"json_batch_set","entries":[{"key":"d","path":"$","value":{}}]}})",
      R"({"type":"json_batch_set","entries":[{"key":"d","path":"$","value":{}},]})",
      R"({"type":"json_batch_set","entries":[["d","$",{}]]})",
      R"({"type":"json_batch_set","entries":null})",
      R"({"type":"json_batch_get","entries":[]})",
  };
  for (const std::string& text : declined) {
    EXPECT_FALSE(read_canonical_json_batch_set(text).has_value()) << text.substr(0, 200);
  }
  // The nesting the quick road declines is the general reader's to refuse.
  auto refused = read_command(with_value(nested(core::json::kMaxDepth - 2)));
  EXPECT_FALSE(refused.has_value());
  // The host's road still guards a text this road would take.
  auto guarded = ipc::read_command_text(with_value(R"({"a":18446744073709551616})"));
  ASSERT_FALSE(guarded.has_value());
}

}  // namespace json_batch_set_fast_reader_test
}  // namespace morvex::executor::command
