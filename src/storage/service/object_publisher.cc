// Durable publish with the capability gate in front of the backend.
#include "storage/service/object_publisher.h"

namespace morvex::storage::service {

using backend::BackendCapability;

Result<backend::PublishOutcome, backend::PublishError> ObjectPublisher::publish_durable(
    const backend::BackendHandle& backend, const ObjectName& name, backend::ByteSpan bytes,
    backend::PublishMode mode) {
  const backend::BackendCapabilities capabilities = backend.capabilities();
  for (const BackendCapability required : {BackendCapability::DurablePublish, BackendCapability::DurableSync}) {
    if (!capabilities.contains(required)) {
      return std::unexpected(backend::PublishError(name, backend::BackendError::unsupported(required),
                                                   backend::PublishFailureKind::Unsupported));
    }
  }
  return backend.publish_object(name, bytes, mode);
}

}  // namespace morvex::storage::service
