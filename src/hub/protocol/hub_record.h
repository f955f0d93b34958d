// The codec members every hub record declares, defined from its description
// (core/json/record_codec.h) in the record's own file.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"

// The two `deserialize` overloads take a parsed `JsonContent` or a value tree; for the first, a
// caller that names no source gets `buffered`. The morvex names start at the global namespace, so
// a record in any namespace can use the macro. The last member has no semicolon: the line that
// uses the macro supplies it.
#define MORVEX_HUB_RECORD_CODEC_MEMBERS(Record)                                                            \
  void serialize(::morvex::core::json::JsonWriter& writer) const;                                          \
  nlohmann::json to_value_tree() const;                                                                    \
  static ::morvex::Result<Record, ::morvex::core::json::JsonReadError> deserialize(                        \
      const ::morvex::core::json::JsonContent& value,                                                      \
      ::morvex::core::json::ContentSource source = ::morvex::core::json::ContentSource::buffered);         \
  static ::morvex::Result<Record, ::morvex::core::json::JsonReadError> deserialize(const nlohmann::json& value); \
  friend bool operator==(const Record&, const Record&) = default
