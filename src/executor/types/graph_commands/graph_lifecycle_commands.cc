#include "executor/types/graph_commands/graph_lifecycle_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_lifecycle_commands {

constexpr auto kCreate = common::described_command::command<GraphCreate>("variant Command::GraphCreate",
                                                                         MORVEX_GRAPH_LOCATION(GraphCreate));
constexpr auto kDelete = common::described_command::command<GraphDelete>(
    "variant Command::GraphDelete", MORVEX_GRAPH_LOCATION(GraphDelete),
    common::described_command::force_field(&GraphDelete::force));
constexpr auto kList = common::described_command::command<GraphList>(
    "variant Command::GraphList", graph_optional("branch", &GraphList::branch),
    graph_optional("space", &GraphList::space), graph_optional("cursor", &GraphList::cursor),
    graph_optional("limit", &GraphList::limit), graph_optional("as_of", &GraphList::as_of),
    graph_optional("as_of_time", &GraphList::as_of_time));
constexpr auto kGetMeta = common::described_command::command<GraphGetMeta>(
    "variant Command::GraphGetMeta", MORVEX_GRAPH_LOCATION(GraphGetMeta), graph_optional("as_of", &GraphGetMeta::as_of),
    graph_optional("as_of_time", &GraphGetMeta::as_of_time));

}  // namespace graph_lifecycle_commands

MORVEX_DESCRIBED_COMMAND_CODECS(GraphCreate, read_graph_create, "graph_create", graph_lifecycle_commands::kCreate)
MORVEX_DESCRIBED_COMMAND_CODECS(GraphDelete, read_graph_delete, "graph_delete", graph_lifecycle_commands::kDelete)
MORVEX_DESCRIBED_COMMAND_CODECS(GraphList, read_graph_list, "graph_list", graph_lifecycle_commands::kList)
MORVEX_DESCRIBED_COMMAND_CODECS(GraphGetMeta, read_graph_get_meta, "graph_get_meta", graph_lifecycle_commands::kGetMeta)

}  // namespace morvex::executor::types::graph_commands
