// Database: the engine's facade over one open database. It opens storage
// through the persistence bridge, bootstraps or loads the control plane,
// makes a new database durable, writes the directory's README, and hands out
// short-lived service views, each only while the database is open and (all
// but the admin view) while the control plane is healthy.
//
// Used by one caller at a time (the executor serialises commands); the views
// borrow it and must not outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/free_heap_release.h"
#include "core/time.h"
#include "core/version.h"
#include "engine/api/admin_service.h"
#include "engine/api/database_open_kind.h"
#include "engine/api/space_service.h"
#include "engine/artifact/branch_artifact.h"
#include "engine/artifact/provenance.h"
#include "engine/branch/branch_catalog_record.h"
#include "engine/branch/branch_service.h"
#include "engine/control/control_plane.h"
#include "engine/control/registered_space_memo.h"
#include "engine/data/event/event_service.h"
#include "engine/data/graph/graph_service.h"
#include "engine/data/json/json_service.h"
#include "engine/data/kv/kv_service.h"
#include "engine/data/vector/vector_artifact_store.h"
#include "engine/data/vector/vector_service.h"
#include "engine/persistence/storage_persistence.h"

namespace morvex::engine::api {

using diagnostics::EngineError;
using diagnostics::EngineResult;

struct DatabaseOpenSettings {
  std::optional<branch::BranchName> default_branch;
  // Absent: the storage derives a budget from the host's memory.
  std::optional<uint64_t> memory_budget_bytes;
  // Directories only.
  bool always_durable = false;
  persistence::PersistenceOpenSettings storage;
};

struct DatabaseCloseReport {
  bool durable = false;
  // Taken from the storage close: every close phase completed, and the close
  // found the runtime already closed.
  bool completed = false;
  bool already_closed = false;
  // Set when the report is returned again by a later close.
  bool repeated = false;
};

class Database {
 public:
  static EngineResult<std::unique_ptr<Database>> open_local(const std::string& path,
                                                            const DatabaseOpenSettings& settings);
  static EngineResult<std::unique_ptr<Database>> open_cache(const DatabaseOpenSettings& settings);
  static EngineResult<std::unique_ptr<Database>> open(const persistence::PersistenceTarget& target,
                                                      const DatabaseOpenSettings& settings);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // A second close returns the first report (marked repeated) without touching storage.
  EngineResult<DatabaseCloseReport> close();

  // `engine_codes::kFailedPreconditionRuntimeClosed` once closed.
  EngineResult<void> require_open() const;
  // The active record; `engine_codes::kNotFoundBranch` otherwise. No open or health check.
  EngineResult<branch::BranchCatalogRecord> require_branch(const branch::BranchName& name) const;
  // As require_branch for a caller that needs only the answer: a service
  // looks the record up again when it runs, so none is copied here.
  EngineResult<void> require_active_branch(const branch::BranchName& name) const;

  // Closed check, health check, active branch.
  EngineResult<data::kv::KvService> kv(const branch::BranchName& branch, const data::kv::ProductSpace& space);
  // One point read, write or delete as `kv(branch, space)` and the service's
  // call would run it, with the same checks in the same order and the same
  // errors, the branch looked up once and its record borrowed, not copied.
  EngineResult<std::optional<data::kv::KvVersionedValue>> kv_get(const branch::BranchName& branch,
                                                                 const data::kv::ProductSpace& space,
                                                                 const data::kv::KvKey& key,
                                                                 const data::ReadSelector& selector);
  EngineResult<data::kv::KvPutOutcome> kv_put(const branch::BranchName& branch, const data::kv::ProductSpace& space,
                                              data::kv::KvKey key, data::kv::KvValue value);
  EngineResult<data::kv::KvDeleteOutcome> kv_delete(const branch::BranchName& branch,
                                                    const data::kv::ProductSpace& space, data::kv::KvKey key);
  // Closed and health checks; the view holds the control plane for each call.
  EngineResult<branch::BranchService> branches();
  // Closed check only: the health report stays available while the control plane is degraded.
  EngineResult<AdminService> admin();
  // Closed check, health check, active branch.
  EngineResult<SpaceService> spaces(const branch::BranchName& branch);
  EngineResult<data::json::JsonService> json(const branch::BranchName& branch, const data::kv::ProductSpace& space);
  EngineResult<data::event::EventService> events(const branch::BranchName& branch,
                                                 const data::kv::ProductSpace& space);
  // One event appended as `events(branch, space).append(...)` would, with the
  // same checks in the same order and the same errors, the branch looked up
  // once and its record borrowed rather than copied.
  EngineResult<data::event::EventAppendOutcome> append_event(const branch::BranchName& branch,
                                                             const data::kv::ProductSpace& space,
                                                             data::event::EventType event_type,
                                                             data::event::EventPayload payload);
  // Closed check, health check, active branch; the view borrows the artifact store.
  EngineResult<data::vector::VectorService> vector(const branch::BranchName& branch,
                                                   const data::kv::ProductSpace& space);
  EngineResult<data::graph::GraphService> graph(const branch::BranchName& branch,
                                                const data::kv::ProductSpace& space);
  EngineResult<core::CommitVersion> resolve_wall_clock(const branch::BranchName& branch, core::Timestamp instant);
  // The next commit of any kind, and only it, is committed at `timestamp`.
  void arm_replay_commit_timestamp(core::Timestamp timestamp);
  // Empties that slot when the commit it was armed for never came.
  void disarm_replay_commit_timestamp();
  // While set, every commit with no replay timestamp armed is committed at
  // `timestamp`; only the artifact import sets and clears it.
  void set_import_commit_timestamp(std::optional<core::Timestamp> timestamp);
  // What the next commit without an explicit timestamp would be stamped with.
  core::Timestamp next_commit_timestamp() const;
  // Lands the branches of a hub bundle (database_artifact_import.cc): one
  // count per artifact, in order. Expects to be the database's only writer.
  EngineResult<std::vector<artifact::ArtifactImportCount>> import_branch_artifacts(
      const std::vector<artifact::BranchArtifact>& artifacts);
  // The hub provenance row (database_remote_origin.cc): none on a database that was never cloned.
  EngineResult<std::optional<artifact::RemoteOrigin>> remote_origin() const;
  // One commit replacing the row.
  EngineResult<void> set_remote_origin(const artifact::RemoteOrigin& origin);

