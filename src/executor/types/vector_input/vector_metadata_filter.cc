/*
 * Reads and writes metadata filters through two nested record descriptions: the filter holds a
 * list of conditions, and a condition hands its operator and its scalar to their own field kinds.
 * The read functions and the serialize methods run from the same descriptions, so both directions
 * agree on names and order.
 */
#include "executor/types/vector_input/vector_metadata_filter.h"

#include "core/json/command_fields.h"
#include "executor/types/vector_input/vector_input_kinds.h"

namespace morvex::executor::types::vector_input {

namespace cj = core::json;

namespace {

// Indexed by the enumerator's value, so a new operator takes the same place here as in the
// enumeration.
constexpr std::array<std::string_view, 1> kVectorFilterOpNames{"eq"};

// Adapts the operator to the interface the record frame expects of a field kind. `absent` is false
// for every value, since an operator has no empty state.
struct FilterOpKind {
  static Result<VectorFilterOp, cj::JsonReadError> read(const cj::JsonContent& value, cj::ContentSource) {
    return read_vector_filter_op(value);
  }
  template <class W>
  static void write(W& writer, VectorFilterOp op) { writer.string(name(op)); }
  static nlohmann::json tree(VectorFilterOp op) { return std::string(name(op)); }
  static bool absent(VectorFilterOp) { return false; }
  // The seed changes nothing while there is one operator to give.
  static VectorFilterOp sample(uint64_t) { return VectorFilterOp::eq; }
};

// The array form follows this order: ["lang","eq",{"type":"string","value":"en"}] is one
// condition.
constexpr auto kVectorFilterCondition = result_record(cj::describe<VectorFilterCondition>(
    "VectorFilterCondition", cj::field("field", &VectorFilterCondition::field),
    cj::field<FilterOpKind>("op", &VectorFilterCondition::op),
    cj::field<VectorScalarKind>("value", &VectorFilterCondition::value)));

// Has to follow the condition's description, which it takes as a template argument.
constexpr auto kVectorMetadataFilter = result_record(cj::describe<VectorMetadataFilter>(
    "VectorMetadataFilter",
    cj::field<cj::ListKind<cj::DescribedKind<kVectorFilterCondition>>>("conditions", &VectorMetadataFilter::conditions)));

}  // namespace

std::string_view name(VectorFilterOp op) { return kVectorFilterOpNames[static_cast<size_t>(op)]; }

Result<VectorFilterOp, cj::JsonReadError> read_vector_filter_op(const cj::JsonContent& content) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, cj::read_unit_variant(content, kVectorFilterOpNames, cj::ContentSource::buffered));
  return static_cast<VectorFilterOp>(index);
}

Result<VectorFilterCondition, cj::JsonReadError> read_vector_filter_condition(const cj::JsonContent& content) {
  return cj::read_record<kVectorFilterCondition>(content, cj::ContentSource::buffered);
}

Result<VectorMetadataFilter, cj::JsonReadError> read_vector_metadata_filter(const cj::JsonContent& content) {
  return cj::read_record<kVectorMetadataFilter>(content, cj::ContentSource::buffered);
}

void VectorFilterCondition::serialize(cj::JsonWriter& writer) const {
  cj::write_record<kVectorFilterCondition>(writer, *this);
}

void VectorMetadataFilter::serialize(cj::JsonWriter& writer) const {
  cj::write_record<kVectorMetadataFilter>(writer, *this);
}

}  // namespace morvex::executor::types::vector_input
