// Validation of the branch configuration.
#include "storage/branch/branch_runtime_config.h"

namespace morvex::storage::branch {

// A default-constructed config fails here, because its zero max_level_count is caught first.
// flush_bytes_per_commit is not checked, so zero is accepted for it.
Result<void, BranchRuntimeError> validate_branch_runtime_config(const BranchRuntimeConfig& config) {
  using branch_error::InvalidConfig;
  if (config.max_level_count == 0) return std::unexpected(InvalidConfig{"max_level_count", "must be nonzero"});
  // BranchLevel is a uint8_t, so 256 levels take the numbers 0 to 255 and pass. With 257, the last
  // level would be number 256, which narrows to 0 and collides with level 0.
  if (config.max_level_count > kMaxBranchLevelCount) {
    return std::unexpected(InvalidConfig{"max_level_count", "must fit in BranchLevel"});
  }
  if (config.max_inherited_layers == 0) {
    return std::unexpected(InvalidConfig{"max_inherited_layers", "must be nonzero"});
  }
  // With a limit of zero, rotate_active would answer FrozenLimitReached for any nonempty active
  // memtable, even with no frozen table.
  if (config.max_frozen_tables == 0) return std::unexpected(InvalidConfig{"max_frozen_tables", "must be nonzero"});
  if (config.active_rotation_bytes == 0) {
    return std::unexpected(InvalidConfig{"active_rotation_bytes", "must be nonzero"});
  }
  return {};
}

std::string debug_string(const BranchRuntimeConfig& config) {
  return "BranchRuntimeConfig { max_level_count: " + std::to_string(config.max_level_count) +
         ", max_inherited_layers: " + std::to_string(config.max_inherited_layers) +
         ", max_frozen_tables: " + std::to_string(config.max_frozen_tables) +
         ", active_rotation_bytes: " + std::to_string(config.active_rotation_bytes) +
         ", flush_bytes_per_commit: " + std::to_string(config.flush_bytes_per_commit) + " }";
}

}  // namespace morvex::storage::branch
