// The non-durable delete refusal shared by every cleanup.
#include "storage/service/durable_cleanup.h"

namespace morvex::storage::service {

// Builds the refusal as a plain value without calling a backend; the name comes by value and is
// moved into the error, so a caller still needing it passes a copy.
backend::DeleteError durable_cleanup_failure(ObjectName object) {
  return backend::DeleteError(std::move(object),
                              backend::BackendError(backend::BackendErrorKind::UnsupportedOperation,
                                                    "durable cleanup requires a durable delete outcome"),
                              backend::DeleteFailureKind::RemovedDurabilityUnconfirmed);
}

}  // namespace morvex::storage::service
