// StorageBackend: where a durable database lives, as the open describes it
// (an in-memory backend it already holds, or a directory), and its one-way
// turn into the shared backend handle every service of the database uses.
// Also the check that refuses a directory left by an older storage layout.
//
// Plain values; any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "storage/api/storage_api_error.h"
#include "storage/backend/backend_handle.h"
#include "storage/backend/memory_backend.h"

namespace morvex::storage::api {

class StorageBackend {
 public:
  // An in-memory backend, shared with whoever else holds it.
  static StorageBackend memory(std::shared_ptr<backend::MemoryBackend> backend);
  // A directory on the local file system.
  static StorageBackend local_path(std::string path);

  bool is_memory() const { return std::holds_alternative<std::shared_ptr<backend::MemoryBackend>>(location_); }

  // One shared handle over the described backend: a LocalFsBackend rooted at
  // the path, or the given MemoryBackend itself. Cannot fail.
  backend::BackendHandle into_backend_handle() &&;

 private:
  using Location = std::variant<std::shared_ptr<backend::MemoryBackend>, std::string>;
  explicit StorageBackend(Location location) : location_(std::move(location)) {}
  Location location_;
};

// Refuses a directory holding a pre-V1 layout: a regular file named
// "morvex.toml" or "MANIFEST" directly inside it. Nothing else is looked at; a
// missing directory passes.
ApiResult<void> reject_pre_v1_layout(const std::filesystem::path& directory);

}  // namespace morvex::storage::api
