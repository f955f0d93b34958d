/*
 * Shapes JSON content into what the vector inputs hold: a list of 64-bit floats, or content
 * brought to value-tree form.
 */
#include "executor/types/vector_input/vector_input_values.h"

#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/record_reader.h"

namespace morvex::executor::types::vector_input {

namespace cj = core::json;

Result<std::vector<double>, cj::JsonReadError> read_vector_components(const cj::JsonContent& content) {
  if (content.kind != cj::JsonContent::Kind::sequence)
    return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(content), "a sequence")));
  std::vector<double> components;
  components.reserve(cj::item_count(content));
  for (const cj::JsonContent& item : cj::items_of(content)) {
    // The first item that is not a number ends the reading with its error, so no partial list gets
    // out.
    MORVEX_ASSIGN_OR_RETURN(double component, cj::read_f64(item));
    components.push_back(component);
  }
  return components;
}

cj::JsonContent hold_json_value(const cj::JsonContent& content) {
  // Scalars need no pass through the tree; only objects change shape there.
  if (content.kind != cj::JsonContent::Kind::map && content.kind != cj::JsonContent::Kind::sequence) return content;
  // {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}. Arrays make the trip too, since objects may be
  // nested in them.
  return cj::from_value_tree(cj::to_value_tree(content));
}

}  // namespace morvex::executor::types::vector_input
