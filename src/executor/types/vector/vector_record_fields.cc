#include "executor/types/vector/vector_record_fields.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace morvex::executor::types::vector {

namespace cj = core::json;

namespace {

// Doubles from here on round to an infinity as a 32-bit float: the midpoint
// between the largest float and 2^128, which ties away from the largest
// float's odd last digit. Below it the conversion rounds to nearest.
constexpr double kVectorF32Overflow = 0x1.ffffffp+127;

float vector_narrow_to_f32(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(value) >= kVectorF32Overflow)
    return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace

Result<float, cj::JsonReadError> read_f32(const cj::JsonContent& value) {
  switch (value.kind) {
    case cj::JsonContent::Kind::unsigned_integer: return static_cast<float>(value.unsigned_value);
    case cj::JsonContent::Kind::signed_integer: return static_cast<float>(value.signed_value);
    case cj::JsonContent::Kind::floating: return vector_narrow_to_f32(value.float_value);
    default: return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(value), "f32")));
  }
}

Result<std::vector<float>, cj::JsonReadError> read_embedding(const cj::JsonContent& value) {
  if (value.kind != cj::JsonContent::Kind::sequence)
    return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(value), "a sequence")));
  std::vector<float> values;
  values.reserve(cj::item_count(value));
  for (const auto& item : cj::items_of(value)) {
    MORVEX_ASSIGN_OR_RETURN(float element, read_f32(item));
    values.push_back(element);
  }
  return values;
}

cj::JsonContent as_metadata(const cj::JsonContent& value) {
  // Scalars are already in their value-tree form; only objects (or arrays
  // holding them) need their members ordered and repeats settled.
  if (value.kind != cj::JsonContent::Kind::map && value.kind != cj::JsonContent::Kind::sequence) return value;
  return cj::from_value_tree(cj::to_value_tree(value));
}

void write_metadata(cj::JsonWriter& writer, const cj::JsonContent& value) { writer.content(value); }
void write_metadata(cj::JsonTreeWriter& writer, const cj::JsonContent& value) {
  writer.value_tree(cj::to_value_tree(value));
}

}  // namespace morvex::executor::types::vector
