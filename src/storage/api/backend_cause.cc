#include "storage/api/backend_cause.h"

#include "storage/backend/backend_error.h"

namespace morvex::storage::api {

std::optional<BackendCause> backend_cause(const StorageApiError& error) {
  // The deepest backend error is the one the OS call produced; a backend
  // error wrapping another (a copy's failure reporting the original) keeps it
  // further down.
  const backend::BackendError* deepest = nullptr;
  for (const core::LowerLayerError* link = error.source().get(); link != nullptr; link = link->next_in_chain()) {
    if (const auto* found = core::error_source_as<backend::BackendError>(link)) deepest = found;
  }
  if (deepest == nullptr) return std::nullopt;
  BackendCause cause;
  cause.message = deepest->message();
  switch (deepest->kind()) {
    case backend::BackendErrorKind::PermissionDenied: cause.kind = BackendCauseKind::PermissionDenied; break;
    case backend::BackendErrorKind::NotFound: cause.kind = BackendCauseKind::NotFound; break;
    default: cause.kind = BackendCauseKind::Other; break;
  }
  return cause;
}

}  // namespace morvex::storage::api
