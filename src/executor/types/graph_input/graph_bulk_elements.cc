#include "executor/types/graph_input/graph_bulk_elements.h"

#include "core/json/json_messages.h"
#include "core/json/record_reader.h"
#include "executor/types/graph_input/graph_input_values.h"

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

namespace graph_bulk_elements {
namespace {

constexpr cj::FieldSpec kBulkNodeFields[] = {
    {"node_id", true}, {"properties", false}, {"binding", false}, {"object_type", false}};
constexpr cj::FieldSpec kBulkEdgeFields[] = {
    {"src", true}, {"edge_type", true}, {"dst", true}, {"weight", false}, {"properties", false}};
constexpr uint32_t kBulkNodeOptionalPlaces = 0b1110;
constexpr uint32_t kBulkEdgeOptionalPlaces = 0b11000;

template <class Record>
Result<std::vector<Record>, cj::JsonReadError> read_bulk_list(const cj::JsonContent& value) {
  if (value.kind != cj::JsonContent::Kind::sequence)
    return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(value), "a sequence")));
  std::vector<Record> records;
  records.reserve(value.items.size());
  for (const cj::JsonContent& item : value.items) {
    MORVEX_ASSIGN_OR_RETURN(Record record, Record::deserialize(item));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace
}  // namespace graph_bulk_elements

void GraphBulkNode::serialize(cj::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("node_id");
  writer.string(node_id);
  graph_node_members::write(writer, *this);
  writer.end_object();
}

Result<GraphBulkNode, cj::JsonReadError> GraphBulkNode::deserialize(const cj::JsonContent& value) {
  GraphBulkNode node;
  MORVEX_TRY(read_strict_graph_record(
      value, graph_bulk_elements::kBulkNodeFields, "GraphBulkNode",
      [&](size_t field, const cj::JsonContent* member) -> Result<void, cj::JsonReadError> {
        if (field > 0) return graph_node_members::read(node, field - 1, member);
        MORVEX_ASSIGN_OR_RETURN(node.node_id, cj::read_string(*member));
        return {};
      },
      graph_bulk_elements::kBulkNodeOptionalPlaces));
  return node;
}

void GraphBulkEdge::serialize(cj::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("src");
  writer.string(src);
  writer.key("edge_type");
  writer.string(edge_type);
  writer.key("dst");
  writer.string(dst);
  graph_edge_members::write(writer, *this);
  writer.end_object();
}

Result<GraphBulkEdge, cj::JsonReadError> GraphBulkEdge::deserialize(const cj::JsonContent& value) {
  GraphBulkEdge edge;
  std::string* const texts[] = {&edge.src, &edge.edge_type, &edge.dst};
  MORVEX_TRY(read_strict_graph_record(
      value, graph_bulk_elements::kBulkEdgeFields, "GraphBulkEdge",
      [&](size_t field, const cj::JsonContent* member) -> Result<void, cj::JsonReadError> {
        if (field > 2) return graph_edge_members::read(edge, field - 3, member);
        MORVEX_ASSIGN_OR_RETURN(*texts[field], cj::read_string(*member));
        return {};
      },
      graph_bulk_elements::kBulkEdgeOptionalPlaces));
  return edge;
}

Result<std::vector<GraphBulkNode>, cj::JsonReadError> read_graph_bulk_nodes(const cj::JsonContent& value) {
  return graph_bulk_elements::read_bulk_list<GraphBulkNode>(value);
}

Result<std::vector<GraphBulkEdge>, cj::JsonReadError> read_graph_bulk_edges(const cj::JsonContent& value) {
  return graph_bulk_elements::read_bulk_list<GraphBulkEdge>(value);
}

}  // namespace morvex::executor::types::graph_input
