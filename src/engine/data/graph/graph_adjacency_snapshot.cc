// The scan behind an adjacency index: node keys only (the value is not read),
// then forward edge records through the service's own decoder, so a damaged
// row is reported as it is everywhere else.
#include "engine/data/graph/graph_adjacency_snapshot.h"

#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {

EngineResult<GraphAdjacencyIndex> adjacency_index(const GraphService& service, const GraphName& graph,
                                                  GraphAdjacencyBudget budget) {
  return adjacency_index_with_selector(service, graph, budget, read_latest());
}

EngineResult<GraphAdjacencyIndex> adjacency_index_at(const GraphService& service, const GraphName& graph,
                                                     GraphAdjacencyBudget budget, core::CommitVersion version) {
  return adjacency_index_with_selector(service, graph, budget, read_at_version(version));
}

EngineResult<GraphAdjacencyIndex> adjacency_index_with_selector(const GraphService& service, const GraphName& graph,
                                                                GraphAdjacencyBudget budget,
                                                                const ReadSelector& selector) {
  MORVEX_ASSIGN_OR_RETURN(auto record, service.branch_record());
  MORVEX_TRY(service.require_graph_with_selector(record, graph, selector));
  GraphAdjacencyIndexBuilder builder(graph, budget);
  {
    MORVEX_ASSIGN_OR_RETURN(auto node_rows, service.node_rows(record, graph, selector));
    for (const auto& row : node_rows) {
      if (row.tombstone) continue;
      MORVEX_ASSIGN_OR_RETURN(auto key, persistence::decode_graph_node_key(service.space(), row.key));
      MORVEX_TRY(builder.add_node(std::move(key.node)));
    }
  }
  builder.finish_nodes();
  MORVEX_ASSIGN_OR_RETURN(auto edge_rows, service.edge_rows(record, graph, selector));
  for (const auto& row : edge_rows) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto edge, service.edge_record_from_forward_row(row));
    MORVEX_TRY(builder.add_edge(edge.src, edge.edge_type, edge.dst, edge.data.weight()));
  }
  return std::move(builder).finish();
}

}  // namespace morvex::engine::data::graph
