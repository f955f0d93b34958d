#include "executor/types/graph_commands/graph_node_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_node_commands {

constexpr auto kAddNode = core::json::command<GraphAddNode>(
    "variant Command::GraphAddNode", MORVEX_GRAPH_LOCATION(GraphAddNode), cj::field("node_id", &GraphAddNode::node_id),
    cj::field<cj::OptionalKind<gb::HeldProperties>>("properties", &GraphAddNode::properties, cj::optional_member),
    graph_optional("binding", &GraphAddNode::binding), graph_optional("object_type", &GraphAddNode::object_type));
constexpr auto kGetNode = core::json::command<GraphGetNode>(
    "variant Command::GraphGetNode", MORVEX_GRAPH_LOCATION(GraphGetNode), cj::field("node_id", &GraphGetNode::node_id),
    graph_optional("as_of", &GraphGetNode::as_of), graph_optional("as_of_time", &GraphGetNode::as_of_time));
constexpr auto kRemoveNode = core::json::command<GraphRemoveNode>(
    "variant Command::GraphRemoveNode", MORVEX_GRAPH_LOCATION(GraphRemoveNode),
    cj::field("node_id", &GraphRemoveNode::node_id));
constexpr auto kListNodes = core::json::command<GraphListNodes>(
    "variant Command::GraphListNodes", MORVEX_GRAPH_LOCATION(GraphListNodes),
    graph_optional("prefix", &GraphListNodes::prefix), graph_optional("cursor", &GraphListNodes::cursor),
    graph_optional("limit", &GraphListNodes::limit), graph_optional("as_of", &GraphListNodes::as_of),
    graph_optional("as_of_time", &GraphListNodes::as_of_time));
constexpr auto kSample = core::json::command<GraphSample>(
    "variant Command::GraphSample", MORVEX_GRAPH_LOCATION(GraphSample), graph_optional("count", &GraphSample::count));

}  // namespace graph_node_commands

MORVEX_COMMAND_CODECS(GraphAddNode, graph_node_commands::kAddNode, "graph_add_node")
MORVEX_COMMAND_CODECS(GraphGetNode, graph_node_commands::kGetNode, "graph_get_node")
MORVEX_COMMAND_CODECS(GraphRemoveNode, graph_node_commands::kRemoveNode, "graph_remove_node")
MORVEX_COMMAND_CODECS(GraphListNodes, graph_node_commands::kListNodes, "graph_list_nodes")
MORVEX_COMMAND_CODECS(GraphSample, graph_node_commands::kSample, "graph_sample")

}  // namespace morvex::executor::types::graph_commands
