// Construction of shared and borrowed backend handles.
#include "storage/backend/backend_handle.h"

namespace morvex::storage::backend {

// Builds handles that share a backend's ownership or merely point at it.
BackendHandle BackendHandle::shared(std::shared_ptr<const Backend> backend) {
  MORVEX_CHECK(backend != nullptr, "backend handle needs a backend");
  return BackendHandle(std::move(backend), false);
}

BackendHandle BackendHandle::borrowed(const Backend& backend) {
  // Aliasing an empty pointer creates no reference count, so dropping the handle never deletes the
  // backend.
  return BackendHandle(std::shared_ptr<const Backend>(std::shared_ptr<const Backend>(), &backend), true);
}

}  // namespace morvex::storage::backend
