// Converters from the engine's space outcomes to the executor's results: the
// effect is derived from the engine's flag (the space itself is what is
// counted, 0 or 1; removed rows travel in `deleted_rows`) and the receipt is
// copied when a commit was made. Pure and infallible.
#pragma once

#include "engine/api/space_service.h"
#include "executor/output/output.h"

namespace morvex::executor::executor {

output::Output output_space_create(const engine::api::SpaceCreateOutcome& outcome);
output::Output output_space_delete(const engine::api::SpaceDeleteOutcome& outcome);

}  // namespace morvex::executor::executor
