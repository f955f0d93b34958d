// Bindings: the nodes bound to one entity, read from the binding rows that
// lie under the entity's key prefix (across every graph of the space), and
// the delete policies applied to them. A binding row counts only while its
// graph is live and its node is still bound to exactly that entity; rows left
// behind by a rebinding or a deletion are neither listed as candidates nor
// touched. A policy changes every candidate of every graph in one commit, so
// a cascade is all or nothing; above the storage's per-commit bound it is
// refused whole.
#include <algorithm>
#include <map>

#include "engine/data/graph/graph_binding_check.h"
#include "engine/data/graph/graph_binding_record.h"
#include "engine/data/graph/graph_mutation_map.h"
#include "engine/data/graph/graph_bindings.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;
using persistence::RowClass;

namespace {

EngineError graph_binding_row_loss(std::string message) {
  return EngineError::build(engine_codes::kDataLossGraphBindingRecord, std::move(message));
}

}  // namespace

// Takes graph, node and target from the row key and requires the value to agree with all three:
// the record decoder compares graph and node, and this method compares the target. The version and
// timestamp are those of the binding row, not of the node row.
EngineResult<GraphBinding> GraphBindings::binding_from_row(const PersistenceReadRow& row) const {
  MORVEX_ASSIGN_OR_RETURN(auto key, persistence::decode_graph_binding_key(store_.space(), row.key));
  if (!row.value) return std::unexpected(graph_binding_row_loss("stored graph binding row is missing a value"));
  MORVEX_ASSIGN_OR_RETURN(auto stored, decode_graph_binding_record(key.graph, key.node, *row.value));
  if (stored.binding.target != key.target) {
    return std::unexpected(graph_binding_row_loss("stored graph binding target does not match its row key"));
  }
  return GraphBinding{std::move(key.graph), std::move(key.node), std::move(stored.binding), row.commit_version,
                      row.commit_timestamp};
}

EngineResult<GraphBindingPage> GraphBindings::bindings_for_entity(const GraphBindingTarget& target,
                                                                 const std::optional<std::string>& cursor,
                                                                 uint64_t limit) const {
  return bindings_for_entity_with_selector(target, cursor, limit, read_latest());
}

EngineResult<GraphBindingPage> GraphBindings::bindings_for_entity_at(const GraphBindingTarget& target,
                                                                    const std::optional<std::string>& cursor,
                                                                    uint64_t limit,
                                                                    core::CommitVersion version) const {
  return bindings_for_entity_with_selector(target, cursor, limit, read_at_version(version));
}

// Reads all binding rows under the target's prefix, keeps those of live graphs, sorts them and
// cuts one page out. Every page repeats the whole scan, so its cost grows with the number of
// bindings and not with the limit.
EngineResult<GraphBindingPage> GraphBindings::bindings_for_entity_with_selector(
    const GraphBindingTarget& target, const std::optional<std::string>& cursor, uint64_t limit,
    const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  GraphBindingPage page;
  // Placed after the branch lookup, so a zero limit still reports a branch error, but it scans
  // nothing and says that no more items follow.
  if (limit == 0) return page;
  MORVEX_ASSIGN_OR_RETURN(auto rows, store_.scan_all(record, RowClass::GraphBinding,
                                              persistence::encode_graph_binding_target_prefix(store_.space(), target),
                                              selector));
  std::map<GraphName, bool> graph_live;
  std::vector<std::pair<std::string, GraphBinding>> kept;
  for (const auto& row : rows) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto binding, binding_from_row(row));
    auto live = graph_live.find(binding.graph);
    // Metadata is read once per graph, and a negative answer is remembered too. It uses the same
    // selector as the rows, so a graph counts as live or not at the read point asked for.
    if (live == graph_live.end()) {
      MORVEX_ASSIGN_OR_RETURN(auto metadata, store_.graph_metadata_row(record, binding.graph, selector));
      live = graph_live.emplace(binding.graph, metadata.has_value()).first;
    }
    if (!live->second) continue;
    // Must be built before the binding is moved into the list.
    std::string key = binding_cursor(binding);
    kept.emplace_back(std::move(key), std::move(binding));
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto first = kept.begin();
  if (cursor) {
    // The page starts strictly after the cursor, which only marks a place and need not match an
    // existing binding. With keys k1, k2, k3 and cursor k2 the page starts at k3, even if k2 has
    // since gone.
    first = std::upper_bound(kept.begin(), kept.end(), *cursor,
                             [](const std::string& bound, const auto& entry) { return bound < entry.first; });
  }
  const auto remaining = static_cast<uint64_t>(kept.end() - first);
  // With 5 remaining and limit 2, two items and a cursor are returned; with 2 remaining and limit
  // 2, both are returned without one. The limit is cast below only when it is smaller than the
  // remaining count, so it fits the signed type.
  const bool more = remaining > limit;
  auto last = more ? first + static_cast<std::ptrdiff_t>(limit) : kept.end();
  page.items.reserve(static_cast<size_t>(last - first));
  for (auto it = first; it != last; ++it) page.items.push_back(std::move(it->second));
  if (more) {
    // The limit is at least 1 here, so the page has a last item.
    page.cursor = binding_cursor(page.items.back());
    page.has_more = true;
  }
  return page;
}