  bool is_open() const { return open_; }
  bool created() const { return created_; }
  bool durable() const { return durable_; }
  DatabaseOpenKind open_kind() const { return kind_; }
  const control::ControlPlane& control_plane() const { return control_; }
  // The only path that may degrade the control plane (failed branch-operation catalog update).
  void record_control_plane_error(EngineError error) { control_.record_error(std::move(error)); }
  const data::vector::VectorArtifactStore& vector_artifacts() const { return vector_artifacts_; }
  const data::vector::VectorDecodedFormCache& vector_decoded_forms() const { return *vector_decoded_forms_; }
  // Mutable so that tests can bypass it to compute reference answers.
  data::graph::GraphAdjacencyCache& graph_adjacency() const { return *graph_adjacency_; }
  const persistence::PersistenceOpenReport& open_report() const { return persistence_->open_report(); }

 private:
  Database(std::unique_ptr<persistence::StoragePersistence> persistence, DatabaseOpenKind kind,
           control::ControlPlane control, data::vector::VectorArtifactStore vector_artifacts);
  EngineResult<void> require_open_and_healthy() const;
  // The checks of a point call, in its order (open, healthy, active branch),
  // and the branch's catalog record, borrowed: the catalog does not change
  // during a point call, which commits rows only, so it is the record the
  // service would look up again.
  EngineResult<const branch::BranchCatalogRecord*> borrow_point_record(const branch::BranchName& branch) const;
  data::DataServiceView service_view(const branch::BranchName& branch, const data::kv::ProductSpace& space);

  // First, so destroyed last: once the storage runtime is gone (its threads
  // joined) and every cache and memo below is freed, the allocator gives what
  // they held back to the system. A close and a drop both end here, since
  // every owner destroys a database after closing it.
  core::FreeHeapRelease free_heap_release_;
  std::unique_ptr<persistence::StoragePersistence> persistence_;
  DatabaseOpenKind kind_;
  bool created_ = false;
  bool durable_ = false;
  control::ControlPlane control_;
  data::vector::VectorArtifactStore vector_artifacts_;
  // Exact queries' decoded collections, within a share of the storage budget.
  std::unique_ptr<data::vector::VectorDecodedFormCache> vector_decoded_forms_;
  // Graph analytics' adjacency indexes, within a share of the storage budget.
  std::unique_ptr<data::graph::GraphAdjacencyCache> graph_adjacency_;
  // Spaces the latest data commit on a branch found registered (see its file).
  control::RegisteredSpaceMemo registered_spaces_;
  // The event logs' metadata as the latest appends wrote it (see its file).
  data::event::EventLogMemo event_logs_;
  // The index definitions the latest JSON document writes read (see its file).
  data::json::JsonIndexMemo json_indexes_;
  bool open_ = true;
  std::optional<DatabaseCloseReport> close_report_;
};

}  // namespace morvex::engine::api
