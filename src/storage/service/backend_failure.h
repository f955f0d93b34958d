// The backend failure at the bottom of an error chain: the backend error the
// operating system call produced, and the object the nearest layer above the
// backend named (a WAL segment, a table object, a manifest). Service errors
// keep their backend or publish error inside themselves rather than as a
// link of the chain, so the walk looks inside the ones that do. Used to put
// the system's own words in a message, and to tell a full disk from other
// failures, by the error's type and kind, never by its text.
#pragma once

#include <optional>
#include <string>

#include "core/error_chain.h"
#include "storage/backend/backend_error.h"

namespace morvex::storage::service {

struct BackendFailure {
  backend::BackendError error;
  std::string object;  // empty when no layer named it
};

// The deepest backend error along the chain from `first`, or none.
std::optional<BackendFailure> backend_failure_in_chain(const core::LowerLayerError* first);

// Whether that error is the storage having no room left.
bool ran_out_of_room(const core::LowerLayerError* first);

}  // namespace morvex::storage::service
