#include "engine/data/vector/vector_names.h"

#include <optional>

namespace morvex::engine::data::vector {

namespace {

using diagnostics::EngineError;

// The text rule shared by the vector names: non-empty unless allowed, at most
// `limit` bytes, no zero byte. Other control bytes are accepted.
std::optional<EngineError> check_text_component(std::string_view text, size_t limit, bool allow_empty,
                                                std::string_view code, std::string_view label) {
  if (text.empty() && !allow_empty) return EngineError::build(code, std::string(label) + " must not be empty");
  if (text.size() > limit) return EngineError::build(code, std::string(label) + " is too long");
  if (text.find('\0') != std::string_view::npos)
    return EngineError::build(code, std::string(label) + " contains an unsupported control byte");
  return std::nullopt;
}

}  // namespace

diagnostics::EngineResult<VectorCollectionName> VectorCollectionName::create(std::string name) {
  constexpr std::string_view kCode = "invalid_argument.engine.vector_collection";
  if (auto error = check_text_component(name, kMaxBytes, false, kCode, "vector collection name"))
    return std::unexpected(*error);
  if (name.front() == '_')
    return std::unexpected(EngineError::build("invalid_argument.engine.vector_collection_reserved",
                                              "vector collection name is reserved for engine internals"));
  if (name.find('/') != std::string::npos)
    return std::unexpected(EngineError::build(kCode, "vector collection name must not contain `/`"));
  return VectorCollectionName(std::move(name));
}

diagnostics::EngineResult<VectorKey> VectorKey::create(std::string key) {
  if (auto error = check_text_component(key, kMaxBytes, true, "invalid_argument.engine.vector_key", "vector key"))
    return std::unexpected(*error);
  return VectorKey(std::move(key));
}

}  // namespace morvex::engine::data::vector
