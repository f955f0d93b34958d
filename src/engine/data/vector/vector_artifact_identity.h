// The identity every vector index artifact file carries (flat and HNSW
// alike), the two id texts in it, and the identity a file must carry to
// serve a manifest's artifact ref. A loaded file whose identity differs from
// the expected one belongs to another collection generation or source: stale.
//
// Immutable values; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "engine/data/kv/product_space.h"
#include "engine/data/vector/vector_config.h"
#include "engine/data/vector/vector_index_manifest.h"
#include "engine/data/vector/vector_names.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::vector {

inline constexpr size_t kMaxVectorArtifactIdBytes = 1024;

// 1 to 1,024 bytes, no 0x00: "artifact id is not a valid vector artifact
// identity component" (`engine_codes::kInvalidArgumentVectorArtifact`).
class VectorArtifactId {
 public:
  static diagnostics::EngineResult<VectorArtifactId> create(std::string text);
  const std::string& as_str() const { return text_; }
  auto operator<=>(const VectorArtifactId&) const = default;

 private:
  explicit VectorArtifactId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The same rule, "artifact source id is not a valid vector artifact identity
// component".
class VectorSourceId {
 public:
  static diagnostics::EngineResult<VectorSourceId> create(std::string text);
  const std::string& as_str() const { return text_; }
  auto operator<=>(const VectorSourceId&) const = default;

 private:
  explicit VectorSourceId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

class VectorFlatArtifactIdentity {
 public:
  // Refuses a dimension of 0 or above 32,768 ("flat vector artifact dimension
  // is outside the supported range", for both kinds).
  static diagnostics::EngineResult<VectorFlatArtifactIdentity> create(
      VectorArtifactId artifact_id, core::BranchId branch_id, kv::ProductSpace space, VectorCollectionName collection,
      uint64_t collection_generation, VectorSourceId source_id, core::BranchId source_branch_id,
      uint64_t source_generation, uint64_t vector_dimension, VectorDistanceMetric metric);

  // What a file serving `ref` must carry: both branch ids are the ref's
  // source branch (the manifest's own branch takes no part); space,
  // collection and generation are the collection's current ones. A ref of
  // another kind is refused with `mismatch_message`.
  static diagnostics::EngineResult<VectorFlatArtifactIdentity> from_manifest_ref_with_kind(
      const kv::ProductSpace& space, const VectorCollectionName& collection, uint64_t collection_generation,
      const VectorArtifactRef& ref, VectorArtifactKind kind, std::string_view mismatch_message);

  const VectorArtifactId& artifact_id() const { return artifact_id_; }
  const core::BranchId& branch_id() const { return branch_id_; }
  const kv::ProductSpace& space() const { return space_; }
  const VectorCollectionName& collection() const { return collection_; }
  uint64_t collection_generation() const { return collection_generation_; }
  const VectorSourceId& source_id() const { return source_id_; }
  const core::BranchId& source_branch_id() const { return source_branch_id_; }
  uint64_t source_generation() const { return source_generation_; }
  uint64_t vector_dimension() const { return vector_dimension_; }
  VectorDistanceMetric metric() const { return metric_; }
  bool operator==(const VectorFlatArtifactIdentity&) const = default;

 private:
  VectorFlatArtifactIdentity(VectorArtifactId artifact_id, core::BranchId branch_id, kv::ProductSpace space,
                             VectorCollectionName collection, uint64_t collection_generation, VectorSourceId source_id,
                             core::BranchId source_branch_id, uint64_t source_generation, uint64_t vector_dimension,
                             VectorDistanceMetric metric)
      : artifact_id_(std::move(artifact_id)),
        branch_id_(branch_id),
        space_(std::move(space)),
        collection_(std::move(collection)),
        collection_generation_(collection_generation),
        source_id_(std::move(source_id)),
        source_branch_id_(source_branch_id),
        source_generation_(source_generation),
        vector_dimension_(vector_dimension),
        metric_(metric) {}

  VectorArtifactId artifact_id_;
  core::BranchId branch_id_;
  kv::ProductSpace space_;
  VectorCollectionName collection_;
  uint64_t collection_generation_;
  VectorSourceId source_id_;
  core::BranchId source_branch_id_;
  uint64_t source_generation_;
  uint64_t vector_dimension_;
  VectorDistanceMetric metric_;
};

// The file an artifact of either kind is stored under: the lowercase hex
// SHA-256 of the id's bytes, then ".bin" (68 characters).
diagnostics::EngineResult<std::string> flat_artifact_file_name(const VectorArtifactId& artifact_id);

}  // namespace morvex::engine::data::vector
