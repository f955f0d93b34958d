#include "executor/types/graph_input/graph_analytics_budget.h"

#include "core/json/record_reader.h"
#include "executor/types/graph_input/graph_input_values.h"

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

namespace graph_analytics_budget {
namespace {

constexpr cj::FieldSpec kBudgetFields[] = {{"max_nodes", false}, {"max_edges", false}};
constexpr uint32_t kBudgetOptionalPlaces = 0b11;

}  // namespace
}  // namespace graph_analytics_budget

void GraphAnalyticsBudget::serialize(cj::JsonWriter& writer) const {
  writer.begin_object();
  if (max_nodes) {
    writer.key("max_nodes");
    writer.unsigned_integer(*max_nodes);
  }
  if (max_edges) {
    writer.key("max_edges");
    writer.unsigned_integer(*max_edges);
  }
  writer.end_object();
}

Result<GraphAnalyticsBudget, cj::JsonReadError> GraphAnalyticsBudget::deserialize(const cj::JsonContent& value) {
  GraphAnalyticsBudget budget;
  std::optional<uint64_t>* const limits[] = {&budget.max_nodes, &budget.max_edges};
  MORVEX_TRY(read_strict_graph_record(
      value, graph_analytics_budget::kBudgetFields, "GraphAnalyticsBudget",
      [&](size_t field, const cj::JsonContent* member) -> Result<void, cj::JsonReadError> {
        limits[field]->reset();
        if (member == nullptr) return {};
        MORVEX_ASSIGN_OR_RETURN(*limits[field], cj::read_u64(*member));
        return {};
      },
      graph_analytics_budget::kBudgetOptionalPlaces));
  return budget;
}

Result<std::optional<GraphAnalyticsBudget>, cj::JsonReadError> read_optional_graph_analytics_budget(
    const cj::JsonContent* value) {
  if (value == nullptr || value->is_null()) return std::optional<GraphAnalyticsBudget>();
  MORVEX_ASSIGN_OR_RETURN(GraphAnalyticsBudget budget, GraphAnalyticsBudget::deserialize(*value));
  return std::optional<GraphAnalyticsBudget>(std::move(budget));
}

}  // namespace morvex::executor::types::graph_input
