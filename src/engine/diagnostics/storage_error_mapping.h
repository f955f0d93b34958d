// How a storage API failure becomes an engine error: a fixed persistence code
// and message per storage variant, followed by the refusal's reason or the
// backend's own words where there are any, the variant's fields as structured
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

// The same, for a refusal whose figures the caller knows and the storage
// error cannot carry (its texts are fixed): `stated` replaces the reason in
// the message ("a commit of 4097 row mutations exceeds the bound of 4096").
EngineError map_storage_error(storage::api::StorageApiError error, std::string_view stated);

}  // namespace morvex::engine::diagnostics
