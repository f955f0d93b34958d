// VectorIndexArtifactLoadSet: a query's manifest refs turned into searchable
// inputs: the flat and HNSW artifacts ready to search (shared with the
// artifact store's caches), one diagnostic line per ref handled, and per
// kind the reason it cannot serve the query, if any.
//
// Lives for one query road; its shared artifacts stay valid whatever the
// store evicts meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/data/vector/flat_artifact_vector_source.h"
#include "engine/data/vector/hnsw_artifact_vector_source.h"
#include "engine/data/vector/vector_index_diagnostics.h"

namespace morvex::engine::data::vector {

struct VectorIndexArtifactLoadSet {
  // In ref order.
  std::vector<VectorFlatArtifactSourceInput> flat_inputs;
  std::vector<VectorHnswArtifactSourceInput> hnsw_inputs;
  // One per ref handled, in ref order, none marked searched.
  std::vector<VectorArtifactSourceDiagnostic> artifact_diagnostics;
  // Absent when every ref of the kind gave an input.
  std::optional<std::string> flat_reason;
  std::optional<std::string> hnsw_reason;
  // HNSW runtime indexes built (cache misses loaded and inserted).
  uint64_t hnsw_graph_builds = 0;
};

}  // namespace morvex::engine::data::vector
