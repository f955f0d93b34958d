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
  return core::json::command<R>(
      variant, MORVEX_GRAPH_LOCATION(R), cj::field<Budget>("budget", &R::budget, cj::optional_member),
      graph_optional("as_of", &R::as_of), graph_optional("as_of_time", &R::as_of_time));
}

constexpr auto kWcc = component<GraphWcc>("variant Command::GraphWcc");
constexpr auto kLcc = component<GraphLcc>("variant Command::GraphLcc");
constexpr auto kCdlp = core::json::command<GraphCdlp>(
    "variant Command::GraphCdlp", MORVEX_GRAPH_LOCATION(GraphCdlp),
    graph_optional("max_iterations", &GraphCdlp::max_iterations),
    cj::field<cj::OptionalKind<gb::DirectionKind>>("direction", &GraphCdlp::direction, cj::optional_member),
    cj::field<Budget>("budget", &GraphCdlp::budget, cj::optional_member), graph_optional("as_of", &GraphCdlp::as_of),
    graph_optional("as_of_time", &GraphCdlp::as_of_time));

}  // namespace graph_component_commands

MORVEX_COMMAND_CODECS(GraphWcc, graph_component_commands::kWcc, "graph_wcc")
MORVEX_COMMAND_CODECS(GraphLcc, graph_component_commands::kLcc, "graph_lcc")
MORVEX_COMMAND_CODECS(GraphCdlp, graph_component_commands::kCdlp, "graph_cdlp")

}  // namespace morvex::executor::types::graph_commands
