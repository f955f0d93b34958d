// Graph ontology handlers: define and delete object and link types, freeze
// the ontology, read it (plain or with per-type counts) and page through the
// nodes of one object type. Writes convert every name and definition before
// reaching for the scope, so a bad input is reported even on a missing
// branch; reads resolve their read point right after their texts.
#include "executor/graph/graph_convert.h"
#include "executor/graph/graph_handler.h"
#include "executor/graph/graph_ontology_convert.h"
#include "executor/handler/engine_call.h"

namespace morvex::executor::executor {

namespace graph_ontology {

constexpr uint64_t kDefaultPageLimit = 100;
// These tags are the only thing that tells the two kinds apart in the shared write and delete
// output converters, so each handler must pass the one matching its engine call.
constexpr const char* kObject = "object";
constexpr const char* kLink = "link";

}  // namespace graph_ontology

// The definition is built in steps, and each can end the command: the name, the property
// definitions, then the object type as a whole. The last step can still refuse parts that passed
// one by one, and all of it happens before the engine is asked to write.
ExecutorResult<Output> GraphHandler::execute_graph_define_object_type(
    types::graph_commands::GraphDefineObjectType command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto name, graph_type_name(std::move(command.name)));
  MORVEX_ASSIGN_OR_RETURN(auto properties, engine_graph_property_defs(command.properties));
  MORVEX_ASSIGN_OR_RETURN(auto definition, engine_graph_object_type_def(std::move(name), std::move(properties)));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.ontologies().define_object_type(graph, std::move(definition))));
  return graph_ontology_write_output(outcome, graph_ontology::kObject);
}

// A link type carries three type names, checked in the order name, source, target. They are only
// validated as texts here; this handler does not look up whether the source and target are defined
// object types.
ExecutorResult<Output> GraphHandler::execute_graph_define_link_type(types::graph_commands::GraphDefineLinkType command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto name, graph_type_name(std::move(command.name)));
  MORVEX_ASSIGN_OR_RETURN(auto source, graph_type_name(std::move(command.source)));
  MORVEX_ASSIGN_OR_RETURN(auto target, graph_type_name(std::move(command.target)));
  // Property definitions are converted before the constructor sees the cardinality. With a
  // definition that fails here and a bad cardinality, the caller gets the property's error; the
  // cardinality comes first only among the constructor's own checks.
  MORVEX_ASSIGN_OR_RETURN(auto properties, engine_graph_property_defs(command.properties));
  // The constructor checks the cardinality before the property names.
  MORVEX_ASSIGN_OR_RETURN(auto definition,
                          from_engine(engine_graph::GraphLinkTypeDef::create(std::move(name), std::move(source),
                                                                             std::move(target),
                                                                             std::move(command.cardinality),
                                                                             std::move(properties))));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.ontologies().define_link_type(graph, std::move(definition))));
  return graph_ontology_write_output(outcome, graph_ontology::kLink);
}

// The result repeats the deleted type's name, taken from the validated value after the engine
// call. That works because the name is passed to the engine without being moved, so keep it that
// way.
ExecutorResult<Output> GraphHandler::execute_graph_delete_object_type(
    types::graph_commands::GraphDeleteObjectType command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto name, graph_type_name(std::move(command.name)));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.ontologies().delete_object_type(graph, name)));
  return graph_ontology_delete_output(outcome, graph_ontology::kObject, name.as_str());
}

// Follows the same steps as deleting an object type; the engine method and the tag differ, and
// they must change together or the result would report the wrong kind.
ExecutorResult<Output> GraphHandler::execute_graph_delete_link_type(types::graph_commands::GraphDeleteLinkType command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto name, graph_type_name(std::move(command.name)));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.ontologies().delete_link_type(graph, name)));
  return graph_ontology_delete_output(outcome, graph_ontology::kLink, name.as_str());
}

// The command carries nothing to convert beyond the graph name and the scope, so whether the
// ontology can be frozen is decided wholly by the engine call, whose refusal is returned as the
// error.
ExecutorResult<Output> GraphHandler::execute_graph_freeze_ontology(types::graph_commands::GraphFreezeOntology command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.ontologies().freeze_ontology(graph)));
  return graph_ontology_freeze_output(outcome);
}

// When the engine answers with no ontology, the command still succeeds and its data is left empty,
// so callers must test for presence instead of waiting for an error.
ExecutorResult<Output> GraphHandler::execute_graph_get_ontology(types::graph_commands::GraphGetOntology command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto selector, graph_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto ontology, from_engine(service.ontologies().ontology_with_selector(graph, selector)));
  std::optional<types::graph::GraphOntologyData> data;
  // The answer is optional and is dereferenced only when present; otherwise the empty value
  // declared above goes out as it is.
  if (ontology) data = graph_ontology_data(*ontology);
  return Output(output::GraphOntologyResult{std::move(data)});
}

// The summary comes from one engine call under one selector, so the handler never joins types and
// counts from separate reads. As with the plain read, no summary means empty data and not a
// failure.
ExecutorResult<Output> GraphHandler::execute_graph_ontology_summary(types::graph_commands::GraphOntologySummary command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto selector, graph_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto summary, from_engine(service.ontologies().ontology_summary_with_selector(graph, selector)));
  std::optional<types::graph::GraphOntologySummaryData> data;
  if (summary) data = graph_ontology_summary_data(*summary);
  return Output(output::GraphOntologySummaryResult{std::move(data)});
}

// This listing goes through the node service, not the ontology service, and shares its page
// converter with the plain node listing, so a change to that converter shows in both commands.
ExecutorResult<Output> GraphHandler::execute_graph_nodes_by_type(types::graph_commands::GraphNodesByType command) {
  MORVEX_ASSIGN_OR_RETURN(auto graph, graph_name(std::move(command.graph)));
  MORVEX_ASSIGN_OR_RETURN(auto object_type, graph_type_name(std::move(command.object_type)));
  // The cursor follows the node-id rule, but the engine takes it as text.
  MORVEX_TRY(optional_graph_node_id(command.cursor));
  MORVEX_ASSIGN_OR_RETURN(auto selector, graph_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, graph_service(command.branch, command.space));
  const uint64_t limit = command.limit.value_or(graph_ontology::kDefaultPageLimit);
  // The cursor is passed as the text the caller sent, which is why the check above was given a
  // copy; with no cursor sent, the engine receives an empty optional.
  MORVEX_ASSIGN_OR_RETURN(auto page, from_engine(service.nodes().nodes_by_type_with_selector(graph, object_type,
                                                                                     command.cursor, limit, selector)));
  return graph_node_page_output(page);
}

}  // namespace morvex::executor::executor
