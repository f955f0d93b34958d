// Durable publish with the capability gate in front of the backend, and the
// check of what the backend reported.
#include "storage/service/object_publisher.h"

namespace morvex::storage::service {

using backend::BackendCapability;

// Success only means the backend accepted the call: the outcome is not checked here, so the caller
// still has to run a check such as validate_publish_outcome on it.
Result<backend::PublishOutcome, backend::PublishError> ObjectPublisher::publish_durable(
    const backend::Backend& backend, const ObjectName& name, backend::ByteSpan bytes, backend::PublishMode mode) {
  const backend::BackendCapabilities capabilities = backend.capabilities();
  // The list order decides which capability the error names: a backend lacking both is refused for
  // DurablePublish. Returning inside the loop keeps publish_object from being reached.
  for (const BackendCapability required : {BackendCapability::DurablePublish, BackendCapability::DurableSync}) {
    if (!capabilities.contains(required)) {
      return std::unexpected(backend::PublishError(name, backend::BackendError::unsupported(required),
                                                   backend::PublishFailureKind::Unsupported));
    }
  }
  return backend.publish_object(name, bytes, mode);
}

Result<backend::PublishOutcome, backend::PublishError> ObjectPublisher::publish_durable(
    const backend::BackendHandle& backend, const ObjectName& name, backend::ByteSpan bytes,
    backend::PublishMode mode) {
  // The cast selects the overload above; without it the call would match this overload again and
  // recurse without end.
  return publish_durable(static_cast<const backend::Backend&>(backend), name, bytes, mode);
}

std::string debug_string(const PublishOutcomeMismatch& mismatch) {
  return "PublishOutcomeMismatch { object: " + storage::debug_string(mismatch.object) + ", field: " +
         backend::debug_quote(mismatch.field) + " }";
}

// The mismatch holds the expected name. If 10 bytes were published and the outcome says 8 and not
// durable, the result is "size_bytes" alone.
Result<void, PublishOutcomeMismatch> validate_publish_outcome(const ObjectName& name, uint64_t size,
                                                              const backend::PublishOutcome& outcome) {
  const auto mismatch = [&](std::string_view field) {
    // The field is a view, which stays valid because the three calls below pass string literals.
    return std::unexpected(PublishOutcomeMismatch{name, field});
  };
  if (outcome.object != name) return mismatch("object");
  if (outcome.metadata.size_bytes != size) return mismatch("size_bytes");
  if (outcome.durability != backend::PublishDurability::Durable) return mismatch("durability");
  return {};
}

}  // namespace morvex::storage::service
