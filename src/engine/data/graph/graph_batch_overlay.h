// BatchOverlay: what one batch write believes about its graph's nodes and
// edges so far, so later operations see earlier ones before anything is
// committed. An entry without a record means known to be absent; a missing
// entry means not looked at yet (the service then reads storage once and
// remembers the answer). Edges are also indexed by both endpoints, so a node
// deletion finds the batch's own edges of that node without a full walk.
//
// A plain value owned by one batch call on one thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/data/graph/graph_edge_record.h"
#include "engine/data/graph/graph_node_record.h"
#include "engine/data/graph/graph_service.h"

namespace morvex::engine::data::graph {

class BatchOverlay {
 public:
  // Null when the node was never looked at; else the known state.
  const std::optional<GraphNodeRecord>* find_node(const GraphNodeId& node_id) const;
  void set_node(const GraphNodeId& node_id, std::optional<GraphNodeRecord> node);

  const std::optional<GraphEdgeRecord>* find_edge(const GraphEdgeTriple& triple) const;
  void set_edge(const GraphEdgeTriple& triple, std::optional<GraphEdgeRecord> edge);
  // Every known edge entry (present or absent) with `node_id` at either end.
  std::vector<std::pair<GraphEdgeTriple, std::optional<GraphEdgeRecord>>> edges_touching(
      const GraphNodeId& node_id) const;

 private:
  std::map<GraphNodeId, std::optional<GraphNodeRecord>> nodes_;
  std::map<GraphEdgeTriple, std::optional<GraphEdgeRecord>> edges_;
  std::map<GraphNodeId, std::set<GraphEdgeTriple>> edges_by_node_;
};

}  // namespace morvex::engine::data::graph
