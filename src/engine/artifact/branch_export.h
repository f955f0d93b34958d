// Everything a branch holds at its latest version, as one BranchArtifact: per
// space (in byte order of the names) its KV entries, JSON documents, event
// log, one section per vector collection and one per graph, each encoded with
// SectionEncoder. Reads through the public services only and writes nothing;
// the import uses it to learn whether a target branch already holds content.
// No snapshot spans the calls: each listing reads the latest version when it
// runs. Calling thread only.
#pragma once

#include "engine/api/database.h"
#include "engine/artifact/branch_artifact.h"

namespace morvex::engine::artifact {

// Any service error ends the export and is returned unchanged.
diagnostics::EngineResult<BranchArtifact> export_branch(api::Database& database, const branch::BranchName& branch);

}  // namespace morvex::engine::artifact
