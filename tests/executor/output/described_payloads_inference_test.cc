/*
 * Checks that inference results survive being written and read, and that bad payloads are refused
 * with a fixed message. Small builders make owner-side values, which are written in two ways:
 * to_text gives declared key order and short floats, while to_value_tree gives byte-ordered keys
 * and widened floats. The tests compare these texts with literals, read them back and expect equal
 * values, partly through ipc::decode_wire_response. Tables of tag, payload and expected outcome
 * cover refusals, and two further tests pass written results as seeds to fuzz_owner_responses. The
 * model listing comes first, then generation, embeddings, ranking and capability.
 */
#include "executor/output/described_payloads.h"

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

using inference::registry::InferenceCapability;
using inference::registry::ModelInfo;
using inference::registry::ModelTask;
using inference::runtime::RankResponse;
using inference::runtime::RankRuntimeOutcome;
using inference::wire::ChatResponse;
using inference::wire::EmbeddingsResponse;
using payload_cases::PayloadCase;

// Two catalogue entries as the owner lists them: one on disk, one not.
std::vector<ModelInfo> two_models() {
  // Members are given by position, in the order in which the texts below list their keys. The
  // second entry has no local path, which exercises the null case. Changing a value here means
  // changing kEmbedder or kGenerator too, because the listing test compares the written text with
  // them byte for byte.
  return {ModelInfo{"nomic-embed", ModelTask::embed, "nomic-bert", "F16", 768, true, false,
                    std::filesystem::path("/models/nomic-embed.F16.gguf"), 274290560, "nomic-ai/nomic-embed-gguf"},
          ModelInfo{"tinyllama", ModelTask::generate, "llama", "Q4_K_M", 0, false, false, std::nullopt, 668788096,
                    "TheBloke/TinyLlama-GGUF"}};
}

// The written form of the first entry of two_models, with keys in declared order.
constexpr std::string_view kEmbedder =
    R"({"name":"nomic-embed","task":"embed","architecture":"nomic-bert","default_quant":"F16","embedding_dim":768,)"
    R"("is_local":true,"runnable":false,"local_path":"/models/nomic-embed.F16.gguf","size_bytes":274290560,)"
    R"("hf_repo":"nomic-ai/nomic-embed-gguf"})";
// The written form of the second entry. The absent path appears as `"local_path":null`; the key is
// not left out.
constexpr std::string_view kGenerator =
    R"({"name":"tinyllama","task":"generate","architecture":"llama","default_quant":"Q4_K_M","embedding_dim":0,)"
    R"("is_local":false,"runnable":false,"local_path":null,"size_bytes":668788096,)"
    R"("hf_repo":"TheBloke/TinyLlama-GGUF"})";

// Wraps entries and page keys in a full response. `items` holds comma-separated entries without
// brackets and may be empty, which gives `"items":[]`. `page` holds bare members without braces
// and must not be empty, since a comma is written before it.
std::string listing(std::string_view items, std::string_view page) {
  return R"({"type":"inference_models","data":{"items":[)" + std::string(items) + "]," + std::string(page) + "}}";
}

// Ties value and text together in both directions: the owner's value must write the expected text,
// and that text must read back. Comparing only a round trip would miss a change made alike in
// writer and reader.
TEST(InferencePayloadReadersTest, TheOwnersListingReadsBackFromEveryKeyOrder) {
  const Output owner(InferenceModels{two_models(), PageInfo<std::string>::last()});
  const std::string text = listing(std::string(kEmbedder) + "," + std::string(kGenerator),
                                   R"("has_more":false,"cursor":null)");
  // Fixes key order, number format and the null path and cursor exactly.
  EXPECT_EQ(owner.to_text(), text);
  payload_cases::expect_result_reads_back(text);
  // An empty page may still announce more: the page rule looks at `has_more` and `cursor`, not at
  // the number of entries.
  payload_cases::expect_result_reads_back(listing("", R"("has_more":true,"cursor":"next")"));

  // Keys in reverse text order at both levels read to the same value.
  auto reversed = core::json::parse_content(
      R"({"data":{"cursor":null,"has_more":false,"items":[{"hf_repo":"nomic-ai/nomic-embed-gguf",)"
      R"("size_bytes":274290560,"local_path":"/models/nomic-embed.F16.gguf","runnable":false,"is_local":true,)"
      R"("embedding_dim":768,"default_quant":"F16","architecture":"nomic-bert","task":"embed","name":"nomic-embed"},)"
      R"(["tinyllama","generate","llama","Q4_K_M",0,false,false,null,668788096,"TheBloke/TinyLlama-GGUF"]]},)"
      R"("type":"inference_models"})");
  // The second entry in this text is an array. Its ten elements are matched by position, so they
  // stay in declared order while the keys around them are reversed.
  ASSERT_TRUE(reversed.has_value());
  auto read = Output::deserialize(*reversed);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // Equality with the owner's value shows that neither key order nor the choice of object or array
  // for an entry leaves a trace in the result.
  EXPECT_EQ(*read, owner);
}

