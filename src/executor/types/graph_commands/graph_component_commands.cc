#include "executor/types/graph_commands/graph_component_commands.h"

#include "executor/types/graph_commands/graph_command_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;
namespace gb = graph_body;

namespace graph_component_commands {

using Budget = cj::OptionalKind<gb::TextWritten<graph_input::GraphAnalyticsBudget>>;

// "graph_wcc" and "graph_lcc" read the same fields; only the variant named in their messages differs.
template <class R>
constexpr auto component(std::string_view variant) {
  return common::described_command::command<R>(
      variant, MORVEX_GRAPH_LOCATION(R), cj::field<Budget>("budget", &R::budget, gb::kOptionalMember),
      graph_optional("as_of", &R::as_of), graph_optional("as_of_time", &R::as_of_time));
}

constexpr auto kWcc = component<GraphWcc>("variant Command::GraphWcc");
constexpr auto kLcc = component<GraphLcc>("variant Command::GraphLcc");
constexpr auto kCdlp = common::described_command::command<GraphCdlp>(
    "variant Command::GraphCdlp", MORVEX_GRAPH_LOCATION(GraphCdlp),
    graph_optional("max_iterations", &GraphCdlp::max_iterations),
    cj::field<cj::OptionalKind<gb::DirectionKind>>("direction", &GraphCdlp::direction, gb::kOptionalMember),
    cj::field<Budget>("budget", &GraphCdlp::budget, gb::kOptionalMember), graph_optional("as_of", &GraphCdlp::as_of),
    graph_optional("as_of_time", &GraphCdlp::as_of_time));

}  // namespace graph_component_commands

MORVEX_DESCRIBED_COMMAND_CODECS(GraphWcc, read_graph_wcc, "graph_wcc", graph_component_commands::kWcc)
MORVEX_DESCRIBED_COMMAND_CODECS(GraphLcc, read_graph_lcc, "graph_lcc", graph_component_commands::kLcc)
MORVEX_DESCRIBED_COMMAND_CODECS(GraphCdlp, read_graph_cdlp, "graph_cdlp", graph_component_commands::kCdlp)

}  // namespace morvex::executor::types::graph_commands
