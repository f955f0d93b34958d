// What every graph command body shares: the reading and writing of a body
// from its field list. A body is read strictly and in text order (each value
// judged when its member or element is met; unknown members, repeats and
// surplus elements refused; missing required fields after the last member),
// and only for shape and JSON kind: names, ids, ranges and the as-of pair
// given together are the graph handlers' business, as are the page and sample
// sizes an absent field stands for. A body is written as the IPC client sends
// it: "type" first, then the fields in declaration order under the same
// names, an absent optional field left out, `force` only when true, required
// records and lists (the empty one too) always written.
//
// Field kinds, by the member type they fill:
//   std::string                   required text
//   std::optional<std::string>    optional text (null is none)
//   std::optional<uint64_t>       optional unsigned integer (null is none)
//   bool                          `force`: default false, null refused (FieldSpec::null_is_value)
//   std::optional<double>         `weight`: any JSON number (null is none)
//   std::optional<core::json::JsonContent>   any JSON value (null is none), held as a value tree holds it
//   std::optional<GraphEntityBinding>        a node's binding (null is none)
//   GraphDirection, GraphBindingTarget       required records (null goes to their readers)
//   std::vector<GraphBatchOperation>         required list (the empty one too), each element by its reader
// A nested record's reader error is the command's error, unchanged.
//
// API:
//   read_graph_body<Record>(body, fields, variant, &Record::member...)
//   write_graph_body(writer, tag, record, fields, &Record::member...)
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
#include "executor/types/graph_input/graph_batch_operation.h"
#include "executor/types/graph_input/graph_binding.h"
#include "executor/types/graph_input/graph_enumerations.h"

namespace morvex::executor::types::graph_commands {

template <class Record>
using GraphReadResult = Result<Record, core::json::JsonReadError>;

namespace graph_body {

using Value = const core::json::JsonContent*;  // nullptr: absent (or null for an optional field)
using Status = Result<void, core::json::JsonReadError>;

Status read_field(std::string& out, Value value);
Status read_field(std::optional<std::string>& out, Value value);
Status read_field(std::optional<uint64_t>& out, Value value);
Status read_field(bool& out, Value value);
Status read_field(std::optional<double>& out, Value value);
Status read_field(std::optional<core::json::JsonContent>& out, Value value);
Status read_field(std::optional<graph_input::GraphEntityBinding>& out, Value value);
Status read_field(graph_input::GraphDirection& out, Value value);
Status read_field(graph_input::GraphBindingTarget& out, Value value);
Status read_field(std::vector<graph_input::GraphBatchOperation>& out, Value value);

void write_field(core::json::JsonWriter& writer, std::string_view key, const std::string& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const std::optional<std::string>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const std::optional<uint64_t>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, bool value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const std::optional<double>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::optional<core::json::JsonContent>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::optional<graph_input::GraphEntityBinding>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, graph_input::GraphDirection value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const graph_input::GraphBindingTarget& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::vector<graph_input::GraphBatchOperation>& value);

}  // namespace graph_body

// Reads a body whose fields, in declaration order, fill `members`.
template <class Record, size_t N, class... Members>
GraphReadResult<Record> read_graph_body(const core::json::JsonContent& body,
                                        const std::array<core::json::FieldSpec, N>& fields, std::string_view variant,
                                        Members... members) {
  static_assert(sizeof...(Members) == N);
  Record record;
  auto targets = std::make_tuple(members...);
  MORVEX_TRY(core::json::read_command_fields(
      body, fields, variant, [&](size_t field, graph_body::Value value) -> graph_body::Status {
        graph_body::Status status;
        [&]<size_t... I>(std::index_sequence<I...>) {
          ((field == I ? (void)(status = graph_body::read_field(record.*std::get<I>(targets), value)) : void()), ...);
        }
        (std::index_sequence_for<Members...>{});
        return status;
      }));
  return record;
}

// Writes a command under the keys of the same field list its reader takes.
template <class Record, size_t N, class... Members>
void write_graph_body(core::json::JsonWriter& writer, std::string_view tag, const Record& record,
                      const std::array<core::json::FieldSpec, N>& fields, Members... members) {
  static_assert(sizeof...(Members) == N);
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
  size_t field = 0;
  (graph_body::write_field(writer, fields[field++].name, record.*members), ...);
  writer.end_object();
}

// The field specs the graph bodies are built from.
inline constexpr core::json::FieldSpec kGraphBranchField{"branch", false};
inline constexpr core::json::FieldSpec kGraphSpaceField{"space", false};
inline constexpr core::json::FieldSpec kGraphNameField{"graph", true};
inline constexpr core::json::FieldSpec kGraphCursorField{"cursor", false};
inline constexpr core::json::FieldSpec kGraphLimitField{"limit", false};
inline constexpr core::json::FieldSpec kGraphAsOfField{"as_of", false};
inline constexpr core::json::FieldSpec kGraphAsOfTimeField{"as_of_time", false};

}  // namespace morvex::executor::types::graph_commands
