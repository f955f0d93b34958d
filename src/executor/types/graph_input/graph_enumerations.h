// The unit enumerations graph commands and results share: the data model a
// binding points into, the edges a listing or traversal follows, and what
// happens to bound nodes once their entity is deleted. Each is written as its
// member's name and read from a string or a single-key object naming it; the
// key's value must be null (from buffered content an empty object too). A
// binding's primitive can also be read from JSON text, where only a string or
// a single-key object with null stands, anything else being a syntax fault.
//
// API:
//   GraphBindingPrimitive, GraphDirection, GraphDeletePolicy, name(member)
//   GraphInputForm                              buffered content, value tree or JSON text
//   content_source(form) / input_form(source)   between the form and the shared reader's source
//   read_graph_binding_primitive(content, form) / (tree)
//   read_graph_direction(content, source) / (tree)
//   read_graph_delete_policy(content)
//   write_graph_enumeration(writer, member)     the name as a JSON string (text or value tree)
#pragma once

#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"

namespace morvex::executor::types::graph_input {

enum class GraphBindingPrimitive : uint8_t { kv, json, vector, event, graph };
enum class GraphDirection : uint8_t { outgoing, incoming, both };
enum class GraphDeletePolicy : uint8_t { cascade, detach, keep_dangling };

std::string_view name(GraphBindingPrimitive primitive);
std::string_view name(GraphDirection direction);
std::string_view name(GraphDeletePolicy policy);

// Where a binding record is read from. JSON text is parsed into buffered
// content first; the form then decides the few rules that differ.
enum class GraphInputForm : uint8_t { buffered, value_tree, text };

// The shared reader's rules for a form: text wants a unit variant's value
// null, as a value tree does.
core::json::ContentSource content_source(GraphInputForm form);
// The form of content the shared reader met from `source` (never text).
GraphInputForm input_form(core::json::ContentSource source);

Result<GraphBindingPrimitive, core::json::JsonReadError> read_graph_binding_primitive(
    const core::json::JsonContent& content, GraphInputForm form = GraphInputForm::buffered);
Result<GraphBindingPrimitive, core::json::JsonReadError> read_graph_binding_primitive(const nlohmann::json& tree);

Result<GraphDirection, core::json::JsonReadError> read_graph_direction(
    const core::json::JsonContent& content, core::json::ContentSource source = core::json::ContentSource::buffered);
Result<GraphDirection, core::json::JsonReadError> read_graph_direction(const nlohmann::json& tree);

Result<GraphDeletePolicy, core::json::JsonReadError> read_graph_delete_policy(const core::json::JsonContent& content);

template <class W, class E>
requires(std::same_as<W, core::json::JsonWriter> || std::same_as<W, core::json::JsonTreeWriter>) && requires(E member) {
  name(member);
}
void write_graph_enumeration(W& writer, E member) { writer.string(name(member)); }

}  // namespace morvex::executor::types::graph_input
