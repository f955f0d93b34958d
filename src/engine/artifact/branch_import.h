// Landing the branches of a hub bundle in an open database. Every artifact is
// decoded into its schedule before anything is written; each target branch
// must be empty (probed by exporting it) or is created; the artifacts' spaces
// are registered; then all work items replay in one timeline of ascending
// commit timestamp, each commit stamped with its item's timestamp.
//
// All or nothing only before the first write: after that the first failure is
// returned unchanged and what was committed stays. The branch and space
// phases are stamped with the import's earliest item timestamp, so a storage
// floor above it refuses the first commit (`engine_codes::kInvalidArgumentPersistence`)
// and nothing is written. A graph section without nodes or edges is stamped
// with the import's smallest other item timestamp (or the database's next
// commit timestamp when there is none): timestamp 0 would be below every
// database's floor.
// The calling thread must be the database's only writer while it runs.
#pragma once

#include <vector>

#include "engine/api/database.h"
#include "engine/artifact/branch_artifact.h"

namespace morvex::engine::artifact {

// One count per artifact, in input order.
diagnostics::EngineResult<std::vector<ArtifactImportCount>> import_branches(
    api::Database& database, const std::vector<BranchArtifact>& artifacts);

}  // namespace morvex::engine::artifact
