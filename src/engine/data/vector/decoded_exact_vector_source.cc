#include "engine/data/vector/decoded_exact_vector_source.h"

#include <algorithm>

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

diagnostics::EngineResult<std::vector<VectorCandidate>> DecodedExactVectorSource::search(
    const VectorEmbedding& query, VectorDistanceMetric metric, uint64_t limit,
    const std::optional<VectorFilter>& filter) const {
  // The form holds one dimension; a query of another is the stored-row
  // mismatch score_entries would report.
  if (query.dimension() != form_.dimension() && form_.size() > 0) {
    return std::unexpected(diagnostics::EngineError::build(engine_codes::kInvalidArgumentVectorDimension,
                                                           "vector score dimension mismatch"));
  }
  if (form_.size() == 0) return std::vector<VectorCandidate>{};
  return form_.top_k(query.values(), metric, std::min(limit, answer_limit_), filter);
}

}  // namespace morvex::engine::data::vector
