/*
 * Turns the storage layer's open report into the plain records the admin view hands out. One
 * switch maps the storage budget source onto the admin enum, another gives that enum its text, and
 * the set-aside log tail is copied across.
 */
#include "engine/api/admin_records.h"

namespace morvex::engine::api {

std::string_view name(AdminMemoryBudgetSource source) {
  switch (source) {
    case AdminMemoryBudgetSource::Explicit:
      return "explicit";
    case AdminMemoryBudgetSource::DerivedFromHost:
      return "derived_from_host";
    case AdminMemoryBudgetSource::FixedDefault:
      return "fixed_default";
  }
  // Reached only by a value outside the three enumerators, since each case above returns.
  return "fixed_default";
}

AdminMemoryBudget memory_budget_of(const storage::api::StorageOpenReport& report) {
  AdminMemoryBudget budget{.total_bytes = report.budget_total_bytes,
                           .source = AdminMemoryBudgetSource::FixedDefault,
                           .usable_host_bytes = std::nullopt};
  switch (report.budget_source) {
    case storage::api::StorageBudgetSource::Explicit:
      budget.source = AdminMemoryBudgetSource::Explicit;
      break;
    case storage::api::StorageBudgetSource::HostDerived:
      budget.source = AdminMemoryBudgetSource::DerivedFromHost;
      // Copied in this case alone, so a present value implies the derived source.
      budget.usable_host_bytes = report.usable_host_bytes;
      break;
    case storage::api::StorageBudgetSource::Default:
      break;
  }
  return budget;
}

std::optional<AdminWalSetAside> wal_set_aside_of(const storage::api::StorageOpenReport& report) {
  if (!report.wal_set_aside) return std::nullopt;
  const storage::api::StorageWalSetAside& cut = *report.wal_set_aside;
  // Positional: the order must follow the struct's fields. The first four are all uint64_t, so a
  // swapped pair would still compile.
  return AdminWalSetAside{cut.segment_id, cut.offset, cut.bytes, cut.commits, cut.kept_at};
}

}  // namespace morvex::engine::api
