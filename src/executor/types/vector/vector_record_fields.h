// The field types that the vector result records share, read and written
// once: 32-bit floats (an embedding element, a score), embeddings and
// metadata values. The records themselves are described (vector_record_kinds.h).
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
#pragma once

#include "core/json/json_messages.h"
#include "core/json/json_read_error.h"
#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/result.h"

namespace morvex::executor::types::vector {

Result<float, core::json::JsonReadError> read_f32(const core::json::JsonContent& value);
Result<std::vector<float>, core::json::JsonReadError> read_embedding(const core::json::JsonContent& value);

template <class W>
void write_embedding(W& writer, const std::vector<float>& values) {
  writer.begin_array();
  for (float value : values) writer.floating32(value);
  writer.end_array();
}

core::json::JsonContent as_metadata(const core::json::JsonContent& value);
void write_metadata(core::json::JsonWriter& writer, const core::json::JsonContent& value);
void write_metadata(core::json::JsonTreeWriter& writer, const core::json::JsonContent& value);

}  // namespace morvex::executor::types::vector
