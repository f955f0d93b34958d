// The codec members a described record declares in its header, written once:
// the compact text writer, the value tree, the readers of buffered content
// and of a value tree, and equality. Its .cc file defines them from the
// record's description with MORVEX_RECORD_CODECS_WITH_TREE (record_codec.h),
// so a header pulls in no more than the forward declarations below.
//
// API:
//   MORVEX_RECORD_MEMBERS(Record);   inside the record's struct
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"

#define MORVEX_RECORD_MEMBERS(Record)                                                                      \
  void serialize(::morvex::core::json::JsonWriter& writer) const;                                            \
  nlohmann::json to_value_tree() const;                                                                      \
  static ::morvex::Result<Record, ::morvex::core::json::JsonReadError> deserialize(                          \
      const ::morvex::core::json::JsonContent& value,                                                        \
      ::morvex::core::json::ContentSource source = ::morvex::core::json::ContentSource::buffered);           \
  static ::morvex::Result<Record, ::morvex::core::json::JsonReadError> deserialize(const nlohmann::json& tree); \
  friend bool operator==(const Record&, const Record&) = default
