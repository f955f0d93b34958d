// The one check a clone makes of a manifest before downloading anything:
// does this engine's version meet the manifest's engine requirement. The
// manifest's structure and every object are checked later, by the import.
#pragma once

#include "core/result.h"
#include "hub/clone_error.h"
#include "hub/protocol/manifest.h"

namespace morvex::hub {

// Transport "manifest carries a malformed engine requirement: {}" for a
// requirement that does not parse; EngineIncompatible when it is not met.
Result<void, CloneError> check_engine_compatibility(const protocol::Manifest& manifest);

}  // namespace morvex::hub
