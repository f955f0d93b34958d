// The field types that the vector result records share, read and written
// once: 32-bit floats (an embedding element, a score), embeddings, metadata
// values, lists of records, and the record binder these records use (unknown
// members skipped, a member given twice refused, array elements by place).
//
// A 32-bit float is read from any JSON number: an integer, or the 64-bit
// float the reader holds for a number with a fraction or exponent, rounded
// to the nearest 32-bit value (beyond the 32-bit range it becomes an
// infinity of its sign). It is written in its own width in compact text and
// widened to 64 bits in a value tree; NaN and infinities are written as null.
//
// Metadata is any JSON value held as a value tree would hold it: object
// members in byte order of their names, the last of a repeated name kept.
//
// API:
//   read_f32(value)                          "invalid type: <found>, expected f32"
//   read_embedding(value)                    a sequence of f32 ("expected a sequence")
//   write_embedding(writer, values)          either writer
//   as_metadata(value)                       the value-tree form of any JSON value
//   write_metadata(writer, value)            either writer
//   read_vector_record(value, fields, name, source, read, array_optional)
//   (lists of records and value trees come from types/common/record_elements.h)
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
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

namespace morvex::executor::types::vector {

Result<float, core::json::JsonReadError> read_f32(const core::json::JsonContent& value);
Result<std::vector<float>, core::json::JsonReadError> read_embedding(const core::json::JsonContent& value);

template <common::ResultWriter W>
void write_embedding(W& writer, const std::vector<float>& values) {
  writer.begin_array();
  for (float value : values) writer.floating32(value);
  writer.end_array();
}

core::json::JsonContent as_metadata(const core::json::JsonContent& value);
void write_metadata(core::json::JsonWriter& writer, const core::json::JsonContent& value);
void write_metadata(core::json::JsonTreeWriter& writer, const core::json::JsonContent& value);

// Object form: members in the order met, unknown ones skipped, a field met
// twice refused ("duplicate field `F`", even after a null). Array form:
// element p is field p; bit p of `array_optional` lets the array end before
// field p, every other field's element must be there (null giving none for
// an optional field).
inline Result<void, core::json::JsonReadError> read_vector_record(const core::json::JsonContent& value,
                                                                  std::span<const core::json::FieldSpec> fields,
                                                                  std::string_view struct_name,
                                                                  core::json::ContentSource source,
                                                                  const core::json::FieldRead& read,
                                                                  uint32_t array_optional = 0) {
  return common::read_result_values(value, fields, struct_name, source, read, array_optional,
                                    core::json::RepeatedFields::refused);
}

using common::read_record_list;
using common::tree_of;

template <common::ResultWriter W, class Record>
void write_record_list(W& writer, const std::vector<Record>& records) {
  writer.begin_array();
  for (const auto& record : records) record.write_json(writer);
  writer.end_array();
}

}  // namespace morvex::executor::types::vector
