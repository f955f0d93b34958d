// How the durable runtime reports a failure of the database manifest service:
// one fixed message per kind of failure, the service error kept as the
// source, so callers learn which step failed without parsing text.
#pragma once

#include "storage/lifecycle/lifecycle_error.h"
#include "storage/service/manifest_service_error.h"

namespace morvex::storage::lifecycle::durable {

// LowerLayer {Service, "database manifest <step> failed" and its kin}, with
// the service error as the source.
LifecycleError manifest_error(service::ManifestServiceError error);

}  // namespace morvex::storage::lifecycle::durable
