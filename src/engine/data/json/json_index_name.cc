/*
 * Checks an index name in two steps, the shared component rule and then the reserved first
 * character, before moving the text into the value.
 */
#include "engine/data/json/json_index_name.h"

#include "engine/data/json/json_component.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::json {

diagnostics::EngineResult<JsonIndexName> JsonIndexName::create(std::string text) {
  MORVEX_TRY(validate_component(text, kMaxBytes, engine_codes::kInvalidArgumentJsonIndexName, "JSON index name"));
  // front() needs a non-empty string; the component check above has already refused an empty one.
  if (text.front() == '_')
    return std::unexpected(diagnostics::EngineError::build(engine_codes::kInvalidArgumentJsonIndexNameReserved,
                                                           "JSON index name is reserved for engine internals"));
  return JsonIndexName(std::move(text));
}

}  // namespace morvex::engine::data::json
