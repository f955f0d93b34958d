// ControlPlane: the in-memory control plane of one open database: the default
// branch name, an optional recorded error (set when a branch operation could
// not finish its catalog update; every operation returns it until reopen) and
// the branch catalog, ordered by name, active and deleted records alike.
// Built by `bootstrap_or_load`; afterwards only the branch operations change it.
//
// No lock: the database is used by one caller at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/branch/branch_catalog_record.h"
#include "engine/control/control_records.h"
#include "engine/persistence/storage_persistence.h"

namespace morvex::engine::control {

using diagnostics::EngineError;

enum class ControlComponentStatus : uint8_t { Healthy, Missing, Corrupt, Unavailable };
enum class ControlHealthLevel : uint8_t { Healthy, Degraded, Unhealthy };

std::string_view name(ControlComponentStatus status);
ControlHealthLevel health_level(ControlComponentStatus status);

struct ControlBranchCheck {
  branch::BranchName name;
  // Exactly one of the two: the space count of a healthy branch, else its status.
  std::optional<uint64_t> space_count;
  std::optional<ControlComponentStatus> status;
  bool operator==(const ControlBranchCheck&) const = default;
};

struct ControlDiagnostics {
  ControlComponentStatus identity = ControlComponentStatus::Healthy;
  ControlComponentStatus registry = ControlComponentStatus::Healthy;
  ControlComponentStatus branch_catalog = ControlComponentStatus::Healthy;
  branch::BranchName default_branch;
  uint64_t branch_count = 0;
  std::optional<ControlBranchCheck> branch_check;
};

class ControlPlane {
 public:
  ControlPlane(branch::BranchName default_branch, branch::BranchCatalog catalog)
      : default_branch_(std::move(default_branch)), catalog_(std::move(catalog)) {}

  const branch::BranchName& default_branch() const { return default_branch_; }
  const branch::BranchCatalog& catalog() const { return catalog_; }

  // Success, or a copy of the recorded error.
  diagnostics::EngineResult<void> require_healthy() const;
  // From now until the database is reopened every operation returns it.
  void record_error(EngineError error) { recorded_error_ = std::move(error); }

  // A copy of the branch's active record; none for a missing or deleted one.
  std::optional<branch::BranchCatalogRecord> active_record(const branch::BranchName& name) const;
  // Whether the branch has an active record, without copying it.
  bool has_active_record(const branch::BranchName& name) const;
  // The branch's active record in the catalog itself, not copied; null for a
  // missing or deleted one. Valid until the record is next stored.
  const branch::BranchCatalogRecord* find_active_record(const branch::BranchName& name) const;
  // Copies of the active records, in name order.
  std::vector<branch::BranchCatalogRecord> list_branches() const;
  // Replaces (or adds) the record under its name, after a completed branch operation.
  void store_record(branch::BranchCatalogRecord record);

  // Never fails; with a recorded error it reads nothing.
  ControlDiagnostics diagnostics(persistence::StoragePersistence& persistence,
                                 const std::optional<branch::BranchName>& branch) const;

  // Writes the intent of a branch operation (see branch_intents.h).
  diagnostics::EngineResult<void> begin_branch_operation(persistence::StoragePersistence& persistence,
                                                         const branch::BranchCatalogRecord& record,
                                                         PendingOperationKind kind) const;

 private:
  branch::BranchName default_branch_;
  std::optional<EngineError> recorded_error_;
  branch::BranchCatalog catalog_;
};

// `engine_codes::kNotFoundBranch`, "branch `<name>` does not exist".
EngineError branch_not_found(const branch::BranchName& name);

}  // namespace morvex::engine::control
