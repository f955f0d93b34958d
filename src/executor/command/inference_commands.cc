#include "executor/command/inference_commands.h"

#include "core/json/command_fields.h"
#include "core/json/record_codec.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace inference_commands {

template <class Record>
constexpr auto model_field() {
  return json::field("model", &Record::model);
}

template <class Record>
constexpr auto model_and_request(std::string_view variant) {
  return json::command<Record>(variant, model_field<Record>(), json::field("request", &Record::request));
}

constexpr auto kInferenceModelsPull =
    json::command<InferenceModelsPull>("variant Command::InferenceModelsPull", model_field<InferenceModelsPull>());

constexpr auto kInferenceModelCapability = json::command<InferenceModelCapability>(
    "variant Command::InferenceModelCapability", model_field<InferenceModelCapability>());

constexpr auto kInferenceUnload = json::command<InferenceUnload>(
    "variant Command::InferenceUnload", json::field("model", &InferenceUnload::model, json::optional_member));

constexpr auto kInferenceGenerate = model_and_request<InferenceGenerate>("variant Command::InferenceGenerate");

// add_special may be left out, but a null given for it is refused; it is always written.
constexpr auto kInferenceTokenize = json::command<InferenceTokenize>(
    "variant Command::InferenceTokenize", model_field<InferenceTokenize>(), json::field("text", &InferenceTokenize::text),
    json::field("add_special", &InferenceTokenize::add_special,
                json::defaulted | json::null_is_value | json::optional_member));

constexpr auto kInferenceDetokenize =
    json::command<InferenceDetokenize>("variant Command::InferenceDetokenize", model_field<InferenceDetokenize>(),
                                       json::field("ids", &InferenceDetokenize::ids));

constexpr auto kInferenceEmbed = model_and_request<InferenceEmbed>("variant Command::InferenceEmbed");

constexpr auto kInferenceRank = model_and_request<InferenceRank>("variant Command::InferenceRank");

}  // namespace inference_commands

namespace ic = inference_commands;

MORVEX_COMMAND_CODECS(InferenceModelsPull, ic::kInferenceModelsPull, "inference_models_pull")
MORVEX_COMMAND_CODECS(InferenceModelCapability, ic::kInferenceModelCapability, "inference_model_capability")
MORVEX_COMMAND_CODECS(InferenceUnload, ic::kInferenceUnload, "inference_unload")
MORVEX_COMMAND_CODECS(InferenceGenerate, ic::kInferenceGenerate, "inference_generate")
MORVEX_COMMAND_CODECS(InferenceTokenize, ic::kInferenceTokenize, "inference_tokenize")
MORVEX_COMMAND_CODECS(InferenceDetokenize, ic::kInferenceDetokenize, "inference_detokenize")
MORVEX_COMMAND_CODECS(InferenceEmbed, ic::kInferenceEmbed, "inference_embed")
MORVEX_COMMAND_CODECS(InferenceRank, ic::kInferenceRank, "inference_rank")

}  // namespace morvex::executor::command
