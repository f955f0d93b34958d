// Names of the storage modes and their capability requests.
#include "storage/lifecycle/storage_mode.h"

namespace morvex::storage::lifecycle {

std::string_view name(StorageMode mode) {
  switch (mode) {
    case StorageMode::Cache: return "cache";
    case StorageMode::DurableLocalStandard: return "durable-local-standard";
    case StorageMode::DurableLocalAlways: return "durable-local-always";
    case StorageMode::ObjectDurableCandidate: return "object-durable-candidate";
  }
  return "cache";
}

std::string_view variant_name(StorageMode mode) {
  switch (mode) {
    case StorageMode::Cache: return "Cache";
    case StorageMode::DurableLocalStandard: return "DurableLocalStandard";
    case StorageMode::DurableLocalAlways: return "DurableLocalAlways";
    case StorageMode::ObjectDurableCandidate: return "ObjectDurableCandidate";
  }
  return "Cache";
}

backend::StorageModeRequest storage_mode_request(StorageMode mode) {
  using backend::StorageModeRequest;
  switch (mode) {
    case StorageMode::Cache: return StorageModeRequest::cache();
    case StorageMode::DurableLocalStandard:
      return StorageModeRequest::durable_local(StorageModeRequest::DurableFlavor::Standard);
    case StorageMode::DurableLocalAlways:
      return StorageModeRequest::durable_local(StorageModeRequest::DurableFlavor::Always);
    case StorageMode::ObjectDurableCandidate: return StorageModeRequest::object_durable_candidate();
  }
  return StorageModeRequest::cache();
}

}  // namespace morvex::storage::lifecycle
