// FlatArtifactVectorSource: the candidates of one loaded flat artifact, found
// by scoring every visible row exactly; and VectorFlatArtifactSourceInput,
// what a query keeps of a usable flat artifact of its manifest.
//
// The source borrows its input for the length of one query; one query's
// thread. The artifact itself is shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/data/read_selector.h"
#include "engine/data/vector/flat_vector_artifact.h"
#include "engine/data/vector/vector_candidate_source.h"

namespace morvex::engine::data::vector {

struct VectorFlatArtifactSourceInput {
  // From the manifest ref: rows above it are not visible on this branch.
  std::optional<uint64_t> fork_version_cap;
  std::shared_ptr<const FlatVectorArtifact> artifact;
  // The ref's artifact file length.
  uint64_t derived_bytes = 0;
};

class FlatArtifactVectorSource final : public VectorCandidateSource {
 public:
  // `input` (and its artifact) must outlive the source.
  FlatArtifactVectorSource(const VectorFlatArtifactSourceInput& input, ReadSelector selector)
      : fork_version_cap_(input.fork_version_cap),
        selector_(selector),
        artifact_(*input.artifact),
        estimated_bytes_(input.derived_bytes) {}

  VectorSourceKind kind() const override { return VectorSourceKind::Flat; }
  uint64_t len() const override { return artifact_.rows().size(); }
  uint64_t estimated_bytes() const override { return estimated_bytes_; }
  diagnostics::EngineResult<std::vector<VectorCandidate>> search(const VectorEmbedding& query,
                                                                 VectorDistanceMetric metric, uint64_t limit,
                                                                 const std::optional<VectorFilter>& filter) const override;

 private:
  std::optional<uint64_t> fork_version_cap_;
  ReadSelector selector_;
  const FlatVectorArtifact& artifact_;
  uint64_t estimated_bytes_;
};

}  // namespace morvex::engine::data::vector
