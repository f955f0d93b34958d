/*
 * Turns GraphNodeData into compact JSON and back. Writing emits just the members that are set;
 * reading parses the text into buffered content, then passes the fields to a callback that builds
 * their typed values, and the first one that fails ends the read with its error.
 */
#include "engine/data/graph/graph_node_data.h"

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "core/json/record_reader.h"

namespace morvex::engine::data::graph {

namespace json = core::json;

void write_graph_node_data_json(std::string& out, const GraphNodeData& data) {
  json::JsonWriter writer(out);
  writer.begin_object();
  if (data.properties) {
    writer.key("properties");
    writer.value_tree(data.properties->value());
  }
  if (data.binding) {
    writer.key("binding");
    write_graph_entity_binding_json(writer, *data.binding);
  }
  if (data.object_type) {
    writer.key("object_type");
    writer.string(data.object_type->as_str());
  }
  writer.end_object();
}

Result<GraphNodeData, json::JsonReadError> read_graph_node_data_json(std::string_view text) {
  // The position in this table is the `field` number the callback branches on, 0 for properties, 1
  // for binding and 2 for object_type, so the table and the branches must change together.
  static constexpr json::FieldSpec kNodeDataFields[] = {
      {"properties", false}, {"binding", false}, {"object_type", false}};
  MORVEX_ASSIGN_OR_RETURN(json::JsonContent content, json::parse_content(text));
  GraphNodeData data;
  MORVEX_TRY(json::read_record_fields(
      content, kNodeDataFields, "GraphNodeData", json::ContentSource::buffered, json::RepeatedFields::refused, 0,
      [&](size_t field, const json::JsonContent* item) -> Result<void, json::JsonReadError> {
        // An absent member arrives as a null pointer and leaves its optional empty, so {} reads
        // back as a default GraphNodeData.
        if (item == nullptr) return {};
        if (field == 0) {
          MORVEX_ASSIGN_OR_RETURN(GraphProperties properties, graph_properties_from_json(json::to_value_tree(*item)));
          data.properties = std::move(properties);
        } else if (field == 1) {
          MORVEX_ASSIGN_OR_RETURN(GraphEntityBinding binding, read_graph_entity_binding(*item));
          data.binding = std::move(binding);
        } else {
          MORVEX_ASSIGN_OR_RETURN(std::string type_text, json::read_string(*item));
          auto type = GraphTypeName::create(std::move(type_text));
          if (!type) return std::unexpected(json::JsonReadError(type.error().to_string()));
          data.object_type = std::move(*type);
        }
        return {};
      }));
  return data;
}

}  // namespace morvex::engine::data::graph
