// InferenceService: the executor's one road to an inference runtime. The
// executor holds one for the life of its database and calls it, blocking, on
// the command's thread; the vector handlers embed a command's text through
// `embeddings` with the model recorded on the collection. A failure comes
// back in the form the error model renders (a registered `inference.*` code,
// the public message, availability facts when the runtime has them).
//
// An executor starts with the runtime service, which embeds through the
// executor's own inference runtime (the product road); tests install their
// own, and the unavailable service refuses every call with
// `inference.unsupported_operation`. Implementations are immutable once
// shared and may be called from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "core/result.h"
#include "executor/error/inference_error_report.h"
#include "executor/inference/inference_runtime_slot.h"
#include "inference/wire/embeddings_request.h"
#include "inference/wire/embeddings_response.h"

namespace morvex::executor::executor {

template <class T>
using InferenceResult = Result<T, error::InferenceErrorReport>;

class InferenceService {
 public:
  virtual ~InferenceService() = default;
  // One vector per text of the request's input, embedded by `model` (a model
  // string such as "openai:text-embedding-3-small").
  virtual InferenceResult<inference::wire::EmbeddingsResponse> embeddings(
      std::string_view model, const inference::wire::EmbeddingsRequest& request) const = 0;
};

class UnavailableInferenceService final : public InferenceService {
 public:
  InferenceResult<inference::wire::EmbeddingsResponse> embeddings(
      std::string_view model, const inference::wire::EmbeddingsRequest& request) const override;
};

// One shared instance.
std::shared_ptr<const InferenceService> unavailable_inference_service();

// The executor's inference runtime asked for the embeddings, its failure
// reported with its code, public message and availability facts.
class RuntimeInferenceService final : public InferenceService {
 public:
  explicit RuntimeInferenceService(std::shared_ptr<const InferenceRuntimeSlot> runtime)
      : runtime_(std::move(runtime)) {}
  InferenceResult<inference::wire::EmbeddingsResponse> embeddings(
      std::string_view model, const inference::wire::EmbeddingsRequest& request) const override;

 private:
  std::shared_ptr<const InferenceRuntimeSlot> runtime_;
};

}  // namespace morvex::executor::executor
