#include "engine/data/json/json_document_id.h"

namespace morvex::engine::data::json {

diagnostics::EngineResult<JsonDocumentId> JsonDocumentId::create(std::string text) {
  using diagnostics::EngineError;
  constexpr std::string_view kCode = "invalid_argument.engine.json_document_id";
  if (text.empty()) return std::unexpected(EngineError::build(kCode, "JSON document id must not be empty"));
  if (text.size() > kMaxBytes) return std::unexpected(EngineError::build(kCode, "JSON document id is too long"));
  if (text.find_first_of(std::string_view("\0\n", 2)) != std::string::npos)
    return std::unexpected(EngineError::build(kCode, "JSON document id contains an unsupported control byte"));
  return JsonDocumentId(std::move(text));
}

}  // namespace morvex::engine::data::json
