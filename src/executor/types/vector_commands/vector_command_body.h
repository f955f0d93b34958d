// What every vector command body shares: the scope fields `branch` and
// `space` that lead each of them, and the reading and writing of a body from
// a field list. A body is read strictly and in text order (each value judged
// when its member or element is met; unknown members, repeats and surplus
// elements refused; missing required fields after the last member); it is
// written as the IPC client sends it: "type" first, then the fields in
// declaration order under the same names, an absent optional field left out,
// `force` only when true, lists (the empty one too) always written.
//
// Field kinds, by the member type they fill:
//   std::string                   required text
//   std::optional<std::string>    optional text (null is none)
//   uint64_t / std::optional<uint64_t>
//   bool                          `force`: default false, null refused (FieldSpec::null_is_value)
//   std::vector<double>           `vector`: default empty, null refused (FieldSpec::null_is_value)
//   core::json::JsonContent       required JSON value (null is the JSON null), held as a value tree holds it
//   std::optional<core::json::JsonContent>    optional JSON value (null is none)
//   VectorDistanceMetric, VectorMetadataFilter, std::optional<VectorMetadataFilter>
//   std::vector<std::string>, std::vector<BatchVectorEntry>    required lists
//
// API:
//   VectorScope{branch, space}
//   read_vector_body<Record>(body, fields, variant, &Record::member...)
//   write_vector_body(writer, tag, record, fields, &Record::member...)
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
#include "executor/types/vector_input/batch_vector_entry.h"
#include "executor/types/vector_input/vector_distance_metric.h"
#include "executor/types/vector_input/vector_metadata_filter.h"

namespace morvex::executor::types::vector_commands {

// `branch` and `space`, positions 0 and 1 of every vector command; none
// means the session's default.
struct VectorScope {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  friend bool operator==(const VectorScope&, const VectorScope&) = default;
};

template <class Record>
using VectorReadResult = Result<Record, core::json::JsonReadError>;

namespace vector_body {

using Value = const core::json::JsonContent*;  // nullptr: absent (or null for an optional field)
using Status = Result<void, core::json::JsonReadError>;

Status read_field(std::string& out, Value value);
Status read_field(std::optional<std::string>& out, Value value);
Status read_field(uint64_t& out, Value value);
Status read_field(std::optional<uint64_t>& out, Value value);
Status read_field(bool& out, Value value);
Status read_field(std::vector<double>& out, Value value);
Status read_field(core::json::JsonContent& out, Value value);
Status read_field(std::optional<core::json::JsonContent>& out, Value value);
Status read_field(vector_input::VectorDistanceMetric& out, Value value);
Status read_field(vector_input::VectorMetadataFilter& out, Value value);
Status read_field(std::optional<vector_input::VectorMetadataFilter>& out, Value value);
Status read_field(std::vector<std::string>& out, Value value);
Status read_field(std::vector<vector_input::BatchVectorEntry>& out, Value value);

void write_field(core::json::JsonWriter& writer, std::string_view key, const std::string& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const std::optional<std::string>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, uint64_t value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const std::optional<uint64_t>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, bool value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const std::vector<double>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const core::json::JsonContent& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::optional<core::json::JsonContent>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, vector_input::VectorDistanceMetric value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const vector_input::VectorMetadataFilter& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::optional<vector_input::VectorMetadataFilter>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const std::vector<std::string>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::vector<vector_input::BatchVectorEntry>& value);

}  // namespace vector_body

// Reads a body whose fields, in declaration order, fill `members`.
template <class Record, size_t N, class... Members>
VectorReadResult<Record> read_vector_body(const core::json::JsonContent& body,
                                          const std::array<core::json::FieldSpec, N>& fields,
                                          std::string_view variant, Members... members) {
  static_assert(sizeof...(Members) == N);
  Record record;
  auto targets = std::make_tuple(members...);
  MORVEX_TRY(core::json::read_command_fields(
      body, fields, variant, [&](size_t field, vector_body::Value value) -> vector_body::Status {
        vector_body::Status status;
        [&]<size_t... I>(std::index_sequence<I...>) {
          ((field == I ? (void)(status = vector_body::read_field(record.*std::get<I>(targets), value)) : void()),
           ...);
        }(std::index_sequence_for<Members...>{});
        return status;
      }));
  return record;
}

// Writes a command under the keys of the same field list its reader takes.
template <class Record, size_t N, class... Members>
void write_vector_body(core::json::JsonWriter& writer, std::string_view tag, const Record& record,
                       const std::array<core::json::FieldSpec, N>& fields, Members... members) {
  static_assert(sizeof...(Members) == N);
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
  size_t field = 0;
  (vector_body::write_field(writer, fields[field++].name, record.*members), ...);
  writer.end_object();
}

// The field specs every vector body is built from.
inline constexpr core::json::FieldSpec kVectorBranchField{"branch", false};
inline constexpr core::json::FieldSpec kVectorSpaceField{"space", false};
inline constexpr core::json::FieldSpec kVectorCollectionField{"collection", true};
// A list with a default: left out it is empty, null is refused.
inline constexpr core::json::FieldSpec kVectorComponentsField{"vector", false, {}, nullptr, true};

}  // namespace morvex::executor::types::vector_commands
