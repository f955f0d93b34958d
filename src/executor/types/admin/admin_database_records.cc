#include "executor/types/admin/admin_database_records.h"

#include <nlohmann/json.hpp>

#include "executor/types/admin/admin_record_kinds.h"

namespace morvex::executor::types::admin {

namespace json = core::json;

namespace admin_database_records {

constexpr auto kAdminPing = result_record(json::describe<AdminPing>("AdminPing", json::field("version", &AdminPing::version)));

// The one admin record that refuses a key it does not know.
constexpr auto kAdminMemoryBudget =
    result_record(json::describe<AdminMemoryBudget>(
                     "AdminMemoryBudget", json::field("total_bytes", &AdminMemoryBudget::total_bytes),
                     json::field<BudgetSourceKind>("source", &AdminMemoryBudget::source),
                     json::field("usable_host_bytes", &AdminMemoryBudget::usable_host_bytes, kAdminOptional)))
        .unknown(json::UnknownFields::refused);

constexpr auto kAdminDatabaseInfo = result_record(json::describe<AdminDatabaseInfo>(
    "AdminDatabaseInfo", json::field("version", &AdminDatabaseInfo::version),
    json::field<OpenTargetKind>("target", &AdminDatabaseInfo::target),
    json::field("created", &AdminDatabaseInfo::created), json::field("durable", &AdminDatabaseInfo::durable),
    json::field("default_branch", &AdminDatabaseInfo::default_branch),
    json::field("branch_count", &AdminDatabaseInfo::branch_count),
    json::field("space_count", &AdminDatabaseInfo::space_count),
    json::field("memory_budget", &AdminDatabaseInfo::memory_budget), json::field("open", &AdminDatabaseInfo::open)));

constexpr auto kAdminHealth = result_record(json::describe<AdminHealth>(
    "AdminHealth", json::field<HealthStatusKind>("status", &AdminHealth::status),
    json::field<ControlStatusKind>("identity", &AdminHealth::identity),
    json::field<ControlStatusKind>("registry", &AdminHealth::registry),
    json::field<ControlStatusKind>("branch_catalog", &AdminHealth::branch_catalog),
    json::field<json::OptionalKind<ControlStatusKind>>("space_catalog", &AdminHealth::space_catalog, kAdminOptional),
    json::field("default_branch", &AdminHealth::default_branch),
    json::field("branch_count", &AdminHealth::branch_count)));

constexpr auto kAdminMetrics = result_record(json::describe<AdminMetrics>(
    "AdminMetrics", json::field<OpenTargetKind>("target", &AdminMetrics::target),
    json::field("durable", &AdminMetrics::durable), json::field("open", &AdminMetrics::open),
    json::field("branch_count", &AdminMetrics::branch_count), json::field("space_count", &AdminMetrics::space_count),
    json::field<HealthStatusKind>("control_status", &AdminMetrics::control_status)));

constexpr auto kAdminConfig = result_record(json::describe<AdminConfig>(
    "AdminConfig", json::field<OpenTargetKind>("target", &AdminConfig::target),
    json::field("created", &AdminConfig::created), json::field("durable", &AdminConfig::durable),
    json::field("default_branch", &AdminConfig::default_branch)));

}  // namespace admin_database_records

MORVEX_RECORD_CODECS_WITH_TREE(AdminPing, admin_database_records::kAdminPing)
MORVEX_RECORD_CODECS_WITH_TREE(AdminMemoryBudget, admin_database_records::kAdminMemoryBudget)
MORVEX_RECORD_CODECS_WITH_TREE(AdminDatabaseInfo, admin_database_records::kAdminDatabaseInfo)
MORVEX_RECORD_CODECS_WITH_TREE(AdminHealth, admin_database_records::kAdminHealth)
MORVEX_RECORD_CODECS_WITH_TREE(AdminMetrics, admin_database_records::kAdminMetrics)
MORVEX_RECORD_CODECS_WITH_TREE(AdminConfig, admin_database_records::kAdminConfig)

AdminHealthStatus overall_health(const AdminHealth& health) {
  AdminHealthStatus worst = AdminHealthStatus::healthy;
  auto take = [&worst](AdminControlStatus control) {
    AdminHealthStatus status = health_status_of(control);
    if (status > worst) worst = status;
  };
  take(health.identity);
  take(health.registry);
  take(health.branch_catalog);
  if (health.space_catalog) take(*health.space_catalog);
  return worst;
}

}  // namespace morvex::executor::types::admin
