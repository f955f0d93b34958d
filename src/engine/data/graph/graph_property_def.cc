/*
 * Checks the text of hints and property names before they enter a definition or a property map,
 * passing the first error on unchanged.
 */
#include "engine/data/graph/graph_property_def.h"

#include "engine/data/graph/graph_names.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

diagnostics::EngineResult<GraphPropertyDef> GraphPropertyDef::create(std::optional<std::string> value_type,
                                                                     bool required) {
  // An absent hint skips the check and stays distinct from a present one.
  if (value_type) {
    if (auto error = validate_text_component(*value_type, kMaxHintBytes, engine_codes::kInvalidArgumentGraphTypeHint,
                                             "graph property value-type hint"))
      return std::unexpected(*error);
  }
  return GraphPropertyDef(std::move(value_type), required);
}

diagnostics::EngineResult<GraphPropertyMap> validated_properties(GraphPropertyPairs pairs) {
  constexpr size_t kMaxPropertyNameBytes = 256;
  GraphPropertyMap map;
  for (auto& [name, definition] : pairs) {
    if (auto error = validate_text_component(name, kMaxPropertyNameBytes,
                                             engine_codes::kInvalidArgumentGraphPropertyName, "graph property name"))
      return std::unexpected(*error);
    // The name is moved only after its check has passed. Given `age` required and then `age`
    // optional, the map holds one optional `age`; a plain insert would keep the first.
    map.insert_or_assign(std::move(name), std::move(definition));
  }
  return map;
}

}  // namespace morvex::engine::data::graph
