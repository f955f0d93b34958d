#include "executor/types/graph_commands/graph_bulk_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_bulk_commands {

constexpr auto kBulkInsert = core::json::command<GraphBulkInsert>(
    "variant Command::GraphBulkInsert", MORVEX_GRAPH_LOCATION(GraphBulkInsert),
    cj::field<gb::BulkNodesKind>("nodes", &GraphBulkInsert::nodes, gb::kGraphOptionalList),
    cj::field<gb::BulkEdgesKind>("edges", &GraphBulkInsert::edges, gb::kGraphOptionalList),
    graph_optional("chunk_size", &GraphBulkInsert::chunk_size));

constexpr auto kApplyDeletePolicy = core::json::command<GraphApplyDeletePolicy>(
    "variant Command::GraphApplyDeletePolicy", graph_optional("branch", &GraphApplyDeletePolicy::branch),
    graph_optional("space", &GraphApplyDeletePolicy::space), cj::field("target", &GraphApplyDeletePolicy::target),
    cj::field<gb::DeletePolicyKind>("policy", &GraphApplyDeletePolicy::policy));

}  // namespace graph_bulk_commands

MORVEX_COMMAND_CODECS(GraphBulkInsert, graph_bulk_commands::kBulkInsert, "graph_bulk_insert")
MORVEX_COMMAND_CODECS(GraphApplyDeletePolicy, graph_bulk_commands::kApplyDeletePolicy, "graph_apply_delete_policy")

}  // namespace morvex::executor::types::graph_commands
