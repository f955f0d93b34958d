#include "inference/wire/wire_record_reader.h"

#include <cmath>
#include <limits>

#include "core/json/json_messages.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

// Doubles from here on round to an infinity as a 32-bit float (the midpoint
// between the largest float and 2^128); below it the conversion rounds to
// nearest, and a plain cast beyond the range would be undefined.
constexpr double kWireF32Overflow = 0x1.ffffffp+127;

float wire_nearest_f32(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(value) >= kWireF32Overflow)
    return std::signbit(value) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

std::unexpected<cj::JsonReadError> wire_fail(std::string message) {
  return std::unexpected(cj::JsonReadError(std::move(message)));
}

}  // namespace

WireReadStatus read_wire_record(const cj::JsonContent& value, std::span<const cj::FieldSpec> fields,
                                std::string_view struct_name, cj::ContentSource source, const cj::FieldRead& read) {
  // The record reader hands nullptr to a required field only where an array
  // ran out before it (a missing member of an object is refused earlier).
  const auto each = [&](size_t field, const cj::JsonContent* member) -> WireReadStatus {
    if (member == nullptr && fields[field].required) {
      return wire_fail(cj::invalid_length_message(
          cj::item_count(value), "struct " + std::string(struct_name) + " with " + std::to_string(fields.size()) +
                                  (fields.size() == 1 ? " element" : " elements")));
    }
    return read(field, member);
  };
  return cj::read_record_fields(value, fields, struct_name, source, cj::RepeatedFields::refused, 0, each);
}

Result<float, cj::JsonReadError> read_wire_f32(const cj::JsonContent& value) {
  switch (value.kind) {
    case cj::JsonContent::Kind::unsigned_integer: return static_cast<float>(value.unsigned_value);
    case cj::JsonContent::Kind::signed_integer: return static_cast<float>(value.signed_value);
    case cj::JsonContent::Kind::floating: return wire_nearest_f32(value.float_value);
    default: return wire_fail(cj::invalid_type_message(cj::describe(value), "f32"));
  }
}

Result<std::vector<float>, cj::JsonReadError> read_wire_f32_list(const cj::JsonContent& value) {
  if (value.kind != cj::JsonContent::Kind::sequence)
    return wire_fail(cj::invalid_type_message(cj::describe(value), "a sequence"));
  std::vector<float> values;
  values.reserve(cj::item_count(value));
  for (const auto& item : cj::items_of(value)) {
    MORVEX_ASSIGN_OR_RETURN(float element, read_wire_f32(item));
    values.push_back(element);
  }
  return values;
}

Result<uint64_t, cj::JsonReadError> read_wire_usize(const cj::JsonContent& value) {
  switch (value.kind) {
    case cj::JsonContent::Kind::unsigned_integer: return value.unsigned_value;
    case cj::JsonContent::Kind::signed_integer:
      return wire_fail(cj::invalid_value_message(cj::describe(value), "usize"));
    default: return wire_fail(cj::invalid_type_message(cj::describe(value), "usize"));
  }
}

}  // namespace morvex::inference::wire
