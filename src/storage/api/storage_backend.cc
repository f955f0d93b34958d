// Backend handles from backend descriptions, and the older-layout check.
#include "storage/api/storage_backend.h"

#include <system_error>

#include "core/result.h"
#include "storage/backend/local_fs_backend.h"

namespace morvex::storage::api {

StorageBackend StorageBackend::memory(std::shared_ptr<backend::MemoryBackend> backend) {
  MORVEX_CHECK(backend != nullptr, "a memory storage backend needs a backend");
  return StorageBackend(Location(std::move(backend)));
}

StorageBackend StorageBackend::local_path(std::string path) { return StorageBackend(Location(std::move(path))); }

backend::BackendHandle StorageBackend::into_backend_handle() && {
  if (auto* memory = std::get_if<std::shared_ptr<backend::MemoryBackend>>(&location_)) {
    return backend::BackendHandle::shared(std::move(*memory));
  }
  return backend::BackendHandle::shared(
      std::make_shared<backend::LocalFsBackend>(std::move(std::get<std::string>(location_))));
}

ApiResult<void> reject_pre_v1_layout(const std::filesystem::path& directory) {
  for (const char* file_name : {"morvex.toml", "MANIFEST"}) {
    std::error_code ignored;
    // An entry that cannot be examined is not known to be an older layout;
    // the open's own access to the directory reports what is wrong with it.
    if (std::filesystem::is_regular_file(directory / file_name, ignored)) {
      return std::unexpected(StorageApiError::incompatible_layout("directory holds a pre-V1 database layout"));
    }
  }
  return {};
}

}  // namespace morvex::storage::api
