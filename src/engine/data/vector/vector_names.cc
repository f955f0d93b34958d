/*
 * Checks raw text and wraps it in immutable name types, whose private constructors leave the
 * create functions as the way to build one from a string. Collection names and vector keys share
 * one text rule and add their own limits, while model ids carry their own checks. The JSON readers
 * run the same factories, so text read from JSON meets the same rules as text passed in directly.
 */
#include "engine/data/vector/vector_names.h"

#include "core/json/record_reader.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

namespace {

using diagnostics::EngineError;

// Takes the factory as a function pointer, so one body serves both readers. A value that is not a
// string fails in read_string, before the factory runs.
template <class T>
Result<T, core::json::JsonReadError> read_validated_name(const core::json::JsonContent& value,
                                                         diagnostics::EngineResult<T> (*create)(std::string)) {
  MORVEX_ASSIGN_OR_RETURN(std::string text, core::json::read_string(value));
  auto name = create(std::move(text));
  if (!name) return std::unexpected(core::json::JsonReadError(name.error().to_string()));
  return std::move(name).value();
}

}  // namespace

// Lengths are bytes, not characters, and a text of exactly `limit` bytes passes. The caller
// supplies the code and label so that the error names its own kind of text.
diagnostics::EngineResult<void> validate_text_component(std::string_view text, size_t limit, bool allow_empty,
                                                        std::string_view code, std::string_view label) {
  if (text.empty() && !allow_empty)
    return std::unexpected(EngineError::build(code, std::string(label) + " must not be empty"));
  if (text.size() > limit) return std::unexpected(EngineError::build(code, std::string(label) + " is too long"));
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(EngineError::build(code, std::string(label) + " contains an unsupported control byte"));
  return {};
}

diagnostics::EngineResult<VectorCollectionName> VectorCollectionName::create(std::string name) {
  constexpr std::string_view kCode = engine_codes::kInvalidArgumentVectorCollection;
  MORVEX_TRY(validate_text_component(name, kMaxBytes, false, kCode, "vector collection name"));
  // front() needs a non-empty name, which the check above guarantees. This test precedes the slash
  // test, so "_a/b" is reported as reserved.
  if (name.front() == '_')
    return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentVectorCollectionReserved,
                                              "vector collection name is reserved for engine internals"));
  if (name.find('/') != std::string::npos)
    return std::unexpected(EngineError::build(kCode, "vector collection name must not contain `/`"));
  return VectorCollectionName(std::move(name));
}

diagnostics::EngineResult<VectorKey> VectorKey::create(std::string key) {
  // `true` admits the empty key; a slash or a leading underscore is accepted here, unlike in
  // collection names.
  MORVEX_TRY(validate_text_component(key, kMaxBytes, true, engine_codes::kInvalidArgumentVectorKey, "vector key"));
  return VectorKey(std::move(key));
}

diagnostics::EngineResult<EmbeddingModelId> EmbeddingModelId::create(std::string id) {
  constexpr std::string_view kCode = engine_codes::kInvalidArgumentEmbeddingModel;
  if (id.empty()) return std::unexpected(EngineError::build(kCode, "embedding model must not be empty"));
  if (id.size() > kMaxBytes) return std::unexpected(EngineError::build(kCode, "embedding model is too long"));
  // The explicit length 2 is needed: built from the bare literal, the view would stop at the
  // leading 0x00, be empty and match nothing.
  if (id.find_first_of(std::string_view("\0\n", 2)) != std::string::npos)
    return std::unexpected(EngineError::build(kCode, "embedding model contains an unsupported control byte"));
  return EmbeddingModelId(std::move(id));
}

Result<VectorCollectionName, core::json::JsonReadError> read_vector_collection_name(
    const core::json::JsonContent& value) {
  return read_validated_name<VectorCollectionName>(value, &VectorCollectionName::create);
}

Result<EmbeddingModelId, core::json::JsonReadError> read_embedding_model_id(const core::json::JsonContent& value) {
  return read_validated_name<EmbeddingModelId>(value, &EmbeddingModelId::create);
}

}  // namespace morvex::engine::data::vector
