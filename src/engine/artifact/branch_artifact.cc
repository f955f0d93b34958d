#include "engine/artifact/branch_artifact.h"

#include <cstring>

namespace morvex::engine::artifact {

std::string_view name(ArtifactSectionKind kind) {
  switch (kind) {
    case ArtifactSectionKind::kv:
      return "kv";
    case ArtifactSectionKind::json:
      return "json";
    case ArtifactSectionKind::event:
      return "event";
    case ArtifactSectionKind::vector:
      return "vector";
    case ArtifactSectionKind::graph:
      return "graph";
  }
  return "kv";
}

bool ArtifactRecord::Vector::operator==(const Vector& other) const {
  if (key != other.key || metadata != other.metadata || timestamp != other.timestamp) return false;
  if (embedding.size() != other.embedding.size()) return false;
  return embedding.empty() || std::memcmp(embedding.data(), other.embedding.data(), embedding.size() * sizeof(float)) == 0;
}

}  // namespace morvex::engine::artifact
