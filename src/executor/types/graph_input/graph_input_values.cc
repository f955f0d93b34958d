#include "executor/types/graph_input/graph_input_values.h"

#include <nlohmann/json.hpp>
#include <string>

#include "core/json/json_messages.h"
#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

cj::JsonContent hold_graph_properties(const cj::JsonContent& content) {
  // Scalars need no pass through the tree; only containers change shape there.
  if (content.kind != cj::JsonContent::Kind::map && content.kind != cj::JsonContent::Kind::sequence) return content;
  return cj::from_value_tree(cj::to_value_tree(content));
}

Result<void, cj::JsonReadError> read_lenient_graph_record(const cj::JsonContent& value,
                                                          std::span<const cj::FieldSpec> fields,
                                                          std::string_view struct_name, const cj::FieldRead& read,
                                                          uint32_t array_optional) {
  return common::read_result_values(value, fields, struct_name, cj::ContentSource::buffered, read, array_optional,
                                    cj::RepeatedFields::refused);
}

Result<void, cj::JsonReadError> read_strict_graph_record(const cj::JsonContent& value,
                                                         std::span<const cj::FieldSpec> fields,
                                                         std::string_view struct_name, const cj::FieldRead& read,
                                                         uint32_t array_optional) {
  if (value.kind == cj::JsonContent::Kind::sequence)
    return common::read_result_values(value, fields, struct_name, cj::ContentSource::buffered, read, array_optional);
  if (value.kind != cj::JsonContent::Kind::map)
    return std::unexpected(
        cj::JsonReadError(cj::invalid_type_message(cj::describe(value), "struct " + std::string(struct_name))));
  // An object is read as a command body is: unknown keys and repeats refused
  // where they stand.
  return cj::read_command_fields(value, fields, struct_name, read);
}

}  // namespace morvex::executor::types::graph_input
