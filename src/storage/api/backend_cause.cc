/*
 * Turns a backend failure found in an error chain into the API's own cause type. Both entry points
 * share one search, and a chain without a backend failure gives nullopt.
 */
#include "storage/api/backend_cause.h"

#include "storage/service/backend_failure.h"

namespace morvex::storage::api {

namespace {

BackendCauseKind kind_of(backend::BackendErrorKind kind) {
  switch (kind) {
    case backend::BackendErrorKind::PermissionDenied: return BackendCauseKind::PermissionDenied;
    case backend::BackendErrorKind::NotFound: return BackendCauseKind::NotFound;
    case backend::BackendErrorKind::NoSpace: return BackendCauseKind::NoSpace;
    // Backend kinds not listed above all land here, so a newly added one reports as Other until it
    // gets its own case.
    default: return BackendCauseKind::Other;
  }
}

}  // namespace

std::optional<BackendCause> backend_cause_in_chain(const core::LowerLayerError* first) {
  std::optional<service::BackendFailure> failure = service::backend_failure_in_chain(first);
  if (!failure) return std::nullopt;
  return BackendCause{kind_of(failure->error.kind()), failure->error.message(), std::move(failure->object)};
}

std::optional<BackendCause> backend_cause(const StorageApiError& error) {
  return backend_cause_in_chain(error.source().get());
}

}  // namespace morvex::storage::api
