#include "engine/data/graph/graph_names.h"

#include "engine/data/text_rules.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;

std::optional<EngineError> validate_text_component(std::string_view text, size_t max_bytes, std::string_view code,
                                                   std::string_view label) {
  if (is_blank_text(text)) return EngineError::build(code, std::string(label) + " must not be empty");
  if (text.size() > max_bytes) return EngineError::build(code, std::string(label) + " exceeds the maximum length");
  if (has_control_character(text))
    return EngineError::build(code, std::string(label) + " contains an unsupported control byte");
  return std::nullopt;
}

diagnostics::EngineResult<GraphName> GraphName::create(std::string text) {
  constexpr std::string_view kCode = "invalid_argument.engine.graph_name";
  if (auto error = validate_text_component(text, kMaxBytes, kCode, "graph name")) return std::unexpected(*error);
  if (text.front() == '_')
    return std::unexpected(EngineError::build("invalid_argument.engine.graph_name_reserved",
                                              "graph name is reserved for engine internals"));
  if (text.find('/') != std::string::npos)
    return std::unexpected(EngineError::build(kCode, "graph name must not contain `/`"));
  return GraphName(std::move(text));
}

diagnostics::EngineResult<GraphNodeId> GraphNodeId::create(std::string text) {
  if (auto error = validate_text_component(text, kMaxBytes, "invalid_argument.engine.graph_node_id", "graph node id"))
    return std::unexpected(*error);
  return GraphNodeId(std::move(text));
}

diagnostics::EngineResult<GraphEdgeType> GraphEdgeType::create(std::string text) {
  if (auto error =
          validate_text_component(text, kMaxBytes, "invalid_argument.engine.graph_edge_type", "graph edge type"))
    return std::unexpected(*error);
  if (text.front() == '_')
    return std::unexpected(EngineError::build("invalid_argument.engine.graph_edge_type_reserved",
                                              "graph edge type is reserved for engine internals"));
  return GraphEdgeType(std::move(text));
}

diagnostics::EngineResult<GraphTypeName> GraphTypeName::create(std::string text) {
  if (auto error =
          validate_text_component(text, kMaxBytes, "invalid_argument.engine.graph_type_name", "graph type name"))
    return std::unexpected(*error);
  if (text.front() == '_')
    return std::unexpected(EngineError::build("invalid_argument.engine.graph_type_name_reserved",
                                              "graph type name is reserved for engine internals"));
  return GraphTypeName(std::move(text));
}

}  // namespace morvex::engine::data::graph
