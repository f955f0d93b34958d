#include "engine/data/json/json_document_id.h"

#include "engine/data/json/json_component.h"

namespace morvex::engine::data::json {

diagnostics::EngineResult<JsonDocumentId> JsonDocumentId::create(std::string text) {
  MORVEX_TRY(validate_component(text, kMaxBytes, "invalid_argument.engine.json_document_id", "JSON document id"));
  return JsonDocumentId(std::move(text));
}

}  // namespace morvex::engine::data::json
