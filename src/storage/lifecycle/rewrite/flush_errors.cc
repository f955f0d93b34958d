// Wrapping of lower-layer failures on the flush paths.
#include "storage/lifecycle/rewrite/flush_errors.h"

#include "storage/backend/publish_outcome.h"

namespace morvex::storage::lifecycle {

// Wraps table, reader and service failures as LifecycleError values, then answers questions about
// such errors. The two halves are tied by text: published_not_installed_retryable compares reason
// strings that flush_table_service_error writes, so rewording a message there can change which
// flushes may be retried. Publications whose result is in doubt get a kind of their own, which the
// retry test accepts without reading the reason.
LifecycleError flush_table_error(table::TableRuntimeError error) {
  return LifecycleError::table_runtime_failed(std::move(error));
}

LifecycleError flush_table_error(service::TableObjectReadError error) {
  return LifecycleError::table_runtime_failed(std::move(error));
}

LifecycleError flush_table_read_error(service::TableObjectReadError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "table object read failed", std::move(error));
}

LifecycleError flush_table_service_error(service::TableObjectServiceError error) {
  using Kind = service::TableObjectServiceError::Kind;
  // Passes `error` on as an lvalue, so it is still there for the branches below that move it.
  auto service_failure = [&](std::string_view reason) {
    return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, reason, error);
  };
  switch (error.kind()) {
    case Kind::Layout: return service_failure("table object layout failed");
    case Kind::List: return service_failure("table object list failed");
    case Kind::Metadata: return service_failure("table object metadata failed");
    case Kind::Decode: return service_failure("table object decode failed");
    case Kind::InvalidPublishMetadata: return service_failure("table object publish metadata invalid");
    case Kind::Publish: break;
  }
  // Points into the source held by `error`, so the kind is copied out before any branch moves
  // `error`. With no PublishError found, the failure is reported as one before visibility, which
  // counts as retryable.
  const auto* publish = error.source_as<backend::PublishError>();
  const backend::PublishFailureKind kind =
      publish != nullptr ? publish->kind() : backend::PublishFailureKind::FailedBeforeVisibility;
  switch (kind) {
    case backend::PublishFailureKind::Unsupported: return service_failure("table object publish unsupported");
    case backend::PublishFailureKind::PreconditionFailed: return service_failure("table object already exists");
    case backend::PublishFailureKind::FailedBeforeVisibility:
      return service_failure("table object publish failed before visibility");
    case backend::PublishFailureKind::VisibilityUnknown:
      return LifecycleError::flush_publication_uncertain("table object publish visibility unknown",
                                                         core::make_error_source(std::move(error)));
    case backend::PublishFailureKind::VisibleDurabilityUnconfirmed:
      return LifecycleError::flush_publication_uncertain("table object publish durability unconfirmed",
                                                         core::make_error_source(std::move(error)));
  }
  return service_failure("table object publish failed before visibility");
}

bool published_not_installed_retryable(const LifecycleError& error) {
  switch (error.kind()) {
    case LifecycleError::Kind::FlushPublicationUncertain: return true;
    // The layer decides first, then the reason: a Service error "table object read failed" gives
    // true, "table object already exists" gives false, and a layer other than these two gives
    // false whatever its reason.
    case LifecycleError::Kind::LowerLayer: {
      const auto layer = error.layer();
      if (layer != LifecycleLowerLayer::Backend && layer != LifecycleLowerLayer::Service) return false;
      return error.reason() != "table object publish metadata invalid" &&
             error.reason() != "table object already exists";
    }
    // An orphaned publication is judged by the lifecycle error it wraps, however deeply nested;
    // without one it is not retryable.
    case LifecycleError::Kind::FlushPublicationOrphaned: {
      const auto* source = error.source_as<LifecycleError>();
      return source != nullptr && published_not_installed_retryable(*source);
    }
    default: return false;
  }
}

bool raced_table_object_sweep(const LifecycleError& error) {
  if (error.kind() == LifecycleError::Kind::RewriteOutputRacedSweep) return true;
  // The chain starts at the source, hence the separate test of `error` itself above. Links of
  // other types are stepped over, so a race wrapped by several layers is still found.
  for (const core::LowerLayerError* link = error.source().get(); link != nullptr; link = link->next_in_chain()) {
    const auto* lifecycle = core::error_source_as<LifecycleError>(link);
    if (lifecycle != nullptr && lifecycle->kind() == LifecycleError::Kind::RewriteOutputRacedSweep) return true;
  }
  return false;
}

}  // namespace morvex::storage::lifecycle
