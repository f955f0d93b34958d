/*
 * Writes and reads the value of a type index row, a framed JSON object that repeats the graph,
 * object type and node id. The decoder is given the same three identities by its caller and
 * returns a record only if the stored ones are valid and equal to them. Its failures share one
 * data-loss code, with a message for the step that failed.
 */
#include "engine/data/graph/graph_type_index_record.h"

#include <string>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "engine/data/graph/graph_record_format.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

namespace json = core::json;

std::vector<uint8_t> encode_graph_type_index_record(const GraphName& graph, const GraphTypeName& object_type,
                                                    const GraphNodeId& node_id) {
  std::string text;
  json::JsonWriter writer(text);
  writer.begin_object();
  writer.key("graph");
  writer.string(graph.as_str());
  writer.key("object_type");
  writer.string(object_type.as_str());
  writer.key("node_id");
  writer.string(node_id.as_str());
  writer.end_object();
  return framed_graph_record(text);
}

diagnostics::EngineResult<GraphTypeIndexRecord> decode_graph_type_index_record(const GraphName& graph,
                                                                               const GraphTypeName& object_type,
                                                                               const GraphNodeId& node_id,
                                                                               std::span<const uint8_t> value) {
  // The order fixes the slots used below: texts[0] is the graph, texts[1] the object type,
  // texts[2] the node id. A new field also means changing the array size and the loop bound.
  static constexpr json::FieldSpec kTypeIndexFields[] = {{"graph"}, {"object_type"}, {"node_id"}};
  auto loss = [](std::string message) {
    return std::unexpected(
        diagnostics::EngineError::build(engine_codes::kDataLossGraphTypeIndexRecord, std::move(message)));
  };
  auto text = graph_record_json_text(value);
  if (!text) return loss("stored graph type index record has an unknown format version");
  std::string texts[3];
  // Called on the spot, so an early return from the macros leaves just this lambda and the JSON
  // error is turned into data loss in one place.
  auto read = [&]() -> Result<void, json::JsonReadError> {
    MORVEX_ASSIGN_OR_RETURN(json::JsonContent content, json::parse_content(*text));
    MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields,
                            json::bind_record_fields(content, kTypeIndexFields, "StoredGraphTypeIndex",
                                                     json::ContentSource::buffered, json::RepeatedFields::refused));
    for (size_t i = 0; i < 3; ++i) {
      // The strings are kept outside the lambda because `content` and `fields` end with it.
      MORVEX_ASSIGN_OR_RETURN(texts[i], json::read_string(*fields[i]));
    }
    return {};
  }();
  if (!read) return loss("stored graph type index record cannot be decoded: " + read.error().message());
  auto stored_graph = GraphName::create(std::move(texts[0]));
  if (!stored_graph) return loss("stored graph type index record contains an invalid graph name");
  auto stored_type = GraphTypeName::create(std::move(texts[1]));
  if (!stored_type) return loss("stored graph type index record contains an invalid object type");
  auto stored_node = GraphNodeId::create(std::move(texts[2]));
  if (!stored_node) return loss("stored graph type index record contains an invalid node id");
  // Compared after validation, so a malformed stored name is reported as invalid and not as a
  // mismatch.
  if (stored_graph->as_str() != graph.as_str() || stored_type->as_str() != object_type.as_str() ||
      stored_node->as_str() != node_id.as_str())
    return loss("stored graph type index record identity does not match its row key");
  return GraphTypeIndexRecord{std::move(*stored_graph), std::move(*stored_type), std::move(*stored_node)};
}

}  // namespace morvex::engine::data::graph
