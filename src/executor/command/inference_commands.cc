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

}  // namespace inference_commands

MORVEX_DESCRIBED_COMMAND_IN(inference_commands, InferenceModelsPull, "inference_models_pull",
                            json::command<R>(kName, model_field<R>()))
MORVEX_DESCRIBED_COMMAND_IN(inference_commands, InferenceModelCapability, "inference_model_capability",
                            json::command<R>(kName, model_field<R>()))
MORVEX_DESCRIBED_COMMAND_IN(inference_commands, InferenceUnload, "inference_unload",
                            json::command<R>(kName, MORVEX_OPTIONAL(model)))
MORVEX_DESCRIBED_COMMAND_IN(inference_commands, InferenceGenerate, "inference_generate", model_and_request<R>(kName))
// add_special may be left out, but a null given for it is refused; it is always written.
MORVEX_DESCRIBED_COMMAND_IN(inference_commands, InferenceTokenize, "inference_tokenize",
                            json::command<R>(kName, model_field<R>(), MORVEX_FIELD(text),
                                             MORVEX_FIELD(add_special,
                                                          json::defaulted | json::null_is_value | json::optional_member)))
MORVEX_DESCRIBED_COMMAND_IN(inference_commands, InferenceDetokenize, "inference_detokenize",
                            json::command<R>(kName, model_field<R>(), MORVEX_FIELD(ids)))
MORVEX_DESCRIBED_COMMAND_IN(inference_commands, InferenceEmbed, "inference_embed", model_and_request<R>(kName))
MORVEX_DESCRIBED_COMMAND_IN(inference_commands, InferenceRank, "inference_rank", model_and_request<R>(kName))

}  // namespace morvex::executor::command
