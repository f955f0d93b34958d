#include "executor/types/graph_commands/graph_lifecycle_commands.h"

#include <array>

#include "core/json/record_reader.h"

namespace morvex::executor::types::graph_commands {

namespace cj = core::json;

namespace graph_lifecycle_commands {

constexpr std::array<cj::FieldSpec, 3> kGraphCreateFields{{kGraphBranchField, kGraphSpaceField, kGraphNameField}};
// `force` has a default: left out it is false, null is refused.
constexpr std::array<cj::FieldSpec, 4> kGraphDeleteFields{
    {kGraphBranchField, kGraphSpaceField, kGraphNameField, {"force", false, {}, nullptr, true}}};
constexpr std::array<cj::FieldSpec, 6> kGraphListFields{
    {kGraphBranchField, kGraphSpaceField, kGraphCursorField, kGraphLimitField, kGraphAsOfField, kGraphAsOfTimeField}};
constexpr std::array<cj::FieldSpec, 5> kGraphGetMetaFields{
    {kGraphBranchField, kGraphSpaceField, kGraphNameField, kGraphAsOfField, kGraphAsOfTimeField}};

}  // namespace graph_lifecycle_commands

namespace lifecycle = graph_lifecycle_commands;

GraphReadResult<GraphCreate> read_graph_create(const cj::JsonContent& body) {
  return read_graph_body<GraphCreate>(body, lifecycle::kGraphCreateFields, "GraphCreate", &GraphCreate::branch,
                                      &GraphCreate::space, &GraphCreate::graph);
}

GraphReadResult<GraphDelete> read_graph_delete(const cj::JsonContent& body) {
  return read_graph_body<GraphDelete>(body, lifecycle::kGraphDeleteFields, "GraphDelete", &GraphDelete::branch,
                                      &GraphDelete::space, &GraphDelete::graph, &GraphDelete::force);
}

GraphReadResult<GraphList> read_graph_list(const cj::JsonContent& body) {
  return read_graph_body<GraphList>(body, lifecycle::kGraphListFields, "GraphList", &GraphList::branch,
                                    &GraphList::space, &GraphList::cursor, &GraphList::limit, &GraphList::as_of,
                                    &GraphList::as_of_time);
}

GraphReadResult<GraphGetMeta> read_graph_get_meta(const cj::JsonContent& body) {
  return read_graph_body<GraphGetMeta>(body, lifecycle::kGraphGetMetaFields, "GraphGetMeta", &GraphGetMeta::branch,
                                       &GraphGetMeta::space, &GraphGetMeta::graph, &GraphGetMeta::as_of,
                                       &GraphGetMeta::as_of_time);
}

void GraphCreate::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_create", *this, lifecycle::kGraphCreateFields, &GraphCreate::branch,
                   &GraphCreate::space, &GraphCreate::graph);
}

void GraphDelete::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_delete", *this, lifecycle::kGraphDeleteFields, &GraphDelete::branch,
                   &GraphDelete::space, &GraphDelete::graph, &GraphDelete::force);
}

void GraphList::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_list", *this, lifecycle::kGraphListFields, &GraphList::branch, &GraphList::space,
                   &GraphList::cursor, &GraphList::limit, &GraphList::as_of, &GraphList::as_of_time);
}

void GraphGetMeta::serialize(cj::JsonWriter& writer) const {
  write_graph_body(writer, "graph_get_meta", *this, lifecycle::kGraphGetMetaFields, &GraphGetMeta::branch,
                   &GraphGetMeta::space, &GraphGetMeta::graph, &GraphGetMeta::as_of, &GraphGetMeta::as_of_time);
}

}  // namespace morvex::executor::types::graph_commands
