// What the graph result records share, written and read once: the record
// binder (unknown members skipped, a member given twice refused, array
// elements by place), text and integer members, held JSON values (node and
// edge properties) and lists of records. The node binding and the direction
// a neighbour was reached through are the command inputs' own records and
// enumerations (graph_input/), read and written by their code.
//
// A held JSON value keeps its objects as a value tree would: members once
// each (the last of a repeated name), in byte order of their names, so both
// writers print the same order. Records built from the engine's properties
// are already in that form; the readers bring read values into it.
//
// API:
//   read_graph_record(value, fields, name, source, read, array_optional)
//   graph_text_into / graph_u64_into / graph_optional_text_into / graph_optional_bool_into
//   held_json_value(value)                   the value-tree form of any JSON value
//   write_held_json(writer, value)           either writer
//   (lists of records and value trees come from types/common/record_elements.h)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_messages.h"
#include "core/json/json_read_error.h"
#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::graph {

using GraphFieldStatus = Result<void, core::json::JsonReadError>;

// Object form: members in the order met, unknown ones skipped, a field met
// twice refused ("duplicate field `F`", even after a null). Array form:
// element p is field p; bit p of `array_optional` lets the array end before
// field p, every other field's element must be there (null giving none for
// an optional field).
inline GraphFieldStatus read_graph_record(const core::json::JsonContent& value,
                                          std::span<const core::json::FieldSpec> fields, std::string_view struct_name,
                                          core::json::ContentSource source, const core::json::FieldRead& read,
                                          uint32_t array_optional = 0) {
  return common::read_result_values(value, fields, struct_name, source, read, array_optional,
                                    core::json::RepeatedFields::refused);
}

// Field readers for read_graph_record callbacks; `value` is nullptr only for
// an optional field left out or given null.
GraphFieldStatus graph_text_into(std::string& out, const core::json::JsonContent* value);
GraphFieldStatus graph_u64_into(uint64_t& out, const core::json::JsonContent* value);
GraphFieldStatus graph_optional_text_into(std::optional<std::string>& out, const core::json::JsonContent* value);
GraphFieldStatus graph_optional_bool_into(std::optional<bool>& out, const core::json::JsonContent* value);

core::json::JsonContent held_json_value(const core::json::JsonContent& value);
void write_held_json(core::json::JsonWriter& writer, const core::json::JsonContent& value);
void write_held_json(core::json::JsonTreeWriter& writer, const core::json::JsonContent& value);

using common::read_record_list;
using common::tree_of;

}  // namespace morvex::executor::types::graph
