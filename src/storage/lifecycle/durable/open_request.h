// LifecycleDurableLocalOpenRequest: everything a durable open of a local
// directory is built from (the validated open plan, the commit limits, the
// WAL configuration, the seeded branch and its limits, and the one database
// identity every directory of this implementation carries), with the checks
// that run before the directory is touched at all.
//
// A plain value built and checked on the opening thread.
#pragma once

#include <array>
#include <cstdint>

#include "core/branch.h"
#include "storage/branch/branch_runtime_config.h"
#include "storage/commit/commit_config.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/storage_open_plan.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle::durable {

using DurableDatabaseId = std::array<uint8_t, 16>;

// The identity written into every database manifest, WAL segment and
// snapshot this implementation creates. It never changes: a directory whose
// manifest names another identity was not written by us and is refused.
inline constexpr DurableDatabaseId kDurableDatabaseId = {0x4d, 0x6f, 0x72, 0x76, 0x65, 0x78, 0x2d, 0x64,
                                                         0x62, 0x2d, 0x6c, 0x6f, 0x63, 0x61, 0x6c, 0x01};

// The seeded branch's limits before the budget fits its rotation size.
inline constexpr branch::BranchRuntimeConfig kDurableSeededBranchConfig{
    .max_level_count = 8, .max_inherited_layers = 64, .max_frozen_tables = 32, .active_rotation_bytes = 64u << 20};

struct LifecycleDurableLocalOpenRequest {
  StorageOpenPlan plan;
  commit::CommitRuntimeConfig commit_config;
  service::WalServiceConfig wal_config;
  uint64_t branch_generation = 1;
  DurableDatabaseId database_id = kDurableDatabaseId;
  core::BranchId seeded_branch_id = StorageSeededBranch::default_branch_id();
  branch::BranchRuntimeConfig branch_config = kDurableSeededBranchConfig;

  // The request of a durable open of `plan`: default commit limits, the
  // identity WAL codec with `wal_segment_size` (64 MiB when none) and the
  // default buffering, generation 1, the fixed identity and seeded branch.
  static LifecycleDurableLocalOpenRequest for_plan(StorageOpenPlan plan,
                                                   std::optional<uint64_t> wal_segment_size = std::nullopt);

  // The first failure, in this order: the plan's own validation; a mode
  // other than durable local ("durable local assembly requires durable local
  // storage mode", or the object-durable refusal); the plan's codec against
  // the WAL's ("durable open plan codec must match WAL codec"); the branch
  // limits (branch runtime failed, source InvalidConfig); the commit limits
  // (commit_error); the WAL segment size (at least 1024) and codec
  // ("identity"), each "WAL service failed" with source InvalidConfig.
  LifecycleResult<void> validate() const;
};

}  // namespace morvex::storage::lifecycle::durable
