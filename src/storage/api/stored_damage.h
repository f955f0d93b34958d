// Whether a failure below the API was caused by damaged stored bytes: a table
// object whose blocks, index, filter or footer fail their checks (or that is
// shorter than its manifest says, or gone), or a table manifest that fails to
// decode. The API reports such a failure as corruption wherever it surfaces
// (open, point read, seek, scan, commit, maintenance), so a caller can tell
// damage from any other failure.
//
// Pure functions over an immutable error chain; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error_chain.h"

namespace morvex::storage::api {

enum class StoredDamage : uint8_t {
  None,
  TableData,      // a table object's bytes
  TableManifest,  // a branch's table manifest
};

// The damage the chain starting at `first` shows, table data first.
StoredDamage stored_damage_in_chain(const core::LowerLayerError* first);

// The fixed reason the API gives for each kind of damage (None: empty).
std::string_view stored_damage_reason(StoredDamage damage);

}  // namespace morvex::storage::api
