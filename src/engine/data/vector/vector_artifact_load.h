// VectorArtifactLoad: what reading one artifact file for a query gives: the
// decoded artifact, or the one reason it cannot be used (missing, corrupt,
// stale, over budget). A problem with an artifact never fails a query, so
// loading has no error result: decode errors are kept only as "corrupt".
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "engine/data/vector/flat_vector_artifact.h"
#include "engine/data/vector/hnsw_vector_artifact.h"

namespace morvex::engine::data::vector {

enum class VectorArtifactLoadStatus : uint8_t { Missing = 0, Corrupt = 1, Stale = 2, OverBudget = 3 };
// "missing", "corrupt", "stale", "over_budget".
std::string_view name(VectorArtifactLoadStatus status);

// The checksums below are the first 8 bytes of SHA-256 over the file less
// its last 8 bytes, read little-endian, computed from the bytes read.
template <class Artifact>
struct VectorArtifactLoaded {
  // The file length.
  uint64_t bytes = 0;
  // Equal to the file's trailer; always present.
  std::optional<uint64_t> checksum;
  Artifact artifact;
};

struct VectorArtifactUnavailable {
  // Present when the file was measured.
  std::optional<uint64_t> bytes;
  // Present when the file was read whole and has at least 8 bytes.
  std::optional<uint64_t> checksum;
  VectorArtifactLoadStatus status = VectorArtifactLoadStatus::Missing;
};

template <class Artifact>
using VectorArtifactLoad = std::variant<VectorArtifactLoaded<Artifact>, VectorArtifactUnavailable>;
using FlatVectorArtifactLoad = VectorArtifactLoad<FlatVectorArtifact>;
using HnswVectorArtifactLoad = VectorArtifactLoad<HnswVectorArtifact>;

}  // namespace morvex::engine::data::vector
