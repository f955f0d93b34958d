// VectorIndexManifest: the per-collection record naming the read-only index
// artifacts a query of one branch, space and collection may search, with the
// identity and generation stamps that tell whether it still belongs there. It
// is the value of one branch-local control row (vector_index_manifest_key);
// a fork carries the parent's manifests into the child, capped at the fork.
//
// Stored value:
//   value    := 0x01 envelope                      (at most 65,536 bytes)
//   envelope := {"checksum":u64,"body":body}       compact JSON
//   body     := {"manifest_generation","branch_id","branch_generation","space",
//                "collection","collection_generation","policy_version",
//                "artifact_refs":[ref...],"active_delta_count"}
//   ref      := {"artifact_id","source_id","source_branch_id","source_generation",
//                "covered_commit_version","fork_version_cap"(u64|null),"index_kind",
//                "vector_dimension","metric","vector_count","derived_bytes","checksum"}
//   checksum := FNV-1a 64 of the body's canonical compact text (members in the
//               order above, minimal escapes), so a reader recomputes it from
//               what it read whatever member order or spacing was stored.
// Readers take members in any order, skip unknown ones, refuse a repeated
// one, and also take each object as an array of its values in order.
//
// Pure values and functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/version.h"
#include "engine/data/kv/product_space.h"
#include "engine/data/vector/vector_config.h"
#include "engine/data/vector/vector_names.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::vector {

inline constexpr size_t kMaxVectorIndexManifestBytes = 65'536;

// JSON names "flat", "hnsw".
enum class VectorArtifactKind : uint8_t { Flat = 0, Hnsw = 1 };
std::string_view name(VectorArtifactKind kind);

struct VectorArtifactRef {
  std::string artifact_id;
  std::string source_id;
  core::BranchId source_branch_id;
  uint64_t source_generation = 0;
  core::CommitVersion covered_commit_version;
  // The smallest fork version the artifact was carried through, if any.
  std::optional<core::CommitVersion> fork_version_cap;
  VectorArtifactKind index_kind = VectorArtifactKind::Flat;
  uint64_t vector_dimension = 0;
  VectorDistanceMetric metric = VectorDistanceMetric::Cosine;
  uint64_t vector_count = 0;
  uint64_t derived_bytes = 0;
  uint64_t checksum = 0;
  bool operator==(const VectorArtifactRef&) const = default;
};

struct VectorIndexManifest {
  uint64_t manifest_generation = 0;
  core::BranchId branch_id;
  uint64_t branch_generation = 0;
  kv::ProductSpace space;
  VectorCollectionName collection;
  uint64_t collection_generation = 0;
  uint16_t policy_version = 1;
  std::vector<VectorArtifactRef> artifact_refs;
  uint64_t active_delta_count = 0;

  // The manifest a child forked at `fork_version` receives: owned by the
  // child, generation 1, policy 1, every ref's cap lowered to the fork version.
  VectorIndexManifest materialize_for_child_fork(const core::BranchId& child_branch, uint64_t child_generation,
                                                 core::CommitVersion fork_version) const;
  bool operator==(const VectorIndexManifest&) const = default;
};

diagnostics::EngineResult<std::vector<uint8_t>> encode_vector_index_manifest(const VectorIndexManifest& manifest);
diagnostics::EngineResult<VectorIndexManifest> decode_vector_index_manifest(std::span<const uint8_t> value);

}  // namespace morvex::engine::data::vector
