// GraphOntologyRecord: the ontology of one graph as held in memory and stored
// in its one ontology row: a status and two independent ordered maps (object
// types, link types) keyed by type name. A draft restricts nothing; once
// frozen it never changes and every node and edge write is checked against it
// (validate_node, validate_edge); validate_for_freeze decides whether a draft
// may be frozen. The checks never look at the status: callers apply them only
// to a frozen record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "engine/data/graph/graph_names.h"
#include "engine/data/graph/graph_type_def.h"

namespace morvex::engine::data::graph {

class GraphNodeData;

enum class GraphOntologyStatus : uint8_t { Draft, Frozen };

// "Draft", "Frozen" (the capitalised form of the JSON view).
std::string_view name(GraphOntologyStatus status);

// A plain owned value; not shared between threads while being changed.
// Invariant: every map key equals the name of the definition under it.
struct GraphOntologyRecord {
  GraphName graph;
  GraphOntologyStatus status = GraphOntologyStatus::Draft;
  std::map<GraphTypeName, GraphObjectTypeDef> object_types;
  std::map<GraphTypeName, GraphLinkTypeDef> link_types;

  // An empty draft.
  explicit GraphOntologyRecord(GraphName graph_name) : graph(std::move(graph_name)) {}

  // Inserts under the definition's own name, replacing any earlier one; true
  // when the name was new.
  bool put_object_type(GraphObjectTypeDef definition);

  // The node about to be written: an untyped node passes; a typed one must
  // name a declared object type and carry every required property (a null
  // value counts as present).
  diagnostics::EngineResult<void> validate_node(const GraphNodeData& node) const;
  // The edge type must be a declared link type; each endpoint that has an
  // object type must have the link type's (source first).
  diagnostics::EngineResult<void> validate_edge(const GraphEdgeType& edge_type, const GraphNodeData& source,
                                                const GraphNodeData& target) const;
  // The reason a draft cannot freeze, as message text only: the freeze
  // operation wraps it in its own error.
  Result<void, std::string> validate_for_freeze() const;

  bool operator==(const GraphOntologyRecord&) const = default;
};

}  // namespace morvex::engine::data::graph
