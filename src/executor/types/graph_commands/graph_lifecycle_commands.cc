#include "executor/types/graph_commands/graph_lifecycle_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_lifecycle_commands {

constexpr auto kCreate = core::json::command<GraphCreate>("variant Command::GraphCreate",
                                                                         MORVEX_GRAPH_LOCATION(GraphCreate));
constexpr auto kDelete = core::json::command<GraphDelete>(
    "variant Command::GraphDelete", MORVEX_GRAPH_LOCATION(GraphDelete),
    core::json::force_field(&GraphDelete::force));
constexpr auto kList = core::json::command<GraphList>(
    "variant Command::GraphList", graph_optional("branch", &GraphList::branch),
    graph_optional("space", &GraphList::space), graph_optional("cursor", &GraphList::cursor),
    graph_optional("limit", &GraphList::limit), graph_optional("as_of", &GraphList::as_of),
    graph_optional("as_of_time", &GraphList::as_of_time));
constexpr auto kGetMeta = core::json::command<GraphGetMeta>(
    "variant Command::GraphGetMeta", MORVEX_GRAPH_LOCATION(GraphGetMeta), graph_optional("as_of", &GraphGetMeta::as_of),
    graph_optional("as_of_time", &GraphGetMeta::as_of_time));

}  // namespace graph_lifecycle_commands

MORVEX_COMMAND_CODECS(GraphCreate, graph_lifecycle_commands::kCreate, "graph_create")
MORVEX_COMMAND_CODECS(GraphDelete, graph_lifecycle_commands::kDelete, "graph_delete")
MORVEX_COMMAND_CODECS(GraphList, graph_lifecycle_commands::kList, "graph_list")
MORVEX_COMMAND_CODECS(GraphGetMeta, graph_lifecycle_commands::kGetMeta, "graph_get_meta")

}  // namespace morvex::executor::types::graph_commands
