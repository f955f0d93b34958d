// Nodes: upsert (the node row with its type-index and binding rows kept for
// exactly its current object type and target), delete (with every incident
// edge, forward and reverse rows, in the same commit), point reads, listings
// in node-id text order and the evenly spread sample.
#include <algorithm>

#include "engine/data/graph/graph_binding_check.h"
#include "engine/data/graph/graph_binding_record.h"
#include "engine/data/graph/graph_mutation_map.h"
#include "engine/data/graph/graph_nodes.h"
#include "engine/data/graph/graph_type_index_record.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/ordered_text_scan.h"

namespace morvex::engine::data::graph {

using persistence::RowClass;

// Runs its checks before planning a write, so a refused node changes no rows: first the graph,
// then a binding's target, then the ontology. The planned node rows and the graph metadata go out
// in one commit.
EngineResult<GraphWriteOutcome> GraphNodes::upsert_node(const GraphName& graph, const GraphNodeId& node_id,
                                                          GraphNodeData data) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, read_latest()));
  if (data.binding) MORVEX_TRY(validate_binding_target(store_.view().branch().as_str(), data.binding->target));
  MORVEX_ASSIGN_OR_RETURN(auto ontology, store_.frozen_ontology(record, graph));
  // With no frozen ontology this check is skipped.
  if (ontology) MORVEX_TRY(ontology->validate_node(data));
  // The old record is needed twice: the planner takes it beside the new data, because a changed
  // object type or target makes old index rows stale, and its absence is what counts as a
  // creation.
  MORVEX_ASSIGN_OR_RETURN(auto existing, store_.node_record_with_selector(record, graph, node_id, read_latest()));

  MutationMap plan;
  planner_.plan_node_upsert(record, graph, node_id, existing, data, plan);
  const bool created = !existing;
  // The two numbers are changes to the node and edge counts. An overwrite passes 0 and 0, a new
  // node 1 and 0.
  MORVEX_ASSIGN_OR_RETURN(auto metadata, store_.metadata_mutation_marking(record, graph, created ? 1 : 0, 0, std::nullopt));
  // std::get throws if the metadata mutation is not a RowPut, so this code relies on getting a
  // put.
  auto& metadata_put = std::get<persistence::RowPut>(metadata);
  plan.put(std::move(metadata_put.address), std::move(metadata_put.value));
  MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch_maintaining(record, std::move(plan).into_mutations(), 1));
  return GraphWriteOutcome{receipt, graph, node_id.as_str(), created};
}

EngineResult<GraphDeleteOutcome> GraphNodes::delete_node(const GraphName& graph, const GraphNodeId& node_id) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, read_latest()));
  MORVEX_ASSIGN_OR_RETURN(auto existing, store_.node_record_with_selector(record, graph, node_id, read_latest()));
  // Deleting a missing node succeeds with no receipt and `false`, and commits nothing.
  if (!existing) return GraphDeleteOutcome{std::nullopt, graph, false};

  MutationMap batch;
  planner_.plan_node_removal(record, *existing, batch);
  // Each incident edge adds its removal to the batch, so a node with many edges makes one large
  // commit.
  MORVEX_ASSIGN_OR_RETURN(auto incident, store_.stored_incident_edges(record, graph, node_id));
  for (const auto& [triple, edge] : incident) planner_.plan_edge_removal(record, graph, triple, batch);
  // Capped at INT64_MAX so that the cast and the negation below stay in range; a node with 3 edges
  // yields changes of -1 and -3.
  const uint64_t edge_count = std::min<uint64_t>(incident.size(), INT64_MAX);
  MORVEX_ASSIGN_OR_RETURN(
      auto metadata, store_.metadata_mutation_marking(record, graph, -1, -static_cast<int64_t>(edge_count), std::nullopt));
  const auto& put = std::get<persistence::RowPut>(metadata);
  batch.put(put.address, put.value);
  MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch_maintaining(record, std::move(batch).into_mutations(), 1));
  return GraphDeleteOutcome{receipt, graph, true};
}

EngineResult<std::optional<GraphNode>> GraphNodes::get_node(const GraphName& graph,
                                                              const GraphNodeId& node_id) const {
  return get_node_with_selector(graph, node_id, read_latest());
}

EngineResult<std::optional<GraphNode>> GraphNodes::get_node_at(const GraphName& graph, const GraphNodeId& node_id,
                                                                 core::CommitVersion version) const {
  return get_node_with_selector(graph, node_id, read_at_version(version));
}

