// What every vector command body shares: the scope fields `branch` and
// `space` that lead each of them, and the vector field kinds on top of the
// shared command-body frame (common/command_body.h), which reads a body
// strictly and in text order and writes it as the IPC client sends it. Lists
// (the empty one too) are always written.
//
// Vector field kinds, by the member type they fill (the plain kinds are shared):
//   std::vector<double>           `vector`: default empty, null refused (FieldSpec::null_is_value)
//   core::json::JsonContent       required JSON value (null is the JSON null), held as a value tree holds it
//   std::optional<core::json::JsonContent>    optional JSON value (null is none)
//   VectorDistanceMetric, VectorMetadataFilter, std::optional<VectorMetadataFilter>
//   std::vector<BatchVectorEntry>    required list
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
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/types/common/command_body.h"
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

using common::command_body::read_field;
using common::command_body::read_optional;
using common::command_body::Status;
using common::command_body::Value;
using common::command_body::write_field;

Status read_field(std::vector<double>& out, Value value);
Status read_field(core::json::JsonContent& out, Value value);
Status read_field(std::optional<core::json::JsonContent>& out, Value value);
Status read_field(vector_input::VectorDistanceMetric& out, Value value);
Status read_field(vector_input::VectorMetadataFilter& out, Value value);
Status read_field(std::optional<vector_input::VectorMetadataFilter>& out, Value value);
Status read_field(std::vector<vector_input::BatchVectorEntry>& out, Value value);

void write_field(core::json::JsonWriter& writer, std::string_view key, const std::vector<double>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, vector_input::VectorDistanceMetric value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const vector_input::VectorMetadataFilter& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::optional<vector_input::VectorMetadataFilter>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::vector<vector_input::BatchVectorEntry>& value);

// The shared body templates reach the vector overloads through this codec.
struct VectorFieldCodec {
  static Status read(auto& out, Value value) { return read_field(out, value); }
  static void write(core::json::JsonWriter& writer, std::string_view key, const auto& value) {
    write_field(writer, key, value);
  }
};

}  // namespace vector_body

template <class Record, size_t N, class... Members>
VectorReadResult<Record> read_vector_body(const core::json::JsonContent& body,
                                          const std::array<core::json::FieldSpec, N>& fields,
                                          std::string_view variant, Members... members) {
  return common::read_command_body<Record, vector_body::VectorFieldCodec>(body, fields, variant, members...);
}

template <class Record, size_t N, class... Members>
void write_vector_body(core::json::JsonWriter& writer, std::string_view tag, const Record& record,
                       const std::array<core::json::FieldSpec, N>& fields, Members... members) {
  common::write_command_body<vector_body::VectorFieldCodec>(writer, tag, record, fields, members...);
}

// The field specs every vector body is built from.
inline constexpr core::json::FieldSpec kVectorBranchField{"branch", false};
inline constexpr core::json::FieldSpec kVectorSpaceField{"space", false};
inline constexpr core::json::FieldSpec kVectorCollectionField{"collection", true};
// A list with a default: left out it is empty, null is refused.
inline constexpr core::json::FieldSpec kVectorComponentsField{"vector", false, {}, nullptr, true};

}  // namespace morvex::executor::types::vector_commands
