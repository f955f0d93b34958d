/*
 * Two implementations of the embedding service: one refuses every request, the other forwards to
 * the runtime in its slot and translates the failure into the executor's report form. Neither
 * changes any state of its own.
 */
#include "executor/inference/inference_service.h"

#include "inference/error/error_codes.h"
#include "inference/error/inference_error.h"

namespace morvex::executor::executor {

InferenceResult<inference::wire::EmbeddingsResponse> UnavailableInferenceService::embeddings(
    std::string_view, const inference::wire::EmbeddingsRequest&) const {
  return std::unexpected(error::InferenceErrorReport{
      inference_codes::kUnsupportedOperation,
      "not supported: text embedding needs the inference runtime, which is not available in this build", std::nullopt});
}

std::shared_ptr<const InferenceService> unavailable_inference_service() {
  // Initialised once on the first call, even when threads race; later callers share ownership of
  // the same object.
  static const auto service = std::make_shared<const UnavailableInferenceService>();
  return service;
}

InferenceResult<inference::wire::EmbeddingsResponse> RuntimeInferenceService::embeddings(
    std::string_view model, const inference::wire::EmbeddingsRequest& request) const {
  auto answer = runtime_->service().embeddings(model, request);
  // The runtime's error type stops here: callers see only the report, as the interface promises.
  if (!answer) return std::unexpected(error::report_of(answer.error()));
  return std::move(*answer);
}

}  // namespace morvex::executor::executor
