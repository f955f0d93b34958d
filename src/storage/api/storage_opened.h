// What an open of the storage engine hands back (the runtime and a copy of
// its open report), and the durable open of a local directory. Separate from
// storage_runtime.h because an open needs the open options and report, which
// carry lifecycle settings, while code that only uses an open runtime does not.
#pragma once

#include <string>

#include "storage/api/storage_api_error.h"
#include "storage/api/storage_open_options.h"
#include "storage/api/storage_open_report.h"
#include "storage/api/storage_runtime.h"
#include "storage/backend/backend_handle.h"

namespace morvex::storage::api {

struct StorageOpened {
  StorageRuntime runtime;
  StorageOpenReport report;
};

// The durable open of a local directory (the engine's one way to open a
// database on disk). Everything built before a failure is released.
ApiResult<StorageOpened> open_durable_local_owned_with_options(std::string path, const StorageOpenOptions& options);

// The same open over a backend the caller supplies: the seam through which
// tests run a durable database on a backend that can simulate a power loss.
ApiResult<StorageOpened> open_durable_over_backend(backend::BackendHandle handle, const StorageOpenOptions& options);

}  // namespace morvex::storage::api
