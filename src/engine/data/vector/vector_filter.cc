/*
 * Decides whether one vector's metadata meets a list of equality conditions. Field name and number
 * are checked when a condition is created, so matching does not repeat those checks. Matching
 * finds each field in the JSON object and compares by the type of the wanted value; the only
 * conversion is from integer to double.
 */
#include "engine/data/vector/vector_filter.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

namespace {

bool vector_condition_holds(const VectorFilterCondition& condition, const nlohmann::json& member) {
  const VectorScalar& wanted = condition.value();
  if (std::holds_alternative<std::monostate>(wanted)) return member.is_null();
  if (const bool* flag = std::get_if<bool>(&wanted)) return member.is_boolean() && member.get_ref<const bool&>() == *flag;
  if (const double* number = std::get_if<double>(&wanted)) {
    double found = 0.0;
    // is_number_integer() is also true for unsigned values, so this test must come first;
    // otherwise a value above INT64_MAX would be read as signed.
    if (member.is_number_unsigned()) {
      // Rounding can merge neighbours: 9007199254740993 becomes 9007199254740992 and matches a
      // filter for the latter.
      found = static_cast<double>(member.get_ref<const uint64_t&>());
    } else if (member.is_number_integer()) {
      found = static_cast<double>(member.get_ref<const int64_t&>());
    } else if (member.is_number_float()) {
      found = member.get_ref<const double&>();
    } else {
      return false;
    }
    return std::bit_cast<uint64_t>(found) == std::bit_cast<uint64_t>(*number);
  }
  return member.is_string() && member.get_ref<const std::string&>() == std::get<std::string>(wanted);
}

}  // namespace

diagnostics::EngineResult<VectorFilterCondition> VectorFilterCondition::create(std::string field, VectorScalar value) {
  MORVEX_TRY(validate_metadata_field(field));
  if (const double* number = std::get_if<double>(&value); number && !std::isfinite(*number))
    return std::unexpected(diagnostics::EngineError::build(engine_codes::kInvalidArgumentVectorFilter,
                                                           "vector metadata filter number must be finite"));
  return VectorFilterCondition(std::move(field), std::move(value));
}

bool VectorFilter::matches(const nlohmann::json* metadata) const {
  if (conditions.empty()) return true;
  if (metadata == nullptr || !metadata->is_object()) return false;
  for (const auto& condition : conditions) {
    auto member = metadata->find(condition.field());
    // A missing member fails even a null condition, which needs the member present and holding
    // JSON null.
    if (member == metadata->end() || !vector_condition_holds(condition, *member)) return false;
  }
  return true;
}

bool VectorFilter::matches(const std::optional<VectorMetadata>& metadata) const {
  return matches(metadata ? &metadata->value() : nullptr);
}

}  // namespace morvex::engine::data::vector
