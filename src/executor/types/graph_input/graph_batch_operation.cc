#include "executor/types/graph_input/graph_batch_operation.h"

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/json/json_messages.h"
#include "core/json/record_reader.h"

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

namespace graph_batch_operation {
namespace {

using Operation = GraphBatchOperation;
using ReadResult = Result<void, cj::JsonReadError>;

constexpr std::array<std::string_view, 4> kOperationTags{"upsert_node", "delete_node", "upsert_edge", "delete_edge"};
constexpr std::array<std::string_view, 4> kOperationVariants{"UpsertNode", "DeleteNode", "UpsertEdge", "DeleteEdge"};
constexpr std::string_view kNodeUpsertFields[] = {"node_id", "data"};
constexpr std::string_view kNodeDeleteFields[] = {"node_id"};
constexpr std::string_view kEdgeUpsertFields[] = {"src", "edge_type", "dst", "data"};
constexpr std::string_view kEdgeDeleteFields[] = {"src", "edge_type", "dst"};
constexpr std::array<std::span<const std::string_view>, 4> kOperationFields{kNodeUpsertFields, kNodeDeleteFields,
                                                                            kEdgeUpsertFields, kEdgeDeleteFields};

std::unexpected<cj::JsonReadError> operation_failure(std::string message) {
  return std::unexpected(cj::JsonReadError(std::move(message)));
}

Result<Operation::Kind, cj::JsonReadError> read_operation_kind(const cj::JsonContent& tag) {
  if (tag.kind == cj::JsonContent::Kind::string) {
    for (size_t i = 0; i < kOperationTags.size(); ++i)
      if (kOperationTags[i] == tag.text) return static_cast<Operation::Kind>(i);
    return operation_failure(cj::unknown_variant_message(tag.text, kOperationTags));
  }
  if (tag.kind == cj::JsonContent::Kind::unsigned_integer) {
    if (tag.unsigned_value >= kOperationTags.size())
      return operation_failure(cj::invalid_value_message(cj::describe(tag), "variant index 0 <= i < 4"));
    return static_cast<Operation::Kind>(tag.unsigned_value);
  }
  return operation_failure(cj::invalid_type_message(cj::describe(tag), "variant identifier"));
}

Operation empty_operation(Operation::Kind kind) {
  switch (kind) {
    case Operation::Kind::upsert_node:
      return Operation{Operation::UpsertNode{}};
    case Operation::Kind::delete_node:
      return Operation{Operation::DeleteNode{}};
    case Operation::Kind::upsert_edge:
      return Operation{Operation::UpsertEdge{}};
    case Operation::Kind::delete_edge:
      break;
  }
  return Operation{Operation::DeleteEdge{}};
}

ReadResult read_text(std::string& text, const cj::JsonContent& value) {
  MORVEX_ASSIGN_OR_RETURN(text, cj::read_string(value));
  return {};
}

// Field `field` of each kind, in its declaration order.
ReadResult read_operation_field(Operation::UpsertNode& op, size_t field, const cj::JsonContent& value) {
  if (field == 0) return read_text(op.node_id, value);
  MORVEX_ASSIGN_OR_RETURN(op.data, GraphNodeData::deserialize(value));
  return {};
}
ReadResult read_operation_field(Operation::DeleteNode& op, size_t, const cj::JsonContent& value) {
  return read_text(op.node_id, value);
}
ReadResult read_operation_field(Operation::UpsertEdge& op, size_t field, const cj::JsonContent& value) {
  std::string* const texts[] = {&op.src, &op.edge_type, &op.dst};
  if (field < 3) return read_text(*texts[field], value);
  MORVEX_ASSIGN_OR_RETURN(op.data, GraphEdgeData::deserialize(value));
  return {};
}
ReadResult read_operation_field(Operation::DeleteEdge& op, size_t field, const cj::JsonContent& value) {
  std::string* const texts[] = {&op.src, &op.edge_type, &op.dst};
  return read_text(*texts[field], value);
}

ReadResult read_field(Operation& op, size_t field, const cj::JsonContent& value) {
  return std::visit([&](auto& alternative) { return read_operation_field(alternative, field, value); }, op.operation);
}

// Object form: the entries other than `type`, in text order; every field is
// required and read where it stands, so a bad value wins over a later unknown
// key and over a missing field.
ReadResult read_object_body(Operation& op, const std::vector<const cj::JsonEntry*>& body) {
  std::span<const std::string_view> fields = kOperationFields[static_cast<size_t>(op.kind())];
  std::vector<bool> given(fields.size(), false);
  for (const cj::JsonEntry* entry : body) {
    size_t at = 0;
    while (at < fields.size() && fields[at] != entry->key) ++at;
    if (at == fields.size()) return operation_failure(cj::unknown_field_message(entry->key, fields));
    if (given[at]) return operation_failure(cj::duplicate_field_message(fields[at]));
    given[at] = true;
    MORVEX_TRY(read_field(op, at, entry->value));
  }
  for (size_t i = 0; i < fields.size(); ++i)
    if (!given[i]) return operation_failure(cj::missing_field_message(fields[i]));
  return {};
}

// Array form: the elements after the tag, one per field in declaration order.
ReadResult read_array_body(Operation& op, std::span<const cj::JsonContent> body) {
  const size_t kind = static_cast<size_t>(op.kind());
  std::span<const std::string_view> fields = kOperationFields[kind];
  const std::string count = std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements");
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i >= body.size()) {
      std::string variant = "struct variant GraphBatchOperation::" + std::string(kOperationVariants[kind]);
      return operation_failure(cj::invalid_length_message(body.size(), variant + " with " + count));
    }
    MORVEX_TRY(read_field(op, i, body[i]));
  }
  if (body.size() > fields.size())
    return operation_failure(cj::invalid_length_message(body.size(), count + " in sequence"));
  return {};
}

