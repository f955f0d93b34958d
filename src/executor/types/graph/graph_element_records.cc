#include "executor/types/graph/graph_element_records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/graph/graph_record_fields.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace {

constexpr std::array<cj::FieldSpec, 7> kGraphNodeOutputFields{{{"graph", true},
                                                               {"node_id", true},
                                                               {"properties", false},
                                                               {"binding", false},
                                                               {"object_type", false},
                                                               {"version", true},
                                                               {"timestamp", true}}};
constexpr std::array<cj::FieldSpec, 8> kGraphEdgeOutputFields{{{"graph", true},
                                                               {"src", true},
                                                               {"edge_type", true},
                                                               {"dst", true},
                                                               {"weight", true},
                                                               {"properties", false},
                                                               {"version", true},
                                                               {"timestamp", true}}};
constexpr std::array<cj::FieldSpec, 4> kGraphBatchItemFields{
    {{"operation_index", true}, {"operation", true}, {"created", false}, {"deleted", false}}};

void graph_properties_into(std::optional<cj::JsonContent>& out, const cj::JsonContent* value) {
  if (value == nullptr) {
    out.reset();
  } else {
    out = held_json_value(*value);
  }
}

template <common::ResultWriter W>
void write_graph_node_output(W& writer, const GraphNodeDataOutput& record) {
  writer.begin_object();
  writer.key("graph");
  writer.string(record.graph);
  writer.key("node_id");
  writer.string(record.node_id);
  if (record.properties) {
    writer.key("properties");
    write_held_json(writer, *record.properties);
  }
  if (record.binding) {
    writer.key("binding");
    common::write_nested(writer, *record.binding);
  }
  if (record.object_type) {
    writer.key("object_type");
    writer.string(*record.object_type);
  }
  writer.key("version");
  writer.unsigned_integer(record.version);
  writer.key("timestamp");
  writer.unsigned_integer(record.timestamp);
  writer.end_object();
}

template <common::ResultWriter W>
void write_graph_edge_output(W& writer, const GraphEdgeDataOutput& record) {
  writer.begin_object();
  writer.key("graph");
  writer.string(record.graph);
  writer.key("src");
  writer.string(record.src);
  writer.key("edge_type");
  writer.string(record.edge_type);
  writer.key("dst");
  writer.string(record.dst);
  writer.key("weight");
  writer.floating(record.weight);  // null when not finite
  if (record.properties) {
    writer.key("properties");
    write_held_json(writer, *record.properties);
  }
  writer.key("version");
  writer.unsigned_integer(record.version);
  writer.key("timestamp");
  writer.unsigned_integer(record.timestamp);
  writer.end_object();
}

template <common::ResultWriter W>
void write_graph_batch_item(W& writer, const GraphBatchItemResult& record) {
  writer.begin_object();
  writer.key("operation_index");
  writer.unsigned_integer(record.operation_index);
  writer.key("operation");
  writer.string(record.operation);
  if (record.created) {
    writer.key("created");
    writer.boolean(*record.created);
  }
  if (record.deleted) {
    writer.key("deleted");
    writer.boolean(*record.deleted);
  }
  writer.end_object();
}

}  // namespace

// --- GraphNodeDataOutput ---
void GraphNodeDataOutput::write_json(cj::JsonWriter& writer) const { write_graph_node_output(writer, *this); }
void GraphNodeDataOutput::write_json(cj::JsonTreeWriter& writer) const { write_graph_node_output(writer, *this); }
nlohmann::json GraphNodeDataOutput::to_value_tree() const { return tree_of(*this); }

Result<GraphNodeDataOutput, cj::JsonReadError> GraphNodeDataOutput::deserialize(const cj::JsonContent& value,
                                                                                cj::ContentSource source) {
  GraphNodeDataOutput record;
  MORVEX_TRY(read_graph_record(
      value, kGraphNodeOutputFields, "GraphNodeDataOutput", source,
      [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
        switch (field) {
          case 0: return graph_text_into(record.graph, member);
          case 1: return graph_text_into(record.node_id, member);
          case 2: graph_properties_into(record.properties, member); return {};
          case 3: {
            record.binding.reset();
            if (member == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(record.binding,
                                    GraphEntityBinding::deserialize(*member, graph_input::input_form(source)));
            return {};
          }
          case 4: return graph_optional_text_into(record.object_type, member);
          case 5: return graph_u64_into(record.version, member);
          default: return graph_u64_into(record.timestamp, member);
        }
      },
      /*array_optional=*/(1u << 2) | (1u << 3) | (1u << 4)));
  return record;
}
Result<GraphNodeDataOutput, cj::JsonReadError> GraphNodeDataOutput::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- GraphEdgeDataOutput ---
void GraphEdgeDataOutput::write_json(cj::JsonWriter& writer) const { write_graph_edge_output(writer, *this); }
void GraphEdgeDataOutput::write_json(cj::JsonTreeWriter& writer) const { write_graph_edge_output(writer, *this); }
nlohmann::json GraphEdgeDataOutput::to_value_tree() const { return tree_of(*this); }

Result<GraphEdgeDataOutput, cj::JsonReadError> GraphEdgeDataOutput::deserialize(const cj::JsonContent& value,
                                                                                cj::ContentSource source) {
  GraphEdgeDataOutput record;
  MORVEX_TRY(read_graph_record(
      value, kGraphEdgeOutputFields, "GraphEdgeDataOutput", source,
      [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
        switch (field) {
          case 0: return graph_text_into(record.graph, member);
          case 1: return graph_text_into(record.src, member);
          case 2: return graph_text_into(record.edge_type, member);
          case 3: return graph_text_into(record.dst, member);
          case 4: {
            MORVEX_ASSIGN_OR_RETURN(record.weight, cj::read_f64(*member));
            return {};
          }
          case 5: graph_properties_into(record.properties, member); return {};
          case 6: return graph_u64_into(record.version, member);
          default: return graph_u64_into(record.timestamp, member);
        }
      },
      /*array_optional=*/1u << 5));
  return record;
}
Result<GraphEdgeDataOutput, cj::JsonReadError> GraphEdgeDataOutput::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- GraphBatchItemResult ---
void GraphBatchItemResult::write_json(cj::JsonWriter& writer) const { write_graph_batch_item(writer, *this); }
void GraphBatchItemResult::write_json(cj::JsonTreeWriter& writer) const { write_graph_batch_item(writer, *this); }
nlohmann::json GraphBatchItemResult::to_value_tree() const { return tree_of(*this); }

Result<GraphBatchItemResult, cj::JsonReadError> GraphBatchItemResult::deserialize(const cj::JsonContent& value,
                                                                                  cj::ContentSource source) {
  GraphBatchItemResult record;
  MORVEX_TRY(read_graph_record(
      value, kGraphBatchItemFields, "GraphBatchItemResult", source,
      [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
        switch (field) {
          case 0: return graph_u64_into(record.operation_index, member);
          case 1: return graph_text_into(record.operation, member);
          case 2: return graph_optional_bool_into(record.created, member);
          default: return graph_optional_bool_into(record.deleted, member);
        }
      },
      /*array_optional=*/(1u << 2) | (1u << 3)));
  return record;
}
Result<GraphBatchItemResult, cj::JsonReadError> GraphBatchItemResult::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

Result<std::vector<GraphNodeDataOutput>, cj::JsonReadError> read_graph_node_items(const cj::JsonContent& value,
                                                                                  cj::ContentSource source) {
  return read_record_list<GraphNodeDataOutput>(value, source);
}

}  // namespace morvex::executor::types::graph
