// The codec members a described record declares in its header, written once:
// the compact text writer, the value tree, the readers of buffered content
// and of a value tree, and equality; and the members of a command body and
// its parts. Its .cc file defines them from the record's description with
// MORVEX_RECORD_CODECS_WITH_TREE, MORVEX_COMMAND_CODECS or MORVEX_INPUT_RECORD_CODECS
// (record_codec.h), so a header pulls in no more than the declarations below.
// A record's header includes this one for everything its codec members and
// plain fields name (the JSON forms, Result, and the standard integer,
// optional, string and vector types); it repeats none of them.
//
// API:
//   MORVEX_RECORD_MEMBERS(Record);    inside a result or stored record's struct
//   MORVEX_RECORD_MEMBERS_READ_AS(Record, Source, default);   the same, read with its own source type
//   MORVEX_COMMAND_MEMBERS(Record);   inside a command body's struct, or a part of one read
//                                     from buffered content on its own: the writer, that
//                                     reader and equality; a body also has accepted_fields(),
//                                     the member names its reader takes (defined with its
//                                     codecs; a part read on its own never defines it)
//   MORVEX_WRITTEN_PART_MEMBERS(Record);   a part of a command body that is only written (its
//                                     parent's description reads it): the writer and equality
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"

#define MORVEX_RECORD_MEMBERS(Record) \
  MORVEX_RECORD_MEMBERS_READ_AS(Record, ::morvex::core::json::ContentSource, ::morvex::core::json::ContentSource::buffered)

// A record whose buffered reader takes its own form of the content's source.
#define MORVEX_RECORD_MEMBERS_READ_AS(Record, Source, default_source)                                        \
  void serialize(::morvex::core::json::JsonWriter& writer) const;                                            \
  nlohmann::json to_value_tree() const;                                                                      \
  static ::morvex::Result<Record, ::morvex::core::json::JsonReadError> deserialize(                          \
      const ::morvex::core::json::JsonContent& value, Source source = default_source);                       \
  static ::morvex::Result<Record, ::morvex::core::json::JsonReadError> deserialize(const nlohmann::json& tree); \
  friend bool operator==(const Record&, const Record&) = default

#define MORVEX_WRITTEN_PART_MEMBERS(Record)                                                                \
  void serialize(::morvex::core::json::JsonWriter& writer) const;                                            \
  friend bool operator==(const Record&, const Record&) = default

#define MORVEX_COMMAND_MEMBERS(Record)                                                                     \
  void serialize(::morvex::core::json::JsonWriter& writer) const;                                            \
  static ::morvex::Result<Record, ::morvex::core::json::JsonReadError> deserialize(                          \
      const ::morvex::core::json::JsonContent& value);                                                       \
  static std::span<const ::morvex::core::json::FieldSpec> accepted_fields();                                 \
  friend bool operator==(const Record&, const Record&) = default
