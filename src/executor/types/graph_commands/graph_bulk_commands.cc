#include "executor/types/graph_commands/graph_bulk_commands.h"

#include <array>

#include "core/json/record_reader.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;

namespace graph_bulk_commands {

// Left off, a list is empty; a null given for it reaches the list reader and is refused there.
constexpr std::array<cj::FieldSpec, 6> kBulkInsertFields{{kGraphBranchField,
                                                          kGraphSpaceField,
                                                          kGraphNameField,
                                                          {.name = "nodes", .required = false, .null_is_value = true},
                                                          {.name = "edges", .required = false, .null_is_value = true},
                                                          {"chunk_size", false}}};
constexpr std::array<cj::FieldSpec, 4> kDeletePolicyFields{
    {kGraphBranchField, kGraphSpaceField, {"target", true}, {"policy", true}}};

}  // namespace graph_bulk_commands

namespace bulk = graph_bulk_commands;

GraphReadResult<GraphBulkInsert> read_graph_bulk_insert(const cj::JsonContent& body) {
  return read_graph_body<GraphBulkInsert>(body, bulk::kBulkInsertFields, "GraphBulkInsert", &GraphBulkInsert::branch,
                                          &GraphBulkInsert::space, &GraphBulkInsert::graph, &GraphBulkInsert::nodes,
                                          &GraphBulkInsert::edges, &GraphBulkInsert::chunk_size);
}

GraphReadResult<GraphApplyDeletePolicy> read_graph_apply_delete_policy(const cj::JsonContent& body) {
  return read_graph_body<GraphApplyDeletePolicy>(body, bulk::kDeletePolicyFields, "GraphApplyDeletePolicy",
                                                 &GraphApplyDeletePolicy::branch, &GraphApplyDeletePolicy::space,
                                                 &GraphApplyDeletePolicy::target, &GraphApplyDeletePolicy::policy);
}

void GraphBulkInsert::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_bulk_insert", *this, bulk::kBulkInsertFields, &GraphBulkInsert::branch,
                   &GraphBulkInsert::space, &GraphBulkInsert::graph, &GraphBulkInsert::nodes, &GraphBulkInsert::edges,
                   &GraphBulkInsert::chunk_size);
}

void GraphApplyDeletePolicy::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_apply_delete_policy", *this, bulk::kDeletePolicyFields,
                   &GraphApplyDeletePolicy::branch, &GraphApplyDeletePolicy::space, &GraphApplyDeletePolicy::target,
                   &GraphApplyDeletePolicy::policy);
}

}  // namespace morvex::executor::types::graph_commands
