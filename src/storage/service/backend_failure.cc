/*
 * Walks an error chain from the outermost link down and keeps the last backend error it meets,
 * together with the last object name given for it. Found collects both while the walk looks at
 * each link and inside the service errors that hold a backend or publish error themselves. The
 * result copies the error, so it does not depend on the chain staying alive.
 */
#include "storage/service/backend_failure.h"

#include "storage/backend/publish_outcome.h"
#include "storage/service/manifest_service_error.h"
#include "storage/service/table_object_service.h"
#include "storage/service/wal_error.h"

namespace morvex::storage::service {

namespace {

// The backend error found so far, and the object the nearest layer above it named.
struct Found {
  const backend::BackendError* error = nullptr;
  std::string object;

  // A publish error carries both halves, so it replaces the error and the name together.
  void publish(const backend::PublishError& publish) {
    error = &publish.source();
    object = publish.object().text();
  }
};

template <class ServiceError>
void look_inside(const ServiceError& service, Found& found) {
  if (const auto* backend = service.template source_as<backend::BackendError>()) {
    found.error = backend;
    // An empty name does not erase one given by a layer further up.
    if (!service.object().empty()) found.object = service.object();
  }
  if (const auto* publish = service.template source_as<backend::PublishError>()) found.publish(*publish);
}

}  // namespace

std::optional<BackendFailure> backend_failure_in_chain(const core::LowerLayerError* first) {
  // The deepest backend error is the one the OS call produced; a backend
  // error wrapping another (a copy's failure reporting the original) keeps it
  // further down.
  Found found;
  for (const core::LowerLayerError* link = first; link != nullptr; link = link->next_in_chain()) {
    // A bare backend error changes only the error; the object stays the one named above it.
    if (const auto* backend = core::error_source_as<backend::BackendError>(link)) found.error = backend;
    if (const auto* publish = core::error_source_as<backend::PublishError>(link)) found.publish(*publish);
    if (const auto* wal = core::error_source_as<WalServiceError>(link)) {
      if (wal->backend_source() != nullptr) {
        found.error = wal->backend_source();
        if (wal->object().has_value()) found.object = wal->object()->text();
      }
      if (const backend::PublishError* publish = wal->publish_source()) found.publish(*publish);
    }
    if (const auto* table = core::error_source_as<TableObjectServiceError>(link)) look_inside(*table, found);
    if (const auto* manifest = core::error_source_as<ManifestServiceError>(link)) look_inside(*manifest, found);
  }
  // Also the result for a null first link, since the loop then never runs.
  if (found.error == nullptr) return std::nullopt;
  return BackendFailure{*found.error, std::move(found.object)};
}

bool ran_out_of_room(const core::LowerLayerError* first) {
  const std::optional<BackendFailure> failure = backend_failure_in_chain(first);
  // With no backend error in the chain the answer is false.
  return failure && failure->error.kind() == backend::BackendErrorKind::NoSpace;
}

}  // namespace morvex::storage::service
