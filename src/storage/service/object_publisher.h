// ObjectPublisher: the single road of every durable object publish. It checks
// that the backend can publish durably before touching anything, so a
// backend without durable publish or sync can never be mistaken for one that
// stored the object durably.
#pragma once

#include "core/result.h"
#include "storage/backend/backend_handle.h"

namespace morvex::storage::service {

// Stateless; any thread may call it.
class ObjectPublisher {
 public:
  // Refuses a backend lacking durable_publish (checked first) or durable_sync
  // with an Unsupported publish error; otherwise calls publish_object once and
  // returns its result unchanged.
  static Result<backend::PublishOutcome, backend::PublishError> publish_durable(const backend::BackendHandle& backend,
                                                                              const ObjectName& name,
                                                                              backend::ByteSpan bytes,
                                                                              backend::PublishMode mode);
};

}  // namespace morvex::storage::service
