/*
 * Maps each admin enumeration to and from its JSON name through one table per type, and reduces a
 * component's control state to a health status. The name functions index a table with the
 * enumerator's value, and the read functions turn the position of a matched name back into the
 * enumerator through read_enum. Both directions thus depend on the tables following the
 * declaration order in the header.
 */
#include "executor/types/admin/admin_enumerations.h"

#include <array>

namespace morvex::executor::types::admin {

namespace admin_enumerations {

constexpr std::array<std::string_view, 2> kOpenTargets{"cache", "durable_local"};
// The enumeration has to keep its rising severity, as overall_health compares its values with >,
// and this table has to follow any reordering.
constexpr std::array<std::string_view, 3> kHealthStatuses{"healthy", "degraded", "unhealthy"};
constexpr std::array<std::string_view, 4> kControlStatuses{"healthy", "missing", "corrupt", "unavailable"};
// The word explicit is a C++ keyword and cannot be an enumerator, so the first text stands for
// explicit_budget.
constexpr std::array<std::string_view, 3> kBudgetSources{"explicit", "derived_from_host", "fixed_default"};

template <class Enum, size_t N>
Result<Enum, core::json::JsonReadError> read_enum(const core::json::JsonContent& value,
                                                  const std::array<std::string_view, N>& names,
                                                  core::json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, core::json::read_unit_variant(value, names, source));
  // The cast is in range only while the table has no more entries than the enumeration: "corrupt"
  // is found at index 2, which is AdminControlStatus::corrupt.
  return static_cast<Enum>(index);
}

}  // namespace admin_enumerations

// Indexing a std::array with [] is unchecked, so value must be a declared enumerator.
std::string_view name(AdminOpenTarget value) { return admin_enumerations::kOpenTargets[static_cast<size_t>(value)]; }
std::string_view name(AdminHealthStatus value) {
  return admin_enumerations::kHealthStatuses[static_cast<size_t>(value)];
}
std::string_view name(AdminControlStatus value) {
  return admin_enumerations::kControlStatuses[static_cast<size_t>(value)];
}
std::string_view name(AdminMemoryBudgetSource value) {
  return admin_enumerations::kBudgetSources[static_cast<size_t>(value)];
}

Result<AdminOpenTarget, core::json::JsonReadError> read_open_target(const core::json::JsonContent& value,
                                                                    core::json::ContentSource source) {
  return admin_enumerations::read_enum<AdminOpenTarget>(value, admin_enumerations::kOpenTargets, source);
}
Result<AdminHealthStatus, core::json::JsonReadError> read_health_status(const core::json::JsonContent& value,
                                                                        core::json::ContentSource source) {
  return admin_enumerations::read_enum<AdminHealthStatus>(value, admin_enumerations::kHealthStatuses, source);
}
Result<AdminControlStatus, core::json::JsonReadError> read_control_status(const core::json::JsonContent& value,
                                                                          core::json::ContentSource source) {
  return admin_enumerations::read_enum<AdminControlStatus>(value, admin_enumerations::kControlStatuses, source);
}
Result<AdminMemoryBudgetSource, core::json::JsonReadError> read_memory_budget_source(
    const core::json::JsonContent& value, core::json::ContentSource source) {
  return admin_enumerations::read_enum<AdminMemoryBudgetSource>(value, admin_enumerations::kBudgetSources, source);
}

AdminHealthStatus health_status_of(AdminControlStatus control) {
  switch (control) {
    case AdminControlStatus::healthy:
      return AdminHealthStatus::healthy;
    case AdminControlStatus::unavailable:
      return AdminHealthStatus::degraded;
    case AdminControlStatus::missing:
    case AdminControlStatus::corrupt:
      // Shares the final return, so a value outside the enumeration also counts as unhealthy
      // rather than healthy.
      break;
  }
  return AdminHealthStatus::unhealthy;
}

}  // namespace morvex::executor::types::admin
