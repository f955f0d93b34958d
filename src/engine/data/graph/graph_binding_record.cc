/*
 * Turns a binding record into row bytes and back by borrowing the stored node shape, with
 * properties and object type left unset. Decoding works from the outside in: the format, the JSON,
 * the two names, their match with the row key, and last the binding. The first check that fails
 * ends it, so no partial record is returned.
 */
#include "engine/data/graph/graph_binding_record.h"

#include "engine/data/graph/graph_node_record.h"
#include "engine/data/graph/graph_record_format.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

std::vector<uint8_t> encode_graph_binding_record(const GraphBindingRecord& record) {
  StoredGraphNode stored{.graph = record.graph.as_str(),
                         .node_id = record.node_id.as_str(),
                         .properties = std::nullopt,
                         .binding = binding_to_stored(record.binding),
                         .object_type = std::nullopt};
  return encode_stored_graph_node(stored);
}

diagnostics::EngineResult<GraphBindingRecord> decode_graph_binding_record(const GraphName& graph,
                                                                          const GraphNodeId& node_id,
                                                                          std::span<const uint8_t> value) {
  auto loss = [](std::string message) {
    return std::unexpected(
        diagnostics::EngineError::build(engine_codes::kDataLossGraphBindingRecord, std::move(message)));
  };
  auto text = graph_record_json_text(value);
  if (!text) return loss("stored graph binding record has an unknown format version");
  auto stored = read_stored_graph_node(*text);
  if (!stored) return loss("stored graph binding record cannot be decoded: " + stored.error().message());
  // Stored text goes through the same create checks as new names, so a record never carries a name
  // that those checks refuse.
  auto stored_graph = GraphName::create(std::move(stored->graph));
  if (!stored_graph) return loss("stored graph binding graph name is invalid");
  auto stored_node = GraphNodeId::create(std::move(stored->node_id));
  if (!stored_node) return loss("stored graph binding node id is invalid");
  // The key decides under which node the row is found; a value naming another node would otherwise
  // be reported as that other node's binding.
  if (stored_graph->as_str() != graph.as_str() || stored_node->as_str() != node_id.as_str())
    return loss("stored graph binding identity does not match its row key");
  // The borrowed node shape allows a record without a binding, but a binding row has no meaning
  // without one.
  if (!stored->binding) return loss("stored graph binding record is missing binding data");
  MORVEX_ASSIGN_OR_RETURN(GraphEntityBinding binding, binding_from_stored(std::move(*stored->binding)));
  return GraphBindingRecord{std::move(*stored_graph), std::move(*stored_node), std::move(binding)};
}

}  // namespace morvex::engine::data::graph