// Fixes the messages for bad listings and the exact text that accepted ones come back as. `items`
// is read completely before the page keys are looked at, so `{"cursor":5}` reports the missing
// `items` and not the wrongly typed cursor.
TEST(InferencePayloadReadersTest, RefusalsAndWhatIsKept) {
  constexpr std::string_view kTag = "inference_models";
  // Several different payloads are expected to end in this one text, whether the cursor was null,
  // absent or surrounded by undeclared keys.
  const std::string empty_last =
      R"(ok: {"type":"inference_models","data":{"items":[],"has_more":false,"cursor":null}})";
  const std::string generator_last = "ok: " + listing(kGenerator, R"("has_more":false,"cursor":null)");
  // kGenerator without `local_path`, with a tail of its own.
  const std::string generator_head =
      R"({"name":"tinyllama","task":"generate","architecture":"llama","default_quant":"Q4_K_M","embedding_dim":0,)"
      R"("is_local":false,"runnable":false,"size_bytes":668788096,"hf_repo":"TheBloke/TinyLlama-GGUF")";
  // Rows close generator_head themselves, so they can append keys that override earlier ones:
  // `"task":"chat"` replaces `generate` and is refused, and -4 replaces the dimension 0. A
  // replaced value is not judged, which is why `"items":[{"x":1}]` does no harm when a good
  // `items` follows. An entry without a `local_path` key reads as null, but an array of 7
  // elements, ending just before that position, is refused for its length. An array of 11 is
  // refused in both reading forms, with different messages.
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
  // The error is read below, so an unexpected success has to end the test here.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "unavailable.executor.ipc_transport");
  // Only the prefix is added on the way to the caller; the rest is the reader's own message.
  EXPECT_EQ(refused.error().message(), "IPC transport failure: missing field `items`");
}

// Starts from valid listings in both written forms, so that damage falls on declared key order as
// well as on byte order.
TEST(InferencePayloadReadersTest, DamagedListingsFailOrDecodeToTheirOwnText) {
  // The seeds also differ in their page keys: the first is a last page with a null cursor, the
  // second announces more and carries the cursor `c`.
  const std::string seeds[] = {
      Output(InferenceModels{two_models(), PageInfo<std::string>::last()}).to_text(),
      // The owner's IPC form: a value tree, keys in byte order.
      core::json::to_compact_text(
          Output(InferenceModels{two_models(), PageInfo<std::string>::make(true, "c")}).to_value_tree()),
  };
  EXPECT_GT(payload_cases::fuzz_owner_responses(seeds, 0x1f39c00u, 400), 0);
}

// A generation with every optional part present: a tool call, log
// probabilities with bytes and alternatives, a float that is not short once
// widened.
ChatResponse tool_calling_generation() {
  // Parts are filled from the outside in, and the finished choice is moved into the response last.
  // The message content is not set and is expected as `""` in the written text.
  ChatResponse response;
  response.model = "openai:gpt-4o";
  // Prompt, completion and total tokens, in that order.
  response.usage = {12, 3, 15};
  inference::wire::ChatChoice choice;
  choice.index = 0;
  choice.message.role = inference::wire::Role::assistant;
  // The arguments are a string that happens to hold JSON, not a nested object, so the expected
  // text shows them with escaped quotes. `"type":"function"` is not set here either; it appears
  // when the call is written.
  choice.message.tool_calls = std::vector<inference::wire::ToolCall>{{"call_1", {"lookup", R"({"q":"x"})"}}};
  choice.finish_reason = inference::wire::FinishReason::tool_calls;
  inference::wire::LogProbs logprobs;
  // 72 and 105 are the bytes of `Hi`. The alternative `Hello` has no bytes, and its key is then
  // left out of the text rather than written as null. The f32 nearest to -0.1 is not exactly -0.1,
  // so a text of `-0.1` shows that the float was not widened before writing.
  logprobs.content.push_back({"Hi", -0.1f, std::vector<uint8_t>{72, 105}, {{"Hello", -2.5f, std::nullopt}}});
  choice.logprobs = std::move(logprobs);
  response.choices.push_back(std::move(choice));
  return response;
}

// The second vector is empty although the dimension is 2, so a reader that compared lengths with
// the dimension would fail the round trip. 0.5 is exact in binary and 0.1 is not, which makes the
// two written forms differ in one number only.
EmbeddingsResponse two_vectors() {
  return EmbeddingsResponse{"openai:text-embedding-3-small", {{0, {0.5f, 0.1f}}, {1, {}}}, 2, {4, 0, 4}};
}

