// The records of the three analyses that start from one node or rank every
// node: shortest paths by weight ("graph_sssp"), PageRank
// ("graph_pagerank") and a breadth-first walk ("graph_bfs"), with their body
// readers and writers. `direction` stands before `edge_types` in "graph_sssp"
// and after it in "graph_bfs", and the array forms keep those places. Every
// tuning field may be none and stays none here; the handlers fill in their
// defaults. An empty `edge_types` list or `personalization` map is kept as
// given, never taken for none.
#pragma once

#include <map>

#include "core/json/record_members.h"
#include "executor/types/graph_commands/graph_command_body.h"
#include "executor/types/graph_input/graph_analytics_budget.h"
#include "executor/types/graph_input/graph_enumerations.h"

namespace morvex::executor::types::graph_commands {

struct GraphSssp {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string source{};
  std::optional<graph_input::GraphDirection> direction{};
  std::optional<std::vector<std::string>> edge_types{};  // none: edges of every type
  std::optional<graph_input::GraphAnalyticsBudget> budget{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphSssp);
};

struct GraphPagerank {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::optional<double> damping{};
  std::optional<uint64_t> max_iterations{};
  std::optional<double> tolerance{};
  std::optional<std::map<std::string, double>> personalization{};  // none: plain PageRank
  std::optional<graph_input::GraphAnalyticsBudget> budget{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphPagerank);
};

struct GraphBfs {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::string start{};
  std::optional<uint64_t> max_depth{};  // 0 stays 0
  std::optional<uint64_t> max_nodes{};
  std::optional<std::vector<std::string>> edge_types{};  // none: edges of every type
  std::optional<graph_input::GraphDirection> direction{};
  std::optional<graph_input::GraphAnalyticsBudget> budget{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphBfs);
};

}  // namespace morvex::executor::types::graph_commands
