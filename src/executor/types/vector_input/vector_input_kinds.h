// The field kinds and the reading rule the described vector inputs share,
// for the .cc files that describe them (they bring in the frame's codecs);
// the command bodies use the same kinds. See vector_input_values.h for the
// readings they stand for.
//
// API:
//   ComponentsKind        `vector` and `query` numbers: a list of 64-bit floats
//   HeldJsonKind          a JSON value (null is the JSON null), held as a value tree holds it
//   result_record(d)      read as met from buffered content: unknown keys skipped, a repeat
//                         refused, missing required fields after the last key; an array
//                         element by place, its surplus refused after every field was read
#pragma once

#include "core/json/record_codec.h"
#include "executor/types/common/described_record_members.h"
#include "executor/types/vector_input/vector_input_values.h"

namespace morvex::executor::types::vector_input {

struct ComponentsKind : core::json::ListKind<core::json::ScalarKind<double>> {
  static Result<std::vector<double>, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                                     core::json::ContentSource) {
    return read_vector_components(value);
  }
};

struct HeldJsonKind : core::json::ContentKind {
  static Result<core::json::JsonContent, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                                         core::json::ContentSource) {
    return hold_json_value(value);
  }
};

using common::result_record;

}  // namespace morvex::executor::types::vector_input
