// VectorConfig: the fixed shape of one collection (dimension and distance
// metric) and the embedding model recorded for it, with the metric's names.
//
// JSON form of a configuration (what a branch export writes):
//   {"dimension":u64,"metric":"cosine"|"euclidean"|"dot_product","embedding_model":str}
// with "embedding_model" left out when none is recorded. A metric is read from
// its name or from the one-member object {"<name>":null}.
//
// Immutable values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "engine/data/vector/vector_names.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::vector {

// The order (and index) is part of stored formats.
enum class VectorDistanceMetric : uint8_t { Cosine = 0, Euclidean = 1, DotProduct = 2 };
// "cosine", "euclidean", "dot_product".
std::string_view name(VectorDistanceMetric metric);
Result<VectorDistanceMetric, core::json::JsonReadError> read_vector_distance_metric(
    const core::json::JsonContent& value);

class VectorConfig {
 public:
  static constexpr uint64_t kMaxDimension = 32'768;

  // Refuses a dimension of 0 or above 32,768.
  static diagnostics::EngineResult<VectorConfig> create(uint64_t dimension, VectorDistanceMetric metric);
  // The same configuration recording `model`, replacing any earlier one.
  VectorConfig with_embedding_model(EmbeddingModelId model) const;

  uint64_t dimension() const { return dimension_; }
  VectorDistanceMetric metric() const { return metric_; }
  const std::optional<EmbeddingModelId>& embedding_model() const { return embedding_model_; }
  bool operator==(const VectorConfig&) const = default;

 private:
  VectorConfig(uint64_t dimension, VectorDistanceMetric metric) : dimension_(dimension), metric_(metric) {}

  uint64_t dimension_;
  VectorDistanceMetric metric_;
  std::optional<EmbeddingModelId> embedding_model_;
};

void write_vector_config(core::json::JsonWriter& out, const VectorConfig& config);

}  // namespace morvex::engine::data::vector
