// Batch write: node and edge operations planned one after another against an
// overlay of what the batch has done so far, collected in one mutation map
// (each row written once, its last intent winning) and committed together
// with the metadata row's counts moved once. Nothing reaches storage before
// every operation has succeeded, so a failing operation leaves the graph as
// it was; a batch too large for one storage commit is refused whole.
#include <algorithm>

#include "engine/data/graph/graph_batch_overlay.h"
#include "engine/data/graph/graph_binding_check.h"
#include "engine/data/graph/graph_mutation_map.h"
#include "engine/data/graph/graph_writes.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

namespace {

// Kept apart from missing_edge_endpoint so that a caller can tell a batch that needs reordering
// from one naming a node that it never upserts afterwards.
diagnostics::EngineError graph_batch_endpoint_order_error() {
  return diagnostics::EngineError::build(
      engine_codes::kInvalidArgumentGraphEdgeEndpoint,
      "graph edge endpoints must be upserted before the edge within the same batch; a node upserted later in the "
      "batch is not yet visible \u2014 sort nodes before edges");
}

// Whether an operation after `index` upserts the node `node_id`.
bool graph_batch_upserts_later(const GraphBatchWrite& batch, size_t index, const GraphNodeId& node_id) {
  // The index must be below the batch size; for the last operation the range is empty and the
  // answer is false. The scan is linear, but it runs only once an endpoint has been found absent,
  // when the batch is about to fail.
  return std::any_of(batch.begin() + static_cast<std::ptrdiff_t>(index) + 1, batch.end(),
                     [&](const GraphBatchOperation& operation) {
                       const auto* upsert = std::get_if<GraphBatchUpsertNode>(&operation);
                       return upsert != nullptr && upsert->node_id == node_id;
                     });
}

// The batch's running state: its view, its rows and its count changes.
struct GraphBatchPlan {
  BatchOverlay overlay;
  MutationMap rows;
  // Net changes against the stored counts. Creating a node and then deleting it gives +1 and -1,
  // so 0, though its row removals remain in rows and are still committed.
  int64_t node_delta = 0;
  int64_t edge_delta = 0;
};

}  // namespace

EngineResult<std::optional<GraphNodeRecord>> GraphWrites::overlay_node(const branch::BranchCatalogRecord& record,
                                                                        const GraphName& graph,
                                                                        const GraphNodeId& node_id,
                                                                        BatchOverlay& overlay) const {
  // Two levels of absence: a null pointer means the batch has not looked at this node yet, while a
  // pointer to an empty optional means it is known to be absent. The second must not fall through
  // to storage, or a node deleted earlier in the batch would reappear.
  if (const auto* known = overlay.find_node(node_id)) return *known;
  MORVEX_ASSIGN_OR_RETURN(auto stored, store_.node_record_with_selector(record, graph, node_id, read_latest()));
  overlay.set_node(node_id, stored);
  return stored;
}

EngineResult<std::optional<GraphEdgeRecord>> GraphWrites::overlay_edge(const branch::BranchCatalogRecord& record,
                                                                        const GraphName& graph,
                                                                        const GraphEdgeTriple& triple,
                                                                        BatchOverlay& overlay) const {
  // Same rule as for nodes: an edge the batch removed is held as an empty entry and returned as
  // absent without a read.
  if (const auto* known = overlay.find_edge(triple)) return *known;
  const auto& [source, edge_type, destination] = triple;
  MORVEX_ASSIGN_OR_RETURN(auto stored, store_.edge_record(record, graph, source, edge_type, destination));
  overlay.set_edge(triple, stored);
  return stored;
}

