// VectorIndexManifestResolution: what a query learned from its collection's
// index manifest row: whether it was missing, loaded, corrupt or stale and,
// when loaded, its generation, its refs and how many of them another branch
// built; and the number of vectors those refs hold, which sizes the
// indexed attempt of the query.
//
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/data/vector/vector_index_manifest.h"

namespace morvex::engine::data::vector {

enum class VectorManifestStatus : uint8_t { Missing = 0, Loaded = 1, Corrupt = 2, Stale = 3 };
// "missing", "loaded", "corrupt", "stale".
std::string_view name(VectorManifestStatus status);

struct VectorIndexManifestResolution {
  VectorManifestStatus status = VectorManifestStatus::Missing;
  // The counts and refs are set when loaded only.
  uint64_t manifest_generation = 0;
  uint64_t ref_count = 0;
  // Refs whose source branch is not the querying branch's storage branch.
  uint64_t inherited_ref_count = 0;
  uint64_t owned_ref_count = 0;
  uint64_t active_delta_count = 0;
  std::vector<VectorArtifactRef> refs;

  // Sum of the refs' vector counts, each source id counted once (its first
  // ref), saturating.
  uint64_t indexed_vector_count() const;
};

}  // namespace morvex::engine::data::vector
