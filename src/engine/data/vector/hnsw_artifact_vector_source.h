// HnswArtifactVectorSource: the candidates of one cached HNSW artifact, found
// through its graph for unfiltered reads of the latest state, and by the
// exact scan of its rows otherwise (a filter, an earlier read point, or a
// fork cap below the covered version, which the graph cannot honour without
// missing rows); and VectorHnswArtifactSourceInput, what a query keeps of a
// usable HNSW artifact of its manifest.
//
// The source borrows its input for the length of one query; one query's
// thread. The cached artifact is shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/data/read_selector.h"
#include "engine/data/vector/cached_hnsw_artifact.h"
#include "engine/data/vector/vector_candidate_source.h"

namespace morvex::engine::data::vector {

struct VectorHnswArtifactSourceInput {
  // From the manifest ref: rows above it are not visible on this branch.
  std::optional<uint64_t> fork_version_cap;
  std::shared_ptr<const CachedHnswArtifact> runtime;
  // The ref's artifact file length.
  uint64_t derived_bytes = 0;
  // The cap is present and below the ref's covered commit version.
  bool cap_below_covered_version = false;
};

class HnswArtifactVectorSource final : public VectorCandidateSource {
 public:
  // `input` (and its runtime) must outlive the source.
  HnswArtifactVectorSource(const VectorHnswArtifactSourceInput& input, ReadSelector selector)
      : input_(input), selector_(selector) {}

  VectorSourceKind kind() const override { return VectorSourceKind::Hnsw; }
  // The artifact's rows, not the graph's nodes.
  uint64_t len() const override { return input_.runtime->artifact().rows().size(); }
  uint64_t estimated_bytes() const override { return input_.derived_bytes; }
  // The graph path asks for min(limit, rows) neighbours with a beam of
  // max(that, the artifact's ef_search) and may return fewer candidates than
  // a full scan would; making up for it is the planner's business.
  diagnostics::EngineResult<std::vector<VectorCandidate>> search(const VectorEmbedding& query,
                                                                 VectorDistanceMetric metric, uint64_t limit,
                                                                 const std::optional<VectorFilter>& filter) const override;

 private:
  const VectorHnswArtifactSourceInput& input_;
  ReadSelector selector_;
};

}  // namespace morvex::engine::data::vector
