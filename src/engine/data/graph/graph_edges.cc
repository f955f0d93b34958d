// Edges: upsert between two existing nodes (forward and reverse rows with the
// same bytes, counted once), delete, and point reads of the forward row.
#include "engine/data/graph/graph_mutation_map.h"
#include "engine/data/graph/graph_edges.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {

using persistence::RowClass;

// Upserts in a fixed order: check the graph, load both endpoints, validate, look up the old edge,
// plan, then commit. One branch record serves each read, the plan and the commit, so they all
// address the same branch state. Commit is the last fallible step, so an error in any earlier step
// returns with nothing written.
EngineResult<GraphEdgeWriteOutcome> GraphEdges::upsert_edge(const GraphName& graph, const GraphNodeId& source,
                                                              const GraphEdgeType& edge_type,
                                                              const GraphNodeId& destination,
                                                              GraphEdgeData data) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, read_latest()));
  MORVEX_ASSIGN_OR_RETURN(auto source_node, store_.node_record_with_selector(record, graph, source, read_latest()));
  // A missing source ends the call here, before the destination is read. Both endpoint checks must
  // stay ahead of the ontology check, which dereferences both nodes.
  if (!source_node) return std::unexpected(missing_edge_endpoint());
  MORVEX_ASSIGN_OR_RETURN(auto destination_node, store_.node_record_with_selector(record, graph, destination, read_latest()));
  if (!destination_node) return std::unexpected(missing_edge_endpoint());
  MORVEX_ASSIGN_OR_RETURN(auto ontology, store_.frozen_ontology(record, graph));
  // Edge types are constrained only when the graph has a frozen ontology; without one, any type
  // passes this point.
  if (ontology) MORVEX_TRY(ontology->validate_edge(edge_type, source_node->data, destination_node->data));
  // The old edge is not merged into the new data. It only tells whether this write creates an
  // edge.
  MORVEX_ASSIGN_OR_RETURN(auto existing, store_.edge_record(record, graph, source, edge_type, destination));

  MutationMap plan;
  planner_.plan_edge_put(record, graph, source, edge_type, destination, data, plan);
  const bool created = !existing;
  // The edge count moves only on creation: the first upsert of an edge passes 1, and repeating it
  // passes 0. The metadata row is written in both cases.
  MORVEX_ASSIGN_OR_RETURN(auto metadata, store_.metadata_mutation_marking(record, graph, 0, created ? 1 : 0, std::nullopt));
  // The address and value are moved out of the variant, so `metadata` must not be read after the
  // put below.
  auto& metadata_put = std::get<persistence::RowPut>(metadata);
  plan.put(std::move(metadata_put.address), std::move(metadata_put.value));
  // The edge rows and the metadata row travel in one batch, which keeps the count in step with the
  // rows.
  MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch_maintaining(record, std::move(plan).into_mutations(), 1));
  return GraphEdgeWriteOutcome{receipt, graph, source, edge_type, destination, created};
}

// Deleting an edge that is not there succeeds with no receipt and a false flag, and commits
// nothing. Endpoints are not loaded, because the stored edge alone decides what to remove.
EngineResult<GraphDeleteOutcome> GraphEdges::delete_edge(const GraphName& graph, const GraphNodeId& source,
                                                           const GraphEdgeType& edge_type,
                                                           const GraphNodeId& destination) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, read_latest()));
  MORVEX_ASSIGN_OR_RETURN(auto existing, store_.edge_record(record, graph, source, edge_type, destination));
  if (!existing) return GraphDeleteOutcome{std::nullopt, graph, false};
  MutationMap batch;
  planner_.plan_edge_removal(record, graph, GraphEdgeTriple{existing->src, existing->edge_type, existing->dst}, batch);
  // Reached only when the edge was found, so the count drops once per stored edge: a second delete
  // of the same edge returns above and never passes -1.
  MORVEX_ASSIGN_OR_RETURN(auto metadata, store_.metadata_mutation_marking(record, graph, 0, -1, std::nullopt));
  const auto& put = std::get<persistence::RowPut>(metadata);
  batch.put(put.address, put.value);
  MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch_maintaining(record, std::move(batch).into_mutations(), 1));
  return GraphDeleteOutcome{receipt, graph, true};
}

EngineResult<std::optional<GraphEdge>> GraphEdges::get_edge(const GraphName& graph, const GraphNodeId& source,
                                                              const GraphEdgeType& edge_type,
                                                              const GraphNodeId& destination) const {
  return get_edge_with_selector(graph, source, edge_type, destination, read_latest());
}

// Shares the whole read path with get_edge; only the selector differs, pinning the read to
// `version` instead of the latest state.
EngineResult<std::optional<GraphEdge>> GraphEdges::get_edge_at(const GraphName& graph, const GraphNodeId& source,
                                                                 const GraphEdgeType& edge_type,
                                                                 const GraphNodeId& destination,
                                                                 core::CommitVersion version) const {
  return get_edge_with_selector(graph, source, edge_type, destination, read_at_version(version));
}

// The graph check and the row read take the same selector, so a read at an old version also
// requires the graph at that version, not just today.
EngineResult<std::optional<GraphEdge>> GraphEdges::get_edge_with_selector(const GraphName& graph,
                                                                            const GraphNodeId& source,
                                                                            const GraphEdgeType& edge_type,
                                                                            const GraphNodeId& destination,
                                                                            const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, selector));
  MORVEX_ASSIGN_OR_RETURN(
      auto row, store_.read_row(record, persistence::encode_graph_edge_key(store_.space(), graph, source, edge_type, destination),
                         RowClass::GraphEdge, selector));
  // An absent row and a tombstone both mean no edge, reported as an empty optional rather than an
  // error. The test comes before decoding, so a tombstone never reaches the record decoder.
  if (!row || row->tombstone) return std::optional<GraphEdge>{};
  MORVEX_ASSIGN_OR_RETURN(auto edge, store_.edge_record_from_forward_row(*row));
  // Version and timestamp come from the row found, so they tell when this edge was written, not
  // which version was asked for.
  return std::optional<GraphEdge>{GraphStore::edge_from_record(edge, row->commit_version, row->commit_timestamp)};
}

}  // namespace morvex::engine::data::graph
