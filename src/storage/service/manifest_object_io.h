// The two roads shared by the table, branch catalog and pending-releases
// manifest roles: load one object (not-found means absent) and replace one
// object (encode, read back, publish, check the outcome). The role supplies
// its codec; these templates supply the order of steps and the errors.
#pragma once

#include <optional>
#include <utility>

#include "core/result.h"
#include "storage/backend/backend_handle.h"
#include "storage/format/byte_codec.h"
#include "storage/service/manifest_service_error.h"
#include "storage/service/object_publisher.h"

namespace morvex::storage::service::manifest_io {

// `decode(bytes)` returns Result<M, ManifestServiceError>.
template <class M, class Decode>
Result<std::optional<M>, ManifestServiceError> load_optional(const backend::BackendHandle& backend, ManifestRole role,
                                                             const ObjectName& name, Decode&& decode) {
  auto bytes = backend.read_object(name);
  if (!bytes) {
    if (bytes.error().kind() == backend::BackendErrorKind::NotFound) return std::optional<M>();
    return std::unexpected(ManifestServiceError::read(role, name, std::move(bytes).error()));
  }
  MORVEX_ASSIGN_OR_RETURN(M manifest, decode(format::ByteSpan(*bytes)));
  return std::optional<M>(std::move(manifest));
}

// `encode(m)` returns Result<Bytes, FormatError>; `decode(bytes)` returns
// Result<M, ManifestServiceError>. Replace mode, whatever is stored.
template <class M, class Encode, class Decode>
Result<ManifestWrite<M>, ManifestServiceError> publish_replace(const backend::BackendHandle& backend, ManifestRole role,
                                                               const ObjectName& name, const M& manifest,
                                                               Encode&& encode, Decode&& decode) {
  auto image = encode(manifest);
  if (!image) return std::unexpected(ManifestServiceError::encode(role, name, image.error()));
  MORVEX_ASSIGN_OR_RETURN(M decoded, decode(format::ByteSpan(*image)));
  auto outcome = ObjectPublisher::publish_durable(backend, name, *image, backend::PublishMode::Replace);
  if (!outcome) return std::unexpected(ManifestServiceError::publish(role, std::move(outcome).error()));
  MORVEX_TRY(validate_manifest_publish_outcome(role, name, image->size(), *outcome));
  return ManifestWrite<M>{std::move(decoded), std::move(*outcome)};
}

}  // namespace morvex::storage::service::manifest_io
