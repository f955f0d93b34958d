// How the inference wire records are read and written, once for all of them:
// the record binder (object form: unknown keys skipped, a field given twice
// refused at its second key, the first missing required field in declaration
// order refused; array form: element p is field p, an array ending before a
// required field refused with "invalid length N, expected struct R with M
// elements", one ending before an optional field leaving the rest absent, a
// surplus element refused once every field has been read), and the number
// fields the records share.
//
// API:
//   WireWriter<W>                            the compact text writer or the value-tree writer
//   read_wire_record(value, fields, name, source, read)
//   read_wire_f32(value)                     any JSON number, to the nearest 32-bit float
//   read_wire_f32_list(value)                a sequence of them
//   read_wire_usize(value)                   0 to 2^64 - 1, expected text "usize"
//   write_wire_f32_list(writer, values)
#pragma once

#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"

namespace morvex::inference::wire {

template <class W>
concept WireWriter = std::same_as<W, core::json::JsonWriter> || std::same_as<W, core::json::JsonTreeWriter>;

using WireReadStatus = Result<void, core::json::JsonReadError>;

// `read` gets (field index, value), nullptr for an optional field that is
// missing or null; it is called the moment the key or place is met.
WireReadStatus read_wire_record(const core::json::JsonContent& value, std::span<const core::json::FieldSpec> fields,
                                std::string_view struct_name, core::json::ContentSource source,
                                const core::json::FieldRead& read);

// Beyond the 32-bit range a value becomes an infinity of its sign.
Result<float, core::json::JsonReadError> read_wire_f32(const core::json::JsonContent& value);
Result<std::vector<float>, core::json::JsonReadError> read_wire_f32_list(const core::json::JsonContent& value);
Result<uint64_t, core::json::JsonReadError> read_wire_usize(const core::json::JsonContent& value);

// Each value in its own width in text, widened in a value tree; NaN and
// infinities as null.
template <WireWriter W>
void write_wire_f32_list(W& writer, std::span<const float> values) {
  writer.begin_array();
  for (float value : values) writer.floating32(value);
  writer.end_array();
}

}  // namespace morvex::inference::wire
