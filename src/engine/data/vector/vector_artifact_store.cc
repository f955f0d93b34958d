#include "engine/data/vector/vector_artifact_store.h"

namespace morvex::engine::data::vector {

VectorArtifactStore VectorArtifactStore::durable_local(std::filesystem::path root) {
  return VectorArtifactStore(std::move(root));
}

VectorArtifactStore VectorArtifactStore::in_memory() { return VectorArtifactStore(std::nullopt); }

std::optional<std::filesystem::path> VectorArtifactStore::flat_dir() const {
  if (!root_) return std::nullopt;
  return *root_ / "flat";
}

std::optional<std::filesystem::path> VectorArtifactStore::hnsw_dir() const {
  if (!root_) return std::nullopt;
  return *root_ / "hnsw";
}

}  // namespace morvex::engine::data::vector
