/*
 * Turns text into a document id: the shared component check runs first, and the string is moved
 * into the id only once it passes.
 */
#include "engine/data/json/json_document_id.h"

#include "engine/data/json/json_component.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::json {

diagnostics::EngineResult<JsonDocumentId> JsonDocumentId::create(std::string text) {
  MORVEX_TRY(validate_component(text, kMaxBytes, engine_codes::kInvalidArgumentJsonDocumentId, "JSON document id"));
  return JsonDocumentId(std::move(text));
}

}  // namespace morvex::engine::data::json
