// InferenceService: the executor's one road to an inference runtime. The
// executor holds one for the life of its database and calls it, blocking, on
// the command's thread; the vector handlers embed a command's text through
// `embeddings` with the model recorded on the collection. A failure comes
// back in the form the error model renders (a registered `inference.*` code,
// the public message, availability facts when the runtime has them).
//
// Until a runtime is installed the executor holds the unavailable service,
// which refuses every call with `inference.unsupported_operation`; tests
// install their own. Implementations are immutable once shared and may be
// called from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "core/result.h"
#include "executor/error/inference_error_report.h"
#include "inference/wire/embeddings_request.h"
#include "inference/wire/embeddings_response.h"

namespace morvex::executor::executor {

template <class T>
using InferenceResult = Result<T, error::InferenceErrorReport>;

class InferenceService {
 public:
  virtual ~InferenceService() = default;
  // One vector per text of the request's input, embedded by `model` (a model
  // spec such as "openai:text-embedding-3-small").
  virtual InferenceResult<inference::wire::EmbeddingsResponse> embeddings(
      std::string_view model, const inference::wire::EmbeddingsRequest& request) const = 0;
};

class UnavailableInferenceService final : public InferenceService {
 public:
  InferenceResult<inference::wire::EmbeddingsResponse> embeddings(
      std::string_view model, const inference::wire::EmbeddingsRequest& request) const override;
};

// One shared instance; every executor starts with it.
std::shared_ptr<const InferenceService> unavailable_inference_service();

}  // namespace morvex::executor::executor
