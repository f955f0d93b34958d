// Ontology operations: defining and deleting object and link types while the
// ontology is a draft, freezing it, and reading it back whole or summarised
// with per-type counts. A change reads the draft at the latest state and
// stores the whole record again in a commit of its own row only, so the
// graph's metadata and counts never move; everything is checked before that
// one commit, so a refused change writes nothing.
#include "core/saturating.h"
#include "engine/data/graph/graph_ontologies.h"
#include "engine/data/graph/graph_stored_ontology.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;
using persistence::RowClass;

// Gate shared by the five changing operations: each calls it after checking that the graph exists
// and before touching a type. The result is an in-memory copy, so edits to it take effect only
// once write_ontology commits them.
EngineResult<GraphOntologyRecord> GraphOntologies::mutable_ontology(const branch::BranchCatalogRecord& record,
                                                                 const GraphName& graph) const {
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.ontology_row(record, graph));
  // A graph with no ontology row starts from an empty draft, so the first define needs no separate
  // create step; its commit stores the first row.
  if (!row) return GraphOntologyRecord(graph);
  MORVEX_ASSIGN_OR_RETURN(auto ontology, store_.ontology_record_from_row(graph, *row));
  // The refusal comes before the caller looks at its argument. Deleting an undeclared type from a
  // frozen ontology is therefore an error, not a "nothing deleted" outcome, and freezing twice
  // fails here as well.
  if (ontology.status == GraphOntologyStatus::Frozen) {
    return std::unexpected(EngineError::build(engine_codes::kFailedPreconditionGraphOntologyFrozen,
                                              "graph ontology is frozen and cannot change"));
  }
  return ontology;
}

// Stores the record exactly as given, with no merge against the stored row and no status check.
// Callers must pass the full record obtained from mutable_ontology with their change applied; a
// record holding only the changed type would drop all the others.
EngineResult<DataCommitReceipt> GraphOntologies::write_ontology(const branch::BranchCatalogRecord& record,
                                                             const GraphName& graph,
                                                             const GraphOntologyRecord& ontology) const {
  std::vector<RowMutation> mutations;
  mutations.push_back(persistence::RowPut{
      store_.address(record, persistence::encode_graph_ontology_key(store_.space(), graph), RowClass::GraphOntology),
      encode_graph_ontology_record(ontology)});
  return store_.commit_batch_maintaining(record, std::move(mutations), 0);
}

// Shows the order the changing operations share: resolve the branch record, require the graph,
// load the draft, edit it in memory, commit. The same branch record is used throughout, so the
// check, the read and the write address one branch.
EngineResult<GraphWriteOutcome> GraphOntologies::define_object_type(const GraphName& graph,
                                                                 GraphObjectTypeDef definition) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, read_latest()));
  MORVEX_ASSIGN_OR_RETURN(auto ontology, mutable_ontology(record, graph));
  // The name is copied out first because the next line moves the definition away, and the outcome
  // still needs it.
  std::string name = definition.name.as_str();
  // Redefining a name replaces the whole definition, properties included. With "Person" already
  // declared, a second define still commits but reports created as false.
  const bool created = ontology.put_object_type(std::move(definition));
  MORVEX_ASSIGN_OR_RETURN(auto receipt, write_ontology(record, graph, ontology));
  return GraphWriteOutcome{receipt, graph, std::move(name), created};
}

EngineResult<GraphWriteOutcome> GraphOntologies::define_link_type(const GraphName& graph,
                                                               GraphLinkTypeDef definition) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, read_latest()));
  MORVEX_ASSIGN_OR_RETURN(auto ontology, mutable_ontology(record, graph));
  // Key and name are separate copies of the definition's name, taken before both key and
  // definition are moved into the map. The key has to come from the definition itself, which keeps
  // the record's rule that a map key equals the name under it.
  GraphTypeName key = definition.name();
  std::string name = key.as_str();
  // The second member of the result is true only for a new key, so replacing an existing link type
  // yields false.
  const bool created = ontology.link_types.insert_or_assign(std::move(key), std::move(definition)).second;
  MORVEX_ASSIGN_OR_RETURN(auto receipt, write_ontology(record, graph, ontology));
  return GraphWriteOutcome{receipt, graph, std::move(name), created};
}

