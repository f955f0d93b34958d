// Damaged JSON texts of the inference wire records: every reader refuses
// them or reads a record whose written forms read back; none crashes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/json/json_parser.h"
#include "fixtures/codec_fuzz.h"
#include "inference/registry/inference_capability.h"
#include "inference/wire/chat_request.h"
#include "inference/wire/chat_response.h"
#include "inference/wire/embeddings_request.h"
#include "inference/wire/embeddings_response.h"

namespace morvex::inference::wire {
namespace wire_fuzz_test {

// Damages one valid text 400 times and gives each result to both readers of R. Every round starts
// from a fresh copy of the text, so damage does not pile up, while rng is passed by reference so
// that its state carries on between rounds and calls.
template <class R>
void read_damaged_texts(const std::string& text, std::mt19937_64& rng) {
  for (int round = 0; round < 400; ++round) {
    morvex::testing::Bytes bytes(text.begin(), text.end());
    morvex::testing::mutate(bytes, rng);
    const std::string damaged(bytes.begin(), bytes.end());
    // A text that does not parse, or parses but holds no record, is an accepted outcome and is
    // passed over; the checks inside apply only once a record was read.
    if (auto content = core::json::parse_content(damaged)) {
      if (auto record = R::deserialize(*content, core::json::ContentSource::buffered)) {
        std::string written;
        core::json::JsonWriter writer(written);
        record->serialize(writer);
        auto again = core::json::parse_content(written);
        // Guards the *again below. A failure leaves only this helper, so the test goes on with the
        // next record type.
        ASSERT_TRUE(again.has_value()) << written;
        EXPECT_TRUE(R::deserialize(*again, core::json::ContentSource::buffered).has_value()) << written;
        EXPECT_TRUE(R::deserialize(record->to_value_tree()).has_value()) << damaged;
      }
    }
    // The tree reader gets the damaged text even if the content parser refused it. Its result is
    // dropped because returning at all is what is tested.
    if (auto tree = core::json::parse_value_tree(damaged)) static_cast<void>(R::deserialize(*tree));
  }
}

TEST(WireFuzz, DamagedRequestsAndResultsNeverCrashTheReaders) {
  // A fixed seed makes a failing run repeatable. The calls below share the generator, so adding or
  // moving one changes the damage the later ones see.
  std::mt19937_64 rng(20261218);
  // Object and positional forms are mixed on purpose, and seed holds the largest unsigned 64-bit
  // value.
  read_damaged_texts<ChatRequest>(
      R"({"messages":[{"role":"user","content":"hi","tool_calls":[["function","c1",["f","{}"]]]}],)"
      R"("temperature":0.7,"logit_bias":{"50256":-100,"7":2.5},"seed":18446744073709551615,"stop":["\n"],)"
      R"("tools":[{"type":"function","function":{"name":"f","parameters":{"z":1,"a":[true,null]}}}],)"
      R"("tool_choice":{"type":"function","function":{"name":"f"}},)"
      R"("response_format":{"type":2,"json_schema":["r",null,{"type":"object"},true]},)"
      R"("mirostat":[2,5,0.1],"model_config":{"n_gpu_layers":-1,"pooling":{"cls":null}},"stop_token_ids":[1]})",
      rng);
  read_damaged_texts<ChatResponse>(
      R"({"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"hi","tool_calls":[)"
      R"(["function","c1",["f","{}"]]]},"finish_reason":"tool_calls","logprobs":{"content":[{"token":"a",)"
      R"("logprob":-0.5,"bytes":[97],"top_logprobs":[{"token":"b","logprob":-1.5}]}]}}],)"
      R"("usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})",
      rng);
  read_damaged_texts<EmbeddingsResponse>(
      R"({"model":"m","data":[{"index":0,"embedding":[0.5,-1,2e-3]}],"dimension":3,"usage":[1,0,1]})", rng);
  read_damaged_texts<registry::InferenceCapability>(
      R"(["local","m","not_downloaded","m:Q8",10,false,false,true,false,false,false,false,false,384,false,false,false,false])",
      rng);
  read_damaged_texts<ToolChoice>(R"(["function",{"name":"f"}])", rng);
}

}  // namespace wire_fuzz_test
}  // namespace morvex::inference::wire
