// InferenceHandler: the inference family's commands, each handed to the
// executor's inference runtime and its answer made into the command's Output
// kind. A runtime failure becomes the executor error of its `inference.*`
// code with the runtime's public message (secrets already removed) and its
// availability facts.
//
// API:
//   InferenceHandler(context).execute_inference_*(command)
#pragma once

#include "executor/command/inference_commands.h"
#include "executor/handler/family_handler.h"

namespace morvex::executor::executor {

class InferenceHandler : public FamilyHandler {
 public:
  explicit InferenceHandler(const HandlerContext& context);

  ExecutorResult<Output> execute_inference_models_list();
  ExecutorResult<Output> execute_inference_models_local();
  ExecutorResult<Output> execute_inference_models_pull(const command::InferenceModelsPull& command);
  ExecutorResult<Output> execute_inference_model_capability(const command::InferenceModelCapability& command);
  ExecutorResult<Output> execute_inference_generate(const command::InferenceGenerate& command);
  ExecutorResult<Output> execute_inference_tokenize(const command::InferenceTokenize& command);
  ExecutorResult<Output> execute_inference_detokenize(const command::InferenceDetokenize& command);
  ExecutorResult<Output> execute_inference_embed(const command::InferenceEmbed& command);
  ExecutorResult<Output> execute_inference_rank(const command::InferenceRank& command);
  ExecutorResult<Output> execute_inference_unload(const command::InferenceUnload& command);
  ExecutorResult<Output> execute_inference_cache_status();
  ExecutorResult<Output> execute_inference_status();

 private:
  const InferenceRuntimeSlot& runtime_;
};

}  // namespace morvex::executor::executor
