// The field kinds of the described admin records, for their .cc files only
// (they bring in the frame's codecs), and the admin reading rule in the
// frame's terms: members read as met, a repeated key refused before its
// value, unknown keys skipped, an optional member left out when absent and
// free to end the array form.
//
// API:
//   AdminEnumKind<E, read>      an enumeration written as name(value), read by `read`
//   result_record(description)  the admin reading rule on a description (common::result_record)
//   kAdminOptional              the rules of an optional member
#pragma once

#include "executor/types/common/described_record_members.h"
#include "executor/types/admin/admin_enumerations.h"

namespace morvex::executor::types::admin {

template <class E, auto Read>
using AdminEnumKind = common::NameWrittenKind<E, Read>;

using OpenTargetKind = AdminEnumKind<AdminOpenTarget, read_open_target>;
using HealthStatusKind = AdminEnumKind<AdminHealthStatus, read_health_status>;
using ControlStatusKind = AdminEnumKind<AdminControlStatus, read_control_status>;
using BudgetSourceKind = AdminEnumKind<AdminMemoryBudgetSource, read_memory_budget_source>;

using common::result_record;

inline constexpr auto kAdminOptional = core::json::left_out | core::json::may_end_array;

}  // namespace morvex::executor::types::admin
