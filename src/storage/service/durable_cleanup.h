// The error a cleanup reports when a delete removed its object but could not
// confirm that the removal is durable. A cleanup that must not leave a
// half-gone object behind treats such a delete as failed, so the object is
// retried rather than forgotten.
#pragma once

#include "storage/backend/delete_outcome.h"
#include "storage/object.h"

namespace morvex::storage::service {

// Kind RemovedDurabilityUnconfirmed over an UnsupportedOperation source with
// the message "durable cleanup requires a durable delete outcome".
backend::DeleteError durable_cleanup_failure(ObjectName object);

}  // namespace morvex::storage::service