void write_operation_fields(cj::JsonWriter& writer, const Operation::UpsertNode& op) {
  writer.key("node_id");
  writer.string(op.node_id);
  writer.key("data");
  op.data.serialize(writer);
}
void write_operation_fields(cj::JsonWriter& writer, const Operation::DeleteNode& op) {
  writer.key("node_id");
  writer.string(op.node_id);
}
template <class Edge>
void write_edge_ids(cj::JsonWriter& writer, const Edge& op) {
  writer.key("src");
  writer.string(op.src);
  writer.key("edge_type");
  writer.string(op.edge_type);
  writer.key("dst");
  writer.string(op.dst);
}
void write_operation_fields(cj::JsonWriter& writer, const Operation::UpsertEdge& op) {
  write_edge_ids(writer, op);
  writer.key("data");
  op.data.serialize(writer);
}
void write_operation_fields(cj::JsonWriter& writer, const Operation::DeleteEdge& op) { write_edge_ids(writer, op); }

}  // namespace
}  // namespace graph_batch_operation

std::string_view name(GraphBatchOperation::Kind kind) {
  return graph_batch_operation::kOperationTags[static_cast<size_t>(kind)];
}

void GraphBatchOperation::serialize(cj::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("type");
  writer.string(name(kind()));
  std::visit([&](const auto& alternative) { graph_batch_operation::write_operation_fields(writer, alternative); },
             operation);
  writer.end_object();
}

Result<GraphBatchOperation, cj::JsonReadError> GraphBatchOperation::deserialize(const cj::JsonContent& value) {
  namespace gbo = graph_batch_operation;
  if (value.kind == cj::JsonContent::Kind::sequence) {
    if (value.items.empty()) return gbo::operation_failure(cj::missing_field_message("type"));
    MORVEX_ASSIGN_OR_RETURN(Kind kind, gbo::read_operation_kind(value.items.front()));
    GraphBatchOperation op = gbo::empty_operation(kind);
    MORVEX_TRY(gbo::read_array_body(op, std::span<const cj::JsonContent>(value.items).subspan(1)));
    return op;
  }
  if (value.kind != cj::JsonContent::Kind::map)
    return gbo::operation_failure(
        cj::invalid_type_message(cj::describe(value), "internally tagged enum GraphBatchOperation"));
  // The tag is read the moment it is met, before any field is looked at.
  std::optional<Kind> kind;
  std::vector<const cj::JsonEntry*> body;
  body.reserve(value.entries.size());
  for (const cj::JsonEntry& entry : value.entries) {
    if (entry.key != "type") {
      body.push_back(&entry);
      continue;
    }
    if (kind) return gbo::operation_failure(cj::duplicate_field_message("type"));
    MORVEX_ASSIGN_OR_RETURN(kind, gbo::read_operation_kind(entry.value));
  }
  if (!kind) return gbo::operation_failure(cj::missing_field_message("type"));
  GraphBatchOperation op = gbo::empty_operation(*kind);
  MORVEX_TRY(gbo::read_object_body(op, body));
  return op;
}

}  // namespace morvex::executor::types::graph_input
