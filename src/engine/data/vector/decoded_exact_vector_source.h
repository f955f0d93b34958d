// DecodedExactVectorSource: the exact source of a query answered from the
// collection's decoded form instead of its rows. It scores every vector as
// ExactVectorSource does and reports itself the same way (kind exact, no
// estimated bytes), but keeps only the best `answer_limit` candidates: on
// the exact road the plan keeps the query's k best of the one source, so
// handing over more would only be sorted and dropped.
//
// Borrows the form, which the query holds; one query's thread.
#pragma once

#include <cstdint>

#include "engine/data/vector/vector_candidate_source.h"
#include "engine/data/vector/vector_decoded_form.h"

namespace morvex::engine::data::vector {

class DecodedExactVectorSource final : public VectorCandidateSource {
 public:
  DecodedExactVectorSource(const VectorDecodedForm& form, uint64_t answer_limit)
      : form_(form), answer_limit_(answer_limit) {}

  VectorSourceKind kind() const override { return VectorSourceKind::Exact; }
  uint64_t len() const override { return form_.size(); }
  uint64_t estimated_bytes() const override { return 0; }
  diagnostics::EngineResult<std::vector<VectorCandidate>> search(const VectorEmbedding& query,
                                                                 VectorDistanceMetric metric, uint64_t limit,
                                                                 const std::optional<VectorFilter>& filter) const override;

 private:
  const VectorDecodedForm& form_;
  uint64_t answer_limit_;
};

}  // namespace morvex::engine::data::vector
