// The codec members every hub record of the command surface declares: the
// compact text writer, the value tree, the readers of buffered content and
// of a value tree, and equality. Defined in each record's .cc file from its
// description (MORVEX_RECORD_CODECS_WITH_TREE).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"

#define MORVEX_HUB_COMMAND_RECORD_MEMBERS(Record)                                                            \
  void serialize(::morvex::core::json::JsonWriter& writer) const;                                            \
  nlohmann::json to_value_tree() const;                                                                      \
  static ::morvex::Result<Record, ::morvex::core::json::JsonReadError> deserialize(                          \
      const ::morvex::core::json::JsonContent& value,                                                        \
      ::morvex::core::json::ContentSource source = ::morvex::core::json::ContentSource::buffered);           \
  static ::morvex::Result<Record, ::morvex::core::json::JsonReadError> deserialize(const nlohmann::json& tree); \
  friend bool operator==(const Record&, const Record&) = default
