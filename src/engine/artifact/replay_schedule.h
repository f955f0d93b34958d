// One artifact's replay schedule: every record of every section turned into a
// work item and the items put in time order, so the import can decode all of
// its input before it writes anything.
//
// Order: ascending (commit_timestamp, section_index, ordinal). Consecutive KV
// records of a section with one timestamp share one batch item; a graph
// section's own item takes the smallest timestamp of its nodes and edges, so
// the graph exists before its first node or edge is replayed.
// Pure; any thread.
#pragma once

#include <vector>

#include "engine/artifact/branch_artifact.h"
#include "engine/artifact/work_item.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::artifact {

// The sorted items, or the first record that failed to decode (and no items).
// A graph section without nodes or edges gets its item at timestamp 0; the
// import restamps it.
diagnostics::EngineResult<std::vector<WorkItem>> build_schedule(const BranchArtifact& artifact);

}  // namespace morvex::engine::artifact
