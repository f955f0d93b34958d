/*
 * Turns the metric into its wire name and back through one name table, with the enumerator's value
 * as the index.
 */
#include "executor/types/vector_input/vector_distance_metric.h"

#include <array>

namespace morvex::executor::types::vector_input {

namespace {

// Kept in enumerator order: "dot_product" is index 2 here and value 2 in the enumeration, so a new
// metric takes the same place in both.
constexpr std::array<std::string_view, 3> kVectorMetricNames{"cosine", "euclidean", "dot_product"};

}  // namespace

std::string_view name(VectorDistanceMetric metric) { return kVectorMetricNames[static_cast<size_t>(metric)]; }

Result<VectorDistanceMetric, core::json::JsonReadError> read_vector_distance_metric(
    const core::json::JsonContent& content, core::json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, core::json::read_unit_variant(content, kVectorMetricNames, source));
  return static_cast<VectorDistanceMetric>(index);
}

}  // namespace morvex::executor::types::vector_input
