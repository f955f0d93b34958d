// The records of the three whole-graph analyses that answer every node with
// one value: weakly connected components ("graph_wcc"), local clustering
// coefficients ("graph_lcc") and label-propagation communities
// ("graph_cdlp"), with their body readers and writers. The first two share
// one body; the tuning fields of "graph_cdlp" stand before its budget. Every
// field but `graph` may be none and stays none here: the handlers size the
// budget (1,000,000 nodes, 8,000,000 edges), the rounds (10) and the
// direction (both), and refuse `as_of` given together with `as_of_time`.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/graph_commands/graph_command_body.h"
#include "executor/types/graph_input/graph_analytics_budget.h"
#include "executor/types/graph_input/graph_enumerations.h"

namespace morvex::executor::types::graph_commands {

struct GraphWcc {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::optional<graph_input::GraphAnalyticsBudget> budget{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphWcc);
};

struct GraphLcc {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::optional<graph_input::GraphAnalyticsBudget> budget{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphLcc);
};

struct GraphCdlp {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string graph{};
  std::optional<uint64_t> max_iterations{};  // 0 stays 0
  std::optional<graph_input::GraphDirection> direction{};
  std::optional<graph_input::GraphAnalyticsBudget> budget{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(GraphCdlp);
};

}  // namespace morvex::executor::types::graph_commands
