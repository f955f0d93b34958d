// What a flush is asked to do: drain every frozen memtable of one branch
// (FlushDrainRequest) or flush one frozen memtable (FlushFrozenRequest, the
// drain's request number i). The seed and object id carried here are the
// stems of every output's table identity and object name; each is checked to
// be one object-name component, so that a retried flush forms the same names
// and adopts what an earlier attempt already published.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"

namespace morvex::storage::lifecycle {

// Flushes a drain may run beyond the frozen memtables it starts with.
inline constexpr uint64_t kFlushDrainAdditionalLimit = 4;

struct FlushFrozenRequest {
  // Index into the frozen memtables, newest first; none: the oldest.
  std::optional<size_t> frozen_index;
  std::string table_identity_seed;
  std::string table_object_id;
  core::BranchId branch_id;
  // The level in the output objects' names.
  uint8_t level = 0;

  bool operator==(const FlushFrozenRequest&) const = default;
};

std::string debug_string(const FlushFrozenRequest& request);

// Which of a branch's `frozen_count` frozen memtables the request flushes:
// its index, or none when nothing is frozen and no index was asked for.
// Refuses a request for another branch ("flush branch id must match branch
// state") and an index past the end ("flush frozen index must exist").
LifecycleResult<std::optional<size_t>> frozen_index_to_flush(const FlushFrozenRequest& request,
                                                             const core::BranchId& state_branch,
                                                             size_t frozen_count);

struct FlushDrainRequest {
  std::string table_identity_seed;  // "flush-seed-<branch id>"
  std::string table_object_id;      // "flush-object-<branch id>"
  core::BranchId branch_id;
  uint64_t additional_flush_limit = kFlushDrainAdditionalLimit;

  // Request number `index` (from 0) of this drain: the stems with
  // "-drain-<index>" appended, the oldest frozen memtable, level 0.
  LifecycleResult<FlushFrozenRequest> flush_request(uint64_t index) const;

  bool operator==(const FlushDrainRequest&) const = default;
};

std::string debug_string(const FlushDrainRequest& request);

// InvalidConfig naming `field` (a static label) with "flush component must
// not be empty", "flush component must be a single object component" (a "/"
// or a zero byte) or "flush component must be a valid object name".
LifecycleResult<void> validate_single_component(std::string_view field, std::string_view value);

LifecycleResult<FlushDrainRequest> flush_drain_request_for_branch(const core::BranchId& branch_id);

// The drain request of `branch_id` for a queued flush task of global scope or
// of that branch's scope; MaintenanceTaskFailed otherwise.
LifecycleResult<FlushDrainRequest> flush_drain_request_for_branch_from_maintenance_task(
    const MaintenanceTaskRequest& task, const core::BranchId& branch_id);

}  // namespace morvex::storage::lifecycle
