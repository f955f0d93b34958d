#include "executor/types/graph_commands/graph_path_commands.h"

#include <array>

#include "core/json/record_reader.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;

namespace graph_path_commands {

constexpr cj::FieldSpec kDirection{"direction", false};
constexpr cj::FieldSpec kEdgeTypes{"edge_types", false};
constexpr cj::FieldSpec kBudget{"budget", false};

constexpr std::array<cj::FieldSpec, 9> kSsspFields{{kGraphBranchField,
                                                    kGraphSpaceField,
                                                    kGraphNameField,
                                                    {"source", true},
                                                    kDirection,
                                                    kEdgeTypes,
                                                    kBudget,
                                                    kGraphAsOfField,
                                                    kGraphAsOfTimeField}};
constexpr std::array<cj::FieldSpec, 10> kPagerankFields{{kGraphBranchField,
                                                         kGraphSpaceField,
                                                         kGraphNameField,
                                                         {"damping", false},
                                                         {"max_iterations", false},
                                                         {"tolerance", false},
                                                         {"personalization", false},
                                                         kBudget,
                                                         kGraphAsOfField,
                                                         kGraphAsOfTimeField}};
constexpr std::array<cj::FieldSpec, 11> kBfsFields{{kGraphBranchField,
                                                    kGraphSpaceField,
                                                    kGraphNameField,
                                                    {"start", true},
                                                    {"max_depth", false},
                                                    {"max_nodes", false},
                                                    kEdgeTypes,
                                                    kDirection,
                                                    kBudget,
                                                    kGraphAsOfField,
                                                    kGraphAsOfTimeField}};

}  // namespace graph_path_commands

namespace paths = graph_path_commands;

GraphReadResult<GraphSssp> read_graph_sssp(const cj::JsonContent& body) {
  return read_graph_body<GraphSssp>(body, paths::kSsspFields, "GraphSssp", &GraphSssp::branch, &GraphSssp::space,
                                    &GraphSssp::graph, &GraphSssp::source, &GraphSssp::direction,
                                    &GraphSssp::edge_types, &GraphSssp::budget, &GraphSssp::as_of,
                                    &GraphSssp::as_of_time);
}

GraphReadResult<GraphPagerank> read_graph_pagerank(const cj::JsonContent& body) {
  return read_graph_body<GraphPagerank>(
      body, paths::kPagerankFields, "GraphPagerank", &GraphPagerank::branch, &GraphPagerank::space,
      &GraphPagerank::graph, &GraphPagerank::damping, &GraphPagerank::max_iterations, &GraphPagerank::tolerance,
      &GraphPagerank::personalization, &GraphPagerank::budget, &GraphPagerank::as_of, &GraphPagerank::as_of_time);
}

GraphReadResult<GraphBfs> read_graph_bfs(const cj::JsonContent& body) {
  return read_graph_body<GraphBfs>(body, paths::kBfsFields, "GraphBfs", &GraphBfs::branch, &GraphBfs::space,
                                   &GraphBfs::graph, &GraphBfs::start, &GraphBfs::max_depth, &GraphBfs::max_nodes,
                                   &GraphBfs::edge_types, &GraphBfs::direction, &GraphBfs::budget, &GraphBfs::as_of,
                                   &GraphBfs::as_of_time);
}

void GraphSssp::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_sssp", *this, paths::kSsspFields, &GraphSssp::branch, &GraphSssp::space,
                   &GraphSssp::graph, &GraphSssp::source, &GraphSssp::direction, &GraphSssp::edge_types,
                   &GraphSssp::budget, &GraphSssp::as_of, &GraphSssp::as_of_time);
}

void GraphPagerank::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_pagerank", *this, paths::kPagerankFields, &GraphPagerank::branch,
                   &GraphPagerank::space, &GraphPagerank::graph, &GraphPagerank::damping,
                   &GraphPagerank::max_iterations, &GraphPagerank::tolerance, &GraphPagerank::personalization,
                   &GraphPagerank::budget, &GraphPagerank::as_of, &GraphPagerank::as_of_time);
}

void GraphBfs::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_bfs", *this, paths::kBfsFields, &GraphBfs::branch, &GraphBfs::space, &GraphBfs::graph,
                   &GraphBfs::start, &GraphBfs::max_depth, &GraphBfs::max_nodes, &GraphBfs::edge_types,
                   &GraphBfs::direction, &GraphBfs::budget, &GraphBfs::as_of, &GraphBfs::as_of_time);
}

}  // namespace morvex::executor::types::graph_commands
