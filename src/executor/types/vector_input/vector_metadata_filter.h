// The metadata filter of the vector commands: a list of conditions, all of
// which must hold, each naming a top-level metadata field, an operator (only
// "eq") and the scalar the field must equal. Read from buffered content
// inside "vector_delete_by_filter" and the query commands (object form skips
// unknown keys and refuses a repeated one; array form by position), written
// back as compact text: {"conditions":[{"field":..,"op":"eq","value":..}]}.
//
// API:
//   VectorFilterOp                   the one operator, `eq`; name(op)
//   read_vector_filter_op(content) / read_vector_filter_condition(content) /
//   read_vector_metadata_filter(content)     the record or the reader's message
#pragma once

#include "core/json/record_members.h"
#include "executor/types/vector_input/vector_scalar.h"

namespace morvex::executor::types::vector_input {

enum class VectorFilterOp : uint8_t { eq };

std::string_view name(VectorFilterOp op);

struct VectorFilterCondition {
  std::string field;
  VectorFilterOp op = VectorFilterOp::eq;
  VectorScalar value;

  MORVEX_WRITTEN_PART_MEMBERS(VectorFilterCondition);
};

struct VectorMetadataFilter {
  // Empty matches every vector; the commands that refuse that say so when they run.
  std::vector<VectorFilterCondition> conditions;

  MORVEX_WRITTEN_PART_MEMBERS(VectorMetadataFilter);
};

Result<VectorFilterOp, core::json::JsonReadError> read_vector_filter_op(const core::json::JsonContent& content);
Result<VectorFilterCondition, core::json::JsonReadError> read_vector_filter_condition(
    const core::json::JsonContent& content);
Result<VectorMetadataFilter, core::json::JsonReadError> read_vector_metadata_filter(
    const core::json::JsonContent& content);

}  // namespace morvex::executor::types::vector_input
