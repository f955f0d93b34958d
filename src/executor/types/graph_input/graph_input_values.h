// What the graph node, edge and bulk records share: a held `properties`
// value (any JSON value, objects keeping each key once, the later of two
// equal keys winning, in ascending byte order, as a value tree holds them),
// and the two ways these records read their members in text order. Lenient
// records skip keys they do not know; strict ones refuse them with the list
// of their members. Both refuse a member given twice (a null counts as
// given), report the first missing required member after the last key, read
// an array by position (optional places may be left off its end) and refuse
// an over-long array once its places were read.
//
// API:
//   hold_graph_properties(content)
//   read_lenient_graph_record(value, fields, struct_name, read, array_optional)
//   read_strict_graph_record(value, fields, struct_name, read, array_optional)
//     array_optional: bit i set when place i may be left off an array's end
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::executor::types::graph_input {

core::json::JsonContent hold_graph_properties(const core::json::JsonContent& content);

Result<void, core::json::JsonReadError> read_lenient_graph_record(const core::json::JsonContent& value,
                                                                  std::span<const core::json::FieldSpec> fields,
                                                                  std::string_view struct_name,
                                                                  const core::json::FieldRead& read,
                                                                  uint32_t array_optional);
Result<void, core::json::JsonReadError> read_strict_graph_record(const core::json::JsonContent& value,
                                                                 std::span<const core::json::FieldSpec> fields,
                                                                 std::string_view struct_name,
                                                                 const core::json::FieldRead& read,
                                                                 uint32_t array_optional);

}  // namespace morvex::executor::types::graph_input
