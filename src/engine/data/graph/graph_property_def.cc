#include "engine/data/graph/graph_property_def.h"

#include "engine/data/graph/graph_names.h"

namespace morvex::engine::data::graph {

diagnostics::EngineResult<GraphPropertyDef> GraphPropertyDef::create(std::optional<std::string> value_type,
                                                                     bool required) {
  if (value_type) {
    if (auto error = validate_text_component(*value_type, kMaxHintBytes, "invalid_argument.engine.graph_type_hint",
                                             "graph property value-type hint"))
      return std::unexpected(*error);
  }
  return GraphPropertyDef(std::move(value_type), required);
}

diagnostics::EngineResult<GraphPropertyMap> validated_properties(GraphPropertyPairs pairs) {
  constexpr size_t kMaxPropertyNameBytes = 256;
  GraphPropertyMap map;
  for (auto& [name, definition] : pairs) {
    if (auto error = validate_text_component(name, kMaxPropertyNameBytes, "invalid_argument.engine.graph_property_name",
                                             "graph property name"))
      return std::unexpected(*error);
    map.insert_or_assign(std::move(name), std::move(definition));
  }
  return map;
}

}  // namespace morvex::engine::data::graph
