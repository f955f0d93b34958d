#include "executor/types/graph_commands/graph_path_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_path_commands {

using core::json::command;
using Direction = cj::OptionalKind<gb::DirectionKind>;
using Budget = cj::OptionalKind<gb::TextWritten<graph_input::GraphAnalyticsBudget>>;

constexpr auto kSssp = command<GraphSssp>(
    "variant Command::GraphSssp", MORVEX_GRAPH_LOCATION(GraphSssp), cj::field("source", &GraphSssp::source),
    cj::field<Direction>("direction", &GraphSssp::direction, cj::optional_member),
    graph_optional("edge_types", &GraphSssp::edge_types),
    cj::field<Budget>("budget", &GraphSssp::budget, cj::optional_member), graph_optional("as_of", &GraphSssp::as_of),
    graph_optional("as_of_time", &GraphSssp::as_of_time));
constexpr auto kPagerank = command<GraphPagerank>(
    "variant Command::GraphPagerank", MORVEX_GRAPH_LOCATION(GraphPagerank),
    graph_optional("damping", &GraphPagerank::damping), graph_optional("max_iterations", &GraphPagerank::max_iterations),
    graph_optional("tolerance", &GraphPagerank::tolerance),
    cj::field<cj::OptionalKind<gb::WeightMapKind>>("personalization", &GraphPagerank::personalization,
                                                   cj::optional_member),
    cj::field<Budget>("budget", &GraphPagerank::budget, cj::optional_member),
    graph_optional("as_of", &GraphPagerank::as_of), graph_optional("as_of_time", &GraphPagerank::as_of_time));
constexpr auto kBfs = command<GraphBfs>(
    "variant Command::GraphBfs", MORVEX_GRAPH_LOCATION(GraphBfs), cj::field("start", &GraphBfs::start),
    graph_optional("max_depth", &GraphBfs::max_depth), graph_optional("max_nodes", &GraphBfs::max_nodes),
    graph_optional("edge_types", &GraphBfs::edge_types),
    cj::field<Direction>("direction", &GraphBfs::direction, cj::optional_member),
    cj::field<Budget>("budget", &GraphBfs::budget, cj::optional_member), graph_optional("as_of", &GraphBfs::as_of),
    graph_optional("as_of_time", &GraphBfs::as_of_time));

}  // namespace graph_path_commands

MORVEX_COMMAND_CODECS(GraphSssp, graph_path_commands::kSssp, "graph_sssp")
MORVEX_COMMAND_CODECS(GraphPagerank, graph_path_commands::kPagerank, "graph_pagerank")
MORVEX_COMMAND_CODECS(GraphBfs, graph_path_commands::kBfs, "graph_bfs")

}  // namespace morvex::executor::types::graph_commands
