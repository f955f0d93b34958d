/*
 * Encodes a node as the framed bytes of its row and decodes such bytes back into a checked record.
 * The two public encoders share one field layout, one starting from typed data and the other from
 * content read earlier. Decoding goes in stages: take the JSON out of the frame, read it into
 * plain strings and raw content, then build the typed names, properties, binding and object type,
 * stopping at the first failure.
 */
#include "engine/data/graph/graph_node_record.h"

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "engine/data/graph/graph_edge_record_literals.h"
#include "engine/data/graph/graph_record_format.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

namespace json = core::json;

namespace {

// One writer for both sources of a node value; properties come either as a
// value tree (a node being written) or as read content (a stored node).
std::vector<uint8_t> encode_node_value(std::string_view graph, std::string_view node_id,
                                       const nlohmann::json* properties_tree,
                                       const json::JsonContent* properties_content, const StoredGraphBinding* binding,
                                       const std::string* object_type) {
  // Key order is fixed here and shapes the stored bytes. Absent properties and binding are written
  // as null, whereas an absent object_type is dropped along with its key; switching either
  // convention would change the bytes written for an unchanged node.
  std::string text;
  json::JsonWriter writer(text);
  writer.begin_object();
  writer.key("graph");
  writer.string(graph);
  writer.key("node_id");
  writer.string(node_id);
  writer.key("properties");
  // At most one properties source is expected, and the callers pass null for the other. If both
  // were set, the tree would win.
  if (properties_tree != nullptr)
    writer.value_tree(*properties_tree);
  else if (properties_content != nullptr)
    writer.content(*properties_content);
  else
    writer.null();
  writer.key("binding");
  if (binding != nullptr)
    write_stored_graph_binding(writer, *binding);
  else
    writer.null();
  if (object_type != nullptr) {
    writer.key("object_type");
    writer.string(*object_type);
  }
  writer.end_object();
  return framed_graph_record(text);
}

}  // namespace

std::vector<uint8_t> encode_stored_graph_node(const StoredGraphNode& stored) {
  return encode_node_value(stored.graph, stored.node_id, nullptr,
                           stored.properties ? &*stored.properties : nullptr,
                           stored.binding ? &*stored.binding : nullptr,
                           stored.object_type ? &*stored.object_type : nullptr);
}

Result<StoredGraphNode, json::JsonReadError> read_stored_graph_node(std::string_view json_text) {
  // graph and node_id lack the `false` that marks the other fields optional, and cases 0 and 1
  // dereference `item` with no null check, so making either optional here calls for such a check
  // in its case.
  static constexpr json::FieldSpec kStoredNodeFields[] = {
      {"graph"}, {"node_id"}, {"properties", false}, {"binding", false}, {"object_type", false}};
  MORVEX_ASSIGN_OR_RETURN(json::JsonContent content, json::parse_content(json_text));
  StoredGraphNode stored;
  // The 4 is the fewest elements the array form may have: object_type alone can be left off the
  // end, while properties and binding keep their places.
  MORVEX_TRY(json::read_record_fields(
      content, kStoredNodeFields, "StoredGraphNode", json::ContentSource::buffered, json::RepeatedFields::refused, 4,
      [&](size_t field, const json::JsonContent* item) -> Result<void, json::JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(stored.graph, json::read_string(*item));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(stored.node_id, json::read_string(*item));
            return {};
          }
          case 2: {
            // Kept as read content, so encode_stored_graph_node can write it out again without
            // going through GraphProperties.
            if (item != nullptr) stored.properties = *item;
            return {};
          }
          case 3: {
            if (item == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(StoredGraphBinding binding, read_stored_graph_binding(*item));
            stored.binding = std::move(binding);
            return {};
          }
          default: {
            if (item == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(std::string type_text, json::read_string(*item));
            stored.object_type = std::move(type_text);
            return {};
          }
        }
      }));
  return stored;
}

