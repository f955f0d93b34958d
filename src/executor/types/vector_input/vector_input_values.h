// The value kinds the vector inputs and command bodies share: an embedding
// given as a JSON array of numbers (each any JSON number, held as a 64-bit
// float), a held JSON value (metadata, a patch: objects keep each key once,
// the later of two equal keys winning, in ascending byte order, the way a
// value tree holds them), and the reading of an input record whose object
// form skips unknown keys but refuses a repeated one.
//
// API:
//   read_vector_components(content)     "invalid type: U, expected a sequence" / "... expected f64"
//   hold_json_value(content)            the value as a value tree would hold it
//   read_input_record(value, fields, struct_name, read, array_optional)
//                                       object: keys in text order, unknown ones skipped, repeats
//                                       refused, missing required fields after the last key;
//                                       array: element i is field i, read where it stands; a
//                                       missing element is absent when bit i of array_optional
//                                       is set, else "invalid length i, expected struct X with N
//                                       elements"; surplus elements fail after every field was read
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::executor::types::vector_input {

Result<std::vector<double>, core::json::JsonReadError> read_vector_components(const core::json::JsonContent& content);

core::json::JsonContent hold_json_value(const core::json::JsonContent& content);

Result<void, core::json::JsonReadError> read_input_record(const core::json::JsonContent& value,
                                                          std::span<const core::json::FieldSpec> fields,
                                                          std::string_view struct_name,
                                                          const core::json::FieldRead& read,
                                                          uint32_t array_optional = 0);

}  // namespace morvex::executor::types::vector_input
