#include "executor/types/graph_commands/graph_batch_write_command.h"

#include <array>

#include "core/json/record_reader.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;

namespace graph_batch_write_command {

constexpr std::array<cj::FieldSpec, 4> kBatchWriteFields{
    {kGraphBranchField, kGraphSpaceField, kGraphNameField, {"operations", true}}};

}  // namespace graph_batch_write_command

GraphReadResult<GraphBatchWrite> read_graph_batch_write(const cj::JsonContent& body) {
  return read_graph_body<GraphBatchWrite>(body, graph_batch_write_command::kBatchWriteFields, "GraphBatchWrite",
                                          &GraphBatchWrite::branch, &GraphBatchWrite::space, &GraphBatchWrite::graph,
                                          &GraphBatchWrite::operations);
}

void GraphBatchWrite::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_batch_write", *this, graph_batch_write_command::kBatchWriteFields,
                   &GraphBatchWrite::branch, &GraphBatchWrite::space, &GraphBatchWrite::graph,
                   &GraphBatchWrite::operations);
}

}  // namespace morvex::executor::types::graph_commands