EngineResult<GraphDeleteOutcome> GraphOntologies::delete_object_type(const GraphName& graph,
                                                                  const GraphTypeName& type_name) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, read_latest()));
  MORVEX_ASSIGN_OR_RETURN(auto ontology, mutable_ontology(record, graph));
  // Nodes of the type keep it and their index rows; only the declaration goes.
  if (ontology.object_types.erase(type_name) == 0) return GraphDeleteOutcome{std::nullopt, graph, false};
  MORVEX_ASSIGN_OR_RETURN(auto receipt, write_ontology(record, graph, ontology));
  return GraphDeleteOutcome{receipt, graph, true};
}

// Removes the declaration alone; no edge row is read or written, so edges of this type stay stored
// and merely stop being counted in the summary.
EngineResult<GraphDeleteOutcome> GraphOntologies::delete_link_type(const GraphName& graph,
                                                                const GraphTypeName& type_name) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, read_latest()));
  MORVEX_ASSIGN_OR_RETURN(auto ontology, mutable_ontology(record, graph));
  // A zero erase count means the name was not declared. The outcome then carries no receipt and a
  // false flag, and no new ontology version is made.
  if (ontology.link_types.erase(type_name) == 0) return GraphDeleteOutcome{std::nullopt, graph, false};
  MORVEX_ASSIGN_OR_RETURN(auto receipt, write_ontology(record, graph, ontology));
  return GraphDeleteOutcome{receipt, graph, true};
}

EngineResult<GraphOntologyFreezeOutcome> GraphOntologies::freeze_ontology(const GraphName& graph) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, read_latest()));
  // With no stored ontology this is an empty draft, which goes through the same validation as any
  // other.
  MORVEX_ASSIGN_OR_RETURN(auto ontology, mutable_ontology(record, graph));
  // Validation runs while the record is still a draft and yields plain text, which is wrapped
  // below in the freeze error code. On failure the stored draft is untouched and can still be
  // corrected.
  auto valid = ontology.validate_for_freeze();
  if (!valid) {
    return std::unexpected(EngineError::build(engine_codes::kFailedPreconditionGraphOntologyFreeze,
                                              "ontology cannot freeze: " + valid.error()));
  }
  // Data written before the freeze is neither checked nor changed.
  ontology.status = GraphOntologyStatus::Frozen;
  // Both totals count declarations, not nodes or edges: two object types and one link type give 2
  // and 1 however much data the graph holds.
  const uint64_t object_types = ontology.object_types.size();
  const uint64_t link_types = ontology.link_types.size();
  MORVEX_ASSIGN_OR_RETURN(auto receipt, write_ontology(record, graph, ontology));
  return GraphOntologyFreezeOutcome{receipt, graph, object_types, link_types};
}

// Common read path of the full view and the summary. A graph that does not exist at the selector
// is an error, while an existing graph without an ontology is an empty result, so callers can tell
// the two apart.
EngineResult<std::optional<std::pair<GraphOntologyRecord, GraphCommitPoint>>>
GraphOntologies::stored_ontology_with_selector(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                            const ReadSelector& selector) const {
  using Stored = std::optional<std::pair<GraphOntologyRecord, GraphCommitPoint>>;
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, selector));
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.read_row(record, persistence::encode_graph_ontology_key(store_.space(), graph),
                                             RowClass::GraphOntology, selector));
  if (!row || row->tombstone) return Stored{};
  MORVEX_ASSIGN_OR_RETURN(auto ontology, store_.ontology_record_from_row(graph, *row));
  // The commit point belongs to the ontology row, not to the read. An ontology last changed at
  // version 5 and read at version 9 reports 5.
  return Stored{std::pair{std::move(ontology), GraphCommitPoint{row->commit_version, row->commit_timestamp}}};
}

EngineResult<std::optional<GraphOntology>> GraphOntologies::ontology(const GraphName& graph) const {
  return ontology_with_selector(graph, read_latest());
}

