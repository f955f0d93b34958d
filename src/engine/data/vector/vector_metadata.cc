/*
 * Turns raw JSON into checked, shared, read-only trees. A patch passes its own shape and name
 * checks first, then goes through the metadata factory so that the size limit is enforced in one
 * place. Failures come back as engine errors, and the first failed check decides which one.
 */
#include "engine/data/vector/vector_metadata.h"

#include <nlohmann/json.hpp>

#include "core/json/json_writer.h"
#include "engine/data/vector/vector_names.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

namespace {

using diagnostics::EngineError;

constexpr std::string_view kMetadataFieldCode = engine_codes::kInvalidArgumentVectorMetadataField;
constexpr std::string_view kPatchCode = engine_codes::kInvalidArgumentVectorMetadataPatch;

}  // namespace

diagnostics::EngineResult<void> validate_metadata_field(std::string_view name) {
  MORVEX_TRY(validate_text_component(name, 1024, false, kMetadataFieldCode, "vector metadata field"));
  // Found anywhere in the name, so "a.b" and "/a" are refused while "a-b" passes.
  if (name.find_first_of("./") != std::string_view::npos)
    return std::unexpected(EngineError::build(kMetadataFieldCode, "vector metadata field must be a top-level field name"));
  return {};
}

diagnostics::EngineResult<VectorMetadata> VectorMetadata::create(nlohmann::json value) {
  if (!value.is_object())
    return std::unexpected(
        EngineError::build(engine_codes::kInvalidArgumentVectorMetadata, "vector metadata must be a JSON object"));
  // Our writer cannot fail, so the "cannot be serialized" refusal never arises.
  if (core::json::to_compact_text(value).size() > kMaxVectorMetadataBytes)
    return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentVectorMetadataTooLarge,
                                              "vector metadata exceeds the maximum encoded size"));
  // Moved only now, since the size check above had to read the tree; exactly 16,777,216 bytes
  // still passes.
  return VectorMetadata(std::make_shared<const nlohmann::json>(std::move(value)));
}

// Compares contents, not pointers, so two separately built equal trees match.
bool operator==(const VectorMetadata& a, const VectorMetadata& b) { return *a.value_ == *b.value_; }

diagnostics::EngineResult<VectorMetadataPatch> VectorMetadataPatch::create(nlohmann::json value) {
  if (!value.is_object())
    return std::unexpected(EngineError::build(kPatchCode, "vector metadata patch must be a JSON object"));
  // An empty object is valid metadata but not a valid patch.
  if (value.empty())
    return std::unexpected(EngineError::build(kPatchCode, "vector metadata patch must contain at least one field"));
  // Only top-level names are checked; names inside nested objects may hold dots or slashes.
  for (const auto& [name, member] : value.items()) MORVEX_TRY(validate_metadata_field(name));
  MORVEX_ASSIGN_OR_RETURN(VectorMetadata checked, VectorMetadata::create(std::move(value)));
  // Copies the tree, because `checked` gives only const access to it.
  return VectorMetadataPatch(std::make_shared<const nlohmann::json>(checked.value()));
}

}  // namespace morvex::engine::data::vector
