#include "executor/types/graph/graph_record_fields.h"

#include <nlohmann/json.hpp>

namespace morvex::executor::types::graph {

namespace cj = core::json;

GraphFieldStatus graph_text_into(std::string& out, const cj::JsonContent* value) {
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_string(*value));
  return {};
}

GraphFieldStatus graph_u64_into(uint64_t& out, const cj::JsonContent* value) {
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_u64(*value));
  return {};
}

GraphFieldStatus graph_optional_text_into(std::optional<std::string>& out, const cj::JsonContent* value) {
  out.reset();
  if (value == nullptr) return {};
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_string(*value));
  return {};
}

GraphFieldStatus graph_optional_bool_into(std::optional<bool>& out, const cj::JsonContent* value) {
  out.reset();
  if (value == nullptr) return {};
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_bool(*value));
  return {};
}

cj::JsonContent held_json_value(const cj::JsonContent& value) {
  // Scalars are already in their value-tree form; only objects (or arrays
  // holding them) need their members ordered and repeats settled.
  if (value.kind != cj::JsonContent::Kind::map && value.kind != cj::JsonContent::Kind::sequence) return value;
  return cj::from_value_tree(cj::to_value_tree(value));
}

void write_held_json(cj::JsonWriter& writer, const cj::JsonContent& value) { writer.content(value); }
void write_held_json(cj::JsonTreeWriter& writer, const cj::JsonContent& value) {
  writer.value_tree(cj::to_value_tree(value));
}

}  // namespace morvex::executor::types::graph
