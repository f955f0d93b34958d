// The converters between the graph commands' records and the engine's graph
// values, shared by every graph handler. Input converters validate through
// the engine's own constructors, one field after another in a fixed order,
// and stop at the first failure, which keeps the engine's code and message.
// Result converters copy the engine's answer field for field and never fail;
// a page that breaks the cursor rule is a broken invariant, not an input
// error (PageInfo::make checks it).
//
// API (inputs):
//   graph_name(text) / optional_graph_name(text?)     GraphName::create
//   graph_node_id(text) / optional_graph_node_id(text?)   the node-id text rule
//   graph_edge_type(text) / graph_type_name(text)
//   engine_graph_binding_target(target)               branch, then space, then key
//   engine_graph_entity_binding(binding)              its target
//   engine_graph_node_data(data)                      properties, binding, object type
//   engine_graph_edge_data(data)                      properties, then weight (1.0 when absent)
//   engine_graph_batch_operation(op) / engine_graph_batch_operations(ops)   front to back
//   engine_graph_direction(direction), engine_graph_binding_primitive(primitive)
// API (results):
//   output_graph_entity_binding, output_graph_direction, graph_info_data,
//   graph_node_data_output, graph_edge_data_output, graph_neighbor_hit, graph_binding_hit,
//   graph_node_page_output, graph_neighbor_page_output, graph_binding_page_output,
//   graph_node_write_output, graph_edge_write_output, graph_delete_output,
//   graph_batch_operation_names(ops), graph_batch_item_result(outcome, names, commit),
//   collect_names(names)
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/data/graph/graph_batch_write.h"
#include "engine/data/graph/graph_binding_check.h"
#include "engine/data/graph/graph_binding_outcome.h"
#include "engine/data/graph/graph_binding_target.h"
#include "engine/data/graph/graph_edge_data.h"
#include "engine/data/graph/graph_entity_binding.h"
#include "engine/data/graph/graph_names.h"
#include "engine/data/graph/graph_neighbor.h"
#include "engine/data/graph/graph_node_data.h"
#include "engine/data/graph/graph_outcome.h"
#include "executor/error/executor_error.h"
#include "executor/output/output.h"
#include "executor/types/common/batch_item.h"
#include "executor/types/common/commit_receipt.h"
#include "executor/types/graph/graph_element_records.h"
#include "executor/types/graph/graph_hit_records.h"
#include "executor/types/graph_input/graph_batch_operation.h"
#include "executor/types/graph_input/graph_binding.h"
#include "executor/types/graph_input/graph_element_data.h"
#include "executor/types/graph_input/graph_enumerations.h"

namespace morvex::executor::executor {

namespace engine_graph = engine::data::graph;
namespace graph_input = types::graph_input;

// --- inputs ---
error::ExecutorResult<engine_graph::GraphName> graph_name(std::string text);
error::ExecutorResult<std::optional<engine_graph::GraphName>> optional_graph_name(std::optional<std::string> text);
error::ExecutorResult<engine_graph::GraphNodeId> graph_node_id(std::string text);
error::ExecutorResult<std::optional<engine_graph::GraphNodeId>> optional_graph_node_id(
    std::optional<std::string> text);
error::ExecutorResult<engine_graph::GraphEdgeType> graph_edge_type(std::string text);
error::ExecutorResult<engine_graph::GraphTypeName> graph_type_name(std::string text);

error::ExecutorResult<engine_graph::GraphBindingTarget> engine_graph_binding_target(
    graph_input::GraphBindingTarget target);
error::ExecutorResult<engine_graph::GraphEntityBinding> engine_graph_entity_binding(
    graph_input::GraphEntityBinding binding);
error::ExecutorResult<engine_graph::GraphNodeData> engine_graph_node_data(graph_input::GraphNodeData data);
error::ExecutorResult<engine_graph::GraphEdgeData> engine_graph_edge_data(graph_input::GraphEdgeData data);
error::ExecutorResult<engine_graph::GraphBatchOperation> engine_graph_batch_operation(
    graph_input::GraphBatchOperation operation);
// Stops at the first failing operation; its error does not name the position.
error::ExecutorResult<engine_graph::GraphBatchWrite> engine_graph_batch_operations(
    std::vector<graph_input::GraphBatchOperation> operations);

engine_graph::GraphDirection engine_graph_direction(graph_input::GraphDirection direction);
engine_graph::GraphBindingPrimitive engine_graph_binding_primitive(graph_input::GraphBindingPrimitive primitive);

// --- results ---
graph_input::GraphEntityBinding output_graph_entity_binding(const engine_graph::GraphEntityBinding& binding);
graph_input::GraphDirection output_graph_direction(engine_graph::GraphDirection direction);
types::graph::GraphInfoData graph_info_data(const engine_graph::GraphInfo& info);

types::graph::GraphNodeDataOutput graph_node_data_output(const engine_graph::GraphNode& node);
types::graph::GraphEdgeDataOutput graph_edge_data_output(const engine_graph::GraphEdge& edge);
types::graph::GraphNeighborHit graph_neighbor_hit(const engine_graph::GraphNeighbor& neighbor);
types::graph::GraphBindingHit graph_binding_hit(const engine_graph::GraphBinding& binding);

output::Output graph_node_page_output(const engine_graph::GraphNodePage& page);
output::Output graph_neighbor_page_output(const engine_graph::GraphNeighborPage& page);
output::Output graph_binding_page_output(const engine_graph::GraphBindingPage& page);

output::Output graph_node_write_output(const engine_graph::GraphWriteOutcome& outcome);
output::Output graph_edge_write_output(const engine_graph::GraphEdgeWriteOutcome& outcome);
// The four texts are the ones the calling handler names the deleted element by.
output::Output graph_delete_output(const engine_graph::GraphDeleteOutcome& outcome,
                                   std::optional<std::string> node_id = std::nullopt,
                                   std::optional<std::string> src = std::nullopt,
                                   std::optional<std::string> edge_type = std::nullopt,
                                   std::optional<std::string> dst = std::nullopt);

// Each operation's tag, in the command's order; taken before the operations
// are converted, for the batch's item results.
std::vector<std::string> graph_batch_operation_names(const std::vector<graph_input::GraphBatchOperation>& operations);
// One "ok" item; an index past `operation_names` is named "unknown".
types::common::BatchItem<types::graph::GraphBatchItemResult> graph_batch_item_result(
    const engine_graph::GraphBatchOpOutcome& outcome, std::span<const std::string> operation_names,
    const std::optional<types::common::CommitReceipt>& commit);

// The texts of validated names, in order.
template <class Name>
std::vector<std::string> collect_names(const std::vector<Name>& names) {
  std::vector<std::string> texts;
  texts.reserve(names.size());
  for (const auto& name : names) texts.push_back(name.as_str());
  return texts;
}

}  // namespace morvex::executor::executor
