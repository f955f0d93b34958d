#include "executor/types/graph_commands/graph_ontology_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_ontology_commands {

using core::json::command;

constexpr auto kDefineObjectType = command<GraphDefineObjectType>(
    "variant Command::GraphDefineObjectType", MORVEX_GRAPH_LOCATION(GraphDefineObjectType),
    cj::field("name", &GraphDefineObjectType::name),
    cj::field<gb::PropertyMapKind>("properties", &GraphDefineObjectType::properties, gb::kGraphOptionalList));
constexpr auto kDefineLinkType = command<GraphDefineLinkType>(
    "variant Command::GraphDefineLinkType", MORVEX_GRAPH_LOCATION(GraphDefineLinkType),
    cj::field("name", &GraphDefineLinkType::name), cj::field("source", &GraphDefineLinkType::source),
    cj::field("target", &GraphDefineLinkType::target), graph_optional("cardinality", &GraphDefineLinkType::cardinality),
    cj::field<gb::PropertyMapKind>("properties", &GraphDefineLinkType::properties, gb::kGraphOptionalList));

// Both deletes name one type of the graph.
template <class R>
constexpr auto delete_type(std::string_view variant) {
  return command<R>(variant, MORVEX_GRAPH_LOCATION(R), cj::field("name", &R::name));
}
constexpr auto kDeleteObjectType = delete_type<GraphDeleteObjectType>("variant Command::GraphDeleteObjectType");
constexpr auto kDeleteLinkType = delete_type<GraphDeleteLinkType>("variant Command::GraphDeleteLinkType");

}  // namespace graph_ontology_commands

MORVEX_COMMAND_CODECS(GraphDefineObjectType, graph_ontology_commands::kDefineObjectType, "graph_define_object_type")
MORVEX_COMMAND_CODECS(GraphDefineLinkType, graph_ontology_commands::kDefineLinkType, "graph_define_link_type")
MORVEX_COMMAND_CODECS(GraphDeleteObjectType, graph_ontology_commands::kDeleteObjectType, "graph_delete_object_type")
MORVEX_COMMAND_CODECS(GraphDeleteLinkType, graph_ontology_commands::kDeleteLinkType, "graph_delete_link_type")

}  // namespace morvex::executor::types::graph_commands
