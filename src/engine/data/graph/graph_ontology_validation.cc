// The checks a frozen ontology applies to node and edge writes, and the
// completeness check a draft must pass to be frozen. Names are compared as
// exact bytes; property values are never compared with their hints, and
// cardinalities and link type properties are never enforced.
#include <nlohmann/json.hpp>

#include "engine/data/graph/graph_node_data.h"
#include "engine/data/graph/graph_ontology_record.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;

// Checks node and edge writes against the ontology's declared types, and checks that a draft's own
// declarations hang together. The two write checks let an untyped node pass: validate_node returns
// at once, and validate_edge skips that endpoint but still needs the edge type declared. The
// validate_for_freeze check makes sure every link endpoint names an existing object type, so an
// edge rule can't demand a type that validate_node would refuse. All three read the same two maps,
// change nothing and stop at the first failure.
diagnostics::EngineResult<void> GraphOntologyRecord::validate_node(const GraphNodeData& node) const {
  if (!node.object_type) return {};
  const std::string& type_name = node.object_type->as_str();
  auto type = object_types.find(*node.object_type);
  if (type == object_types.end()) {
    return std::unexpected(
        EngineError::build(engine_codes::kFailedPreconditionGraphOntologyNodeType,
                           "node object type `" + type_name + "` is not declared in the frozen ontology"));
  }
  // Walks the declared properties, not the node's own, so extra undeclared properties on the node
  // are accepted.
  for (const auto& [property, definition] : type->second.properties) {
    if (!definition.required()) continue;
    // Tests for the key alone: a required property stored as JSON null counts as present, while a
    // node without any property object fails on the first required one.
    bool present = node.properties && node.properties->value().contains(property);
    if (!present) {
      return std::unexpected(EngineError::build(
          engine_codes::kFailedPreconditionGraphOntologyRequiredProperty,
          "node is missing required property `" + property + "` of object type `" + type_name + "`"));
    }
  }
  return {};
}

diagnostics::EngineResult<void> GraphOntologyRecord::validate_edge(const GraphEdgeType& edge_type,
                                                                   const GraphNodeData& source,
                                                                   const GraphNodeData& target) const {
  const GraphLinkTypeDef* link = nullptr;
  // Compares the text of two different name types, hence a scan rather than a keyed lookup; its
  // cost grows with the number of link types.
  for (const auto& [name, definition] : link_types) {
    if (name.as_str() == edge_type.as_str()) {
      link = &definition;
      break;
    }
  }
  if (link == nullptr) {
    return std::unexpected(EngineError::build(
        engine_codes::kFailedPreconditionGraphOntologyEdgeType,
        "edge type `" + edge_type.as_str() + "` is not a declared link type in the frozen ontology"));
  }
  auto endpoint_check = [&](const GraphNodeData& node, const GraphTypeName& wanted,
                            std::string_view side) -> diagnostics::EngineResult<void> {
    // The untyped case has to be tested first, since both this comparison and the message below
    // dereference object_type.
    if (!node.object_type || node.object_type->as_str() == wanted.as_str()) return {};
    return std::unexpected(EngineError::build(engine_codes::kFailedPreconditionGraphOntologyEndpointType,
                                              "edge `" + edge_type.as_str() + "` " + std::string(side) + " must be `" +
                                                  wanted.as_str() + "`, node is `" + node.object_type->as_str() + "`"));
  };
  // Source goes before target, so an edge wrong at both ends is reported for its source.
  MORVEX_TRY(endpoint_check(source, link->source(), "source"));
  MORVEX_TRY(endpoint_check(target, link->target(), "target"));
  return {};
}

// Returns a plain message instead of an EngineError, leaving the choice of error code to the
// caller. A link from `person` to `city` with only `person` declared fails on its target side.
Result<void, std::string> GraphOntologyRecord::validate_for_freeze() const {
  // Either kind alone gets past this test, but link types without object types then fail in the
  // loop below, as their endpoints can't be found.
  if (object_types.empty() && link_types.empty())
    return std::unexpected(std::string("ontology declares no object or link types"));
  for (const auto& [name, link] : link_types) {
    for (auto [side, wanted] : {std::pair<std::string_view, const GraphTypeName*>{"source", &link.source()},
                                std::pair<std::string_view, const GraphTypeName*>{"target", &link.target()}}) {
      if (!object_types.contains(*wanted)) {
        return std::unexpected("link type `" + name.as_str() + "` " + std::string(side) +
                               " references undeclared object type `" + wanted->as_str() + "`");
      }
    }
  }
  return {};
}

}  // namespace morvex::engine::data::graph
