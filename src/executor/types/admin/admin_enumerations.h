// The enumerations of the admin result records: how the database is open
// (AdminOpenTarget), the overall health (AdminHealthStatus, rising severity),
// the state of one control-plane component (AdminControlStatus) and where the
// storage memory budget came from (AdminMemoryBudgetSource). Each is written
// as its value's name and read from that name or a one-key object naming it.
//
// API:
//   name(value)                                  the JSON text of a value
//   read_open_target / read_health_status / read_control_status / read_memory_budget_source
//   health_status_of(control)                    healthy, degraded (unavailable), unhealthy
//                                                (missing, corrupt)
#pragma once

#include "core/json/record_reader.h"

namespace morvex::executor::types::admin {

enum class AdminOpenTarget : uint8_t { cache, durable_local };
enum class AdminHealthStatus : uint8_t { healthy, degraded, unhealthy };
enum class AdminControlStatus : uint8_t { healthy, missing, corrupt, unavailable };
enum class AdminMemoryBudgetSource : uint8_t { explicit_budget, derived_from_host, fixed_default };

std::string_view name(AdminOpenTarget value);
std::string_view name(AdminHealthStatus value);
std::string_view name(AdminControlStatus value);
std::string_view name(AdminMemoryBudgetSource value);

Result<AdminOpenTarget, core::json::JsonReadError> read_open_target(const core::json::JsonContent& value,
                                                                    core::json::ContentSource source);
Result<AdminHealthStatus, core::json::JsonReadError> read_health_status(const core::json::JsonContent& value,
                                                                        core::json::ContentSource source);
Result<AdminControlStatus, core::json::JsonReadError> read_control_status(const core::json::JsonContent& value,
                                                                          core::json::ContentSource source);
Result<AdminMemoryBudgetSource, core::json::JsonReadError> read_memory_budget_source(
    const core::json::JsonContent& value, core::json::ContentSource source);

AdminHealthStatus health_status_of(AdminControlStatus control);

}  // namespace morvex::executor::types::admin
