/*
 * Checks a collection's dimension, writes its configuration as JSON, and converts its metric to
 * and from a name through one shared table, so a written metric reads back as itself.
 */
#include "engine/data/vector/vector_config.h"

#include <array>

#include "core/json/record_reader.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

namespace {

// Indexed by the enumerator's value: DotProduct is 2, so its name must stay third, or metrics
// would be written and read under the wrong names.
constexpr std::array<std::string_view, 3> kVectorMetricNames = {"cosine", "euclidean", "dot_product"};

}  // namespace

std::string_view name(VectorDistanceMetric metric) { return kVectorMetricNames[static_cast<size_t>(metric)]; }

Result<VectorDistanceMetric, core::json::JsonReadError> read_vector_distance_metric(
    const core::json::JsonContent& value) {
  // The object form's value must be null (`{}` is not taken), whatever the
  // source of the content.
  MORVEX_ASSIGN_OR_RETURN(size_t index,
                          core::json::read_unit_variant(value, kVectorMetricNames, core::json::ContentSource::value_tree));
  // The index is a position in the name table, so "euclidean" gives 1, which is Euclidean.
  return static_cast<VectorDistanceMetric>(index);
}

diagnostics::EngineResult<VectorConfig> VectorConfig::create(uint64_t dimension, VectorDistanceMetric metric) {
  // Both ends are inclusive: 1 and 32,768 pass, 32,769 is refused.
  if (dimension == 0 || dimension > kMaxDimension)
    return std::unexpected(diagnostics::EngineError::build(
        engine_codes::kInvalidArgumentVectorDimension, "vector collection dimension is outside the supported range"));
  return VectorConfig(dimension, metric);
}

VectorConfig VectorConfig::with_embedding_model(EmbeddingModelId model) const {
  // The copy keeps the dimension that create() checked, and the original keeps its own model.
  VectorConfig config = *this;
  config.embedding_model_ = std::move(model);
  return config;
}

void write_vector_config(core::json::JsonWriter& out, const VectorConfig& config) {
  out.begin_object();
  out.key("dimension");
  out.unsigned_integer(config.dimension());
  out.key("metric");
  out.string(name(config.metric()));
  if (config.embedding_model()) {
    out.key("embedding_model");
    out.string(config.embedding_model()->as_str());
  }
  out.end_object();
}

}  // namespace morvex::engine::data::vector
