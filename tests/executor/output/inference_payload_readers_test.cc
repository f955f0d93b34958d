/*
 * Holds the model listing payload to exact text in both directions. Two sample models and their
 * literal JSON are compared with the owner's writer, then read back through other key orders and
 * the array form. A table of payloads then fixes what the reader drops, fills in or refuses,
 * including which error wins when several apply. The last step damages whole responses and expects
 * the decoders to cope. The sample values, the JSON constants and the listing helper are shared by
 * these tests, so a change to one sample has to be made in its constant too.
 */
#include "executor/output/inference_payload_readers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "executor/ipc/ipc_client.h"
#include "fixtures/codec_fuzz.h"
#include "payload_case_reading.h"

namespace morvex::executor::output {
namespace inference_payload_readers_test {
namespace {

using inference::registry::ModelInfo;
using inference::registry::ModelTask;
using payload_cases::PayloadCase;

// Two catalogue entries as the owner lists them: one on disk, one not.
std::vector<ModelInfo> two_models() {
  // The members are given by position, in the same order as the ten-element array form of an
  // entry. The second model has no path and an embedding_dim of 0, so the absent path and the zero
  // are both exercised.
  return {ModelInfo{"nomic-embed", ModelTask::embed, "nomic-bert", "F16", 768, true, false,
                    std::filesystem::path("/models/nomic-embed.F16.gguf"), 274290560, "nomic-ai/nomic-embed-gguf"},
          ModelInfo{"tinyllama", ModelTask::generate, "llama", "Q4_K_M", 0, false, false, std::nullopt, 668788096,
                    "TheBloke/TinyLlama-GGUF"}};
}

// Must match the first entry of two_models() byte for byte, key order included, because the
// writer's output is compared with it as text.
constexpr std::string_view kEmbedder =
    R"({"name":"nomic-embed","task":"embed","architecture":"nomic-bert","default_quant":"F16","embedding_dim":768,)"
    R"("is_local":true,"runnable":false,"local_path":"/models/nomic-embed.F16.gguf","size_bytes":274290560,)"
    R"("hf_repo":"nomic-ai/nomic-embed-gguf"})";
// The absent path is written as an explicit null, not left out. The refusal table also uses this
// text as the normal form that incomplete entries come back in.
constexpr std::string_view kGenerator =
    R"({"name":"tinyllama","task":"generate","architecture":"llama","default_quant":"Q4_K_M","embedding_dim":0,)"
    R"("is_local":false,"runnable":false,"local_path":null,"size_bytes":668788096,)"
    R"("hf_repo":"TheBloke/TinyLlama-GGUF"})";

// Takes items as the inside of the array, already separated by commas or empty, and page as bare
// members without braces. A comma is put in front of page, so page must not be empty: listing("",
// R"("has_more":false,"cursor":null)") ends in "items":[],"has_more":false,"cursor":null}}.
std::string listing(std::string_view items, std::string_view page) {
  return R"({"type":"inference_models","data":{"items":[)" + std::string(items) + "]," + std::string(page) + "}}";
}

TEST(InferencePayloadReadersTest, TheOwnersListingReadsBackFromEveryKeyOrder) {
  const Output owner(InferenceModels{two_models(), PageInfo<std::string>::last()});
  const std::string text = listing(std::string(kEmbedder) + "," + std::string(kGenerator),
                                   R"("has_more":false,"cursor":null)");
  // Anchors the literal to the writer first. Without this check the read-back below could pass on
  // a text that the owner never produces.
  EXPECT_EQ(owner.to_text(), text);
  payload_cases::expect_result_reads_back(text);
  // A page may be empty and still not be the last one, as long as it carries a cursor.
  payload_cases::expect_result_reads_back(listing("", R"("has_more":true,"cursor":"next")"));

  // Keys in reverse text order at both levels read to the same value.
  auto reversed = core::json::parse_content(
      R"({"data":{"cursor":null,"has_more":false,"items":[{"hf_repo":"nomic-ai/nomic-embed-gguf",)"
      R"("size_bytes":274290560,"local_path":"/models/nomic-embed.F16.gguf","runnable":false,"is_local":true,)"
      R"("embedding_dim":768,"default_quant":"F16","architecture":"nomic-bert","task":"embed","name":"nomic-embed"},)"
      R"(["tinyllama","generate","llama","Q4_K_M",0,false,false,null,668788096,"TheBloke/TinyLlama-GGUF"]]},)"
      R"("type":"inference_models"})");
  ASSERT_TRUE(reversed.has_value());
  // The second entry is given as a bare array, so one listing mixes both entry forms and still has
  // to equal the owner's value.
  auto read = Output::deserialize(*reversed);
  // Stops before the dereference below, and prints the reader's message if the read failed.
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, owner);
}

// In the expected column "ok: " introduces the text written back after a successful read; the
// other entries are the refusal itself.
TEST(InferencePayloadReadersTest, RefusalsAndWhatIsKept) {
  constexpr std::string_view kTag = "inference_models";
  // The normal form of an empty final page. Inputs without a cursor key come back in this form
  // too, since the writer spells the missing cursor as null.
  const std::string empty_last =
      R"(ok: {"type":"inference_models","data":{"items":[],"has_more":false,"cursor":null}})";
  // Both kGenerator itself and the entries built from generator_head have to come back as this
  // text.
  const std::string generator_last = "ok: " + listing(kGenerator, R"("has_more":false,"cursor":null)");
  // kGenerator without `local_path`, with a tail of its own.
  const std::string generator_head =
      R"({"name":"tinyllama","task":"generate","architecture":"llama","default_quant":"Q4_K_M","embedding_dim":0,)"
      R"("is_local":false,"runnable":false,"size_bytes":668788096,"hf_repo":"TheBloke/TinyLlama-GGUF")";
  // generator_head is left without its closing brace, so a case appends its own members and then
  // closes the object. An appended key that the head already has replaces the earlier value:
  // adding "task":"chat" overrides "generate" and is refused, while
  // "name":"phi","name":"tinyllama" ends up where it began. An expectation starting with "forms
  // differ:" lists two messages, because the same eleven-element row is refused in different words
  // depending on the form it was read from.
  const PayloadCase cases[] = {
      {kTag, R"({"items":[],"has_more":false})", empty_last},
      {kTag, R"({"items":[],"has_more":false,"cursor":null})", empty_last},
      {kTag, R"({"items":[],"has_more":true,"cursor":"next"})",
       R"(ok: {"type":"inference_models","data":{"items":[],"has_more":true,"cursor":"next"}})"},
      // Undeclared keys vanish, beside the page keys and inside the entries.
      {kTag, R"({"total_count":2,"items":[],"has_more":false,"":[{}],"next":null})", empty_last},
      {kTag, R"({"items":[)" + generator_head + R"(,"license":"mit"}],"has_more":false})", generator_last},
      // A missing `local_path` and a null one come back alike, as null.
      {kTag, R"({"items":[)" + generator_head + R"(}],"has_more":false})", generator_last},
      // The response parse keeps the last of a repeated key, at either level.
      {kTag, R"({"items":[{"x":1}],"items":[)" + std::string(kGenerator) + R"(],"has_more":true,"has_more":false})",
       generator_last},
      {kTag, R"({"items":[)" + generator_head + R"(,"name":"phi","name":"tinyllama"}],"has_more":false})",
       generator_last},
      // Page rules; any present cursor counts.
      {kTag, R"({"items":[],"has_more":true})", "non-terminal pages must carry a continuation cursor"},
      {kTag, R"({"items":[],"has_more":true,"cursor":null})", "non-terminal pages must carry a continuation cursor"},
      {kTag, R"({"items":[],"has_more":false,"cursor":""})", "terminal pages must not carry a continuation cursor"},
      // Missing keys: `items` before the page keys.
      {kTag, R"({"items":[]})", "missing field `has_more`"},
      {kTag, R"({"has_more":false})", "missing field `items`"},
      {kTag, "{}", "missing field `items`"},
      {kTag, R"({"cursor":5})", "missing field `items`"},
      // Wrongly typed values: `items` first, then `cursor` before `has_more`.
      {kTag, R"({"items":null,"has_more":false})", "invalid type: null, expected a sequence"},
      {kTag, R"({"items":{},"has_more":false})", "invalid type: map, expected a sequence"},
      {kTag, R"({"items":[],"has_more":false,"cursor":5})", "invalid type: integer `5`, expected a string"},
      {kTag, R"({"items":[],"has_more":"no","cursor":5})", "invalid type: integer `5`, expected a string"},
      {kTag, R"({"items":[],"has_more":1})", "invalid type: integer `1`, expected a boolean"},
      {kTag, R"({"items":[],"has_more":null})", "invalid type: null, expected a boolean"},
      {kTag, R"({"items":[],"cursor":[]})", "invalid type: sequence, expected a string"},
      // A bad entry ends the whole read, even with the page keys missing too.
      {kTag, R"({"items":[{"name":"tinyllama"}]})", "missing field `task`"},
      {kTag, R"({"items":[)" + std::string(kGenerator) + R"(,{"name":"x","task":"embed","architecture":"a",)"
                 R"("default_quant":"q","embedding_dim":0,"is_local":false,"runnable":false,"size_bytes":0}]})",
       "missing field `hf_repo`"},
      {kTag, R"({"items":[null],"has_more":false})", "invalid type: null, expected struct ModelInfo"},
      {kTag, R"({"items":["tinyllama"],"has_more":false})",
       R"(invalid type: string "tinyllama", expected struct ModelInfo)"},
      {kTag, R"({"items":[)" + generator_head + R"(,"task":"chat"}],"has_more":false})",
       "unknown variant `chat`, expected one of `embed`, `generate`, `rank`"},
      {kTag, R"({"items":[)" + generator_head + R"(,"embedding_dim":-4}],"has_more":false})",
       "invalid value: integer `-4`, expected usize"},
      {kTag, R"({"items":[["tinyllama","generate","llama","Q4_K_M",0,false,false]],"has_more":false})",
       "invalid length 7, expected struct ModelInfo with 10 elements"},
      {kTag, R"({"items":[["tinyllama","generate","llama","Q4_K_M",0,false,false,null,1,"r",null]],)"
                 R"("has_more":false})",
       "forms differ: invalid length 11, expected 10 elements in sequence | "
       "invalid length 11, expected fewer elements in array"},
      // The payload must be an object.
      {kTag, "null", "invalid type: null, expected struct variant Output::InferenceModels"},
      {kTag, "true", "invalid type: boolean `true`, expected struct variant Output::InferenceModels"},
      {kTag, "-3", "invalid type: integer `-3`, expected struct variant Output::InferenceModels"},
      {kTag, "2.5", "invalid type: floating point `2.5`, expected struct variant Output::InferenceModels"},
      {kTag, R"("models")", R"(invalid type: string "models", expected struct variant Output::InferenceModels)"},
      {kTag, R"([[],false,null])", "invalid type: sequence, expected struct variant Output::InferenceModels"},
  };
  payload_cases::expect_payload_cases(cases);

  // A refusal reaches the remote caller as the client's transport failure.
  auto refused = ipc::decode_wire_response(R"({"type":"inference_models","data":{"has_more":false}})");
  // The payload lacks "items", and the envelope around it is well formed, so the failure comes
  // from the payload reader and not from the JSON parse.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "unavailable.executor.ipc_transport");
  // The reader's own message survives behind the prefix, so the caller can still see which field
  // was missing.
  EXPECT_EQ(refused.error().message(), "IPC transport failure: missing field `items`");
}

TEST(InferencePayloadReadersTest, DamagedListingsFailOrDecodeToTheirOwnText) {
  // The first seed is a final page in declaration order and the second a continuing page with
  // cursor "c" in sorted order. Damage therefore starts from both sides of the cursor rule and
  // from both key orders.
  const std::string seeds[] = {
      Output(InferenceModels{two_models(), PageInfo<std::string>::last()}).to_text(),
      // The owner's IPC form: a value tree, keys in byte order.
      core::json::to_compact_text(
          Output(InferenceModels{two_models(), PageInfo<std::string>::make(true, "c")}).to_value_tree()),
  };
  // Requires a positive result, so a loop that returned zero would fail the test instead of
  // passing unnoticed.
  EXPECT_GT(payload_cases::fuzz_owner_responses(seeds, 0x1f39c00u, 400), 0);
}

}  // namespace
}  // namespace inference_payload_readers_test
}  // namespace morvex::executor::output
