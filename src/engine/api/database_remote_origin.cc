// Database: reading and writing the remote-origin provenance row, the one
// control row the facade itself owns (the control plane never reads it).
#include "engine/api/database.h"
#include "engine/branch/branch_identity.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::api {

namespace database_remote_origin {

// The reader and the writer both take the address from here, so they cannot drift apart. The row
// sits on the control branch, outside any user branch.
persistence::RowAddress provenance_address() {
  return persistence::RowAddress{persistence::remote_origin_provenance_key(), branch::control_storage_branch_id(),
                                 persistence::RowClass::Identity};
}

}  // namespace database_remote_origin

EngineResult<std::optional<artifact::RemoteOrigin>> Database::remote_origin() const {
  MORVEX_TRY(require_open_and_healthy());
  MORVEX_ASSIGN_OR_RETURN(auto value, persistence_->read(database_remote_origin::provenance_address(), std::nullopt));
  // A missing row is a normal answer and gives an empty optional. A row that is present but does
  // not decode is returned as an error instead.
  if (!value) return std::optional<artifact::RemoteOrigin>();
  MORVEX_ASSIGN_OR_RETURN(artifact::RemoteOrigin origin, artifact::decode_remote_origin(*value));
  return std::optional<artifact::RemoteOrigin>(std::move(origin));
}

EngineResult<void> Database::set_remote_origin(const artifact::RemoteOrigin& origin) {
  MORVEX_TRY(require_open_and_healthy());
  std::vector<persistence::RowMutation> rows;
  rows.push_back(persistence::RowPut{database_remote_origin::provenance_address(), artifact::encode_remote_origin(origin)});
  // The first field stays empty: SpaceService fills it with a generation from a catalog record,
  // and no such record is looked up here.
  MORVEX_TRY(persistence_->commit(
      persistence::CommitPlan{std::nullopt, std::move(rows), branch::control_storage_branch_id()}));
  return {};
}

}  // namespace morvex::engine::api
