/*
 * Describes the bodies that define or delete the object and link types of a graph's ontology. The
 * two deletes share one template, while each define lists its own fields and ends with the
 * property map.
 */
#include "executor/types/graph_commands/graph_ontology_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_ontology_commands {

using core::json::command;

// Both deletes name one type of the graph.
template <class R>
constexpr auto delete_type(std::string_view variant) {
  // The variant is passed in because both deletes have the same fields and differ only in the
  // command name.
  return command<R>(variant, MORVEX_GRAPH_LOCATION(R), MORVEX_FIELD(name));
}
}  // namespace graph_ontology_commands

// The properties member is a plain map, not an optional, so a field left off and an empty map
// given end up the same. Both are written back by leaving the key out.
MORVEX_DESCRIBED_COMMAND_IN(graph_ontology_commands, GraphDefineObjectType, "graph_define_object_type",
                            command<R>(kName, MORVEX_GRAPH_LOCATION(R), MORVEX_FIELD(name),
                                       cj::field<gb::PropertyMapKind>("properties", &R::properties,
                                                                      gb::kGraphOptionalList)))
MORVEX_DESCRIBED_COMMAND_IN(graph_ontology_commands, GraphDefineLinkType, "graph_define_link_type",
                            command<R>(kName, MORVEX_GRAPH_LOCATION(R), MORVEX_FIELD(name), MORVEX_FIELD(source),
                                       MORVEX_FIELD(target), MORVEX_OPTIONAL(cardinality),
                                       cj::field<gb::PropertyMapKind>("properties", &R::properties,
                                                                      gb::kGraphOptionalList)))
MORVEX_DESCRIBED_COMMAND_IN(graph_ontology_commands, GraphDeleteObjectType, "graph_delete_object_type",
                            delete_type<R>(kName))
MORVEX_DESCRIBED_COMMAND_IN(graph_ontology_commands, GraphDeleteLinkType, "graph_delete_link_type",
                            delete_type<R>(kName))

}  // namespace morvex::executor::types::graph_commands
