// The bound on what one graph analysis may load: at most so many nodes and
// edges, each limit optional (the analytics handlers fill in their defaults).
// Refuses keys it does not know. Read from buffered content as an object or
// an array [max_nodes, max_edges] (either may be left off); written compact,
// absent limits left out ("{}" when neither is given). A command's budget is
// itself optional: absent or null gives none.
//
// API:
//   read_optional_graph_analytics_budget(value)   value may be nullptr (left off) or null
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::types::graph_input {

struct GraphAnalyticsBudget {
  std::optional<uint64_t> max_nodes;
  std::optional<uint64_t> max_edges;

  MORVEX_COMMAND_MEMBERS(GraphAnalyticsBudget);
};

Result<std::optional<GraphAnalyticsBudget>, core::json::JsonReadError> read_optional_graph_analytics_budget(
    const core::json::JsonContent* value);

}  // namespace morvex::executor::types::graph_input
