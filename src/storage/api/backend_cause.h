// The backend's own account of a storage failure, when one lies at the bottom
// of its error chain: what the operating system said ("Permission denied (os
// error 13)"), the object the failing operation was on when a layer above
// the backend named it, and whether it is a failure no retry can mend or a
// full disk. The engine puts it in the message a user reads, since the source
// chain itself only reaches the log.
//
// API:
//   backend_cause(error)            the deepest backend error below `error`, or none
//   backend_cause_in_chain(first)   the same along a chain of lower errors
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/api/storage_api_error.h"

namespace morvex::storage::api {

enum class BackendCauseKind : uint8_t {
  PermissionDenied,  // the user may not read or write the path
  NotFound,          // a path the operation needs does not exist
  NoSpace,           // the storage has no room left for the write
  Other,             // anything else, transient or not
};

struct BackendCause {
  BackendCauseKind kind = BackendCauseKind::Other;
  std::string message;  // the backend's text, the OS reason included
  std::string object;   // the object's name ("wal/0000000000000001"); empty when no layer gave it
};

std::optional<BackendCause> backend_cause(const StorageApiError& error);
std::optional<BackendCause> backend_cause_in_chain(const core::LowerLayerError* first);

}  // namespace morvex::storage::api