// One scored item and one failed item, with index 1 ahead of index 0, so sorting by index while
// writing or reading would be noticed.
RankResponse ranked() {
  return RankResponse{{RankRuntimeOutcome::ok(1, 0.75f), RankRuntimeOutcome::error(0, "inference.x", "not scored")}};
}

// A capability for a remote provider. Members not assigned here keep their initial values and
// still take part in the round trip.
InferenceCapability remote_capability() {
  InferenceCapability cap;
  cap.provider = inference::settings::ProviderKind::openai;
  cap.model = "gpt-4o";
  cap.can_generate = true;
  cap.requires_network = true;
  cap.requires_api_key = true;
  return cap;
}

// Takes the four runtime results through both written forms. The literals pin the text of
// generation, embeddings and ranking, and the loop at the end sends the value tree form of all
// four through the client's decoder.
TEST(InferencePayloadReadersTest, RuntimeAnswersReadBackOnEveryPath) {
  const Output generation(InferenceGeneration{tool_calling_generation()});
  const std::string generation_text =
      R"({"type":"inference_generation","data":{"model":"openai:gpt-4o","choices":[{"index":0,"message":)"
      R"({"role":"assistant","content":"","tool_calls":[{"type":"function","id":"call_1","function":)"
      R"({"name":"lookup","arguments":"{\"q\":\"x\"}"}}]},"finish_reason":"tool_calls","logprobs":{"content":)"
      R"([{"token":"Hi","logprob":-0.1,"bytes":[72,105],"top_logprobs":[{"token":"Hello","logprob":-2.5}]}]}}],)"
      R"("usage":{"prompt_tokens":12,"completion_tokens":3,"total_tokens":15}}})";
  EXPECT_EQ(generation.to_text(), generation_text);
  payload_cases::expect_result_reads_back(generation_text);

  // The owner's IPC form: keys in byte order at every level, floats widened.
  const Output embeddings(InferenceEmbeddings{two_vectors()});
  // Byte order puts `data` before `type` and `completion_tokens` before `prompt_tokens`. Widening
  // the f32 0.1 to a double gives 0.10000000149011612, while 0.5 stays as it is.
  EXPECT_EQ(core::json::to_compact_text(embeddings.to_value_tree()),
            R"({"data":{"data":[{"embedding":[0.5,0.10000000149011612],"index":0},{"embedding":[],"index":1}],)"
            R"("dimension":2,"model":"openai:text-embedding-3-small",)"
            R"("usage":{"completion_tokens":0,"prompt_tokens":4,"total_tokens":4}},"type":"inference_embeddings"})");
  const std::string embeddings_text = embeddings.to_text();
  // The same value in the text form: declared key order, and `0.1` for the float that the value
  // tree widened.
  EXPECT_EQ(embeddings_text,
            R"({"type":"inference_embeddings","data":{"model":"openai:text-embedding-3-small","data":)"
            R"([{"index":0,"embedding":[0.5,0.1]},{"index":1,"embedding":[]}],"dimension":2,)"
            R"("usage":{"prompt_tokens":4,"completion_tokens":0,"total_tokens":4}}})");
  payload_cases::expect_result_reads_back(embeddings_text);

  const Output ranking(InferenceRanking{ranked()});
  // An item's `status` comes first and decides what follows it: `ok` has a score, `error` has a
  // code and a message.
  EXPECT_EQ(ranking.to_text(),
            R"({"type":"inference_ranking","data":{"items":[{"status":"ok","index":1,"score":0.75},)"
            R"({"status":"error","index":0,"code":"inference.x","message":"not scored"}]}})");
  payload_cases::expect_result_reads_back(ranking.to_text());

  const Output capability(InferenceCapabilityResult{remote_capability()});
  // The capability has no literal to compare with, so its own text is read back and only the tag
  // is checked by name.
  payload_cases::expect_result_reads_back(capability.to_text());
  EXPECT_EQ(capability.tag(), "inference_capability");

  // What the client decodes from the owner's response is the owner's value.
  for (const Output* owner : {&generation, &embeddings, &ranking, &capability}) {
    auto decoded = ipc::decode_wire_response(core::json::to_compact_text(owner->to_value_tree()));
    // Ends the test with the decoder's message before the result is dereferenced.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    // Holds for the embeddings because narrowing 0.10000000149011612 to f32 gives back the very
    // float it was widened from.
    EXPECT_EQ(*decoded, *owner);
  }
}

