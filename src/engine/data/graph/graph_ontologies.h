// GraphOntologies: the ontology of each graph in the space, a draft of object
// and link types until frozen. Every change reads the draft at the latest
// state and stores it whole in a commit of the ontology row alone, so the
// graph's metadata and counts never move. Owns nothing but its borrow of the
// store; reads come as latest, `_at` and `_with_selector`.
#pragma once

#include <optional>
#include <utility>

#include "core/version.h"
#include "engine/data/graph/graph_ontology.h"
#include "engine/data/graph/graph_ontology_freeze_outcome.h"
#include "engine/data/graph/graph_ontology_summary.h"
#include "engine/data/graph/graph_store.h"

namespace morvex::engine::data::graph {

class GraphOntologies {
 public:
  explicit GraphOntologies(const GraphStore& store) : store_(store) {}

  // --- ontology (graph_ontologies.cc) ---
  // Changes apply to the draft at the latest state and store it in one
  // commit; a frozen ontology refuses every change.
  EngineResult<GraphWriteOutcome> define_object_type(const GraphName& graph, GraphObjectTypeDef definition) const;
  EngineResult<GraphWriteOutcome> define_link_type(const GraphName& graph, GraphLinkTypeDef definition) const;
  // Nothing is committed when the type is not declared.
  EngineResult<GraphDeleteOutcome> delete_object_type(const GraphName& graph, const GraphTypeName& type_name) const;
  EngineResult<GraphDeleteOutcome> delete_link_type(const GraphName& graph, const GraphTypeName& type_name) const;
  EngineResult<GraphOntologyFreezeOutcome> freeze_ontology(const GraphName& graph) const;
  // None when the graph has no stored ontology at the read point.
  EngineResult<std::optional<GraphOntology>> ontology(const GraphName& graph) const;
  EngineResult<std::optional<GraphOntology>> ontology_at(const GraphName& graph, core::CommitVersion version) const;
  EngineResult<std::optional<GraphOntology>> ontology_with_selector(const GraphName& graph,
                                                                    const ReadSelector& selector) const;
  EngineResult<std::optional<GraphOntologySummary>> ontology_summary(const GraphName& graph) const;
  EngineResult<std::optional<GraphOntologySummary>> ontology_summary_at(const GraphName& graph,
                                                                        core::CommitVersion version) const;
  EngineResult<std::optional<GraphOntologySummary>> ontology_summary_with_selector(const GraphName& graph,
                                                                                   const ReadSelector& selector) const;
  // The stored draft, or an empty one; failed_precondition when frozen.
  EngineResult<GraphOntologyRecord> mutable_ontology(const branch::BranchCatalogRecord& record,
                                                     const GraphName& graph) const;
  // One commit holding only the ontology row; the metadata row is untouched.
  EngineResult<DataCommitReceipt> write_ontology(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                                 const GraphOntologyRecord& ontology) const;

 private:
  // --- ontology (graph_ontologies.cc) ---
  // The stored record at the selector with its row's commit point; none for
  // no row or a tombstone. Requires the graph at the selector first.
  EngineResult<std::optional<std::pair<GraphOntologyRecord, GraphCommitPoint>>> stored_ontology_with_selector(
      const branch::BranchCatalogRecord& record, const GraphName& graph, const ReadSelector& selector) const;

  const GraphStore& store_;
};

}  // namespace morvex::engine::data::graph
