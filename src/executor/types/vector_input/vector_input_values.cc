#include "executor/types/vector_input/vector_input_values.h"

#include <nlohmann/json.hpp>
#include <string>

#include "core/json/json_messages.h"

namespace morvex::executor::types::vector_input {

namespace cj = core::json;

Result<std::vector<double>, cj::JsonReadError> read_vector_components(const cj::JsonContent& content) {
  if (content.kind != cj::JsonContent::Kind::sequence)
    return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(content), "a sequence")));
  std::vector<double> components;
  components.reserve(content.items.size());
  for (const cj::JsonContent& item : content.items) {
    MORVEX_ASSIGN_OR_RETURN(double component, cj::read_f64(item));
    components.push_back(component);
  }
  return components;
}

cj::JsonContent hold_json_value(const cj::JsonContent& content) {
  // Scalars need no pass through the tree; only objects change shape there.
  if (content.kind != cj::JsonContent::Kind::map && content.kind != cj::JsonContent::Kind::sequence) return content;
  return cj::from_value_tree(cj::to_value_tree(content));
}

Result<void, cj::JsonReadError> read_input_record(const cj::JsonContent& value, std::span<const cj::FieldSpec> fields,
                                                  std::string_view struct_name, const cj::FieldRead& read,
                                                  uint32_t array_optional) {
  if (value.kind != cj::JsonContent::Kind::sequence)
    return cj::read_record_fields(value, fields, struct_name, cj::ContentSource::buffered,
                                  cj::RepeatedFields::refused, 0, read);
  const auto& items = value.items;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i < items.size()) {
      MORVEX_TRY(read(i, !fields[i].required && items[i].is_null() ? nullptr : &items[i]));
    } else if ((array_optional >> i) & 1u) {
      MORVEX_TRY(read(i, nullptr));
    } else {
      return std::unexpected(cj::JsonReadError(cj::invalid_length_message(
          i, "struct " + std::string(struct_name) + " with " + std::to_string(fields.size()) +
                 (fields.size() == 1 ? " element" : " elements"))));
    }
  }
  if (items.size() > fields.size())
    return std::unexpected(cj::JsonReadError(cj::invalid_length_message(
        items.size(),
        std::to_string(fields.size()) + (fields.size() == 1 ? " element in sequence" : " elements in sequence"))));
  return {};
}

}  // namespace morvex::executor::types::vector_input
