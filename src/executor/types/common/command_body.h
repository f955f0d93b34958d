// The frame every command family's body reader and writer is built on: the
// field readers and writers for the value kinds all families share, and the
// read and write templates over a FieldSpec list. A body is read strictly and
// in text order (each value judged when its member or element is met; unknown
// members, repeats and surplus elements refused; missing required fields
// after the last member). It is written as the IPC client sends it: "type"
// first, then the fields in declaration order under the same names, an absent
// optional field left out, `force` only when true.
//
// A family adds its own field kinds as further read_field/write_field
// overloads in its own namespace, brings these in with using-declarations and
// hands the templates a codec whose static read/write call them unqualified,
// so one overload set serves each family.
//
// Shared field kinds, by the member type they fill:
//   std::string                   required text
//   std::optional<std::string>    optional text (null is none)
//   uint64_t / std::optional<uint64_t>
//   bool                          `force`: default false, null refused (FieldSpec::null_is_value)
//   std::optional<double>         any JSON number (null is none)
//   std::vector<std::string>      required list of text
//   core::json::JsonContent / std::optional<core::json::JsonContent>   written only (each family holds them its way)
//
// API:
//   command_body::Value, command_body::Status, command_body::read_field/write_field
//   command_body::read_optional(out, value, read)   absent is none, else read(*value)
//   read_command_body<Record, Codec>(body, fields, variant, &Record::member...)
//   write_command_body<Codec>(writer, tag, record, fields, &Record::member...)
//   Codec: static Status read(T& out, Value), static void write(JsonWriter&, std::string_view key, const T&)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::executor::types::common {

namespace command_body {

using Value = const core::json::JsonContent*;  // nullptr: absent (or null for an optional field)
using Status = Result<void, core::json::JsonReadError>;

// An optional field: absent (or null) is none, anything else goes to `read`.
template <class T, class Read>
Status read_optional(std::optional<T>& out, Value value, Read read) {
  if (value == nullptr) {
    out.reset();
    return {};
  }
  MORVEX_ASSIGN_OR_RETURN(out, read(*value));
  return {};
}

Status read_field(std::string& out, Value value);
Status read_field(std::optional<std::string>& out, Value value);
Status read_field(uint64_t& out, Value value);
Status read_field(std::optional<uint64_t>& out, Value value);
Status read_field(bool& out, Value value);
Status read_field(std::optional<double>& out, Value value);
Status read_field(std::vector<std::string>& out, Value value);

void write_field(core::json::JsonWriter& writer, std::string_view key, const std::string& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const std::optional<std::string>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, uint64_t value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const std::optional<uint64_t>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, bool value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const std::optional<double>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const std::vector<std::string>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const core::json::JsonContent& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::optional<core::json::JsonContent>& value);

}  // namespace command_body

// Reads a body whose fields, in declaration order, fill `members`.
template <class Record, class Codec, size_t N, class... Members>
Result<Record, core::json::JsonReadError> read_command_body(const core::json::JsonContent& body,
                                                            const std::array<core::json::FieldSpec, N>& fields,
                                                            std::string_view variant, Members... members) {
  static_assert(sizeof...(Members) == N);
  Record record;
  auto targets = std::make_tuple(members...);
  MORVEX_TRY(core::json::read_command_fields(
      body, fields, variant, [&](size_t field, command_body::Value value) -> command_body::Status {
        command_body::Status status;
        [&]<size_t... I>(std::index_sequence<I...>) {
          ((field == I ? (void)(status = Codec::read(record.*std::get<I>(targets), value)) : void()), ...);
        }(std::index_sequence_for<Members...>{});
        return status;
      }));
  return record;
}

// Writes a command under the keys of the same field list its reader takes.
template <class Codec, class Record, size_t N, class... Members>
void write_command_body(core::json::JsonWriter& writer, std::string_view tag, const Record& record,
                        const std::array<core::json::FieldSpec, N>& fields, Members... members) {
  static_assert(sizeof...(Members) == N);
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
  size_t field = 0;
  (Codec::write(writer, fields[field++].name, record.*members), ...);
  writer.end_object();
}

}  // namespace morvex::executor::types::common
