#include "executor/types/admin/admin_database_records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_tree_writer.h"
#include "executor/types/admin/admin_record_reading.h"
#include "executor/types/admin/admin_record_writing.h"

namespace morvex::executor::types::admin {

namespace json = core::json;

namespace admin_database_records {

using Error = json::JsonReadError;

constexpr std::array<AdminField, 1> kPingFields{{{"version"}}};
constexpr std::array<AdminField, 3> kBudgetFields{{{"total_bytes"}, {"source"}, {"usable_host_bytes", false}}};
constexpr std::array<AdminField, 9> kInfoFields{{{"version"},
                                                 {"target"},
                                                 {"created"},
                                                 {"durable"},
                                                 {"default_branch"},
                                                 {"branch_count"},
                                                 {"space_count"},
                                                 {"memory_budget"},
                                                 {"open"}}};
constexpr std::array<AdminField, 7> kHealthFields{{{"status"},
                                                   {"identity"},
                                                   {"registry"},
                                                   {"branch_catalog"},
                                                   {"space_catalog", false},
                                                   {"default_branch"},
                                                   {"branch_count"}}};
constexpr std::array<AdminField, 6> kMetricsFields{
    {{"target"}, {"durable"}, {"open"}, {"branch_count"}, {"space_count"}, {"control_status"}}};
constexpr std::array<AdminField, 4> kConfigFields{{{"target"}, {"created"}, {"durable"}, {"default_branch"}}};

template <class W>
void write(W& w, const AdminPing& r) {
  w.begin_object();
  w.key("version");
  w.string(r.version);
  w.end_object();
}

template <class W>
void write(W& w, const AdminMemoryBudget& r) {
  w.begin_object();
  w.key("total_bytes");
  w.unsigned_integer(r.total_bytes);
  w.key("source");
  w.string(name(r.source));
  if (r.usable_host_bytes) {
    w.key("usable_host_bytes");
    w.unsigned_integer(*r.usable_host_bytes);
  }
  w.end_object();
}

template <class W>
void write(W& w, const AdminDatabaseInfo& r) {
  w.begin_object();
  w.key("version");
  w.string(r.version);
  w.key("target");
  w.string(name(r.target));
  w.key("created");
  w.boolean(r.created);
  w.key("durable");
  w.boolean(r.durable);
  w.key("default_branch");
  w.string(r.default_branch);
  w.key("branch_count");
  w.unsigned_integer(r.branch_count);
  w.key("space_count");
  w.unsigned_integer(r.space_count);
  w.key("memory_budget");
  write(w, r.memory_budget);
  w.key("open");
  w.boolean(r.open);
  w.end_object();
}

template <class W>
void write(W& w, const AdminHealth& r) {
  w.begin_object();
  w.key("status");
  w.string(name(r.status));
  w.key("identity");
  w.string(name(r.identity));
  w.key("registry");
  w.string(name(r.registry));
  w.key("branch_catalog");
  w.string(name(r.branch_catalog));
  if (r.space_catalog) {
    w.key("space_catalog");
    w.string(name(*r.space_catalog));
  }
  w.key("default_branch");
  w.string(r.default_branch);
  w.key("branch_count");
  w.unsigned_integer(r.branch_count);
  w.end_object();
}

template <class W>
void write(W& w, const AdminMetrics& r) {
  w.begin_object();
  w.key("target");
  w.string(name(r.target));
  w.key("durable");
  w.boolean(r.durable);
  w.key("open");
  w.boolean(r.open);
  w.key("branch_count");
  w.unsigned_integer(r.branch_count);
  w.key("space_count");
  w.unsigned_integer(r.space_count);
  w.key("control_status");
  w.string(name(r.control_status));
  w.end_object();
}

template <class W>
void write(W& w, const AdminConfig& r) {
  w.begin_object();
  w.key("target");
  w.string(name(r.target));
  w.key("created");
  w.boolean(r.created);
  w.key("durable");
  w.boolean(r.durable);
  w.key("default_branch");
  w.string(r.default_branch);
  w.end_object();
}

}  // namespace admin_database_records

MORVEX_ADMIN_RECORD_WRITERS(admin_database_records, AdminPing)
MORVEX_ADMIN_RECORD_WRITERS(admin_database_records, AdminMemoryBudget)
MORVEX_ADMIN_RECORD_WRITERS(admin_database_records, AdminDatabaseInfo)
MORVEX_ADMIN_RECORD_WRITERS(admin_database_records, AdminHealth)
MORVEX_ADMIN_RECORD_WRITERS(admin_database_records, AdminMetrics)
MORVEX_ADMIN_RECORD_WRITERS(admin_database_records, AdminConfig)

Result<AdminPing, json::JsonReadError> AdminPing::deserialize(const json::JsonContent& value,
                                                              json::ContentSource source) {
  AdminPing r;
  MORVEX_TRY(read_admin_record(value, admin_database_records::kPingFields, "AdminPing", source, UnknownKeys::skipped,
                               [&](size_t, const json::JsonContent& member) -> ReadStatus {
                                 MORVEX_ASSIGN_OR_RETURN(r.version, json::read_string(member));
                                 return {};
                               }));
  return r;
}

Result<AdminMemoryBudget, json::JsonReadError> AdminMemoryBudget::deserialize(const json::JsonContent& value,
                                                                              json::ContentSource source) {
  AdminMemoryBudget r;
  MORVEX_TRY(read_admin_record(value, admin_database_records::kBudgetFields, "AdminMemoryBudget", source,
                               UnknownKeys::refused, [&](size_t field, const json::JsonContent& member) -> ReadStatus {
                                 if (field == 0) {
                                   MORVEX_ASSIGN_OR_RETURN(r.total_bytes, json::read_u64(member));
                                 } else if (field == 1) {
                                   MORVEX_ASSIGN_OR_RETURN(r.source, read_memory_budget_source(member, source));
                                 } else if (member.is_null()) {
                                   r.usable_host_bytes.reset();
                                 } else {
                                   MORVEX_ASSIGN_OR_RETURN(r.usable_host_bytes, json::read_u64(member));
                                 }
                                 return {};
                               }));
  return r;
}

Result<AdminDatabaseInfo, json::JsonReadError> AdminDatabaseInfo::deserialize(const json::JsonContent& value,
                                                                              json::ContentSource source) {
  AdminDatabaseInfo r;
  MORVEX_TRY(read_admin_record(value, admin_database_records::kInfoFields, "AdminDatabaseInfo", source,
                               UnknownKeys::skipped, [&](size_t field, const json::JsonContent& member) -> ReadStatus {
                                 switch (field) {
                                   case 0: {
                                     MORVEX_ASSIGN_OR_RETURN(r.version, json::read_string(member));
                                     break;
                                   }
                                   case 1: {
                                     MORVEX_ASSIGN_OR_RETURN(r.target, read_open_target(member, source));
                                     break;
                                   }
                                   case 2: {
                                     MORVEX_ASSIGN_OR_RETURN(r.created, json::read_bool(member));
                                     break;
                                   }
                                   case 3: {
                                     MORVEX_ASSIGN_OR_RETURN(r.durable, json::read_bool(member));
                                     break;
                                   }
                                   case 4: {
                                     MORVEX_ASSIGN_OR_RETURN(r.default_branch, json::read_string(member));
                                     break;
                                   }
                                   case 5: {
                                     MORVEX_ASSIGN_OR_RETURN(r.branch_count, json::read_u64(member));
                                     break;
                                   }
                                   case 6: {
                                     MORVEX_ASSIGN_OR_RETURN(r.space_count, json::read_u64(member));
                                     break;
                                   }
                                   case 7: {
                                     MORVEX_ASSIGN_OR_RETURN(r.memory_budget,
                                                             AdminMemoryBudget::deserialize(member, source));
                                     break;
                                   }
                                   default: {
                                     MORVEX_ASSIGN_OR_RETURN(r.open, json::read_bool(member));
                                   }
                                 }
                                 return {};
                               }));
  return r;
}

Result<AdminHealth, json::JsonReadError> AdminHealth::deserialize(const json::JsonContent& value,
                                                                  json::ContentSource source) {
  AdminHealth r;
  MORVEX_TRY(read_admin_record(value, admin_database_records::kHealthFields, "AdminHealth", source,
                               UnknownKeys::skipped, [&](size_t field, const json::JsonContent& member) -> ReadStatus {
                                 switch (field) {
                                   case 0: {
                                     MORVEX_ASSIGN_OR_RETURN(r.status, read_health_status(member, source));
                                     break;
                                   }
                                   case 1: {
                                     MORVEX_ASSIGN_OR_RETURN(r.identity, read_control_status(member, source));
                                     break;
                                   }
                                   case 2: {
                                     MORVEX_ASSIGN_OR_RETURN(r.registry, read_control_status(member, source));
                                     break;
                                   }
                                   case 3: {
                                     MORVEX_ASSIGN_OR_RETURN(r.branch_catalog, read_control_status(member, source));
                                     break;
                                   }
                                   case 4: {
                                     if (member.is_null()) {
                                       r.space_catalog.reset();
                                     } else {
                                       MORVEX_ASSIGN_OR_RETURN(r.space_catalog, read_control_status(member, source));
                                     }
                                     break;
                                   }
                                   case 5: {
                                     MORVEX_ASSIGN_OR_RETURN(r.default_branch, json::read_string(member));
                                     break;
                                   }
                                   default: {
                                     MORVEX_ASSIGN_OR_RETURN(r.branch_count, json::read_u64(member));
                                   }
                                 }
                                 return {};
                               }));
  return r;
}

Result<AdminMetrics, json::JsonReadError> AdminMetrics::deserialize(const json::JsonContent& value,
                                                                    json::ContentSource source) {
  AdminMetrics r;
  MORVEX_TRY(read_admin_record(value, admin_database_records::kMetricsFields, "AdminMetrics", source,
                               UnknownKeys::skipped, [&](size_t field, const json::JsonContent& member) -> ReadStatus {
                                 switch (field) {
                                   case 0: {
                                     MORVEX_ASSIGN_OR_RETURN(r.target, read_open_target(member, source));
                                     break;
                                   }
                                   case 1: {
                                     MORVEX_ASSIGN_OR_RETURN(r.durable, json::read_bool(member));
                                     break;
                                   }
                                   case 2: {
                                     MORVEX_ASSIGN_OR_RETURN(r.open, json::read_bool(member));
                                     break;
                                   }
                                   case 3: {
                                     MORVEX_ASSIGN_OR_RETURN(r.branch_count, json::read_u64(member));
                                     break;
                                   }
                                   case 4: {
                                     MORVEX_ASSIGN_OR_RETURN(r.space_count, json::read_u64(member));
                                     break;
                                   }
                                   default: {
                                     MORVEX_ASSIGN_OR_RETURN(r.control_status, read_health_status(member, source));
                                   }
                                 }
                                 return {};
                               }));
  return r;
}

Result<AdminConfig, json::JsonReadError> AdminConfig::deserialize(const json::JsonContent& value,
                                                                  json::ContentSource source) {
  AdminConfig r;
  MORVEX_TRY(read_admin_record(value, admin_database_records::kConfigFields, "AdminConfig", source,
                               UnknownKeys::skipped, [&](size_t field, const json::JsonContent& member) -> ReadStatus {
                                 switch (field) {
                                   case 0: {
                                     MORVEX_ASSIGN_OR_RETURN(r.target, read_open_target(member, source));
                                     break;
                                   }
                                   case 1: {
                                     MORVEX_ASSIGN_OR_RETURN(r.created, json::read_bool(member));
                                     break;
                                   }
                                   case 2: {
                                     MORVEX_ASSIGN_OR_RETURN(r.durable, json::read_bool(member));
                                     break;
                                   }
                                   default: {
                                     MORVEX_ASSIGN_OR_RETURN(r.default_branch, json::read_string(member));
                                   }
                                 }
                                 return {};
                               }));
  return r;
}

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
