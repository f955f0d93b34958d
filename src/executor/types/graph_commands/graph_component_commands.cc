/*
 * Describes the bodies of three graph analysis commands as lists of fields, each tying a JSON key
 * to a record member. Two commands share one template, and the third lists its own fields because
 * it also takes a round limit and a direction.
 */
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
  // Every record passed as R needs all the members listed here, so a field added to this list must
  // be added to both GraphWcc and GraphLcc or the file stops compiling.
  return core::json::command<R>(variant, MORVEX_GRAPH_LOCATION(R),
                                cj::field<Budget>("budget", &R::budget, cj::optional_member), MORVEX_OPTIONAL(as_of),
                                MORVEX_OPTIONAL(as_of_time));
}

}  // namespace graph_component_commands

// The macro has to bring R and kName into scope for its last argument, as neither is declared in
// this file.
MORVEX_DESCRIBED_COMMAND_IN(graph_component_commands, GraphWcc, "graph_wcc", component<R>(kName))
MORVEX_DESCRIBED_COMMAND_IN(graph_component_commands, GraphLcc, "graph_lcc", component<R>(kName))
MORVEX_DESCRIBED_COMMAND_IN(graph_component_commands, GraphCdlp, "graph_cdlp",
                            core::json::command<R>(kName, MORVEX_GRAPH_LOCATION(R), MORVEX_OPTIONAL(max_iterations),
                                                   cj::field<cj::OptionalKind<gb::DirectionKind>>("direction",
                                                                                                  &R::direction,
                                                                                                  cj::optional_member),
                                                   cj::field<Budget>("budget", &R::budget, cj::optional_member),
                                                   MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))

}  // namespace morvex::executor::types::graph_commands
