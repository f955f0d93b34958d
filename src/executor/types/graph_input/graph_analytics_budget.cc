/*
 * Describes the two optional limits of an analysis budget and adds a reader for a budget that may
 * itself be missing.
 */
#include "executor/types/graph_input/graph_analytics_budget.h"

#include "executor/types/graph_input/graph_input_codecs.h"

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

MORVEX_DESCRIBED_INPUT_RECORD_IN(
    graph_input_codecs, GraphAnalyticsBudget,
    cj::as_met_body(cj::describe<R>(kName, MORVEX_OPTIONAL(max_nodes), MORVEX_OPTIONAL(max_edges))))

Result<std::optional<GraphAnalyticsBudget>, cj::JsonReadError> read_optional_graph_analytics_budget(
    const cj::JsonContent* value) {
  // The pointer is tested first because is_null() needs an object. "{}" is not null, so it gives a
  // present budget with both limits none.
  if (value == nullptr || value->is_null()) return std::optional<GraphAnalyticsBudget>();
  MORVEX_ASSIGN_OR_RETURN(GraphAnalyticsBudget budget, GraphAnalyticsBudget::deserialize(*value));
  return std::optional<GraphAnalyticsBudget>(std::move(budget));
}

}  // namespace morvex::executor::types::graph_input
