// BranchRuntimeConfig: the fixed sizes a branch state works with (levels,
// inherited layers, frozen memtables, the active memtable's rotation size).
// The lifecycle layer derives one from the memory budget and hands the same
// configuration to every branch of a runtime; it is checked once, when a
// branch state is built.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "storage/branch/branch_error.h"

namespace morvex::storage::branch {

// Level numbers are one byte.
using BranchLevel = uint8_t;
inline constexpr uint64_t kMaxBranchLevelCount = 256;

struct BranchRuntimeConfig {
  uint64_t max_level_count = 0;        // levels 0 .. max_level_count - 1; at most 256
  uint64_t max_inherited_layers = 0;
  uint64_t max_frozen_tables = 0;      // rotation never grows the frozen list past this
  uint64_t active_rotation_bytes = 0;  // an append that brings the active memtable here rotates it
  // Bytes a flush writes for each commit beyond the commit's rows (the
  // durable timeline pair); the active memtable counts them with its rows.
  uint64_t flush_bytes_per_commit = 0;

  bool operator==(const BranchRuntimeConfig&) const = default;
};

// InvalidConfig naming the first bad field, checked in declaration order.
Result<void, BranchRuntimeError> validate_branch_runtime_config(const BranchRuntimeConfig& config);

std::string debug_string(const BranchRuntimeConfig& config);

}  // namespace morvex::storage::branch
