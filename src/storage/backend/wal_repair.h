// The one sanctioned path for rewriting an existing WAL segment: the repair
// of a torn tail. Every other publish of a segment is create-only and
// segments otherwise only grow by appends; keeping the replace behind this
// single named entry point makes any other segment rewrite stand out.
#pragma once

#include <utility>

#include "storage/backend/backend.h"
#include "storage/backend/backend_handle.h"

namespace morvex::storage::backend {

// Runs `mutation` with a borrowed handle on `backend` and returns its result
// unchanged. The WAL service passes a mutation that publishes the repaired
// segment bytes with PublishMode::Replace through the durable publisher.
template <class Mutation>
auto with_authorized_wal_repair_mutation(const Backend& backend, Mutation&& mutation) {
  const BackendHandle handle = BackendHandle::borrowed(backend);
  return std::forward<Mutation>(mutation)(handle);
}

}  // namespace morvex::storage::backend