// Unlike the model listing, these payloads are read as the response struct itself. A null is
// therefore refused with `expected struct ChatResponse` and not with a variant name, and an array
// is an allowed form: `[]` for a ranking fails on its length, not on its type.
TEST(InferencePayloadReadersTest, RuntimeAnswerRefusals) {
  constexpr std::string_view kGeneration = "inference_generation";
  constexpr std::string_view kEmbeddings = "inference_embeddings";
  constexpr std::string_view kRanking = "inference_ranking";
  // Usage as an array, read by position: 1 prompt, 2 completion and 3 total tokens. It has no
  // trailing comma or brace, so rows place it last and close the object themselves.
  const std::string usage = R"("usage":[1,2,3])";
  // Whole numbers are taken as floats, so an embedding value of `1` comes back as `1.0`, but `3.0`
  // is refused as a dimension because a usize needs an integer. The array `["ok",0,1]` reads as
  // status, index and score. A message given as `["assistant"]` passes with its role alone, so the
  // fault reported is the later `halted`. A status of `0` is accepted as `ok` in one reading form
  // and refused in the other, and the row records both outcomes.
  const PayloadCase cases[] = {
      {kGeneration, R"({"model":"m","choices":[],"usage":[1,2,3],"id":"x"})",
       R"(ok: {"type":"inference_generation","data":{"model":"m","choices":[],)"
       R"("usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}}})"},
      {kGeneration, R"({"model":"m","choices":[]})", "missing field `usage`"},
      {kGeneration, R"({"model":"m","choices":[[0,["assistant"],"halted"]],)" + usage + "}",
       "unknown variant `halted`, expected one of `stop`, `length`, `tool_calls`, `content_filter`, `cancelled`"},
      {kGeneration, R"({"model":"m","choices":[[0,["assistant"],"stop",{"content":[["t",null]]}]],)" + usage + "}",
       "invalid type: null, expected f32"},
      {kGeneration, "null", "invalid type: null, expected struct ChatResponse"},
      {kEmbeddings, R"({"model":"m","data":[{"index":0,"embedding":[1,0.5]}],"dimension":2,"object":"list",)" +
                        usage + "}",
       R"(ok: {"type":"inference_embeddings","data":{"model":"m","data":[{"index":0,"embedding":[1.0,0.5]}],)"
       R"("dimension":2,"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}}})"},
      {kEmbeddings, R"({"model":"m","data":[],"dimension":0})", "missing field `usage`"},
      {kEmbeddings, R"({"model":"m","data":[{"index":0,"embedding":[null]}],"dimension":1,)" + usage + "}",
       "invalid type: null, expected f32"},
      {kEmbeddings, R"({"model":"m","data":[],"dimension":3.0,)" + usage + "}",
       "invalid type: floating point `3.0`, expected usize"},
      // The payload is buffered in the object form and read as itself in the array form.
      {kEmbeddings, R"(["m",[],0,[0,0,0],null])",
       "forms differ: invalid length 5, expected 4 elements in sequence | "
       "invalid length 5, expected fewer elements in array"},
      {kRanking, R"({"items":[["ok",0,1]],"model":"x"})",
       R"(ok: {"type":"inference_ranking","data":{"items":[{"status":"ok","index":0,"score":1.0}]}})"},
      {kRanking, R"({"items":[{"index":0,"score":1}]})", "missing field `status`"},
      {kRanking, R"({"items":[{"status":"skipped","index":0}]})", "unknown variant `skipped`, expected `ok` or `error`"},
      {kRanking, R"({"items":[{"status":0,"index":0,"score":1}]})",
       R"(forms differ: ok: {"type":"inference_ranking","data":{"items":[{"status":"ok","index":0,"score":1.0}]}} | )"
       "invalid type: integer `0`, expected variant identifier"},
      {kRanking, "[]", "invalid length 0, expected struct RankResponse with 1 element"},
  };
  payload_cases::expect_payload_cases(cases);
}

TEST(InferencePayloadReadersTest, DamagedRuntimeAnswersFailOrDecodeToTheirOwnText) {
  // The forms alternate: generation and ranking in declared key order, embeddings and capability
  // as value trees with keys in byte order.
  const std::string seeds[] = {
      Output(InferenceGeneration{tool_calling_generation()}).to_text(),
      core::json::to_compact_text(Output(InferenceEmbeddings{two_vectors()}).to_value_tree()),
      Output(InferenceRanking{ranked()}).to_text(),
      core::json::to_compact_text(Output(InferenceCapabilityResult{remote_capability()}).to_value_tree()),
  };
  EXPECT_GT(payload_cases::fuzz_owner_responses(seeds, 0x2f40d00u, 300), 0);
}

}  // namespace
}  // namespace inference_payload_readers_test
}  // namespace morvex::executor::output
