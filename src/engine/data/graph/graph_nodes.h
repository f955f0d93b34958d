// GraphNodes: the nodes of the space's graphs: upsert (its type-index and
// binding rows kept for exactly its current object type and target), delete
// (with every incident edge in the same commit), point reads, listings in
// node-id text order, the evenly spread sample and the listing by object
// type. Owns nothing but its borrow of the store and the write planner over
// the store's space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/version.h"
#include "engine/data/graph/graph_store.h"
#include "engine/data/graph/graph_write_planner.h"

namespace morvex::engine::data::graph {

class GraphNodes {
 public:
  explicit GraphNodes(const GraphStore& store) : store_(store), planner_(store.space()) {}

  // --- nodes (graph_nodes.cc) ---
  EngineResult<GraphWriteOutcome> upsert_node(const GraphName& graph, const GraphNodeId& node_id,
                                              GraphNodeData data) const;
  EngineResult<GraphDeleteOutcome> delete_node(const GraphName& graph, const GraphNodeId& node_id) const;
  EngineResult<std::optional<GraphNode>> get_node(const GraphName& graph, const GraphNodeId& node_id) const;
  EngineResult<std::optional<GraphNode>> get_node_at(const GraphName& graph, const GraphNodeId& node_id,
                                                     core::CommitVersion version) const;
  EngineResult<std::optional<GraphNode>> get_node_with_selector(const GraphName& graph, const GraphNodeId& node_id,
                                                                const ReadSelector& selector) const;
  EngineResult<GraphNodePage> list_nodes(const GraphName& graph, const std::optional<std::string>& prefix,
                                         const std::optional<std::string>& cursor, uint64_t limit) const;
  EngineResult<GraphNodePage> list_nodes_at(const GraphName& graph, const std::optional<std::string>& prefix,
                                            const std::optional<std::string>& cursor, uint64_t limit,
                                            core::CommitVersion version) const;
  EngineResult<GraphNodePage> list_nodes_with_selector(const GraphName& graph, const std::optional<std::string>& prefix,
                                                       const std::optional<std::string>& cursor, uint64_t limit,
                                                       const ReadSelector& selector) const;
  EngineResult<GraphNodeSample> sample_nodes(const GraphName& graph, uint64_t n) const;

  // --- nodes by type (graph_nodes_by_type.cc) ---
  // The nodes whose type-index row names `object_type`, in node-id text
  // order; the ontology is not consulted.
  EngineResult<GraphNodePage> nodes_by_type(const GraphName& graph, const GraphTypeName& object_type,
                                            const std::optional<std::string>& cursor, uint64_t limit) const;
  EngineResult<GraphNodePage> nodes_by_type_at(const GraphName& graph, const GraphTypeName& object_type,
                                               const std::optional<std::string>& cursor, uint64_t limit,
                                               core::CommitVersion version) const;
  EngineResult<GraphNodePage> nodes_by_type_with_selector(const GraphName& graph, const GraphTypeName& object_type,
                                                          const std::optional<std::string>& cursor, uint64_t limit,
                                                          const ReadSelector& selector) const;

 private:
  const GraphStore& store_;
  GraphWritePlanner planner_;
};

}  // namespace morvex::engine::data::graph
