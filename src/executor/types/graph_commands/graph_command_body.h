// What every graph command body shares: the graph field kinds on top of the
// shared command-body frame (common/command_body.h), which reads a body
// strictly and in text order and writes it as the IPC client sends it. A body
// is judged only for shape and JSON kind: names, ids, ranges and the as-of
// pair given together are the graph handlers' business, as are the page and
// sample sizes an absent field stands for. Required records and lists (the
// empty one too) are always written.
//
// Graph field kinds, by the member type they fill (the plain kinds are shared):
//   std::optional<core::json::JsonContent>   any JSON value (null is none), held as a value tree holds it
//   std::optional<GraphEntityBinding>        a node's binding (null is none)
//   GraphDirection, GraphBindingTarget       required records (null goes to their readers)
//   std::vector<GraphBatchOperation>         required list (the empty one too), each element by its reader
//   GraphPropertyMap                         a type's properties: absent is empty, null refused,
//                                            written only when not empty
//   std::optional<GraphDirection>, std::optional<GraphAnalyticsBudget>   optional records (null is none)
//   GraphDeletePolicy                        required record (null goes to its reader)
//   std::optional<std::vector<std::string>>  optional list of text (null is none, the empty list is kept)
//   std::optional<std::map<std::string, double>>   node id to weight (null is none); a repeated id keeps the later
//   std::vector<GraphBulkNode>, std::vector<GraphBulkEdge>   lists defaulting to empty, null refused; written
//                                            only when not empty
// A nested record's reader error is the command's error, unchanged.
//
// API:
//   read_graph_body<Record>(body, fields, variant, &Record::member...)
//   write_graph_body(writer, tag, record, fields, &Record::member...)
#pragma once

#include <array>
#include <cstdint>
#include <map>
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
#include "executor/types/graph/graph_ontology_defs.h"
#include "executor/types/graph_input/graph_analytics_budget.h"
#include "executor/types/graph_input/graph_batch_operation.h"
#include "executor/types/graph_input/graph_bulk_elements.h"
#include "executor/types/graph_input/graph_binding.h"
#include "executor/types/graph_input/graph_enumerations.h"

namespace morvex::executor::types::graph_commands {

template <class Record>
using GraphReadResult = Result<Record, core::json::JsonReadError>;

namespace graph_body {

using common::command_body::read_field;
using common::command_body::read_optional;
using common::command_body::Status;
using common::command_body::Value;
using common::command_body::write_field;

Status read_field(std::optional<core::json::JsonContent>& out, Value value);
Status read_field(std::optional<graph_input::GraphEntityBinding>& out, Value value);
Status read_field(graph_input::GraphDirection& out, Value value);
Status read_field(graph_input::GraphBindingTarget& out, Value value);
Status read_field(std::vector<graph_input::GraphBatchOperation>& out, Value value);
Status read_field(graph::GraphPropertyMap& out, Value value);
Status read_field(std::optional<graph_input::GraphDirection>& out, Value value);
Status read_field(std::optional<graph_input::GraphAnalyticsBudget>& out, Value value);
Status read_field(graph_input::GraphDeletePolicy& out, Value value);
Status read_field(std::optional<std::vector<std::string>>& out, Value value);
Status read_field(std::optional<std::map<std::string, double>>& out, Value value);
Status read_field(std::vector<graph_input::GraphBulkNode>& out, Value value);
Status read_field(std::vector<graph_input::GraphBulkEdge>& out, Value value);

void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::optional<graph_input::GraphEntityBinding>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, graph_input::GraphDirection value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const graph_input::GraphBindingTarget& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::vector<graph_input::GraphBatchOperation>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, const graph::GraphPropertyMap& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::optional<graph_input::GraphDirection>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::optional<graph_input::GraphAnalyticsBudget>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key, graph_input::GraphDeletePolicy value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::optional<std::vector<std::string>>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::optional<std::map<std::string, double>>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::vector<graph_input::GraphBulkNode>& value);
void write_field(core::json::JsonWriter& writer, std::string_view key,
                 const std::vector<graph_input::GraphBulkEdge>& value);

// The shared body templates reach the graph overloads through this codec.
struct GraphFieldCodec {
  static Status read(auto& out, Value value) { return read_field(out, value); }
  static void write(core::json::JsonWriter& writer, std::string_view key, const auto& value) {
    write_field(writer, key, value);
  }
};

}  // namespace graph_body

template <class Record, size_t N, class... Members>
GraphReadResult<Record> read_graph_body(const core::json::JsonContent& body,
                                        const std::array<core::json::FieldSpec, N>& fields, std::string_view variant,
                                        Members... members) {
  return common::read_command_body<Record, graph_body::GraphFieldCodec>(body, fields, variant, members...);
}

template <class Record, size_t N, class... Members>
void write_graph_body(core::json::JsonWriter& writer, std::string_view tag, const Record& record,
                      const std::array<core::json::FieldSpec, N>& fields, Members... members) {
  common::write_command_body<graph_body::GraphFieldCodec>(writer, tag, record, fields, members...);
}

// The field specs the graph bodies are built from.
inline constexpr core::json::FieldSpec kGraphBranchField{"branch", false};
inline constexpr core::json::FieldSpec kGraphSpaceField{"space", false};
inline constexpr core::json::FieldSpec kGraphNameField{"graph", true};
inline constexpr core::json::FieldSpec kGraphCursorField{"cursor", false};
inline constexpr core::json::FieldSpec kGraphLimitField{"limit", false};
inline constexpr core::json::FieldSpec kGraphAsOfField{"as_of", false};
inline constexpr core::json::FieldSpec kGraphAsOfTimeField{"as_of_time", false};
// Left out it is the empty map; null is a wrong value, handed to its reader.
inline constexpr core::json::FieldSpec kGraphPropertyMapField{"properties", false, {}, nullptr, true};

}  // namespace morvex::executor::types::graph_commands
