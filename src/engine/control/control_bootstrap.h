// Control-plane bootstrap and load. A new database gets two commits: the
// default branch's space rows in its own storage branch, then nine control
// rows in the control storage branch (identity, local instance, storage,
// capability and migration registries, branch index, default branch, empty
// pending index, default branch record). An existing database is read back
// in the order identity, local instance, registries, default branch, pending
// index (with the repair of unfinished branch operations), branch index and
// catalog records, each validated against the others.
#pragma once

#include <optional>
#include <vector>

#include "engine/branch/branch_name.h"
#include "engine/control/control_plane.h"
#include "engine/persistence/storage_persistence.h"

namespace morvex::engine::control {

// The value of a control row at the newest state of the control storage
// branch; `engine_codes::kDataLossControlPlaneMissing` when the row or the
// control storage branch is missing.
diagnostics::EngineResult<std::vector<uint8_t>> read_required_control_row(
    persistence::StoragePersistence& persistence, persistence::RowClass row_class, std::vector<uint8_t> key);

// Seeds when `created`, loads otherwise.
diagnostics::EngineResult<ControlPlane> bootstrap_or_load(persistence::StoragePersistence& persistence, bool created,
                                                          const std::optional<branch::BranchName>& requested_default);

}  // namespace morvex::engine::control
