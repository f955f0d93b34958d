#include "engine/data/vector/vector_index_manifest_resolution.h"

#include <set>
#include <string>

#include "core/enum_names.h"
#include "core/saturating.h"

namespace morvex::engine::data::vector {

namespace {

constexpr core::EnumName<VectorManifestStatus> kVectorManifestStatusNames[] = {
    {VectorManifestStatus::Missing, "missing"},
    {VectorManifestStatus::Loaded, "loaded"},
    {VectorManifestStatus::Corrupt, "corrupt"},
    {VectorManifestStatus::Stale, "stale"}};

}  // namespace

std::string_view name(VectorManifestStatus status) {
  return core::enum_name(kVectorManifestStatusNames, status, "unknown");
}

uint64_t VectorIndexManifestResolution::indexed_vector_count() const {
  // Refs of one source (a flat and an HNSW file built from the same rows)
  // hold the same vectors.
  std::set<std::string_view> counted;
  uint64_t total = 0;
  for (const VectorArtifactRef& ref : refs) {
    if (counted.insert(ref.source_id).second) total = core::saturating_add(total, ref.vector_count);
  }
  return total;
}

}  // namespace morvex::engine::data::vector
