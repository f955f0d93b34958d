// Reading a host's command text ends as the guard and then the reader would
// end it — the same command, or the same refusal in the same words — over
// seeded kv_put and kv_get texts in the quick reader's form, their near
// misses, texts the guard refuses (an integer out of range, a string longer
// than a row holds, inside a quick-form kv_put or graph load too) and
// malformed ones; likewise seeded graph_bulk_insert texts.
#include "executor/ipc/command_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "executor/command/command_reader.h"
#include "executor/ipc/json_integer_guard.h"

namespace morvex::executor::ipc {
namespace command_text_test {

// What the guard then the reader make of `text`, in the shape read_command_text answers.
Result<command::Command, CommandTextRefusal> guarded_then_read(std::string_view text) {
  if (auto guarded = guard_command_text(text); !guarded) {
    return std::unexpected(CommandTextRefusal(std::move(guarded.error())));
  }
  auto command = command::read_command(text);
  if (!command) return std::unexpected(CommandTextRefusal(std::move(command.error())));
  return std::move(*command);
}

std::string base64_of(size_t size, std::mt19937_64& random) {
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  std::string text;
  core::base64_encode(bytes, text);
  return text;
}

std::vector<std::string> command_forms(uint32_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::string> texts;
  const char* spaces[] = {"", " ", "\n", "\t ", "\r\n"};
  for (int round = 0; round < 40; ++round) {
    const std::string key = base64_of(random() % 40, random);
    const std::string value = base64_of(random() % 200, random);
    const std::string s = spaces[random() % std::size(spaces)];
    texts.push_back(R"({"type":"kv_put","key":")" + key + R"(","value":")" + value + R"("})");
    texts.push_back("{" + s + R"("type")" + s + ":" + s + R"("kv_get",)" + s + R"("key":")" + key + R"("})" + s);
    // Near misses: another member order, another member, an integer the guard
    // refuses or passes, a broken text, base64 the reader refuses.
    texts.push_back(R"({"type":"kv_put","value":")" + value + R"(","key":")" + key + R"("})");
    texts.push_back(R"({"type":"kv_get","key":")" + key + R"(","as_of":18446744073709551616})");
    texts.push_back(R"({"type":"kv_get","key":")" + key + R"(","as_of":)" + std::to_string(random() % 1000) + "}");
    texts.push_back(R"({"type":"kv_get","key":")" + key + R"(")");
    texts.push_back(R"({"type":"kv_put","key":")" + key + R"(","value":")" + value + R"(="})");
    texts.push_back(R"({"type":"kv_put","key":")" + key + R"(","value":")" + value + R"("} x)");
    texts.push_back(R"(["kv_get",")" + key + R"("])");
  }
  return texts;
}

void expect_same(std::string_view text) {
  const auto quick = read_command_text(text);
  const auto general = guarded_then_read(text);
  const std::string shown(text.substr(0, 120));
  ASSERT_EQ(quick.has_value(), general.has_value()) << shown;
  if (general) {
    EXPECT_EQ(*quick, *general) << shown;
    return;
  }
  ASSERT_EQ(quick.error().index(), general.error().index()) << shown;
  if (const auto* refused = std::get_if<error::ExecutorError>(&general.error())) {
    const auto& other = std::get<error::ExecutorError>(quick.error());
    EXPECT_EQ(other.status().code, refused->status().code) << shown;
    EXPECT_EQ(other.status().message, refused->status().message) << shown;
  } else {
    const auto& unread = std::get<command::CommandReadError>(general.error());
    const auto& other = std::get<command::CommandReadError>(quick.error());
    EXPECT_EQ(other.kind(), unread.kind()) << shown;
    EXPECT_EQ(other.message(), unread.message()) << shown;
  }
}

TEST(CommandTextTest, EndsAsTheGuardThenTheReaderEnd) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    for (const std::string& text : command_forms(seed)) expect_same(text);
  }
}

// Event appends in the quick reader's form whose payload numbers are of
// every kind: integers at and past each kind's bounds (the guard refuses
// those past), negative zero, fractions and exponents, beside strings with
// escapes and multi-byte text, in payloads the quick road takes and ones it
// leaves to the general reader.
std::vector<std::string> event_append_forms(uint32_t seed) {
  static const char* const kNumbers[] = {"0", "7", "-7", "-0", "0.5", "1e3", "-2.5E-7",
                                         "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                                         "-9223372036854775809", "18446744073709551615", "18446744073709551616",
                                         "123456789012345678901234567890"};
  static const char* const kStrings[] = {R"("plain")", R"("q\"uote")", R"("\u00e9\n")", "\"\xe2\x82\xac\"",
                                         R"("")"};
  std::mt19937_64 random(seed);
  std::vector<std::string> texts;
  for (int round = 0; round < 60; ++round) {
    std::string payload = "{";
    const size_t members = 1 + random() % 4;
    for (size_t m = 0; m < members; ++m) {
      if (m) payload += ",";
      payload += "\"k" + std::to_string(random() % 6) + "\":";
      payload += random() % 2 ? kNumbers[random() % std::size(kNumbers)] : kStrings[random() % std::size(kStrings)];
    }
    payload += random() % 4 == 0 ? R"(,"n":[1,{"z":-1,"a":2}]})" : "}";
    const std::string scope = random() % 3 == 0 ? R"("branch":"main",)" : "";
    texts.push_back(R"({"type":"event_append",)" + scope + R"("event_type":"order_placed","payload":)" + payload + "}");
    texts.push_back(R"({"type":"event_append","event_type":"","payload":)" + payload + "}");
    texts.push_back(R"({"type":"event_append","event_type":"e","payload":)" + payload + " }");
  }
  return texts;
}