// Works in two passes over the latest state: first it collects the nodes still bound to the
// target, then it gathers all changes in one plan and commits that once. KeepDangling runs the
// first pass too, so its affected count is real although nothing is written.
EngineResult<GraphDeletePolicyOutcome> GraphBindings::apply_binding_delete_policy(const GraphBindingTarget& target,
                                                                                 GraphDeletePolicy policy) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(validate_binding_target(store_.view().branch().as_str(), target));
  MORVEX_ASSIGN_OR_RETURN(auto rows, store_.scan_all(record, RowClass::GraphBinding,
                                              persistence::encode_graph_binding_target_prefix(store_.space(), target),
                                              read_latest()));
  // Candidates by graph, in graph-name order; the binding rows are keyed by
  // target, graph, node, so each node appears once.
  std::map<GraphName, std::vector<GraphNodeRecord>> candidates;
  std::map<GraphName, bool> graph_live;
  uint64_t affected = 0;
  for (const auto& row : rows) {
    if (row.tombstone) continue;
    // Only the key is decoded, because the node's own record decides below whether the binding
    // still holds.
    MORVEX_ASSIGN_OR_RETURN(auto key, persistence::decode_graph_binding_key(store_.space(), row.key));
    auto live = graph_live.find(key.graph);
    if (live == graph_live.end()) {
      MORVEX_ASSIGN_OR_RETURN(auto metadata, store_.graph_metadata_row(record, key.graph, read_latest()));
      live = graph_live.emplace(key.graph, metadata.has_value()).first;
    }
    if (!live->second) continue;
    MORVEX_ASSIGN_OR_RETURN(auto node, store_.node_record_with_selector(record, key.graph, key.node, read_latest()));
    // Target equality includes the optional branch, so a target without a branch and one naming
    // this branch are different targets.
    if (!node || !node->data.binding || node->data.binding->target != target) continue;
    candidates[key.graph].push_back(std::move(*node));
    ++affected;
  }

  GraphDeletePolicyOutcome outcome{std::nullopt, affected, policy};
  if (policy == GraphDeletePolicy::KeepDangling || affected == 0) return outcome;

  MutationMap plan;
  // The change in node count, then in edge count, for each graph.
  std::map<GraphName, std::pair<int64_t, int64_t>> deltas;
  for (const auto& [graph, nodes] : candidates) {
    if (policy == GraphDeletePolicy::Cascade) {
      // Gathered per graph and keyed by triple, so an edge between two candidates, found from both
      // ends, counts once. Removing a and b joined by one edge gives deltas of -2 nodes and -1
      // edge.
      GraphIncidentEdges edges;
      for (const auto& node : nodes) {
        planner_.plan_node_removal(record, node, plan);
        // Reads stored rows and not the plan, so an edge is still found when its other end is
        // already planned for removal.
        MORVEX_ASSIGN_OR_RETURN(auto incident, store_.stored_incident_edges(record, graph, node.node_id));
        edges.merge(incident);
      }
      for (const auto& [triple, edge] : edges) planner_.plan_edge_removal(record, graph, triple, plan);
      // Clamped before the cast, so the value fits int64_t and can be negated without overflow.
      deltas[graph] = {-static_cast<int64_t>(std::min<uint64_t>(nodes.size(), INT64_MAX)),
                       -static_cast<int64_t>(std::min<uint64_t>(edges.size(), INT64_MAX))};
    } else {
      // Unbinding changes no counts, but the zero entry still brings the graph's metadata row into
      // the commit through the loop below.
      deltas.emplace(graph, std::pair<int64_t, int64_t>{0, 0});
      for (const auto& node : nodes) {
        // The node keeps its other data and loses only the binding. Its row and the binding row
        // change in the same commit, so neither is left claiming a binding the other lacks.
        GraphNodeRecord unbound = node;
        unbound.data.binding.reset();
        plan.put(store_.address(record, persistence::encode_graph_node_key(store_.space(), graph, node.node_id), RowClass::GraphNode),
                 encode_graph_node_record(unbound));
        plan.remove(store_.address(record, persistence::encode_graph_binding_key(store_.space(), target, graph, node.node_id),
                            RowClass::GraphBinding));
      }
    }
  }
  // Adds one metadata put per changed graph. The mutation has to be a put, since std::get throws
  // on any other alternative.
  for (const auto& [graph, delta] : deltas) {
    MORVEX_ASSIGN_OR_RETURN(auto metadata,
                            store_.metadata_mutation_marking(record, graph, delta.first, delta.second, std::nullopt));
    auto& metadata_put = std::get<persistence::RowPut>(metadata);
    plan.put(std::move(metadata_put.address), std::move(metadata_put.value));
  }
  // One commit for every graph, refused whole when beyond the storage bound.
  MORVEX_ASSIGN_OR_RETURN(auto receipt,
                          store_.commit_batch_maintaining(record, std::move(plan).into_mutations(), deltas.size()));
  // Reached only after the commit succeeded; a failed one returns its error without an outcome.
  outcome.commit = receipt;
  return outcome;
}

}  // namespace morvex::engine::data::graph
