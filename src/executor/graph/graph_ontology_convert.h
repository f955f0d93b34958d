// The converters between the ontology commands' records and the engine's
// ontology types. Definitions are validated through the engine's own
// constructors, value-type hints before property names, and the first
// failure is returned with its engine code and message. Result converters
// copy the engine's answer and never fail; the engine's type order is kept.
//
// API (inputs):
//   engine_graph_property_defs(properties)     hints, in name order; names left to the type's constructor
//   engine_graph_object_type_def(name, properties)
// API (results):
//   output_graph_object_type_def(def) / output_graph_link_type_def(def)
//   graph_ontology_data(ontology) / graph_ontology_summary_data(summary)
//   graph_ontology_write_output(outcome, kind) / graph_ontology_delete_output(outcome, kind, type_name)
//   graph_ontology_freeze_output(outcome)
#pragma once

#include <string>

#include "engine/data/graph/graph_names.h"
#include "engine/data/graph/graph_ontology.h"
#include "engine/data/graph/graph_ontology_freeze_outcome.h"
#include "engine/data/graph/graph_ontology_summary.h"
#include "engine/data/graph/graph_outcome.h"
#include "engine/data/graph/graph_property_def.h"
#include "engine/data/graph/graph_type_def.h"
#include "executor/error/executor_error.h"
#include "executor/output/output.h"
#include "executor/types/graph/graph_ontology_defs.h"
#include "executor/types/graph/graph_ontology_records.h"

namespace morvex::executor::executor {

// --- inputs ---
error::ExecutorResult<engine::data::graph::GraphPropertyPairs> engine_graph_property_defs(
    const types::graph::GraphPropertyMap& properties);
// The names in `properties` are checked here (the hints are already).
error::ExecutorResult<engine::data::graph::GraphObjectTypeDef> engine_graph_object_type_def(
    engine::data::graph::GraphTypeName name, engine::data::graph::GraphPropertyPairs properties);

// --- results ---
types::graph::GraphObjectTypeDefData output_graph_object_type_def(const engine::data::graph::GraphObjectTypeDef& def);
types::graph::GraphLinkTypeDefData output_graph_link_type_def(const engine::data::graph::GraphLinkTypeDef& def);
types::graph::GraphOntologyData graph_ontology_data(const engine::data::graph::GraphOntology& ontology);
types::graph::GraphOntologySummaryData graph_ontology_summary_data(
    const engine::data::graph::GraphOntologySummary& summary);

// `kind` is "object" or "link".
output::Output graph_ontology_write_output(const engine::data::graph::GraphWriteOutcome& outcome, std::string kind);
// `type_name` is the name as the handler validated it; the engine's outcome does not carry it.
output::Output graph_ontology_delete_output(const engine::data::graph::GraphDeleteOutcome& outcome, std::string kind,
                                            std::string type_name);
output::Output graph_ontology_freeze_output(const engine::data::graph::GraphOntologyFreezeOutcome& outcome);

}  // namespace morvex::executor::executor
