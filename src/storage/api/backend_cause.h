// The backend's own account of a storage failure, when one lies at the bottom
// of its error chain: what the operating system said ("Permission denied (os
// error 13)") and whether it is a failure no retry can mend. The engine puts
// it in the message a user reads, since the source chain itself only reaches
// the log.
//
// API:
//   backend_cause(error)   the deepest backend error below `error`, or none
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/api/storage_api_error.h"

namespace morvex::storage::api {

enum class BackendCauseKind : uint8_t {
  PermissionDenied,  // the user may not read or write the path
  NotFound,          // a path the operation needs does not exist
  Other,             // anything else, transient or not
};

struct BackendCause {
  BackendCauseKind kind = BackendCauseKind::Other;
  std::string message;  // the backend's text, the OS reason included
};

std::optional<BackendCause> backend_cause(const StorageApiError& error);

}  // namespace morvex::storage::api
