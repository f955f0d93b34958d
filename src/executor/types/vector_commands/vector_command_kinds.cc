/*
 * Gives two field kinds their read step by forwarding to the vector_input readers, so described
 * bodies and other callers of those readers judge numbers and held JSON alike.
 */
#include "executor/types/vector_commands/vector_command_kinds.h"

#include "executor/types/vector_input/vector_input_values.h"

namespace morvex::executor::types::vector_commands::vector_body {

// The content source is left unnamed and unused: the numbers are judged the same way wherever the
// body came from.
Result<std::vector<double>, cj::JsonReadError> ComponentsKind::read(const cj::JsonContent& value, cj::ContentSource) {
  return vector_input::read_vector_components(value);
}

Result<cj::JsonContent, cj::JsonReadError> HeldJsonKind::read(const cj::JsonContent& value, cj::ContentSource) {
  return vector_input::hold_json_value(value);
}

}  // namespace morvex::executor::types::vector_commands::vector_body