EngineResult<std::optional<GraphOntology>> GraphOntologies::ontology_at(const GraphName& graph,
                                                                     core::CommitVersion version) const {
  return ontology_with_selector(graph, read_at_version(version));
}

EngineResult<std::optional<GraphOntology>> GraphOntologies::ontology_with_selector(const GraphName& graph,
                                                                                const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto stored, stored_ontology_with_selector(record, graph, selector));
  if (!stored) return std::optional<GraphOntology>{};
  auto view = GraphOntology::from_record(stored->first, stored->second.version, stored->second.timestamp);
  // The name asked for, which the decoder already matched against the record.
  view.graph = graph;
  return std::optional<GraphOntology>{std::move(view)};
}

EngineResult<std::optional<GraphOntologySummary>> GraphOntologies::ontology_summary(const GraphName& graph) const {
  return ontology_summary_with_selector(graph, read_latest());
}

EngineResult<std::optional<GraphOntologySummary>> GraphOntologies::ontology_summary_at(
    const GraphName& graph, core::CommitVersion version) const {
  return ontology_summary_with_selector(graph, read_at_version(version));
}

// Works in three steps: load the ontology, count type-index rows for each object type, then count
// edges in a single pass. Any failing read or undecodable edge key fails the whole summary, so
// partial counts are not returned.
EngineResult<std::optional<GraphOntologySummary>> GraphOntologies::ontology_summary_with_selector(
    const GraphName& graph, const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto stored, stored_ontology_with_selector(record, graph, selector));
  if (!stored) return std::optional<GraphOntologySummary>{};
  const GraphOntologyRecord& ontology = stored->first;
  GraphOntologySummary summary{graph, ontology.status, {}, {}, stored->second.version, stored->second.timestamp};

  // A node counts for the type its index row names, whatever its properties.
  summary.object_types.reserve(ontology.object_types.size());
  for (const auto& [name, definition] : ontology.object_types) {
    // One scan per declared object type, bounded by that type's key prefix, so index rows of
    // undeclared types are not visited. The cost grows with the number of nodes of the declared
    // types.
    MORVEX_ASSIGN_OR_RETURN(
        auto rows, store_.scan_all(record, RowClass::GraphTypeIndex,
                            persistence::encode_graph_type_index_type_prefix(store_.space(), graph, name), selector));
    uint64_t live = 0;
    // Tombstones can appear among the scanned rows and add 0: two live rows and one tombstone give
    // 2. At the top of the range the sum stays at the maximum instead of wrapping to a small
    // number.
    for (const auto& row : rows) live = core::saturating_add(live, row.tombstone ? 0 : 1);
    summary.object_types.push_back(GraphObjectTypeSummary{definition, live});
  }

  // Forward rows only, so each edge counts once; undeclared types count nowhere.
  std::map<std::string, uint64_t, std::less<>> edge_counts;
  // Seeding every declared link type with 0 lets a type without edges still appear in the result,
  // and makes the at() lookup further down unable to miss.
  for (const auto& [name, definition] : ontology.link_types) edge_counts.emplace(name.as_str(), 0);
  MORVEX_ASSIGN_OR_RETURN(auto edges, store_.edge_rows(record, graph, selector));
  for (const auto& row : edges) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto key, persistence::decode_graph_edge_key(store_.space(), row.key));
    // Edge types and link types are distinct C++ types, so they are matched by text. With A and B
    // declared and live edges of types A, A and C, the counts end as A 2 and B 0.
    auto counted = edge_counts.find(key.edge_type.as_str());
    if (counted != edge_counts.end()) counted->second = core::saturating_add(counted->second, 1);
  }
  summary.link_types.reserve(ontology.link_types.size());
  // Walks the ontology map rather than the counts, since the definition is needed too and this
  // keeps the list in name order.
  for (const auto& [name, definition] : ontology.link_types) {
    summary.link_types.push_back(GraphLinkTypeSummary{definition, edge_counts.at(name.as_str())});
  }
  return std::optional<GraphOntologySummary>{std::move(summary)};
}

}  // namespace morvex::engine::data::graph
