/*
 * Gives each error kind its lower-case word and builds the refusals for a column or struct member
 * named twice. Each refusal is of kind malformed, and the overload that takes two positions only
 * turns them into text and passes it to the one that composes the column message.
 */
#include "columnar/columnar_error.h"

namespace morvex::columnar {

std::string_view name(ColumnarErrorKind kind) {
  switch (kind) {
    case ColumnarErrorKind::io: return "io";
    case ColumnarErrorKind::malformed: return "malformed";
    case ColumnarErrorKind::unsupported: return "unsupported";
    case ColumnarErrorKind::invalid: return "invalid";
  }
  // Reached only by a value outside the four enumerators, such as a cast can make.
  return "invalid";
}

ColumnarError repeated_column(std::string_view where, std::string_view name, std::string_view at) {
  return malformed(std::string(where) + " names the column '" + std::string(name) + "' twice" + std::string(at) +
                   "; every column needs a name of its own");
}

ColumnarError repeated_column(std::string_view where, std::string_view name, std::pair<size_t, size_t> repeated) {
  // The text opens with a space because the other overload joins it directly after "twice".
  return repeated_column(where, name,
                         " (columns " + std::to_string(repeated.first + 1) + " and " +
                             std::to_string(repeated.second + 1) + ")");
}

ColumnarError repeated_member(std::string_view where, std::string_view column, bool list_items, std::string_view name,
                              std::pair<size_t, size_t> repeated) {
  return malformed(std::string(where) + " names the field '" + std::string(name) + "' twice in the " +
                   (list_items ? "structs of the list column '" : "struct column '") + std::string(column) +
                   "' (fields " + std::to_string(repeated.first + 1) + " and " + std::to_string(repeated.second + 1) +
                   "); every field of a struct needs a name of its own");
}

}  // namespace morvex::columnar
