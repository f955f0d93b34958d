#include "executor/types/graph_commands/graph_component_commands.h"

#include <array>

#include "core/json/record_reader.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;

namespace graph_component_commands {

constexpr cj::FieldSpec kBudget{"budget", false};

// "graph_wcc" and "graph_lcc" read the same fields; only the variant named in their messages differs.
constexpr std::array<cj::FieldSpec, 6> kComponentFields{
    {kGraphBranchField, kGraphSpaceField, kGraphNameField, kBudget, kGraphAsOfField, kGraphAsOfTimeField}};
constexpr std::array<cj::FieldSpec, 8> kCdlpFields{{kGraphBranchField,
                                                    kGraphSpaceField,
                                                    kGraphNameField,
                                                    {"max_iterations", false},
                                                    {"direction", false},
                                                    kBudget,
                                                    kGraphAsOfField,
                                                    kGraphAsOfTimeField}};

}  // namespace graph_component_commands

namespace components = graph_component_commands;

GraphReadResult<GraphWcc> read_graph_wcc(const cj::JsonContent& body) {
  return read_graph_body<GraphWcc>(body, components::kComponentFields, "GraphWcc", &GraphWcc::branch, &GraphWcc::space,
                                   &GraphWcc::graph, &GraphWcc::budget, &GraphWcc::as_of, &GraphWcc::as_of_time);
}

GraphReadResult<GraphLcc> read_graph_lcc(const cj::JsonContent& body) {
  return read_graph_body<GraphLcc>(body, components::kComponentFields, "GraphLcc", &GraphLcc::branch, &GraphLcc::space,
                                   &GraphLcc::graph, &GraphLcc::budget, &GraphLcc::as_of, &GraphLcc::as_of_time);
}

GraphReadResult<GraphCdlp> read_graph_cdlp(const cj::JsonContent& body) {
  return read_graph_body<GraphCdlp>(body, components::kCdlpFields, "GraphCdlp", &GraphCdlp::branch, &GraphCdlp::space,
                                    &GraphCdlp::graph, &GraphCdlp::max_iterations, &GraphCdlp::direction,
                                    &GraphCdlp::budget, &GraphCdlp::as_of, &GraphCdlp::as_of_time);
}

void GraphWcc::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_wcc", *this, components::kComponentFields, &GraphWcc::branch, &GraphWcc::space,
                   &GraphWcc::graph, &GraphWcc::budget, &GraphWcc::as_of, &GraphWcc::as_of_time);
}

void GraphLcc::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_lcc", *this, components::kComponentFields, &GraphLcc::branch, &GraphLcc::space,
                   &GraphLcc::graph, &GraphLcc::budget, &GraphLcc::as_of, &GraphLcc::as_of_time);
}

void GraphCdlp::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_cdlp", *this, components::kCdlpFields, &GraphCdlp::branch, &GraphCdlp::space,
                   &GraphCdlp::graph, &GraphCdlp::max_iterations, &GraphCdlp::direction, &GraphCdlp::budget,
                   &GraphCdlp::as_of, &GraphCdlp::as_of_time);
}

}  // namespace morvex::executor::types::graph_commands