EngineResult<GraphBatchWriteOutcome> GraphWrites::batch_write(const GraphName& graph,
                                                               const GraphBatchWrite& batch) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  // Checked before the empty-batch return, so an empty batch on a graph that does not exist still
  // fails.
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, read_latest()));
  GraphBatchWriteOutcome outcome{std::nullopt, graph, {}};
  if (batch.empty()) return outcome;
  MORVEX_ASSIGN_OR_RETURN(auto ontology, store_.frozen_ontology(record, graph));

  GraphBatchPlan plan;
  outcome.items.reserve(batch.size());
  for (size_t index = 0; index < batch.size(); ++index) {
    const GraphBatchOperation& operation = batch[index];
    // Neither created nor deleted is set yet; an upsert fills the first and a delete the second,
    // so the unset one tells the kinds apart.
    GraphBatchOpOutcome item{index, std::nullopt, std::nullopt};

    if (const auto* upsert = std::get_if<GraphBatchUpsertNode>(&operation)) {
      if (upsert->data.binding) {
        MORVEX_TRY(validate_binding_target(store_.view().branch().as_str(), upsert->data.binding->target));
      }
      if (ontology) MORVEX_TRY(ontology->validate_node(upsert->data));
      // The previous state has to be taken before set_node below overwrites the overlay entry;
      // afterwards the node would always look as if it already existed, and created and the count
      // would be wrong.
      MORVEX_ASSIGN_OR_RETURN(auto previous, overlay_node(record, graph, upsert->node_id, plan.overlay));
      planner_.plan_node_upsert(record, graph, upsert->node_id, previous, upsert->data, plan.rows);
      plan.overlay.set_node(upsert->node_id, GraphNodeRecord{graph, upsert->node_id, upsert->data});
      item.created = !previous;
      if (!previous) ++plan.node_delta;

    } else if (const auto* removal = std::get_if<GraphBatchDeleteNode>(&operation)) {
      // Deleting an absent node is no error: the item reports deleted as false, and no rows or
      // counts change.
      MORVEX_ASSIGN_OR_RETURN(auto previous, overlay_node(record, graph, removal->node_id, plan.overlay));
      plan.overlay.set_node(removal->node_id, std::nullopt);
      item.deleted = previous.has_value();
      if (previous) {
        planner_.plan_node_removal(record, *previous, plan.rows);
        // Stored edges as of before the batch, corrected by what the batch
        // itself added or removed; keyed by triple so a self-loop counts once.
        MORVEX_ASSIGN_OR_RETURN(auto incident, store_.stored_incident_edges(record, graph, removal->node_id));
        // Say a->b is stored, and the batch removed it and added b->c before deleting b. The
        // stored set {a->b} loses a->b and gains b->c, leaving one edge to remove. The edge delta
        // is then -1 + 1 - 1 = -1, matching the one stored edge that is gone.
        for (auto& [triple, edge] : plan.overlay.edges_touching(removal->node_id)) {
          if (edge) {
            incident.insert_or_assign(triple, std::move(*edge));
          } else {
            incident.erase(triple);
          }
        }
        for (const auto& [triple, edge] : incident) {
          // Marking the edge absent lets a later upsert of the same triple count as a creation,
          // and keeps a later delete of it from lowering the count twice.
          plan.overlay.set_edge(triple, std::nullopt);
          planner_.plan_edge_removal(record, graph, triple, plan.rows);
        }
        --plan.node_delta;
        // The size is unsigned; capping it at INT64_MAX keeps the cast within the signed range.
        plan.edge_delta -= static_cast<int64_t>(std::min<uint64_t>(incident.size(), INT64_MAX));
      }

    } else if (const auto* edge_upsert = std::get_if<GraphBatchUpsertEdge>(&operation)) {
      // Endpoints are resolved through the overlay, so a node upserted earlier in the batch is
      // accepted and one deleted earlier is not.
      MORVEX_ASSIGN_OR_RETURN(auto source, overlay_node(record, graph, edge_upsert->source, plan.overlay));
      MORVEX_ASSIGN_OR_RETURN(auto destination, overlay_node(record, graph, edge_upsert->destination, plan.overlay));
      if (!source) {
        if (graph_batch_upserts_later(batch, index, edge_upsert->source)) {
          return std::unexpected(graph_batch_endpoint_order_error());
        }
        // With both endpoints absent the decision passes to the destination block, which returns
        // on either path. A destination upserted later thus yields the ordering error even though
        // the source is missing for good. Past that block both optionals hold a value, which the
        // dereferences below rely on.
        if (destination) return std::unexpected(missing_edge_endpoint());
      }
      if (!destination) {
        if (graph_batch_upserts_later(batch, index, edge_upsert->destination)) {
          return std::unexpected(graph_batch_endpoint_order_error());
        }
        return std::unexpected(missing_edge_endpoint());
      }
      // Checked against the endpoints' data as of this point in the batch, so an earlier upsert
      // that changed a node's type is what counts here.
      if (ontology) MORVEX_TRY(ontology->validate_edge(edge_upsert->edge_type, source->data, destination->data));
      GraphEdgeTriple triple{edge_upsert->source, edge_upsert->edge_type, edge_upsert->destination};
      MORVEX_ASSIGN_OR_RETURN(auto previous, overlay_edge(record, graph, triple, plan.overlay));
      GraphEdgeRecord edge{graph, edge_upsert->source, edge_upsert->edge_type, edge_upsert->destination,
                           edge_upsert->data};
      // Planned before the edge is moved into the overlay, since the planner reads its fields. An
      // existing edge has its data replaced, with created false and no count change.
      planner_.plan_edge_put(record, edge.graph, edge.src, edge.edge_type, edge.dst, edge.data, plan.rows);
      plan.overlay.set_edge(triple, std::move(edge));
      item.created = !previous;
      if (!previous) ++plan.edge_delta;

    } else {
      const auto& edge_removal = std::get<GraphBatchDeleteEdge>(operation);
      GraphEdgeTriple triple{edge_removal.source, edge_removal.edge_type, edge_removal.destination};
      MORVEX_ASSIGN_OR_RETURN(auto previous, overlay_edge(record, graph, triple, plan.overlay));
      item.deleted = previous.has_value();
      if (previous) {
        plan.overlay.set_edge(triple, std::nullopt);
        planner_.plan_edge_removal(record, graph, triple, plan.rows);
        --plan.edge_delta;
      }
    }
    outcome.items.push_back(item);
  }

  // Empty when the batch held nothing but deletes of things already absent. The items are returned
  // with no commit. This test must come before the metadata row is added, which would make the map
  // non-empty.
  if (plan.rows.empty()) return outcome;
  MORVEX_ASSIGN_OR_RETURN(auto metadata,
                          store_.metadata_mutation_marking(record, graph, plan.node_delta, plan.edge_delta, std::nullopt));
  // The metadata change is expected to be a put; std::get throws if the variant holds anything
  // else. Adding it to the same map makes the counts and the rows they describe commit together.
  auto& metadata_put = std::get<persistence::RowPut>(metadata);
  plan.rows.put(std::move(metadata_put.address), std::move(metadata_put.value));
  // One commit whatever the size: above the storage's per-commit bound the
  // whole batch is refused rather than split.
  MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch_maintaining(record, std::move(plan.rows).into_mutations(), 1));
  outcome.commit = receipt;
  return outcome;
}

}  // namespace morvex::engine::data::graph
