// Names of the storage modes and their capability requests.
#include "storage/lifecycle/storage_mode.h"

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {

// Two tables pair each storage mode with its display text and its variant text, and a switch turns
// the mode into the backend capability request. The tables and the switch are separate lists, so a
// new mode has to be added to all three.
constexpr core::EnumName<StorageMode> kStorageModeNames[] = {
    {StorageMode::Cache, "cache"},
    {StorageMode::DurableLocalStandard, "durable-local-standard"},
    {StorageMode::DurableLocalAlways, "durable-local-always"},
    {StorageMode::ObjectDurableCandidate, "object-durable-candidate"},
};
std::string_view name(StorageMode mode) { return core::enum_name(kStorageModeNames, mode, "cache"); }

constexpr core::EnumName<StorageMode> kStorageModeVariantNames[] = {
    {StorageMode::Cache, "Cache"},
    {StorageMode::DurableLocalStandard, "DurableLocalStandard"},
    {StorageMode::DurableLocalAlways, "DurableLocalAlways"},
    {StorageMode::ObjectDurableCandidate, "ObjectDurableCandidate"},
};
std::string_view variant_name(StorageMode mode) { return core::enum_name(kStorageModeVariantNames, mode, "Cache"); }

backend::StorageModeRequest storage_mode_request(StorageMode mode) {
  using backend::StorageModeRequest;
  // The two local modes share one request constructor and differ only in the flavor passed:
  // DurableLocalAlways yields durable_local(Always), not a request kind of its own.
  switch (mode) {
    case StorageMode::Cache: return StorageModeRequest::cache();
    case StorageMode::DurableLocalStandard:
      return StorageModeRequest::durable_local(StorageModeRequest::DurableFlavor::Standard);
    case StorageMode::DurableLocalAlways:
      return StorageModeRequest::durable_local(StorageModeRequest::DurableFlavor::Always);
    case StorageMode::ObjectDurableCandidate: return StorageModeRequest::object_durable_candidate();
  }
  // A value outside the enumerators asks for the cache request, matching the "cache" text handed
  // to the name lookups.
  return StorageModeRequest::cache();
}

}  // namespace morvex::storage::lifecycle
