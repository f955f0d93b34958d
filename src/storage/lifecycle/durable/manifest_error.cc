// The durable runtime's mapping of database manifest service failures.
#include "storage/lifecycle/durable/manifest_error.h"

#include <string_view>

namespace morvex::storage::lifecycle::durable {

namespace {

// Refines a Publish failure by the backend error it carries as its source. A source that is absent
// or of another type gives the same words as FailedBeforeVisibility, so callers that must tell the
// two apart have to look at the source, not the message.
std::string_view publish_reason(const service::ManifestServiceError& error) {
  const auto* publish = error.source_as<backend::PublishError>();
  if (publish == nullptr) return "database manifest publish failed before visibility";
  switch (publish->kind()) {
    case backend::PublishFailureKind::Unsupported: return "database manifest publish unsupported";
    case backend::PublishFailureKind::PreconditionFailed: return "database manifest create precondition failed";
    case backend::PublishFailureKind::FailedBeforeVisibility:
      return "database manifest publish failed before visibility";
    case backend::PublishFailureKind::VisibilityUnknown: return "database manifest publish visibility unknown";
    case backend::PublishFailureKind::VisibleDurabilityUnconfirmed:
      return "database manifest publish durability unconfirmed";
  }
  // Reached only when kind() holds a value that no case names. The switch has no default, so a new
  // enumerator needs its own case to get words of its own.
  return "database manifest publish failed before visibility";
}

std::string_view reason_of(const service::ManifestServiceError& error) {
  using Kind = service::ManifestServiceError::Kind;
  switch (error.kind()) {
    case Kind::Layout: return "database manifest layout failed";
    case Kind::Missing: return "database manifest missing";
    case Kind::Read: return "database manifest read failed";
    case Kind::List: return "database manifest list failed";
    case Kind::Decode: return "database manifest decode failed";
    case Kind::Encode: return "database manifest encode failed";
    // The one kind whose message depends on the source as well as on the kind.
    case Kind::Publish: return publish_reason(error);
    case Kind::Delete: return "database manifest delete failed";
    case Kind::InvalidPublishMetadata: return "database manifest publish metadata invalid";
    case Kind::CodecMismatch: return "database manifest codec mismatch";
    case Kind::InvalidRecoveryFact: return "database manifest recovery fact invalid";
  }
  // A kind outside the cases above is reported as a read failure.
  return "database manifest read failed";
}

}  // namespace

LifecycleError manifest_error(service::ManifestServiceError error) {
  // The reason is picked before the error is moved into the result. The view stays valid after
  // that move because each reason is a string literal and does not point into the error.
  const std::string_view reason = reason_of(error);
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, reason, std::move(error));
}

}  // namespace morvex::storage::lifecycle::durable
