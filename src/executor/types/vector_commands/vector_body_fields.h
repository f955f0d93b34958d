// Reading and writing a vector command body field by field, shared by the
// read and query command files. A body is read in text order (each value is
// judged when its key or place is met), so the first fault in the text
// decides the message. A record names its fields once as member pointers, in
// declaration order; the same list drives the reader and the writer, so every
// key written is one the reader takes.
//
// Field kinds, by the member's type:
//   std::string                    required text; null is a wrong type
//   std::optional<std::string>     optional text; absent or null gives none
//   uint64_t                       required unsigned 64-bit integer
//   std::optional<uint64_t>        optional unsigned 64-bit integer
//   std::vector<double>            a number list (integers widened to the nearest
//                                  float); a defaulted one (not required, with
//                                  FieldSpec::null_is_value) left out or cut off
//                                  gives the empty list, a given null is a wrong type
//   std::optional<R>               an optional nested record R (its overload of
//                                  read_body_field below; written by R::serialize)
//
// Written form: "type" with the tag first, then the fields in declaration
// order; an absent optional field is left out, never written as null; a
// number list is always written, [] included, each number in the 64-bit
// float text form.
//
// API:
//   read_vector_body<Record>(body, fields, variant, &Record::a, &Record::b, ...)
//   write_vector_body(writer, tag, record, fields, &Record::a, &Record::b, ...)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/types/common/command_fields.h"
#include "executor/types/vector_input/vector_input_values.h"
#include "executor/types/vector_input/vector_metadata_filter.h"

namespace morvex::executor::types::vector_commands {

using BodyValue = const core::json::JsonContent*;  // nullptr: absent, or null for a field that is not required
using BodyStatus = Result<void, core::json::JsonReadError>;

template <class T>
struct IsOptionalField : std::false_type {};
template <class T>
struct IsOptionalField<std::optional<T>> : std::true_type {};

inline BodyStatus read_body_field(std::string& out, const core::json::JsonContent& value) {
  MORVEX_ASSIGN_OR_RETURN(out, core::json::read_string(value));
  return {};
}

inline BodyStatus read_body_field(uint64_t& out, const core::json::JsonContent& value) {
  MORVEX_ASSIGN_OR_RETURN(out, core::json::read_u64(value));
  return {};
}

inline BodyStatus read_body_field(std::vector<double>& out, const core::json::JsonContent& value) {
  MORVEX_ASSIGN_OR_RETURN(out, vector_input::read_vector_components(value));
  return {};
}

inline BodyStatus read_body_field(vector_input::VectorMetadataFilter& out, const core::json::JsonContent& value) {
  MORVEX_ASSIGN_OR_RETURN(out, vector_input::read_vector_metadata_filter(value));
  return {};
}

template <class T>
BodyStatus read_member(T& out, BodyValue value) {
  if constexpr (IsOptionalField<T>::value) {
    if (value == nullptr) {
      out.reset();
      return {};
    }
    typename T::value_type read{};
    MORVEX_TRY(read_body_field(read, *value));
    out = std::move(read);
    return {};
  } else {
    // Only a defaulted field (FieldSpec::null_is_value) arrives as nullptr,
    // and only when it is left out: it keeps its default. A null given for
    // it reaches its reader and is a wrong type there.
    if (value == nullptr) return {};
    return read_body_field(out, *value);
  }
}

template <class Record, size_t N, class... Members>
Result<Record, core::json::JsonReadError> read_vector_body(const core::json::JsonContent& body,
                                                           const std::array<core::json::FieldSpec, N>& fields,
                                                           std::string_view variant, Members... members) {
  static_assert(sizeof...(Members) == N);
  Record record{};
  const auto targets = std::make_tuple(members...);
  MORVEX_TRY(core::json::read_command_fields(body, fields, variant, [&](size_t field, BodyValue value) -> BodyStatus {
    BodyStatus status;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((field == I ? (void)(status = read_member(record.*std::get<I>(targets), value)) : void()),
       ...);
    }(std::index_sequence_for<Members...>{});
    return status;
  }));
  return record;
}

inline void write_body_member(core::json::JsonWriter& writer, std::string_view key,
                              const std::optional<std::string>& value) {
  common::write_present(writer, key, value);
}
inline void write_body_member(core::json::JsonWriter& writer, std::string_view key,
                              const std::optional<uint64_t>& value) {
  common::write_present(writer, key, value);
}
inline void write_body_member(core::json::JsonWriter& writer, std::string_view key, const std::string& value) {
  writer.key(key);
  writer.string(value);
}
inline void write_body_member(core::json::JsonWriter& writer, std::string_view key, uint64_t value) {
  writer.key(key);
  writer.unsigned_integer(value);
}
inline void write_body_member(core::json::JsonWriter& writer, std::string_view key, const std::vector<double>& values) {
  writer.key(key);
  writer.begin_array();
  for (double value : values) writer.floating(value);
  writer.end_array();
}
// A nested record that writes itself; left out when absent.
template <class R>
void write_body_member(core::json::JsonWriter& writer, std::string_view key, const std::optional<R>& value) {
  if (!value) return;
  writer.key(key);
  value->serialize(writer);
}

template <class Record, size_t N, class... Members>
void write_vector_body(core::json::JsonWriter& writer, std::string_view tag, const Record& record,
                       const std::array<core::json::FieldSpec, N>& fields, Members... members) {
  static_assert(sizeof...(Members) == N);
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
  size_t field = 0;
  (write_body_member(writer, fields[field++].name, record.*members), ...);
  writer.end_object();
}

}  // namespace morvex::executor::types::vector_commands
