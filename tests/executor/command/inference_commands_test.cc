/*
 * Reads inference commands from JSON text, writes them back and reads them again, checking that
 * the command survives the trip. One shared list of texts feeds both the round-trip test and the
 * damage test, so a text added there gets both checks. A separate table pins the exact written
 * text, which a round trip alone cannot do, since a changed but still readable spelling would pass
 * it. Commands are compared through their bodies, and the writer's output is compared as plain
 * strings.
 */
#include "executor/command/inference_commands.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json/json_parser.h"
#include "executor/command/command.h"
#include "fixtures/codec_fuzz.h"

namespace morvex::executor::command {
namespace inference_commands_test {

// Command texts of every inference kind, in both forms; each must read,
// write back and read again to the same command.
const std::vector<std::string>& inference_command_texts() {
  // Built once on the first call and kept for the whole run, so the returned reference stays
  // valid. The seed 18446744073709551615 is the largest unsigned 64-bit value; a double cannot
  // hold it exactly, so a detour through one would change it. Likewise 4294967295 is the largest
  // unsigned 32-bit token id.
  static const std::vector<std::string> texts = {
      R"({"type":"inference_models_list"})",
      R"(["inference_models_local"])",
      R"({"type":"inference_models_pull","model":"bge-small"})",
      R"(["inference_model_capability","openai:gpt-4o"])",
      R"({"type":"inference_generate","request":{"messages":[{"role":"user","content":"hi","tool_calls":[)"
      R"({"type":"function","id":"c1","function":{"name":"f","arguments":"{}"}}]}],"temperature":0.7,)"
      R"("logit_bias":{"50256":-100,"7":2.5},"seed":18446744073709551615,"stop":["\n"],)"
      R"("tools":[{"type":"function","function":{"name":"f","parameters":{"z":1,"a":[true,null]}}}],)"
      R"("tool_choice":{"type":"function","function":{"name":"f"}},)"
      R"("response_format":{"type":"json_schema","json_schema":{"name":"r","schema":null,"strict":true}},)"
      R"("mirostat":[2,5,0.1],"model_config":{"n_gpu_layers":-1,"pooling":"cls","chat_format":"chatml"},)"
      R"("grammar":"root ::= x","stop_token_ids":[1,2],"top_k":40,"min_p":0.05}, "model":"m"})",
      R"(["inference_generate","m",[null,"hi",5]])",
      R"({"type":"inference_tokenize","model":"m","text":"hi"})",
      R"(["inference_tokenize","m","hi",true])",
      R"({"type":"inference_detokenize","model":"m","ids":[0,4294967295]})",
      R"({"type":"inference_embed","model":"m","request":{"input":["a","b"],"dimensions":8,"input_type":"query"}})",
      R"(["inference_embed","m",["one"]])",
      R"({"type":"inference_rank","model":"m","request":{"query":"q","passages":["a","b"],"top_n":2}})",
      R"({"type":"inference_unload","model":null})",
      R"({"type":"inference_unload","model":" m "})",
      R"({"type":"inference_cache_status"})",
      R"(["inference_status"])",
  };
  return texts;
}

// A failed write is recorded without stopping the caller, which then gets whatever text had been
// written so far.
std::string written_command(const Command& command) {
  std::string out;
  auto written = command.serialize(out);
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message());
  return out;
}

TEST(InferenceCommandBodies, EveryKindRoundTripsThroughTheCommandWriter) {
  for (const std::string& text : inference_command_texts()) {
    auto read = Command::deserialize(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
    const std::string written = written_command(*read);
    auto again = Command::deserialize(written);
    ASSERT_TRUE(again.has_value()) << written;
    // The body is compared with the first read, not the written text with the input, because array
    // forms and left-out defaults may be spelled differently once written.
    EXPECT_EQ(again->body(), read->body()) << written;
    // Writing the second command must give the same bytes again, so the written form is stable
    // after one pass.
    EXPECT_EQ(written_command(*again), written);
  }
}

TEST(InferenceCommandBodies, WrittenFormsKeepDeclarationOrderAndDefaults) {
  struct WriteCase {
    std::string text;
    std::string written;
  };
  // Arrays come back as objects, the null model and the unknown member `extra` disappear, and an
  // absent `add_special` is written as false. Bias keys follow number order: 7 comes before 42,
  // though as text "42" would sort first. The bias -100 is written as -100.0.
  const std::vector<WriteCase> cases = {
      {R"({"type":"inference_tokenize","text":"hi","model":"m"})",
       R"({"type":"inference_tokenize","model":"m","text":"hi","add_special":false})"},
      {R"({"type":"inference_unload","model":null})", R"({"type":"inference_unload"})"},
      {R"({"type":"inference_generate","request":{"temperature":0.7,"prompt":"x","extra":1},"model":"m"})",
       R"({"type":"inference_generate","model":"m","request":{"prompt":"x","temperature":0.7}})"},
      {R"(["inference_generate","m",{"logit_bias":{"42":-100,"7":2.5}}])",
       R"({"type":"inference_generate","model":"m","request":{"logit_bias":{"7":2.5,"42":-100.0}}})"},
      {R"(["inference_rank","m",["q",["a"]]])",
       R"({"type":"inference_rank","model":"m","request":{"query":"q","passages":["a"]}})"},
      {R"(["inference_detokenize","m",[]])", R"({"type":"inference_detokenize","model":"m","ids":[]})"},
  };
  for (const WriteCase& c : cases) {
    auto read = Command::deserialize(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
    EXPECT_EQ(written_command(*read), c.written);
  }
}

// Damaged command texts: the reader refuses them or reads a command that
// writes back to a text that reads to the same command; never a crash.
TEST(InferenceCommandBodies, DamagedTextsNeverCrashTheReaders) {
  // The fixed seed starts the same number sequence on each run. One generator serves all texts, so
  // adding or moving a text changes the damage done to those after it.
  std::mt19937_64 rng(20260701);
  for (const std::string& text : inference_command_texts()) {
    for (int round = 0; round < 150; ++round) {
      // Each round damages a fresh copy, so changes do not pile up over the 150 rounds.
      testing::Bytes bytes(text.begin(), text.end());
      testing::mutate(bytes, rng);
      const std::string damaged(bytes.begin(), bytes.end());
      auto read = Command::deserialize(damaged);
      if (!read) continue;
      std::string written;
      // A command that was read but cannot be written is let through; only text the writer did
      // produce must be readable again.
      if (!read->serialize(written)) continue;
      auto again = Command::deserialize(written);
      ASSERT_TRUE(again.has_value()) << damaged << " -> " << written;
      EXPECT_EQ(again->body(), read->body()) << written;
    }
  }
}

}  // namespace inference_commands_test
}  // namespace morvex::executor::command
