// StorageBudgetPool: the memory pools a runtime's storage budget is split
// into. Budget checks, budget errors and budget reports name pools by it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvex::storage::lifecycle {

enum class StorageBudgetPool : uint8_t {
  BlockCache,
  TableReader,
  ActiveMutable,
  FrozenMutable,
  MaintenanceQueue,
  GeneratedArtifact,
  ManifestCatalog,
};

inline constexpr std::array<StorageBudgetPool, 7> kStorageBudgetPools = {
    StorageBudgetPool::BlockCache,       StorageBudgetPool::TableReader,       StorageBudgetPool::ActiveMutable,
    StorageBudgetPool::FrozenMutable,    StorageBudgetPool::MaintenanceQueue,  StorageBudgetPool::GeneratedArtifact,
    StorageBudgetPool::ManifestCatalog,
};

// Display, used in messages: "block_cache", "table_reader", ...
std::string_view name(StorageBudgetPool pool);
inline std::string to_string(StorageBudgetPool pool) { return std::string(name(pool)); }
// Debug: the variant name ("FrozenMutable").
std::string_view variant_name(StorageBudgetPool pool);
inline std::string debug_string(StorageBudgetPool pool) { return std::string(variant_name(pool)); }

}  // namespace morvex::storage::lifecycle