std::vector<uint8_t> encode_graph_node_record(const GraphNodeRecord& record) {
  const GraphNodeData& data = record.data;
  // A load writes a node per id, nearly all bare and with names that need no
  // escape: their value is laid down from literals, the writer's very bytes.
  if (!data.properties && !data.binding && !data.object_type && edge_record_text_is_plain(record.graph.as_str()) &&
      edge_record_text_is_plain(record.node_id.as_str())) {
    // A single byte with no terminating zero, hence the explicit length of 1 where the view is
    // built.
    constexpr char kVersion[] = {static_cast<char>(kGraphRecordFormatVersion)};
    // These literals must match encode_node_value: for graph g and node n both paths give the
    // version byte, then {"graph":"g","node_id":"n","properties":null,"binding":null}. A change to
    // the layout there has to be made here too.
    constexpr std::string_view kBeforeNodeId = R"(","node_id":")";
    constexpr std::string_view kBareClose = R"(","properties":null,"binding":null})";
    const std::string_view parts[] = {std::string_view(kVersion, 1), kEdgeRecordOpen, record.graph.as_str(),
                                      kBeforeNodeId, record.node_id.as_str(), kBareClose};
    return record_bytes_of(parts);
  }
  // encode_node_value takes pointers, so the converted binding is held in this local until the
  // call returns.
  std::optional<StoredGraphBinding> binding;
  if (data.binding) binding = binding_to_stored(*data.binding);
  return encode_node_value(record.graph.as_str(), record.node_id.as_str(),
                           data.properties ? &data.properties->value() : nullptr, nullptr,
                           binding ? &*binding : nullptr,
                           data.object_type ? &data.object_type->as_str() : nullptr);
}

diagnostics::EngineResult<GraphNodeRecord> decode_graph_node_record(const GraphName& graph, const GraphNodeId& node_id,
                                                                    std::span<const uint8_t> value) {
  auto loss = [](std::string message) {
    return std::unexpected(diagnostics::EngineError::build(engine_codes::kDataLossGraphNodeRecord, std::move(message)));
  };
  auto text = graph_record_json_text(value);
  if (!text) return loss("stored graph node record has an unknown format version");
  auto stored = read_stored_graph_node(*text);
  if (!stored) return loss("stored graph node record cannot be decoded: " + stored.error().message());
  // read_stored_graph_node applies no name rules to its strings; they are applied here, ahead of
  // the comparison with the row key.
  auto stored_graph = GraphName::create(std::move(stored->graph));
  if (!stored_graph) return loss("stored graph node record graph name is invalid");
  auto stored_node = GraphNodeId::create(std::move(stored->node_id));
  if (!stored_node) return loss("stored graph node record node id is invalid");
  // A value read under the key (g, a) whose JSON says (g, b) is rejected although it parses, so a
  // misplaced row can't pass for another node.
  if (stored_graph->as_str() != graph.as_str() || stored_node->as_str() != node_id.as_str())
    return loss("stored graph node identity does not match its row key");
  GraphNodeData data;
  if (stored->properties) {
    // The raw content becomes a value tree only now, and GraphProperties::create applies its
    // limits to it, so properties that parsed can still be refused.
    auto properties = GraphProperties::create(json::to_value_tree(*stored->properties));
    if (!properties) return loss("stored graph node properties violate engine limits");
    data.properties = std::move(*properties);
  }
  if (stored->binding) {
    auto binding = binding_from_stored(std::move(*stored->binding));
    if (!binding) return loss("stored graph node binding is invalid");
    data.binding = std::move(*binding);
  }
  if (stored->object_type) {
    auto type = GraphTypeName::create(std::move(*stored->object_type));
    if (!type) return loss("stored graph node object type is invalid");
    data.object_type = std::move(*type);
  }
  return GraphNodeRecord{std::move(*stored_graph), std::move(*stored_node), std::move(data)};
}

}  // namespace morvex::engine::data::graph
