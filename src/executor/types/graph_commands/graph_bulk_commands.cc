/*
 * Describes the bodies of the two bulk commands as field lists, the first with a graph location,
 * the second with only branch and space before its target.
 */
#include "executor/types/graph_commands/graph_bulk_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

// Nodes and edges share one optional flag, so a load may give just one of them. `policy` has no
// such flag, although its struct member starts as cascade.
MORVEX_DESCRIBED_COMMAND_IN(
    graph_bulk_commands, GraphBulkInsert, "graph_bulk_insert",
    core::json::command<R>(kName, MORVEX_GRAPH_LOCATION(R),
                           cj::field<gb::BulkNodesKind>("nodes", &R::nodes, gb::kGraphOptionalList),
                           cj::field<gb::BulkEdgesKind>("edges", &R::edges, gb::kGraphOptionalList),
                           MORVEX_OPTIONAL(chunk_size)))
MORVEX_DESCRIBED_COMMAND(GraphApplyDeletePolicy, "graph_apply_delete_policy", MORVEX_OPTIONAL(branch),
                         MORVEX_OPTIONAL(space), MORVEX_FIELD(target),
                         cj::field<gb::DeletePolicyKind>("policy", &R::policy))

}  // namespace morvex::executor::types::graph_commands
