// The value kinds the vector inputs and command bodies share: an embedding
// given as a JSON array of numbers (each any JSON number, held as a 64-bit
// float) and a held JSON value (metadata, a patch: objects keep each key
// once, the later of two equal keys winning, in ascending byte order, the
// way a value tree holds them). The field kinds made of them are in
// vector_input_kinds.h.
//
// API:
//   read_vector_components(content)     "invalid type: U, expected a sequence" / "... expected f64"
//   hold_json_value(content)            the value as a value tree would hold it
#pragma once

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/result.h"

namespace morvex::executor::types::vector_input {

Result<std::vector<double>, core::json::JsonReadError> read_vector_components(const core::json::JsonContent& content);

core::json::JsonContent hold_json_value(const core::json::JsonContent& content);

}  // namespace morvex::executor::types::vector_input
