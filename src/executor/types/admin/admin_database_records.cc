/*
 * Describes how the database answers are written and read, and computes the overall health. Plain
 * members use MORVEX_FIELD, while enumerations name a kind from admin_record_kinds.h that ties
 * them to their reader. AdminMemoryBudget and AdminWalSetAside are described ahead of the records
 * that hold them. overall_health stands apart from the descriptions: it returns a status and
 * leaves storing it in the record to its caller.
 */
#include "executor/types/admin/admin_database_records.h"

#include <nlohmann/json.hpp>

#include "executor/types/admin/admin_record_kinds.h"

namespace morvex::executor::types::admin {

namespace json = core::json;

MORVEX_DESCRIBED_RESULT(AdminPing, MORVEX_FIELD(version))
// The one admin record that refuses a key it does not know.
MORVEX_DESCRIBED_RECORD_AS(AdminMemoryBudget,
                           result_record(json::describe<R>(kName, MORVEX_FIELD(total_bytes),
                                                           json::field<BudgetSourceKind>("source", &R::source),
                                                           MORVEX_FIELD(usable_host_bytes, kAdminOptional)))
                               .unknown(json::UnknownFields::refused))
MORVEX_DESCRIBED_RESULT(AdminWalSetAside, MORVEX_FIELD(segment_id), MORVEX_FIELD(offset), MORVEX_FIELD(bytes),
                        MORVEX_FIELD(commits), MORVEX_FIELD(kept_at))
MORVEX_DESCRIBED_RESULT_IN(admin_database_records, AdminDatabaseInfo, MORVEX_FIELD(version),
                           json::field<OpenTargetKind>("target", &R::target), MORVEX_FIELD(created),
                           MORVEX_FIELD(durable), MORVEX_FIELD(default_branch), MORVEX_FIELD(branch_count),
                           MORVEX_FIELD(space_count), MORVEX_FIELD(memory_budget), MORVEX_FIELD(open),
                           MORVEX_FIELD(wal_set_aside, kAdminOptional))
MORVEX_DESCRIBED_RESULT(AdminHealth, json::field<HealthStatusKind>("status", &R::status),
                        json::field<ControlStatusKind>("identity", &R::identity),
                        json::field<ControlStatusKind>("registry", &R::registry),
                        json::field<ControlStatusKind>("branch_catalog", &R::branch_catalog),
                        json::field<json::OptionalKind<ControlStatusKind>>("space_catalog", &R::space_catalog,
                                                                           kAdminOptional),
                        MORVEX_FIELD(default_branch), MORVEX_FIELD(branch_count),
                        MORVEX_FIELD(wal_set_aside, kAdminOptional))
MORVEX_DESCRIBED_RESULT_IN(admin_database_records, AdminMetrics, json::field<OpenTargetKind>("target", &R::target),
                           MORVEX_FIELD(durable), MORVEX_FIELD(open), MORVEX_FIELD(branch_count),
                           MORVEX_FIELD(space_count),
                           json::field<HealthStatusKind>("control_status", &R::control_status))
MORVEX_DESCRIBED_RESULT(AdminConfig, json::field<OpenTargetKind>("target", &R::target), MORVEX_FIELD(created),
                        MORVEX_FIELD(durable), MORVEX_FIELD(default_branch))
AdminHealthStatus overall_health(const AdminHealth& health) {
  // health.status is not read, so a stale value there cannot affect the result.
  AdminHealthStatus worst = AdminHealthStatus::healthy;
  // Compares the mapped status, not the control state, because the two enumerations are ordered
  // differently: unavailable has the highest control value but maps to degraded, below the
  // unhealthy of missing and corrupt. With identity unavailable and registry corrupt, worst goes
  // to degraded and then to unhealthy, and a later healthy component cannot lower it.
  auto take = [&worst](AdminControlStatus control) {
    AdminHealthStatus status = health_status_of(control);
    if (status > worst) worst = status;
  };
  take(health.identity);
  take(health.registry);
  take(health.branch_catalog);
  if (health.space_catalog) take(*health.space_catalog);
  // Only raises healthy to degraded; an unhealthy result from the components stays unhealthy.
  if (health.wal_set_aside && worst < AdminHealthStatus::degraded) worst = AdminHealthStatus::degraded;
  return worst;
}

}  // namespace morvex::executor::types::admin
