#include "engine/data/json/json_index_name.h"

#include "engine/data/json/json_component.h"

namespace morvex::engine::data::json {

diagnostics::EngineResult<JsonIndexName> JsonIndexName::create(std::string text) {
  MORVEX_TRY(validate_component(text, kMaxBytes, "invalid_argument.engine.json_index_name", "JSON index name"));
  if (text.front() == '_')
    return std::unexpected(diagnostics::EngineError::build("invalid_argument.engine.json_index_name_reserved",
                                                           "JSON index name is reserved for engine internals"));
  return JsonIndexName(std::move(text));
}

}  // namespace morvex::engine::data::json
