// The graph record converters: command records into validated engine values
// (first failing field wins, in the order the header lists), engine answers
// into result records and Outputs (copies only).
#include "executor/graph/graph_convert.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "core/json/json_content.h"
#include "engine/branch/branch_name.h"
#include "engine/data/graph/graph_properties.h"
#include "engine/data/kv/product_space.h"
#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"

namespace morvex::executor::executor {

namespace graph_convert {

using types::common::MutationEffect;
using types::common::MutationEffectKind;

// The content is read by reference and turned into a new value tree, so the caller's JSON is left
// as it was. Acceptance is up to GraphProperties::create, and from_engine carries its refusal over
// to an executor error.
error::ExecutorResult<engine_graph::GraphProperties> properties(const core::json::JsonContent& value) {
  return from_engine(engine_graph::GraphProperties::create(core::json::to_value_tree(value)));
}

// Absent properties stay absent, so an element without properties can be told from one that holds
// an empty object.
std::optional<core::json::JsonContent> held_properties(const std::optional<engine_graph::GraphProperties>& value) {
  if (!value) return std::nullopt;
  return core::json::from_value_tree(value->value());
}

// A write of an element: created, or an existing one rewritten (even unchanged).
MutationEffect write_effect(bool created) {
  // The third field says whether the element was already there, hence the negation: a new element
  // gives applied, created, not matched, 1; an existing one gives applied, updated, matched, 1.
  return MutationEffect{true, created ? MutationEffectKind::created : MutationEffectKind::updated, !created, 1};
}

// A delete that found nothing is reported as not applied, not_found, not matched, 0. It is an
// ordinary answer, so callers must read the effect to learn whether something was removed.
MutationEffect delete_effect(bool deleted) {
  return deleted ? MutationEffect{true, MutationEffectKind::deleted, true, 1}
                 : MutationEffect{false, MutationEffectKind::not_found, false, 0};
}

output::PageInfo<std::string> page_info(bool has_more, const std::optional<std::string>& cursor) {
  return output::PageInfo<std::string>::make(has_more, cursor);
}

}  // namespace graph_convert

// --- inputs ---

error::ExecutorResult<engine_graph::GraphName> graph_name(std::string text) {
  // The text is moved into the engine's own check, and no rule about names is repeated here. The
  // id and type converters below work the same way, so a change of naming rules belongs in the
  // engine types.
  return from_engine(engine_graph::GraphName::create(std::move(text)));
}

error::ExecutorResult<std::optional<engine_graph::GraphName>> optional_graph_name(std::optional<std::string> text) {
  // No name is a success holding an empty optional, not an error. A name that is present but empty
  // is still sent through graph_name and judged there.
  if (!text) return std::optional<engine_graph::GraphName>();
  MORVEX_ASSIGN_OR_RETURN(auto name, graph_name(std::move(*text)));
  return std::optional<engine_graph::GraphName>(std::move(name));
}

error::ExecutorResult<engine_graph::GraphNodeId> graph_node_id(std::string text) {
  return from_engine(engine_graph::GraphNodeId::create(std::move(text)));
}

error::ExecutorResult<std::optional<engine_graph::GraphNodeId>> optional_graph_node_id(
    std::optional<std::string> text) {
  // As with the optional graph name, only an absent id skips the check; a present one that is
  // refused fails the call.
  if (!text) return std::optional<engine_graph::GraphNodeId>();
  MORVEX_ASSIGN_OR_RETURN(auto id, graph_node_id(std::move(*text)));
  return std::optional<engine_graph::GraphNodeId>(std::move(id));
}

error::ExecutorResult<engine_graph::GraphEdgeType> graph_edge_type(std::string text) {
  return from_engine(engine_graph::GraphEdgeType::create(std::move(text)));
}

error::ExecutorResult<engine_graph::GraphTypeName> graph_type_name(std::string text) {
  return from_engine(engine_graph::GraphTypeName::create(std::move(text)));
}

error::ExecutorResult<engine_graph::GraphBindingTarget> engine_graph_binding_target(
    graph_input::GraphBindingTarget target) {
  // Declared before the test so that the macro can assign to it, and so that an absent branch
  // reaches the engine as absent instead of being replaced by a default.
  std::optional<engine::branch::BranchName> branch;
  if (target.branch) {
    MORVEX_ASSIGN_OR_RETURN(branch, from_engine(engine::branch::BranchName::create(std::move(*target.branch))));
  }
  // The space is checked after the branch, so when both are bad the caller hears about the branch.
  MORVEX_ASSIGN_OR_RETURN(auto space, from_engine(engine::data::kv::ProductSpace::create(std::move(target.space))));
  // The key has had no check up to this point; it goes in as sent, and create decides on the
  // target as a whole. The primitive is translated by a plain cast that cannot fail.
  return from_engine(engine_graph::GraphBindingTarget::create(engine_graph_binding_primitive(target.primitive),
                                                              std::move(branch), std::move(space),
                                                              std::move(target.key)));
}

error::ExecutorResult<engine_graph::GraphEntityBinding> engine_graph_entity_binding(
    graph_input::GraphEntityBinding binding) {
  // The binding adds nothing to its target, so the target's refusals are the only ones possible
  // here.
  MORVEX_ASSIGN_OR_RETURN(auto target, engine_graph_binding_target(std::move(binding.target)));
  return engine_graph::GraphEntityBinding{std::move(target)};
}

error::ExecutorResult<engine_graph::GraphNodeData> engine_graph_node_data(graph_input::GraphNodeData data) {
  // Starts from empty data and fills in just the parts that were sent, so a node with no
  // properties, binding or type converts successfully. Properties are tried first, then the
  // binding, then the type, and the first refusal ends the conversion.
  engine_graph::GraphNodeData out;
  if (data.properties) {
    MORVEX_ASSIGN_OR_RETURN(out.properties, graph_convert::properties(*data.properties));
  }
  if (data.binding) {
    MORVEX_ASSIGN_OR_RETURN(out.binding, engine_graph_entity_binding(std::move(*data.binding)));
  }
  if (data.object_type) {
    MORVEX_ASSIGN_OR_RETURN(auto type, graph_type_name(std::move(*data.object_type)));
    // The type goes in through the engine's method and not by a field write. The value it returns
    // replaces the whole of out, so the properties and binding set above travel through the call.
    out = std::move(out).with_object_type(std::move(type));
  }
  return out;
}

error::ExecutorResult<engine_graph::GraphEdgeData> engine_graph_edge_data(graph_input::GraphEdgeData data) {
  // Properties are converted before the weight reaches the engine, so an edge with both
  // unacceptable properties and an unacceptable weight is refused for its properties.
  std::optional<engine_graph::GraphProperties> properties;
  if (data.properties) {
    MORVEX_ASSIGN_OR_RETURN(properties, graph_convert::properties(*data.properties));
  }
  // An edge sent without a weight weighs 1.0, which is always finite.
  return from_engine(engine_graph::GraphEdgeData::create(data.weight.value_or(1.0), std::move(properties)));
}

error::ExecutorResult<engine_graph::GraphBatchOperation> engine_graph_batch_operation(
    graph_input::GraphBatchOperation operation) {
  using Op = graph_input::GraphBatchOperation;
  // get_if gives a pointer into the operation this function owns, or null for another kind, so the
  // names and data can be moved straight out of the matching alternative.
  if (auto* upsert = std::get_if<Op::UpsertNode>(&operation.operation)) {
    MORVEX_ASSIGN_OR_RETURN(auto node_id, graph_node_id(std::move(upsert->node_id)));
    MORVEX_ASSIGN_OR_RETURN(auto data, engine_graph_node_data(std::move(upsert->data)));
    return engine_graph::GraphBatchUpsertNode{std::move(node_id), std::move(data)};
  }
  if (auto* remove = std::get_if<Op::DeleteNode>(&operation.operation)) {
    MORVEX_ASSIGN_OR_RETURN(auto node_id, graph_node_id(std::move(remove->node_id)));
    return engine_graph::GraphBatchDeleteNode{std::move(node_id)};
  }
  if (auto* upsert = std::get_if<Op::UpsertEdge>(&operation.operation)) {
    // Source, type, destination, data: this order decides which refusal is reported when several
    // parts are bad, and the edge delete below checks its names in the same order.
    MORVEX_ASSIGN_OR_RETURN(auto source, graph_node_id(std::move(upsert->src)));
    MORVEX_ASSIGN_OR_RETURN(auto edge_type, graph_edge_type(std::move(upsert->edge_type)));
    MORVEX_ASSIGN_OR_RETURN(auto destination, graph_node_id(std::move(upsert->dst)));
    MORVEX_ASSIGN_OR_RETURN(auto data, engine_graph_edge_data(std::move(upsert->data)));
    return engine_graph::GraphBatchUpsertEdge{std::move(source), std::move(edge_type), std::move(destination),
                                              std::move(data)};
  }
  // The three kinds above have been ruled out, so this must be an edge delete. If a further kind
  // joined the variant without a branch of its own, std::get would throw std::bad_variant_access
  // here.
  auto& remove = std::get<Op::DeleteEdge>(operation.operation);
  MORVEX_ASSIGN_OR_RETURN(auto source, graph_node_id(std::move(remove.src)));
  MORVEX_ASSIGN_OR_RETURN(auto edge_type, graph_edge_type(std::move(remove.edge_type)));
  MORVEX_ASSIGN_OR_RETURN(auto destination, graph_node_id(std::move(remove.dst)));
  return engine_graph::GraphBatchDeleteEdge{std::move(source), std::move(edge_type), std::move(destination)};
}

error::ExecutorResult<engine_graph::GraphBatchWrite> engine_graph_batch_operations(
    std::vector<graph_input::GraphBatchOperation> operations) {
  // The batch keeps the order of the command, which matters twice: the engine applies operations
  // in that order, and the operation index in its outcomes is used to look up names listed in the
  // same order.
  engine_graph::GraphBatchWrite batch;
  batch.reserve(operations.size());
  for (auto& operation : operations) {
    // One refused operation ends the loop and drops those already converted, so a partial batch is
    // not handed on.
    MORVEX_ASSIGN_OR_RETURN(auto converted, engine_graph_batch_operation(std::move(operation)));
    batch.push_back(std::move(converted));
  }
  return batch;
}

engine_graph::GraphDirection engine_graph_direction(graph_input::GraphDirection direction) {
  // The cases are spelled out without a default, which lets a compiler that checks enum switches
  // warn when a direction is added. The return after the switch serves a value outside the enum.
  switch (direction) {
    case graph_input::GraphDirection::outgoing: return engine_graph::GraphDirection::Outgoing;
    case graph_input::GraphDirection::incoming: return engine_graph::GraphDirection::Incoming;
    case graph_input::GraphDirection::both: return engine_graph::GraphDirection::Both;
  }
  return engine_graph::GraphDirection::Both;
}

// Both sides list the same five kinds in the same order.
engine_graph::GraphBindingPrimitive engine_graph_binding_primitive(graph_input::GraphBindingPrimitive primitive) {
  return static_cast<engine_graph::GraphBindingPrimitive>(static_cast<uint8_t>(primitive));
}

// --- results ---

graph_input::GraphEntityBinding output_graph_entity_binding(const engine_graph::GraphEntityBinding& binding) {
  // The reverse of engine_graph_binding_target. It copies every part, because the engine's binding
  // is only borrowed here.
  const auto& target = binding.target;
  graph_input::GraphBindingTarget out;
  // The cast works by number, so both enums must keep their kinds in the same order. A kind
  // inserted in the middle of one side alone would give the later ones a wrong label with no
  // error.
  out.primitive = static_cast<graph_input::GraphBindingPrimitive>(static_cast<uint8_t>(target.primitive()));
  // A target without a branch is shown without one, so the answer does not claim a branch that was
  // not stored.
  if (target.branch()) out.branch = target.branch()->as_str();
  out.space = target.space().as_str();
  out.key = target.key();
  return graph_input::GraphEntityBinding{std::move(out)};
}

graph_input::GraphDirection output_graph_direction(engine_graph::GraphDirection direction) {
  // Mirrors engine_graph_direction; a new direction needs a case in both, or it will be reported
  // as both.
  switch (direction) {
    case engine_graph::GraphDirection::Outgoing: return graph_input::GraphDirection::outgoing;
    case engine_graph::GraphDirection::Incoming: return graph_input::GraphDirection::incoming;
    case engine_graph::GraphDirection::Both: return graph_input::GraphDirection::both;
  }
  return graph_input::GraphDirection::both;
}

types::graph::GraphInfoData graph_info_data(const engine_graph::GraphInfo& info) {
  types::graph::GraphInfoData out;
  out.graph = info.graph.as_str();
  out.node_count = info.node_count;
  out.edge_count = info.edge_count;
  // Version and timestamp are copied in pairs, one for the creation and one for the last update,
  // so the two moments must not be mixed.
  out.created_version = info.created.version;
  out.created_timestamp = info.created.timestamp;
  out.updated_version = info.updated.version;
  out.updated_timestamp = info.updated.timestamp;
  out.import_pending = info.import_pending;
  return out;
}

types::graph::GraphNodeDataOutput graph_node_data_output(const engine_graph::GraphNode& node) {
  types::graph::GraphNodeDataOutput out;
  out.graph = node.graph.as_str();
  out.node_id = node.node_id.as_str();
  // Properties, binding and type are each optional and stay unset in the record when the node
  // lacks them.
  out.properties = graph_convert::held_properties(node.data.properties);
  if (node.data.binding) out.binding = output_graph_entity_binding(*node.data.binding);
  if (node.data.object_type) out.object_type = node.data.object_type->as_str();
  out.version = node.version;
  out.timestamp = node.timestamp;
  return out;
}

types::graph::GraphEdgeDataOutput graph_edge_data_output(const engine_graph::GraphEdge& edge) {
  types::graph::GraphEdgeDataOutput out;
  out.graph = edge.graph.as_str();
  out.src = edge.source.as_str();
  out.edge_type = edge.edge_type.as_str();
  out.dst = edge.destination.as_str();
  // The weight is a plain value, not an optional one. Since engine_graph_edge_data fills in 1.0
  // for a missing weight, the record cannot show whether the sender gave one.
  out.weight = edge.data.weight();
  out.properties = graph_convert::held_properties(edge.data.properties());
  out.version = edge.version;
  out.timestamp = edge.timestamp;
  return out;
}

types::graph::GraphNeighborHit graph_neighbor_hit(const engine_graph::GraphNeighbor& neighbor) {
  std::optional<std::string> status;
  // The status is the engine's name for the target's state, copied into an owned string. When the
  // engine reports no state the field stays absent instead of receiving a placeholder.
  if (neighbor.target_status) status = std::string(engine_graph::name(*neighbor.target_status));
  // A hit holds the complete node and the complete edge, built by the same converters as the
  // single reads, so a field added there appears in neighbor pages too.
  return types::graph::GraphNeighborHit::make(graph_node_data_output(neighbor.node),
                                              graph_edge_data_output(neighbor.edge),
                                              output_graph_direction(neighbor.direction), std::move(status));
}

types::graph::GraphBindingHit graph_binding_hit(const engine_graph::GraphBinding& binding) {
  types::graph::GraphBindingHit out;
  out.graph = binding.graph.as_str();
  out.node_id = binding.node_id.as_str();
  out.binding = output_graph_entity_binding(binding.binding);
  out.version = binding.version;
  out.timestamp = binding.timestamp;
  return out;
}

output::Output graph_node_page_output(const engine_graph::GraphNodePage& page) {
  output::GraphNodePage out;
  // An empty page is a normal answer with no items. The has_more flag and the cursor come from the
  // engine and are not worked out from the number of items.
  out.items.reserve(page.nodes.size());
  for (const auto& node : page.nodes) out.items.push_back(graph_node_data_output(node));
  out.page = graph_convert::page_info(page.has_more, page.next_cursor);
  return output::Output(std::move(out));
}

output::Output graph_neighbor_page_output(const engine_graph::GraphNeighborPage& page) {
  output::GraphNeighborPage out;
  out.items.reserve(page.neighbors.size());
  for (const auto& neighbor : page.neighbors) out.items.push_back(graph_neighbor_hit(neighbor));
  out.page = graph_convert::page_info(page.has_more, page.next_cursor);
  return output::Output(std::move(out));
}

output::Output graph_binding_page_output(const engine_graph::GraphBindingPage& page) {
  output::GraphBindingPage out;
  out.items.reserve(page.items.size());
  for (const auto& binding : page.items) out.items.push_back(graph_binding_hit(binding));
  // This engine page calls its cursor field cursor, where the node and neighbor pages call it
  // next_cursor; the record filled is the same.
  out.page = graph_convert::page_info(page.has_more, page.cursor);
  return output::Output(std::move(out));
}

output::Output graph_node_write_output(const engine_graph::GraphWriteOutcome& outcome) {
  // The receipt is read without a test because a node write outcome carries its commit as a plain
  // value, unlike a delete outcome, where it is optional.
  return output::Output(output::GraphNodeWriteResult{outcome.graph.as_str(), outcome.id,
                                                     graph_convert::write_effect(outcome.created),
                                                     commit_receipt(outcome.commit)});
}

output::Output graph_edge_write_output(const engine_graph::GraphEdgeWriteOutcome& outcome) {
  // An edge has no single id, so the answer names it by source, type and destination together.
  return output::Output(output::GraphEdgeWriteResult{
      outcome.graph.as_str(), outcome.source.as_str(), outcome.edge_type.as_str(), outcome.destination.as_str(),
      graph_convert::write_effect(outcome.created), commit_receipt(outcome.commit)});
}

output::Output graph_delete_output(const engine_graph::GraphDeleteOutcome& outcome, std::optional<std::string> node_id,
                                   std::optional<std::string> src, std::optional<std::string> edge_type,
                                   std::optional<std::string> dst) {
  // The ids come from the caller, which sets node_id for a node or the other three for an edge;
  // those left empty stay absent in the answer.
  output::GraphDeleteResult out;
  out.graph = outcome.graph.as_str();
  out.node_id = std::move(node_id);
  out.src = std::move(src);
  out.edge_type = std::move(edge_type);
  out.dst = std::move(dst);
  out.effect = graph_convert::delete_effect(outcome.deleted);
  // The receipt follows the outcome's commit and not its deleted flag, so each is reported just as
  // the engine gave it.
  if (outcome.commit) out.commit = commit_receipt(*outcome.commit);
  return output::Output(std::move(out));
}

std::vector<std::string> graph_batch_operation_names(const std::vector<graph_input::GraphBatchOperation>& operations) {
  // Has to run before the operations are moved into engine_graph_batch_operations, as the batch
  // handler does, because it reads their kinds. Slot i holds the name of operation i, which
  // graph_batch_item_result relies on.
  std::vector<std::string> names;
  names.reserve(operations.size());
  for (const auto& operation : operations) names.emplace_back(graph_input::name(operation.kind()));
  return names;
}

types::common::BatchItem<types::graph::GraphBatchItemResult> graph_batch_item_result(
    const engine_graph::GraphBatchOpOutcome& outcome, std::span<const std::string> operation_names,
    const std::optional<types::common::CommitReceipt>& commit) {
  types::common::BatchItem<types::graph::GraphBatchItemResult> item;
  item.index = outcome.operation_index;
  item.status = types::common::BatchItemStatus::ok;
  // Asks whether the created flag is present, not whether it is true. An upsert that rewrote an
  // existing node has created set to false and must still land here, as applied and updated;
  // testing the value would report it as a delete that found nothing.
  if (outcome.created) {
    item.applied = true;
    item.effect = graph_convert::write_effect(*outcome.created);
    item.commit = commit;
  } else {
    // Without a created flag the item is treated as a delete, and a missing deleted flag counts as
    // false.
    const bool deleted = outcome.deleted.value_or(false);
    item.applied = deleted;
    item.effect = graph_convert::delete_effect(deleted);
    // A delete that found nothing gets no receipt even when the batch around it committed, since
    // that commit changed nothing on its behalf.
    if (deleted) item.commit = commit;
  }
  types::graph::GraphBatchItemResult result;
  result.operation_index = outcome.operation_index;
  // The bounds test keeps an index without a name from reading past the span: with three names,
  // index 2 gives the last one and index 3 gives "unknown".
  result.operation =
      outcome.operation_index < operation_names.size() ? operation_names[outcome.operation_index] : "unknown";
  // Both flags are passed on as optionals, so a reader can tell an upsert from a delete by which
  // of them is present.
  result.created = outcome.created;
  result.deleted = outcome.deleted;
  item.result = std::move(result);
  return item;
}

}  // namespace morvex::executor::executor
