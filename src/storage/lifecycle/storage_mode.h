// StorageMode: how an open database keeps its data, and the backend
// capability request the open path checks for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/backend/storage_mode_request.h"

namespace morvex::storage::lifecycle {

enum class StorageMode : uint8_t {
  Cache,
  DurableLocalStandard,
  DurableLocalAlways,
  ObjectDurableCandidate,
};

// Display: "cache", "durable-local-standard", "durable-local-always",
// "object-durable-candidate".
std::string_view name(StorageMode mode);
inline std::string to_string(StorageMode mode) { return std::string(name(mode)); }
// Debug: the variant name ("DurableLocalAlways").
std::string_view variant_name(StorageMode mode);
inline std::string debug_string(StorageMode mode) { return std::string(variant_name(mode)); }

// The capability request of a mode.
backend::StorageModeRequest storage_mode_request(StorageMode mode);

}  // namespace morvex::storage::lifecycle
