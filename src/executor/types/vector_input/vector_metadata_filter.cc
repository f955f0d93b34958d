#include "executor/types/vector_input/vector_metadata_filter.h"

#include <array>

#include "core/json/json_messages.h"
#include "core/json/record_reader.h"
#include "executor/types/vector_input/vector_input_values.h"

namespace morvex::executor::types::vector_input {

namespace cj = core::json;

namespace {

using FilterStatus = Result<void, cj::JsonReadError>;

constexpr std::array<std::string_view, 1> kVectorFilterOpNames{"eq"};
constexpr std::array<cj::FieldSpec, 3> kVectorConditionFields{{{"field", true}, {"op", true}, {"value", true}}};
constexpr std::array<cj::FieldSpec, 1> kVectorFilterFields{{{"conditions", true}}};

}  // namespace

std::string_view name(VectorFilterOp op) { return kVectorFilterOpNames[static_cast<size_t>(op)]; }

Result<VectorFilterOp, cj::JsonReadError> read_vector_filter_op(const cj::JsonContent& content) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, cj::read_unit_variant(content, kVectorFilterOpNames, cj::ContentSource::buffered));
  return static_cast<VectorFilterOp>(index);
}

Result<VectorFilterCondition, cj::JsonReadError> read_vector_filter_condition(const cj::JsonContent& content) {
  VectorFilterCondition condition;
  MORVEX_TRY(read_input_record(content, kVectorConditionFields, "VectorFilterCondition",
                               [&](size_t field, const cj::JsonContent* value) -> FilterStatus {
                                 if (field == 0) {
                                   MORVEX_ASSIGN_OR_RETURN(condition.field, cj::read_string(*value));
                                 } else if (field == 1) {
                                   MORVEX_ASSIGN_OR_RETURN(condition.op, read_vector_filter_op(*value));
                                 } else {
                                   MORVEX_ASSIGN_OR_RETURN(condition.value, read_vector_scalar(*value));
                                 }
                                 return {};
                               }));
  return condition;
}

Result<VectorMetadataFilter, cj::JsonReadError> read_vector_metadata_filter(const cj::JsonContent& content) {
  VectorMetadataFilter filter;
  MORVEX_TRY(read_input_record(content, kVectorFilterFields, "VectorMetadataFilter",
                               [&](size_t, const cj::JsonContent* value) -> FilterStatus {
                                 if (value->kind != cj::JsonContent::Kind::sequence)
                                   return std::unexpected(cj::JsonReadError(
                                       cj::invalid_type_message(cj::describe(*value), "a sequence")));
                                 filter.conditions.clear();
                                 filter.conditions.reserve(value->items.size());
                                 for (const cj::JsonContent& item : value->items) {
                                   MORVEX_ASSIGN_OR_RETURN(VectorFilterCondition condition,
                                                           read_vector_filter_condition(item));
                                   filter.conditions.push_back(std::move(condition));
                                 }
                                 return {};
                               }));
  return filter;
}

void VectorFilterCondition::serialize(cj::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("field");
  writer.string(field);
  writer.key("op");
  writer.string(name(op));
  writer.key("value");
  value.serialize(writer);
  writer.end_object();
}

void VectorMetadataFilter::serialize(cj::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("conditions");
  writer.begin_array();
  for (const VectorFilterCondition& condition : conditions) condition.serialize(writer);
  writer.end_array();
  writer.end_object();
}

}  // namespace morvex::executor::types::vector_input
