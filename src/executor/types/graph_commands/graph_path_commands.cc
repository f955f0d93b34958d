#include "executor/types/graph_commands/graph_path_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_path_commands {

using common::described_command::command;
using Direction = cj::OptionalKind<gb::DirectionKind>;
using Budget = cj::OptionalKind<gb::TextWritten<graph_input::GraphAnalyticsBudget>>;

constexpr auto kSssp = command<GraphSssp>(
    "variant Command::GraphSssp", MORVEX_GRAPH_LOCATION(GraphSssp), cj::field("source", &GraphSssp::source),
    cj::field<Direction>("direction", &GraphSssp::direction, gb::kOptionalMember),
    graph_optional("edge_types", &GraphSssp::edge_types),
    cj::field<Budget>("budget", &GraphSssp::budget, gb::kOptionalMember), graph_optional("as_of", &GraphSssp::as_of),
    graph_optional("as_of_time", &GraphSssp::as_of_time));
constexpr auto kPagerank = command<GraphPagerank>(
    "variant Command::GraphPagerank", MORVEX_GRAPH_LOCATION(GraphPagerank),
    graph_optional("damping", &GraphPagerank::damping), graph_optional("max_iterations", &GraphPagerank::max_iterations),
    graph_optional("tolerance", &GraphPagerank::tolerance),
    cj::field<cj::OptionalKind<gb::WeightMapKind>>("personalization", &GraphPagerank::personalization,
                                                   gb::kOptionalMember),
    cj::field<Budget>("budget", &GraphPagerank::budget, gb::kOptionalMember),
    graph_optional("as_of", &GraphPagerank::as_of), graph_optional("as_of_time", &GraphPagerank::as_of_time));
constexpr auto kBfs = command<GraphBfs>(
    "variant Command::GraphBfs", MORVEX_GRAPH_LOCATION(GraphBfs), cj::field("start", &GraphBfs::start),
    graph_optional("max_depth", &GraphBfs::max_depth), graph_optional("max_nodes", &GraphBfs::max_nodes),
    graph_optional("edge_types", &GraphBfs::edge_types),
    cj::field<Direction>("direction", &GraphBfs::direction, gb::kOptionalMember),
    cj::field<Budget>("budget", &GraphBfs::budget, gb::kOptionalMember), graph_optional("as_of", &GraphBfs::as_of),
    graph_optional("as_of_time", &GraphBfs::as_of_time));

}  // namespace graph_path_commands

MORVEX_DESCRIBED_COMMAND_CODECS(GraphSssp, read_graph_sssp, "graph_sssp", graph_path_commands::kSssp)
MORVEX_DESCRIBED_COMMAND_CODECS(GraphPagerank, read_graph_pagerank, "graph_pagerank", graph_path_commands::kPagerank)
MORVEX_DESCRIBED_COMMAND_CODECS(GraphBfs, read_graph_bfs, "graph_bfs", graph_path_commands::kBfs)

}  // namespace morvex::executor::types::graph_commands
