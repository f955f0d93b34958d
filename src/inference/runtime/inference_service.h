// InferenceService: the operations the executor's inference commands reach,
// in the order of those commands, so the executor can hold any runtime (or a
// test's) behind one interface. Every operation may be called from several
// threads at once; arguments are borrowed, results owned by the caller.
//
//   list_models          inference_models_list         list_local_models   inference_models_local
//   pull_model           inference_models_pull         capability          inference_model_capability
//   chat                 inference_generate            tokenize            inference_tokenize
//   detokenize           inference_detokenize          embeddings          inference_embed
//   rank                 inference_rank                unload              inference_unload
//   cache_status         inference_cache_status        status              inference_status
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "inference/error/inference_error.h"
#include "inference/registry/inference_capability.h"
#include "inference/registry/model_info.h"
#include "inference/runtime/inference_status.h"
#include "inference/runtime/model_cache_records.h"
#include "inference/runtime/rank_request.h"
#include "inference/runtime/rank_response.h"
#include "inference/wire/chat_request.h"
#include "inference/wire/chat_response.h"
#include "inference/wire/embeddings_request.h"
#include "inference/wire/embeddings_response.h"

namespace morvex::inference::runtime {

template <class T>
using InferenceResult = Result<T, error::InferenceError>;

class InferenceService {
 public:
  virtual ~InferenceService() = default;

  virtual std::vector<registry::ModelInfo> list_models() const = 0;
  virtual std::vector<registry::ModelInfo> list_local_models() const = 0;
  virtual InferenceResult<PullModelOutput> pull_model(std::string_view spec) const = 0;
  virtual InferenceResult<registry::InferenceCapability> capability(std::string_view spec) const = 0;
  virtual InferenceResult<wire::ChatResponse> chat(std::string_view spec, const wire::ChatRequest& request) const = 0;
  virtual InferenceResult<std::vector<uint32_t>> tokenize(std::string_view spec, std::string_view text,
                                                          bool add_special) const = 0;
  virtual InferenceResult<std::string> detokenize(std::string_view spec, const std::vector<uint32_t>& tokens) const = 0;
  virtual InferenceResult<wire::EmbeddingsResponse> embeddings(std::string_view spec,
                                                               const wire::EmbeddingsRequest& request) const = 0;
  virtual InferenceResult<RankResponse> rank(std::string_view spec, const RankRequest& request) const = 0;
  virtual InferenceResult<bool> unload(std::optional<std::string_view> model) const = 0;
  virtual ModelCacheStatus cache_status() const = 0;
  virtual InferenceStatus status() const = 0;
};

}  // namespace morvex::inference::runtime
