// AdminService: answers questions about one open database: its version, how
// it was opened, its configuration values, the control plane's health, a few
// counts, and the description of one branch and space with the number of rows
// of every data model. Nothing here writes.
//
// A short-lived view handed out by `Database::admin`, which only requires the
// database to be open, so the health report stays available while the control
// plane is degraded. It copies the open facts and borrows the persistence, the
// control plane and the vector artifact store; it must not outlive the
// database. One caller at a time, like the database itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/api/admin_records.h"
#include "engine/branch/branch_catalog_record.h"
#include "engine/control/control_plane.h"
#include "engine/data/kv/product_space.h"
#include "engine/data/vector/vector_artifact_store.h"
#include "engine/persistence/storage_persistence.h"

namespace morvex::engine::api {

using diagnostics::EngineResult;

class AdminService {
 public:
  static constexpr std::string_view kVersion = "1.2.5";

  AdminService(persistence::StoragePersistence& persistence, const control::ControlPlane& control,
               data::vector::VectorArtifactStore& vector_artifacts, AdminOpenFacts facts)
      : persistence_(persistence), control_(control), vector_artifacts_(vector_artifacts), facts_(facts) {}

  // The engine's version text; reads nothing.
  std::string_view ping() const { return kVersion; }
  // Absent branch: the default branch. A branch missing from the catalog fails.
  EngineResult<AdminDatabaseInfo> info(const std::optional<branch::BranchName>& branch) const;
  // The open facts only: no storage access, no health check.
  AdminConfigSummary config() const;
  // One configuration value by key (trimmed, ASCII letters lower-cased); an
  // unknown key answers none, an empty one fails.
  EngineResult<std::optional<std::string>> config_value(std::string_view key) const;
  // Never fails: storage failures become component statuses.
  AdminHealthSummary health(const std::optional<branch::BranchName>& branch) const;
  EngineResult<AdminMetricsSummary> metrics(const std::optional<branch::BranchName>& branch) const;
  // Absent space: "default". Refused while the control plane is degraded.
  EngineResult<AdminDescribeSummary> describe(const std::optional<branch::BranchName>& branch,
                                              const std::optional<data::kv::ProductSpace>& space) const;

  // The registered space count of an active branch.
  static EngineResult<uint64_t> space_count(persistence::StoragePersistence& persistence,
                                            const control::ControlPlane& control, const branch::BranchName& branch);

 private:
  const branch::BranchName& branch_or_default(const std::optional<branch::BranchName>& branch) const;
  EngineResult<AdminPrimitiveSummary> primitives(const branch::BranchName& branch,
                                                 const data::kv::ProductSpace& space) const;

  persistence::StoragePersistence& persistence_;
  const control::ControlPlane& control_;
  data::vector::VectorArtifactStore& vector_artifacts_;
  AdminOpenFacts facts_;
};

}  // namespace morvex::engine::api
