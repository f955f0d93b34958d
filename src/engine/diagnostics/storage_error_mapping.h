// How a storage API failure becomes an engine error: a fixed persistence code
// and message per storage variant, the variant's fields as structured
// details, at most one hint, and the storage error kept whole as the source.
// Used by the persistence bridge and by every engine path that calls the
// storage API directly.
#pragma once

#include "engine/diagnostics/engine_error.h"

namespace morvex::storage::api {
class StorageApiError;
}

namespace morvex::engine::diagnostics {

// Cannot fail; the storage error is moved into the result's shared source.
EngineError map_storage_error(storage::api::StorageApiError error);

}  // namespace morvex::engine::diagnostics
