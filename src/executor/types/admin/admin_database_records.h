// The answers of the database commands "ping", "info", "health", "metrics"
// and "config_get": AdminPing (the engine's version text), AdminDatabaseInfo
// with its AdminMemoryBudget, AdminHealth (the control plane's component
// states and their overall state), AdminMetrics and AdminConfig (how the
// database was opened; also nested in the describe record). Plain values the
// handlers fill.
//
// Both AdminDatabaseInfo and AdminHealth end in `wal_set_aside`, present only
// while a tail a recovery cut off the log is kept, by this open or an
// earlier one (AdminWalSetAside: where the cut was made, the bytes and whole
// commits cut, the object keeping them); the health status is then at least
// degraded.
//
// Written as compact text in declaration order or as a value tree; an absent
// optional member (`usable_host_bytes`, `space_catalog`, `wal_set_aside`) is
// left out, key and all. Read back from buffered content or a value tree, as an object or an
// array, by the shared admin record rule; AdminMemoryBudget alone refuses a
// key that is not one of its members.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/admin/admin_enumerations.h"

namespace morvex::executor::types::admin {

struct AdminPing {
  std::string version;

  MORVEX_RECORD_MEMBERS(AdminPing);
};

struct AdminMemoryBudget {
  uint64_t total_bytes = 0;
  AdminMemoryBudgetSource source = AdminMemoryBudgetSource::fixed_default;
  std::optional<uint64_t> usable_host_bytes;  // present exactly when derived from the host

  MORVEX_RECORD_MEMBERS(AdminMemoryBudget);
};

struct AdminWalSetAside {
  uint64_t segment_id = 0;
  uint64_t offset = 0;
  uint64_t bytes = 0;
  uint64_t commits = 0;
  std::string kept_at;

  MORVEX_RECORD_MEMBERS(AdminWalSetAside);
};

struct AdminDatabaseInfo {
  std::string version;
  AdminOpenTarget target = AdminOpenTarget::cache;
  bool created = false;
  bool durable = false;
  std::string default_branch;
  uint64_t branch_count = 0;
  uint64_t space_count = 0;
  AdminMemoryBudget memory_budget;
  bool open = false;
  std::optional<AdminWalSetAside> wal_set_aside;

  MORVEX_RECORD_MEMBERS(AdminDatabaseInfo);
};

struct AdminHealth {
  AdminHealthStatus status = AdminHealthStatus::healthy;
  AdminControlStatus identity = AdminControlStatus::healthy;
  AdminControlStatus registry = AdminControlStatus::healthy;
  AdminControlStatus branch_catalog = AdminControlStatus::healthy;
  std::optional<AdminControlStatus> space_catalog;  // absent when the report names no branch
  std::string default_branch;
  uint64_t branch_count = 0;
  std::optional<AdminWalSetAside> wal_set_aside;

  MORVEX_RECORD_MEMBERS(AdminHealth);
};

struct AdminMetrics {
  AdminOpenTarget target = AdminOpenTarget::cache;
  bool durable = false;
  bool open = false;
  uint64_t branch_count = 0;
  uint64_t space_count = 0;
  AdminHealthStatus control_status = AdminHealthStatus::healthy;

  MORVEX_RECORD_MEMBERS(AdminMetrics);
};

struct AdminConfig {
  AdminOpenTarget target = AdminOpenTarget::cache;
  bool created = false;
  bool durable = false;
  std::string default_branch;

  MORVEX_RECORD_MEMBERS(AdminConfig);
};

// The most severe state among the components, and at least degraded when
// something was set aside; an absent space catalog takes no part.
AdminHealthStatus overall_health(const AdminHealth& health);

}  // namespace morvex::executor::types::admin
