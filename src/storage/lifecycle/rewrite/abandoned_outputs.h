// The table objects a build wrote and will never install, removed when the
// build is abandoned for good: the runtime's background work was stopped (a
// close) while it ran. Nothing names such an object and nothing ever will, so
// it goes at once instead of waiting for a sweep that the next open may not
// live long enough to run. A crash at the same point still leaves the objects
// to the next open's sweep, as before.
//
// Only names the build alone reserves are removed: a name another build holds
// too (a retried build reusing its own earlier name) is left to that build. A
// failed or refused delete leaves the object to the sweep.
//
// A free function; any thread, while the build's reservation is alive.
#pragma once

#include <cstdint>

#include "storage/backend/backend.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"

namespace morvex::storage::lifecycle {

// Deletes every object `reservation` alone holds; answers how many it removed.
uint64_t remove_abandoned_outputs(const InFlightOutputsGuard& reservation, const backend::Backend& backend);

}  // namespace morvex::storage::lifecycle
