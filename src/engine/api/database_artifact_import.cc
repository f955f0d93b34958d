// The public entry of the artifact import; the work lives beside the payload
// format in engine/artifact/.
#include "engine/api/database.h"
#include "engine/artifact/branch_import.h"

namespace morvex::engine::api {

EngineResult<std::vector<artifact::ArtifactImportCount>> Database::import_branch_artifacts(
    const std::vector<artifact::BranchArtifact>& artifacts) {
  return artifact::import_branches(*this, artifacts);
}

}  // namespace morvex::engine::api
