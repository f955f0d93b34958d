// The member codecs of a described record whose header keeps a write_json
// pair (text and value-tree writers), which the payload writers call, for
// the record's .cc file.
//
// API:
//   result_record(description)   the result records' reading rule: members read as met,
//                                a repeated key refused before its value, unknown keys skipped
//   MORVEX_RECORD_CODECS_WRITE_JSON(Record, description)
//     defines write_json (both writers), to_value_tree and the two readers
#pragma once

#include "core/json/record_codec.h"

namespace morvex::executor::types::common {

template <class D>
constexpr auto result_record(D description) {
  return description.read(core::json::ReadOrder::as_met).repeats(core::json::RepeatedFields::refused);
}

}  // namespace morvex::executor::types::common

#define MORVEX_RECORD_CODECS_WRITE_JSON(Record, description)                                                    \
  void Record::write_json(::morvex::core::json::JsonWriter& writer) const {                                     \
    ::morvex::core::json::write_record<description>(writer, *this);                                             \
  }                                                                                                             \
  void Record::write_json(::morvex::core::json::JsonTreeWriter& writer) const {                                 \
    ::morvex::core::json::write_record<description>(writer, *this);                                             \
  }                                                                                                             \
  MORVEX_RECORD_TREE_AND_READERS(Record, description)
