// Names of the storage budget pools.
#include "storage/lifecycle/budget/storage_budget_pool.h"

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {

// Maps each pool to two texts, a snake_case one for messages and the enumerator's spelling for
// debug output, which the two lookup functions below find by value. The string helpers in the
// header build on these lookups.
constexpr core::EnumName<StorageBudgetPool> kStorageBudgetPoolNames[] = {
    {StorageBudgetPool::BlockCache, "block_cache"},
    {StorageBudgetPool::TableReader, "table_reader"},
    {StorageBudgetPool::ActiveMutable, "active_mutable"},
    {StorageBudgetPool::FrozenMutable, "frozen_mutable"},
    {StorageBudgetPool::MaintenanceQueue, "maintenance_queue"},
    {StorageBudgetPool::GeneratedArtifact, "generated_artifact"},
    {StorageBudgetPool::ManifestCatalog, "manifest_catalog"},
};
std::string_view name(StorageBudgetPool pool) { return core::enum_name(kStorageBudgetPoolNames, pool, "block_cache"); }

// Kept separately because the spelling differs: FrozenMutable is "frozen_mutable" in a message and
// "FrozenMutable" here. A new pool needs a row in both tables and an entry in kStorageBudgetPools,
// whose size is written out.
constexpr core::EnumName<StorageBudgetPool> kStorageBudgetPoolVariantNames[] = {
    {StorageBudgetPool::BlockCache, "BlockCache"},
    {StorageBudgetPool::TableReader, "TableReader"},
    {StorageBudgetPool::ActiveMutable, "ActiveMutable"},
    {StorageBudgetPool::FrozenMutable, "FrozenMutable"},
    {StorageBudgetPool::MaintenanceQueue, "MaintenanceQueue"},
    {StorageBudgetPool::GeneratedArtifact, "GeneratedArtifact"},
    {StorageBudgetPool::ManifestCatalog, "ManifestCatalog"},
};
std::string_view variant_name(StorageBudgetPool pool) {
  return core::enum_name(kStorageBudgetPoolVariantNames, pool, "BlockCache");
}

}  // namespace morvex::storage::lifecycle
