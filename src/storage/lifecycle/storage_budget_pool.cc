// Names of the storage budget pools.
#include "storage/lifecycle/storage_budget_pool.h"

namespace morvex::storage::lifecycle {

// Maps a budget pool to fixed text, once in snake case and once as the enumerator's own spelling.
// The two switches are independent of each other, so a new pool needs a case in both.
std::string_view name(StorageBudgetPool pool) {
  switch (pool) {
    case StorageBudgetPool::BlockCache: return "block_cache";
    case StorageBudgetPool::TableReader: return "table_reader";
    case StorageBudgetPool::ActiveMutable: return "active_mutable";
    case StorageBudgetPool::FrozenMutable: return "frozen_mutable";
    case StorageBudgetPool::MaintenanceQueue: return "maintenance_queue";
    case StorageBudgetPool::GeneratedArtifact: return "generated_artifact";
    case StorageBudgetPool::ManifestCatalog: return "manifest_catalog";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; it then reads as the
  // block cache pool.
  return "block_cache";
}

std::string_view variant_name(StorageBudgetPool pool) {
  switch (pool) {
    case StorageBudgetPool::BlockCache: return "BlockCache";
    case StorageBudgetPool::TableReader: return "TableReader";
    case StorageBudgetPool::ActiveMutable: return "ActiveMutable";
    case StorageBudgetPool::FrozenMutable: return "FrozenMutable";
    case StorageBudgetPool::MaintenanceQueue: return "MaintenanceQueue";
    case StorageBudgetPool::GeneratedArtifact: return "GeneratedArtifact";
    case StorageBudgetPool::ManifestCatalog: return "ManifestCatalog";
  }
  // Same fallback pool as in name(), so both texts agree for an unlisted value.
  return "BlockCache";
}

}  // namespace morvex::storage::lifecycle