// Shared by the latest and the versioned read, which differ just in the selector. The graph check
// uses the same selector, so a versioned read tests the graph as of that version, not as it is
// now.
EngineResult<std::optional<GraphNode>> GraphNodes::get_node_with_selector(const GraphName& graph,
                                                                            const GraphNodeId& node_id,
                                                                            const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, selector));
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.read_row(record, persistence::encode_graph_node_key(store_.space(), graph, node_id),
                                             RowClass::GraphNode, selector));
  // A deleted node can still have a row, marked as a tombstone; it reads as empty just like a node
  // with no row, while a failed graph check is an error.
  if (!row || row->tombstone) return std::optional<GraphNode>{};
  MORVEX_ASSIGN_OR_RETURN(auto node, store_.node_from_row(*row));
  return std::optional<GraphNode>{std::move(node)};
}

EngineResult<GraphNodePage> GraphNodes::list_nodes(const GraphName& graph, const std::optional<std::string>& prefix,
                                                     const std::optional<std::string>& cursor, uint64_t limit) const {
  return list_nodes_with_selector(graph, prefix, cursor, limit, read_latest());
}

EngineResult<GraphNodePage> GraphNodes::list_nodes_at(const GraphName& graph,
                                                        const std::optional<std::string>& prefix,
                                                        const std::optional<std::string>& cursor, uint64_t limit,
                                                        core::CommitVersion version) const {
  return list_nodes_with_selector(graph, prefix, cursor, limit, read_at_version(version));
}

EngineResult<GraphNodePage> GraphNodes::list_nodes_with_selector(const GraphName& graph,
                                                                   const std::optional<std::string>& prefix,
                                                                   const std::optional<std::string>& cursor,
                                                                   uint64_t limit, const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, selector));
  GraphNodePage page;
  // Comes after the graph check, so a bad graph is still reported for a zero limit. It also keeps
  // the code below from calling back() on an empty page.
  if (limit == 0) return page;
  persistence::OrderedTextScan scan{selector,
                                    persistence::encode_graph_node_prefix(store_.space(), graph),
                                    &store_.view().persistence(),
                                    engine_codes::kDataLossGraphNodeKey,
                                    record.storage_branch_id,
                                    RowClass::GraphNode};
  // These views borrow the text of `cursor` and `prefix`, which outlive the scan call.
  std::optional<std::string_view> after;
  if (cursor) after = *cursor;
  std::optional<std::string_view> starts_with;
  if (prefix) starts_with = *prefix;
  // One row past the page decides whether a cursor is handed out.
  MORVEX_ASSIGN_OR_RETURN(auto rows, scan.rows_after(after, starts_with, one_more(limit)));
  // With limit 2 and three rows back, `more` is true, the third row is dropped before
  // node_from_row sees it, and the second node's id becomes the cursor that the next call passes
  // in as `after`.
  const bool more = rows.size() > limit;
  if (more) rows.resize(limit);
  page.nodes.reserve(rows.size());
  for (const auto& row : rows) {
    MORVEX_ASSIGN_OR_RETURN(auto node, store_.node_from_row(row));
    page.nodes.push_back(std::move(node));
  }
  if (more) {
    page.next_cursor = page.nodes.back().node_id.as_str();
    page.has_more = true;
  }
  return page;
}

// Decodes all live rows of the graph whatever n is, so the cost follows the graph's size rather
// than the sample's. `total` leaves tombstones out.
EngineResult<GraphNodeSample> GraphNodes::sample_nodes(const GraphName& graph, uint64_t n) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, read_latest()));
  MORVEX_ASSIGN_OR_RETURN(auto rows, store_.node_rows(record, graph));
  std::vector<GraphNode> nodes;
  nodes.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto node, store_.node_from_row(row));
    nodes.push_back(std::move(node));
  }
  // The positions picked below are indexes into this vector, so sorting first makes the sample run
  // over id order, whatever order the rows came in.
  std::sort(nodes.begin(), nodes.end(),
            [](const GraphNode& a, const GraphNode& b) { return a.node_id.as_str() < b.node_id.as_str(); });
  GraphNodeSample sample{nodes.size(), {}};
  // Nodes are moved out of the vector, so the positions must be distinct and below `total`; a
  // repeated one would give a node already moved from.
  for (uint64_t position : sample_positions(sample.total, n)) sample.nodes.push_back(std::move(nodes[position]));
  return sample;
}

}  // namespace morvex::engine::data::graph
