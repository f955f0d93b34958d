// The graph field kinds the command bodies are described with
// (core/json/command_fields.h reads a body strictly and in text order and
// writes it as the IPC client sends it), for the readers' .cc files only.
// Required records and lists (the empty one too) are always written. A nested
// record's reader error is the command's error, unchanged.
//
// Graph field kinds (the plain ones come from the member type):
//   HeldProperties      any JSON value, held as a value tree holds it
//   DirectionKind, DeletePolicyKind   the enumerations by name
//   PropertyMapKind     a type's properties: absent is empty, null refused, written only when not empty
//   WeightMapKind       node id to weight; a repeated id keeps the later
//   BulkListKind<R, read>   bulk nodes or edges: absent is empty, null refused, written only when not empty
//   TextWritten<R>      a nested input record (binding, batch operation, budget)
//
// API:
//   MORVEX_GRAPH_LOCATION(Record)              the branch, space and graph members most bodies open with
//   kGraphOptionalList                         rules of a list or map member left out when empty
#pragma once

#include "core/json/command_fields.h"
#include "executor/types/graph_commands/graph_command_body.h"
#include "core/json/field_kinds.h"

namespace morvex::executor::types::graph_commands {

namespace graph_body {

namespace cj = core::json;
template <class R>
using TextWritten = core::json::TextWrittenKind<R>;

// Kinds whose text and tree writers are the same calls.
template <class Self, class T>
struct SameWriters {
  static nlohmann::json tree(const T& value) { return cj::kind_tree<Self>(value); }
  static bool absent(const T&) { return false; }
  static T sample(uint64_t) { return T{}; }
};

struct HeldProperties : cj::ContentKind {
  static Result<cj::JsonContent, cj::JsonReadError> read(const cj::JsonContent& value, cj::ContentSource);
};

template <class E, Result<E, cj::JsonReadError> (*Read)(const cj::JsonContent&)>
struct EnumerationKind : SameWriters<EnumerationKind<E, Read>, E> {
  static Result<E, cj::JsonReadError> read(const cj::JsonContent& value, cj::ContentSource) { return Read(value); }
  template <class W>
  static void write(W& writer, E value) { graph_input::write_graph_enumeration(writer, value); }
};
Result<graph_input::GraphDirection, cj::JsonReadError> read_direction(const cj::JsonContent& value);
using DirectionKind = EnumerationKind<graph_input::GraphDirection, read_direction>;
using DeletePolicyKind = EnumerationKind<graph_input::GraphDeletePolicy, graph_input::read_graph_delete_policy>;

struct PropertyMapKind : cj::KeyedMapKind<cj::NestedKind<graph::GraphPropertyDef>> {
  static bool absent(const graph::GraphPropertyMap& value) { return value.empty(); }
};

struct WeightMapKind : SameWriters<WeightMapKind, std::map<std::string, double>> {
  static Result<std::map<std::string, double>, cj::JsonReadError> read(const cj::JsonContent& value,
                                                                       cj::ContentSource);
  template <class W>
  static void write(W& writer, const std::map<std::string, double>& weights) {
    writer.begin_object();
    for (const auto& [node_id, weight] : weights) {
      writer.key(node_id);
      writer.floating(weight);
    }
    writer.end_object();
  }
};

template <class R, Result<std::vector<R>, cj::JsonReadError> (*Read)(const cj::JsonContent&)>
struct BulkListKind : cj::ListKind<TextWritten<R>> {
  static Result<std::vector<R>, cj::JsonReadError> read(const cj::JsonContent& value, cj::ContentSource) {
    return Read(value);
  }
  static bool absent(const std::vector<R>& value) { return value.empty(); }
};
using BulkNodesKind = BulkListKind<graph_input::GraphBulkNode, graph_input::read_graph_bulk_nodes>;
using BulkEdgesKind = BulkListKind<graph_input::GraphBulkEdge, graph_input::read_graph_bulk_edges>;

// Left out, the member is its empty default; a null given reaches its reader and is refused there.
inline constexpr auto kGraphOptionalList = cj::defaulted | cj::null_is_value | cj::optional_member;

}  // namespace graph_body

}  // namespace morvex::executor::types::graph_commands

// The branch, space and graph members that open most graph bodies.
#define MORVEX_GRAPH_LOCATION(Record)                                                                   \
  ::morvex::core::json::field("branch", &Record::branch, ::morvex::core::json::optional_member),        \
      ::morvex::core::json::field("space", &Record::space, ::morvex::core::json::optional_member),     \
      ::morvex::core::json::field("graph", &Record::graph)
