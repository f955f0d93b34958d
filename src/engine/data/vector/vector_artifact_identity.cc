/*
 * Builds the checked values that tie an artifact file to the collection state it serves. Both id
 * types share one text check, so the identity factory can rely on its ids and tests only the
 * dimension. The manifest path turns the ref's texts into ids and then goes through that same
 * factory. The file name depends on the artifact id alone.
 */
#include "engine/data/vector/vector_artifact_identity.h"

#include "core/hex.h"
#include "core/sha256.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

namespace {

using diagnostics::EngineError;

constexpr std::string_view kArtifactInvalid = engine_codes::kInvalidArgumentVectorArtifact;

// The limit counts bytes, not characters: 1,024 bytes pass and 1,025 are refused. UTF-8 validity
// is not tested here.
diagnostics::EngineResult<void> check_identity_component(std::string_view text, std::string_view label) {
  if (text.empty() || text.size() > kMaxVectorArtifactIdBytes || text.find('\0') != std::string_view::npos)
    return std::unexpected(
        EngineError::build(kArtifactInvalid, std::string(label) + " is not a valid vector artifact identity component"));
  return {};
}

}  // namespace

diagnostics::EngineResult<VectorArtifactId> VectorArtifactId::create(std::string text) {
  MORVEX_TRY(check_identity_component(text, "artifact id"));
  return VectorArtifactId(std::move(text));
}

diagnostics::EngineResult<VectorSourceId> VectorSourceId::create(std::string text) {
  MORVEX_TRY(check_identity_component(text, "artifact source id"));
  return VectorSourceId(std::move(text));
}

diagnostics::EngineResult<VectorFlatArtifactIdentity> VectorFlatArtifactIdentity::create(
    VectorArtifactId artifact_id, core::BranchId branch_id, kv::ProductSpace space, VectorCollectionName collection,
    uint64_t collection_generation, VectorSourceId source_id, core::BranchId source_branch_id,
    uint64_t source_generation, uint64_t vector_dimension, VectorDistanceMetric metric) {
  // Both ends are inclusive: 1 and kMaxDimension are accepted.
  if (vector_dimension == 0 || vector_dimension > VectorConfig::kMaxDimension)
    return std::unexpected(
        EngineError::build(kArtifactInvalid, "flat vector artifact dimension is outside the supported range"));
  return VectorFlatArtifactIdentity(std::move(artifact_id), branch_id, std::move(space), std::move(collection),
                                    collection_generation, std::move(source_id), source_branch_id, source_generation,
                                    vector_dimension, metric);
}

diagnostics::EngineResult<VectorFlatArtifactIdentity> VectorFlatArtifactIdentity::from_manifest_ref_with_kind(
    const kv::ProductSpace& space, const VectorCollectionName& collection, uint64_t collection_generation,
    const VectorArtifactRef& ref, VectorArtifactKind kind, std::string_view mismatch_message) {
  // Tested before the ids, so a ref of another kind gets the caller's message even when its id
  // texts are invalid too.
  if (ref.index_kind != kind) return std::unexpected(EngineError::build(kArtifactInvalid, std::string(mismatch_message)));
  MORVEX_ASSIGN_OR_RETURN(VectorArtifactId artifact_id, VectorArtifactId::create(ref.artifact_id));
  MORVEX_ASSIGN_OR_RETURN(VectorSourceId source_id, VectorSourceId::create(ref.source_id));
  // The source branch fills both branch fields, so a file whose two branch ids differ can never
  // equal an identity built here. The ref's dimension is checked again by create().
  return create(std::move(artifact_id), ref.source_branch_id, space, collection, collection_generation,
                std::move(source_id), ref.source_branch_id, ref.source_generation, ref.vector_dimension, ref.metric);
}

// Hashing gives a fixed-length name without path separators, whatever the id contains. Identities
// that share an artifact id share the name as well, so finding the file does not prove it is the
// expected one; the identity inside it still has to be compared.
diagnostics::EngineResult<std::string> flat_artifact_file_name(const VectorArtifactId& artifact_id) {
  auto digest = core::sha256(artifact_id.as_str());
  // Only a failing crypto library gets here; nothing is wrong with the id.
  if (!digest)
    return std::unexpected(
        EngineError::build(engine_codes::kInternalVectorArtifact, "vector artifact file name could not be hashed"));
  return core::hex_bytes(*digest) + ".bin";
}

}  // namespace morvex::engine::data::vector
