/*
 * Turns three graph enumerations into their wire names and back, and maps between the three input
 * forms and the two content sources. Names and readers share one table per enumeration: name()
 * indexes it by the enumerator's value, and a reader casts the index it found back to the
 * enumerator.
 */
#include "executor/types/graph_input/graph_enumerations.h"

#include <array>

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

namespace graph_enumerations {
namespace {

// The order must match the enumerators' values, since nothing else ties them. Swapping "json" and
// "vector" would still compile but exchange their meanings both in reading and in writing.
constexpr std::array<std::string_view, 5> kPrimitiveNames{"kv", "json", "vector", "event", "graph"};
constexpr std::array<std::string_view, 3> kDirectionNames{"outgoing", "incoming", "both"};
constexpr std::array<std::string_view, 3> kDeletePolicyNames{"cascade", "detach", "keep_dangling"};

}  // namespace
}  // namespace graph_enumerations

// The view points into a constant table of literals, so it stays valid for the whole run. The
// value must be a declared enumerator, as the index is not checked.
std::string_view name(GraphBindingPrimitive primitive) {
  return graph_enumerations::kPrimitiveNames[static_cast<size_t>(primitive)];
}
std::string_view name(GraphDirection direction) {
  return graph_enumerations::kDirectionNames[static_cast<size_t>(direction)];
}
std::string_view name(GraphDeletePolicy policy) {
  return graph_enumerations::kDeletePolicyNames[static_cast<size_t>(policy)];
}

// Both text and value tree become the value-tree source.
cj::ContentSource content_source(GraphInputForm form) {
  return form == GraphInputForm::buffered ? cj::ContentSource::buffered : cj::ContentSource::value_tree;
}

// Not a full inverse of content_source(): text goes to value_tree and comes back as value_tree, so
// a caller that needs the text rules must carry the form itself.
GraphInputForm input_form(cj::ContentSource source) {
  return source == cj::ContentSource::buffered ? GraphInputForm::buffered : GraphInputForm::value_tree;
}

Result<GraphBindingPrimitive, cj::JsonReadError> read_graph_binding_primitive(const cj::JsonContent& content,
                                                                              GraphInputForm form) {
  // Text offers a variant only as a string or a one-key object; any other
  // shape is a syntax fault of the text itself. The one key's value then
  // follows the value-tree rule: null only.
  if (form == GraphInputForm::text && content.kind != cj::JsonContent::Kind::string &&
      !(content.kind == cj::JsonContent::Kind::map && cj::member_count(content) == 1))
    return std::unexpected(cj::JsonReadError("expected value"));
  // The index is a position in the table, so "vector" gives 2, which the cast below makes the
  // enumerator named "vector". A failed match returns before the cast.
  MORVEX_ASSIGN_OR_RETURN(size_t index,
                          cj::read_unit_variant(content, graph_enumerations::kPrimitiveNames, content_source(form)));
  return static_cast<GraphBindingPrimitive>(index);
}

Result<GraphBindingPrimitive, cj::JsonReadError> read_graph_binding_primitive(const nlohmann::json& tree) {
  return read_graph_binding_primitive(cj::from_value_tree(tree), GraphInputForm::value_tree);
}

// Takes a ContentSource rather than a form, so no text check applies to directions.
Result<GraphDirection, cj::JsonReadError> read_graph_direction(const cj::JsonContent& content,
                                                               cj::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, cj::read_unit_variant(content, graph_enumerations::kDirectionNames, source));
  return static_cast<GraphDirection>(index);
}

Result<GraphDirection, cj::JsonReadError> read_graph_direction(const nlohmann::json& tree) {
  return read_graph_direction(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// Offered for buffered content only, so the source is fixed here.
Result<GraphDeletePolicy, cj::JsonReadError> read_graph_delete_policy(const cj::JsonContent& content) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, cj::read_unit_variant(content, graph_enumerations::kDeletePolicyNames,
                                                              cj::ContentSource::buffered));
  return static_cast<GraphDeletePolicy>(index);
}

}  // namespace morvex::executor::types::graph_input
