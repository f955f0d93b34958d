/*
 * Each command calls the runtime service once and passes the answer to a helper that picks the
 * Output kind or builds the error. Answers that can fail go through `runtime_answer`; records that
 * hold a file path go through `written_answer` or `models_answer`, which refuse a path without
 * JSON text before any Output exists. Runtime failures keep their own code, while refused paths
 * get the I/O failure code.
 */
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "executor/error/inference_error_report.h"
#include "executor/inference/inference_handler.h"
#include "executor/inference/inference_runtime_slot.h"
#include "executor/output/output.h"
#include "inference/error/error_codes.h"
#include "inference/error/inference_error.h"
#include "inference/runtime/path_text_kind.h"

namespace morvex::executor::executor {

namespace {

ExecutorError inference_failure(const inference::error::InferenceError& error) {
  return ExecutorError::from(error::report_of(error));
}

// The runtime's answer wrapped as the Output kind `Payload`, or its failure.
template <class Payload, class T>
ExecutorResult<Output> runtime_answer(inference::runtime::InferenceResult<T> result) {
  // Callers name `Payload` and let `T` be deduced from the service's result, so a mismatch between
  // the two fails to compile.
  if (!result) return std::unexpected(inference_failure(result.error()));
  return Output(Payload{std::move(*result)});
}

// Returns the `unexpected` itself, so that callers with any `ExecutorResult` type can return it
// directly.
std::unexpected<ExecutorError> unwritable(inference::runtime::RecordWriteError error) {
  return std::unexpected(error::render_status(inference_codes::kIoFailure, std::move(error.message)));
}

// A record holding a path, refused when the path has no JSON text.
template <class Payload, class Record>
ExecutorResult<Output> written_answer(Record record) {
  auto written = output::WrittenRecord<Record>::checked(std::move(record));
  if (!written) return unwritable(std::move(written.error()));
  return Output(Payload{std::move(*written)});
}

// A listing is refused whole when one model's file has a path without JSON
// text (a models directory that is not UTF-8): written as it is, the result
// would not be UTF-8 and no host could read it.
ExecutorResult<Output> models_answer(std::vector<inference::registry::ModelInfo> models) {
  // The first bad path ends the loop and is the one reported. The list is moved out only after
  // every entry has passed; an empty list passes and gives an empty result.
  for (const auto& info : models) {
    // A model without a local path has no path text to check.
    if (!info.local_path) continue;
    if (auto checked = inference::runtime::check_path_text(*info.local_path); !checked)
      return unwritable(std::move(checked.error()));
  }
  return Output(output::InferenceModels{std::move(models)});
}

}  // namespace

// Only the reference is kept, so the slot must outlive the handler. Constructing a handler does
// not build the runtime; the first `service()` call does.
InferenceHandler::InferenceHandler(const HandlerContext& context)
    : FamilyHandler(context), runtime_(context.inference_runtime) {}

ExecutorResult<Output> InferenceHandler::execute_inference_models_list() {
  return models_answer(runtime_.service().list_models());
}

ExecutorResult<Output> InferenceHandler::execute_inference_models_local() {
  return models_answer(runtime_.service().list_local_models());
}

// Can fail at two points: the pull itself, with the runtime's code, or the check of the resulting
// record. In the second case the pull has already succeeded, yet the command still answers with an
// I/O failure.
ExecutorResult<Output> InferenceHandler::execute_inference_models_pull(const command::InferenceModelsPull& command) {
  auto pulled = runtime_.service().pull_model(command.model);
  if (!pulled) return std::unexpected(inference_failure(pulled.error()));
  return written_answer<output::InferenceModelPulled>(std::move(*pulled));
}

ExecutorResult<Output> InferenceHandler::execute_inference_model_capability(
    const command::InferenceModelCapability& command) {
  return runtime_answer<output::InferenceCapabilityResult>(runtime_.service().capability(command.model));
}

// The command's request goes to the service's `chat` call; there is no separate generate call.
ExecutorResult<Output> InferenceHandler::execute_inference_generate(const command::InferenceGenerate& command) {
  return runtime_answer<output::InferenceGeneration>(runtime_.service().chat(command.model, command.request));
}

ExecutorResult<Output> InferenceHandler::execute_inference_tokenize(const command::InferenceTokenize& command) {
  return runtime_answer<output::InferenceTokenIds>(
      runtime_.service().tokenize(command.model, command.text, command.add_special));
}

ExecutorResult<Output> InferenceHandler::execute_inference_detokenize(const command::InferenceDetokenize& command) {
  return runtime_answer<output::InferenceText>(runtime_.service().detokenize(command.model, command.ids));
}

ExecutorResult<Output> InferenceHandler::execute_inference_embed(const command::InferenceEmbed& command) {
  return runtime_answer<output::InferenceEmbeddings>(runtime_.service().embeddings(command.model, command.request));
}

ExecutorResult<Output> InferenceHandler::execute_inference_rank(const command::InferenceRank& command) {
  return runtime_answer<output::InferenceRanking>(runtime_.service().rank(command.model, command.request));
}

ExecutorResult<Output> InferenceHandler::execute_inference_unload(const command::InferenceUnload& command) {
  std::optional<std::string_view> model;
  // The view borrows the command's string, which lives until the call returns. A command without a
  // model hands the service an empty optional, not an empty name.
  if (command.model) model = *command.model;
  auto unloaded = runtime_.service().unload(model);
  if (!unloaded) return std::unexpected(inference_failure(unloaded.error()));
  return Output(output::InferenceUnload{output::InferenceUnloadResult{*unloaded}});
}

// The service returns the cache status as a plain value, so this command has no failure branch.
ExecutorResult<Output> InferenceHandler::execute_inference_cache_status() {
  return Output(output::InferenceCacheStatus{runtime_.service().cache_status()});
}

// The status itself is not a result that can fail; the one error possible here is a path in it
// without JSON text.
ExecutorResult<Output> InferenceHandler::execute_inference_status() {
  return written_answer<output::InferenceStatusReport>(runtime_.service().status());
}

}  // namespace morvex::executor::executor
