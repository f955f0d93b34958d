#include "executor/types/graph_input/graph_binding.h"

#include <nlohmann/json.hpp>
#include <span>

#include "core/json/json_parser.h"
#include "core/json/json_tree_writer.h"
#include "core/json/record_reader.h"
#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

namespace graph_binding {
namespace {

constexpr cj::FieldSpec kTargetFields[] = {{"primitive", true}, {"branch", false}, {"space", true}, {"key", true}};
constexpr cj::FieldSpec kBindingFields[] = {{"target", true}};
// The branch may be left off an array's end; the space after it may not.
constexpr uint32_t kTargetBranchMayBeLeftOff = 1u << 1;

// Reads a record's members in text order with the binding rules: unknown keys
// skipped, a repeated member refused. Text reads an over-long array's members
// first and then stops where the text goes on past them, as a reader of the
// text itself would.
Result<void, cj::JsonReadError> read_binding_values(const cj::JsonContent& value, std::span<const cj::FieldSpec> fields,
                                                    std::string_view struct_name, GraphInputForm form,
                                                    const cj::FieldRead& read, uint32_t array_optional) {
  if (form == GraphInputForm::text && value.kind == cj::JsonContent::Kind::sequence &&
      value.items.size() > fields.size()) {
    cj::JsonContent head = cj::JsonContent::sequence(
        std::vector<cj::JsonContent>(value.items.begin(), value.items.begin() + fields.size()));
    MORVEX_TRY(common::read_result_values(head, fields, struct_name, cj::ContentSource::buffered, read, array_optional,
                                          cj::RepeatedFields::refused));
    return std::unexpected(cj::JsonReadError("trailing characters"));
  }
  return common::read_result_values(value, fields, struct_name, content_source(form), read, array_optional,
                                    cj::RepeatedFields::refused);
}

template <class W>
void write_target(W& writer, const GraphBindingTarget& target) {
  writer.begin_object();
  writer.key("primitive");
  write_graph_enumeration(writer, target.primitive);
  if (target.branch) {
    writer.key("branch");
    writer.string(*target.branch);
  }
  writer.key("space");
  writer.string(target.space);
  writer.key("key");
  writer.string(target.key);
  writer.end_object();
}

template <class W>
void write_binding(W& writer, const GraphEntityBinding& binding) {
  writer.begin_object();
  writer.key("target");
  write_target(writer, binding.target);
  writer.end_object();
}

}  // namespace
}  // namespace graph_binding

void GraphBindingTarget::serialize(cj::JsonWriter& writer) const { graph_binding::write_target(writer, *this); }

nlohmann::json GraphBindingTarget::to_value_tree() const {
  cj::JsonTreeWriter writer;
  graph_binding::write_target(writer, *this);
  return writer.take();
}

Result<GraphBindingTarget, cj::JsonReadError> GraphBindingTarget::deserialize(const cj::JsonContent& value,
                                                                              GraphInputForm form) {
  GraphBindingTarget target;
  MORVEX_TRY(graph_binding::read_binding_values(
      value, graph_binding::kTargetFields, "GraphBindingTarget", form,
      [&](size_t field, const cj::JsonContent* member) -> Result<void, cj::JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(target.primitive, read_graph_binding_primitive(*member, form));
            return {};
          }
          case 1: {
            target.branch.reset();
            if (member == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(target.branch, cj::read_string(*member));
            return {};
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(target.space, cj::read_string(*member));
            return {};
          }
          default: {
            MORVEX_ASSIGN_OR_RETURN(target.key, cj::read_string(*member));
            return {};
          }
        }
      },
      graph_binding::kTargetBranchMayBeLeftOff));
  return target;
}

Result<GraphBindingTarget, cj::JsonReadError> GraphBindingTarget::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), GraphInputForm::value_tree);
}

Result<GraphBindingTarget, cj::JsonReadError> GraphBindingTarget::deserialize_text(std::string_view text) {
  MORVEX_ASSIGN_OR_RETURN(cj::JsonContent content, cj::parse_content(text));
  return deserialize(content, GraphInputForm::text);
}

void GraphEntityBinding::serialize(cj::JsonWriter& writer) const { graph_binding::write_binding(writer, *this); }

nlohmann::json GraphEntityBinding::to_value_tree() const {
  cj::JsonTreeWriter writer;
  graph_binding::write_binding(writer, *this);
  return writer.take();
}

Result<GraphEntityBinding, cj::JsonReadError> GraphEntityBinding::deserialize(const cj::JsonContent& value,
                                                                              GraphInputForm form) {
  GraphEntityBinding binding;
  MORVEX_TRY(graph_binding::read_binding_values(
      value, graph_binding::kBindingFields, "GraphEntityBinding", form,
      [&](size_t, const cj::JsonContent* member) -> Result<void, cj::JsonReadError> {
        MORVEX_ASSIGN_OR_RETURN(binding.target, GraphBindingTarget::deserialize(*member, form));
        return {};
      },
      0));
  return binding;
}

Result<GraphEntityBinding, cj::JsonReadError> GraphEntityBinding::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), GraphInputForm::value_tree);
}

Result<GraphEntityBinding, cj::JsonReadError> GraphEntityBinding::deserialize_text(std::string_view text) {
  MORVEX_ASSIGN_OR_RETURN(cj::JsonContent content, cj::parse_content(text));
  return deserialize(content, GraphInputForm::text);
}

}  // namespace morvex::executor::types::graph_input
