#include "executor/inference/inference_service.h"

namespace morvex::executor::executor {

InferenceResult<inference::wire::EmbeddingsResponse> UnavailableInferenceService::embeddings(
    std::string_view, const inference::wire::EmbeddingsRequest&) const {
  return std::unexpected(error::InferenceErrorReport{
      "inference.unsupported_operation",
      "not supported: text embedding needs the inference runtime, which is not available in this build",
      std::nullopt});
}

std::shared_ptr<const InferenceService> unavailable_inference_service() {
  static const auto service = std::make_shared<const UnavailableInferenceService>();
  return service;
}

}  // namespace morvex::executor::executor