TEST(CommandTextTest, EventAppendsEndAsTheGuardThenTheReaderEnd) {
  size_t refused_by_guard = 0;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    for (const std::string& text : event_append_forms(seed)) {
      expect_same(text);
      const auto read = read_command_text(text);
      if (!read && std::holds_alternative<error::ExecutorError>(read.error())) ++refused_by_guard;
    }
  }
  // The guard's refusals are among the seeded texts, not only passes.
  EXPECT_GT(refused_by_guard, 10u);
}

TEST(CommandTextTest, AQuickFormPutTooLargeForARowIsTheGuardsToRefuse) {
  std::mt19937_64 random(7);
  // Base64 of more bytes than one row holds: valid for the quick reader,
  // refused by the guard's string bound.
  const std::string value = base64_of(kMaxCommandStringBytes + 3, random);
  const std::string text = R"({"type":"kv_put","key":"AA==","value":")" + value + R"("})";
  const auto read = read_command_text(text);
  ASSERT_FALSE(read.has_value());
  ASSERT_TRUE(std::holds_alternative<error::ExecutorError>(read.error()));
  EXPECT_EQ(std::get<error::ExecutorError>(read.error()).code(), kJsonStringTooLargeCode);
  expect_same(text);
}

// Graph loads in the quick reader's form and beside it: chunk sizes at and
// past what 64 bits hold, integer weights (the general reader keeps those as
// integers), weights in every decimal form, one out of a double's range,
// names with escapes, a stray space, a missing brace.
std::vector<std::string> graph_bulk_insert_forms(uint32_t seed) {
  static const char* const kWeights[] = {"0.5", "-2.5", "1e3", "-0.0", "4E-7", "1.5e400", "7", "-0",
                                         "18446744073709551616", "0.1234567890123456789"};
  static const char* const kChunks[] = {"800", "0", "9999999999999999999", "18446744073709551615",
                                        "18446744073709551616", "123456789012345678901234567890", "08", "8.0"};
  static const char* const kIds[] = {"n1", "n00000002", "", "a b", R"(q\"uote)", "\xc3\xa9"};
  std::mt19937_64 random(seed);
  std::vector<std::string> texts;
  for (int round = 0; round < 60; ++round) {
    std::string nodes;
    std::string edges;
    for (size_t n = random() % 4; n > 0; --n) {
      nodes += std::string(nodes.empty() ? "" : ",") + R"({"node_id":")" + kIds[random() % std::size(kIds)] + "\"}";
    }
    for (size_t e = random() % 5; e > 0; --e) {
      edges += std::string(edges.empty() ? "" : ",") + R"({"src":")" + kIds[random() % std::size(kIds)] +
               R"(","edge_type":"e","dst":")" + kIds[random() % std::size(kIds)] + "\"";
      if (random() % 3 != 0) edges += std::string(R"(,"weight":)") + kWeights[random() % std::size(kWeights)];
      edges += "}";
    }
    const std::string scope = random() % 3 == 0 ? R"("branch":"main","space":"s",)" : "";
    std::string text = R"({"type":"graph_bulk_insert",)" + scope + R"("graph":"g")";
    if (random() % 4 != 0) text += R"(,"nodes":[)" + nodes + "]";
    if (random() % 4 != 0) text += R"(,"edges":[)" + edges + "]";
    if (random() % 2 == 0) text += std::string(R"(,"chunk_size":)") + kChunks[random() % std::size(kChunks)];
    texts.push_back(text + "}");
    texts.push_back(text + " }");
    texts.push_back(text);
  }
  return texts;
}

TEST(CommandTextTest, GraphLoadsEndAsTheGuardThenTheReaderEnd) {
  size_t refused_by_guard = 0;
  size_t read = 0;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    for (const std::string& text : graph_bulk_insert_forms(seed)) {
      expect_same(text);
      const auto answer = read_command_text(text);
      if (answer) ++read;
      if (!answer && std::holds_alternative<error::ExecutorError>(answer.error())) ++refused_by_guard;
    }
  }
  // Both ends occur among the seeded texts.
  EXPECT_GT(refused_by_guard, 10u);
  EXPECT_GT(read, 10u);
}

TEST(CommandTextTest, AQuickFormLoadWithANameTooLargeForARowIsTheGuardsToRefuse) {
  // The shortest plain string the guard refuses: even read as base64 it
  // stands for more bytes than a row holds.
  const std::string id(kMaxCommandStringBytes / 3 * 4 + 8, 'A');
  for (const std::string& text :
       {R"({"type":"graph_bulk_insert","graph":"g","nodes":[{"node_id":")" + id + R"("}]})",
        R"({"type":"graph_bulk_insert","graph":")" + id + R"("})",
        R"({"type":"graph_bulk_insert","graph":"g","edges":[{"src":"a","edge_type":")" + id +
            R"(","dst":"b","weight":0.5}]})"}) {
    const auto read = read_command_text(text);
    ASSERT_FALSE(read.has_value());
    ASSERT_TRUE(std::holds_alternative<error::ExecutorError>(read.error()));
    EXPECT_EQ(std::get<error::ExecutorError>(read.error()).code(), kJsonStringTooLargeCode);
  }
}

}  // namespace command_text_test
}  // namespace morvex::executor::ipc
