/*
 * Reads a node's binding by hand-written field tables instead of record descriptions.
 * GraphEntityBinding's reader hands its one member to GraphBindingTarget's, which in turn calls
 * the primitive reader; the first error ends the chain and the partly filled record is dropped.
 * The `source` passes unchanged through every level, so nested values are read under the same form
 * as the outer one.
 */
#include "executor/types/graph/graph_entity_binding.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "executor/types/graph/graph_record_fields.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace {

// The position in this table is the `field` number the switch below receives, and the flag marks a
// required member. Only `branch`, at index 1, is not required.
constexpr std::array<cj::FieldSpec, 4> kGraphBindingTargetFields{
    {{"primitive", true}, {"branch", false}, {"space", true}, {"key", true}}};
constexpr std::array<cj::FieldSpec, 1> kGraphEntityBindingFields{{{"target", true}}};

}  // namespace

Result<GraphBindingPrimitive, cj::JsonReadError> read_graph_binding_primitive(const cj::JsonContent& value,
                                                                             cj::ContentSource source) {
  // In declaration order, so the index is the member.
  static constexpr std::array<std::string_view, 5> kGraphPrimitiveNames = {"kv", "json", "vector", "event", "graph"};
  MORVEX_ASSIGN_OR_RETURN(size_t index, cj::read_unit_variant(value, kGraphPrimitiveNames, source));
  // The cast relies on the names matching the engine's enumerators in order: "event" gives index 3
  // and becomes the enumerator of value 3.
  return static_cast<GraphBindingPrimitive>(index);
}

Result<GraphBindingTarget, cj::JsonReadError> GraphBindingTarget::deserialize(const cj::JsonContent& value,
                                                                              cj::ContentSource source) {
  GraphBindingTarget record;
  MORVEX_TRY(read_graph_record(
      value, kGraphBindingTargetFields, "GraphBindingTarget", source,
      [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
        switch (field) {
          case 0: {
            // The dereference relies on read_graph_record handing over a member for a required
            // field; `branch` below passes the pointer on instead, as it may have none.
            MORVEX_ASSIGN_OR_RETURN(record.primitive, read_graph_binding_primitive(*member, source));
            return {};
          }
          case 1: return graph_optional_text_into(record.branch, member);
          case 2: return graph_text_into(record.space, member);
          // Takes index 3, `key`. A field added to the table needs its own case, or its text would
          // land in `key`.
          default: return graph_text_into(record.key, member);
        }
      },
      /*array_optional=*/1u << 1));
  // The mask above has the bit of index 1 set, matching `branch` in the table; moving that field
  // means changing the mask as well.
  return record;
}

nlohmann::json GraphEntityBinding::to_value_tree() const { return graph_tree_of(*this); }

Result<GraphEntityBinding, cj::JsonReadError> GraphEntityBinding::deserialize(const cj::JsonContent& value,
                                                                              cj::ContentSource source) {
  GraphEntityBinding record;
  MORVEX_TRY(read_graph_record(value, kGraphEntityBindingFields, "GraphEntityBinding", source,
                               [&](size_t, const cj::JsonContent* member) -> GraphFieldStatus {
                                 // With a single field in the table the index carries no
                                 // information and is ignored.
                                 MORVEX_ASSIGN_OR_RETURN(record.target,
                                                         GraphBindingTarget::deserialize(*member, source));
                                 return {};
                               }));
  return record;
}
Result<GraphEntityBinding, cj::JsonReadError> GraphEntityBinding::deserialize(const nlohmann::json& tree) {
  // The tree is converted first and marked as value_tree, because the other overload assumes
  // buffered content by default.
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::executor::types::graph
