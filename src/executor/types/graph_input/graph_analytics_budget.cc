#include "executor/types/graph_input/graph_analytics_budget.h"

#include "executor/types/graph_input/graph_input_codecs.h"

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

namespace graph_analytics_budget {

constexpr auto kGraphAnalyticsBudget = graph_input_codecs::strict_input(cj::describe<GraphAnalyticsBudget>(
    "GraphAnalyticsBudget", cj::field("max_nodes", &GraphAnalyticsBudget::max_nodes, cj::optional_member),
    cj::field("max_edges", &GraphAnalyticsBudget::max_edges, cj::optional_member)));

}  // namespace graph_analytics_budget

MORVEX_INPUT_RECORD_CODECS(GraphAnalyticsBudget, graph_analytics_budget::kGraphAnalyticsBudget)

Result<std::optional<GraphAnalyticsBudget>, cj::JsonReadError> read_optional_graph_analytics_budget(
    const cj::JsonContent* value) {
  if (value == nullptr || value->is_null()) return std::optional<GraphAnalyticsBudget>();
  MORVEX_ASSIGN_OR_RETURN(GraphAnalyticsBudget budget, GraphAnalyticsBudget::deserialize(*value));
  return std::optional<GraphAnalyticsBudget>(std::move(budget));
}

}  // namespace morvex::executor::types::graph_input
