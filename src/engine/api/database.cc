/*
 * Opens storage for a target, brings up the control plane on it, and then builds a service object
 * for each request out of state the Database owns. Data calls are gated in a fixed order: the open
 * flag, control plane health, then an active branch. After that they take one of two paths: a
 * factory returns a service over the persistence, the control plane and the shared memos or
 * caches, while a point call borrows the branch record and runs its one operation directly.
 * Closing goes through the storage runtime and flips the flag that the gates read.
 */
#include "engine/api/database.h"

#include <filesystem>

#include "engine/api/dataset_readme.h"
#include "engine/control/control_bootstrap.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/diagnostics/storage_error_mapping.h"
#include "storage/api/storage_runtime.h"

namespace morvex::engine::api {

namespace {

// The decoded forms of vector collections may take this share of the storage
// memory budget: they stand beside the memtables and block cache it bounds.
constexpr uint64_t kVectorDecodedFormBudgetDivisor = 4;
// Likewise the adjacency indexes graph analytics reuse.
constexpr uint64_t kGraphAdjacencyBudgetDivisor = 4;

EngineError closed_error() {
  return EngineError::build(engine_codes::kFailedPreconditionRuntimeClosed,
                            "database handle is closed and cannot accept operations");
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// persistence_ must stay declared above each member that reads the open report, because those
// initialisers go through the member and the parameter is already null after the move. The two
// caches are sized independently: a total budget of 1000 bytes gives 250 to each.
Database::Database(std::unique_ptr<persistence::StoragePersistence> persistence, DatabaseOpenKind kind,
                   control::ControlPlane control, data::vector::VectorArtifactStore vector_artifacts)
    : persistence_(std::move(persistence)),
      kind_(kind),
      created_(persistence_->open_report().created),
      durable_(persistence_->durable()),
      control_(std::move(control)),
      vector_artifacts_(std::move(vector_artifacts)),
      vector_decoded_forms_(std::make_unique<data::vector::VectorDecodedFormCache>(
          persistence_->open_report().storage.budget_total_bytes / kVectorDecodedFormBudgetDivisor)),
      graph_adjacency_(std::make_unique<data::graph::GraphAdjacencyCache>(
          persistence_->open_report().storage.budget_total_bytes / kGraphAdjacencyBudgetDivisor)) {}

EngineResult<std::unique_ptr<Database>> Database::open_local(const std::string& path,
                                                             const DatabaseOpenSettings& settings) {
  // always_durable is applied here and nowhere else. A caller that goes straight to open() has to
  // express it in the target, since open() does not read that setting.
  return open(persistence::PersistenceTarget::directory(path, settings.always_durable), settings);
}

EngineResult<std::unique_ptr<Database>> Database::open_cache(const DatabaseOpenSettings& settings) {
  return open(persistence::PersistenceTarget::cache(), settings);
}

EngineResult<std::unique_ptr<Database>> Database::open(const persistence::PersistenceTarget& target,
                                                       const DatabaseOpenSettings& settings) {
  // This one flag picks the artifact store, the README step and the reported kind, so the three
  // cannot disagree.
  const bool directory = target.is_durable();
  auto artifacts = directory ? data::vector::VectorArtifactStore::durable_local(
                                   std::filesystem::path(target.path) / "engine-artifacts" / "vector")
                             : data::vector::VectorArtifactStore::in_memory();
  persistence::PersistenceOpenSettings storage = settings.storage;
  // The top-level budget replaces the one nested in the storage settings, even when it is absent,
  // so a budget set only in settings.storage has no effect.
  storage.memory_budget_bytes = settings.memory_budget_bytes;
  MORVEX_ASSIGN_OR_RETURN(auto persistence, persistence::StoragePersistence::open_with_budget(target, storage));
  // Read from the open report, because only storage knows whether this open made the database. It
  // tells the next step whether to bootstrap or load, and decides whether creation is forced to be
  // durable.
  const bool created = persistence->open_report().created;
  MORVEX_ASSIGN_OR_RETURN(auto control, control::bootstrap_or_load(*persistence, created, settings.default_branch));
  // Has to follow the bootstrap, so that a new database has its control plane in place before its
  // creation is forced durable. A failure here fails the open, and the local persistence is
  // destroyed on return.
  if (created) MORVEX_TRY(persistence->force_creation_durability());
  // Placed after the last step that can fail, so an open that returns an error adds no README to
  // the directory.
  if (directory) ensure_dataset_readme(target.path);
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<Database>(new Database(std::move(persistence),
                                                directory ? DatabaseOpenKind::DurableLocal : DatabaseOpenKind::Cache,
                                                std::move(control), std::move(artifacts)));
}

// A storage error leaves open_ true and stores no report, so a later call tries the runtime again.
// Only a close that storage answered is remembered.
EngineResult<DatabaseCloseReport> Database::close() {
  if (close_report_) {
    // The copy is marked, not the stored report, which keeps repeated as false.
    DatabaseCloseReport again = *close_report_;
    again.repeated = true;
    return again;
  }
  auto closed = persistence_->runtime().close();
  if (!closed) return std::unexpected(diagnostics::map_storage_error(std::move(closed).error()));
  open_ = false;
  // The low four bits must all be set, and higher bits are ignored: 0x07 gives false, 0x0F and
  // 0x1F give true. The handle counts as closed even when this comes out false, because open_ was
  // cleared above.
  close_report_ = DatabaseCloseReport{.durable = durable_,
                                      .completed = (closed->completed_phases & 0x0F) == 0x0F,
                                      .already_closed = closed->already_closed,
                                      .repeated = false};
  return *close_report_;
}

EngineResult<void> Database::require_open() const {
  if (!open_) return std::unexpected(closed_error());
  return {};
}

// The closed check comes first, so a closed database whose control plane is also degraded reports
// that it is closed.
EngineResult<void> Database::require_open_and_healthy() const {
  MORVEX_TRY(require_open());
  return control_.require_healthy();
}

EngineResult<branch::BranchCatalogRecord> Database::require_branch(const branch::BranchName& name) const {
  auto record = control_.active_record(name);
  if (!record) return std::unexpected(control::branch_not_found(name));
  return std::move(*record);
}

EngineResult<void> Database::require_active_branch(const branch::BranchName& name) const {
  if (!control_.has_active_record(name)) return std::unexpected(control::branch_not_found(name));
  return {};
}

EngineResult<data::kv::KvService> Database::kv(const branch::BranchName& branch, const data::kv::ProductSpace& space) {
  MORVEX_TRY(require_open_and_healthy());
  MORVEX_TRY(require_active_branch(branch));
  // The memo is passed by address, so the kv, json and event services made here all work on the
  // one memo in this Database. The vector and graph views are built without it.
  return data::kv::KvService(data::DataServiceView(*persistence_, control_, branch, space, &registered_spaces_));
}

// On success the pointer is never null, and it points at a record the control plane owns. Use it
// within the current call; do not keep it across anything that changes the branch catalog.
EngineResult<const branch::BranchCatalogRecord*> Database::borrow_point_record(
    const branch::BranchName& branch) const {
  MORVEX_TRY(require_open_and_healthy());
  const branch::BranchCatalogRecord* record = control_.find_active_record(branch);
  if (record == nullptr) return std::unexpected(control::branch_not_found(branch));
  return record;
}

// Checks nothing itself. Its callers run borrow_point_record first, and a new caller has to do the
// same.
data::DataServiceView Database::service_view(const branch::BranchName& branch, const data::kv::ProductSpace& space) {
  return data::DataServiceView(*persistence_, control_, branch, space, &registered_spaces_);
}

EngineResult<std::optional<data::kv::KvVersionedValue>> Database::kv_get(const branch::BranchName& branch,
                                                                         const data::kv::ProductSpace& space,
                                                                         const data::kv::KvKey& key,
                                                                         const data::ReadSelector& selector) {
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchCatalogRecord* record, borrow_point_record(branch));
  return data::kv::KvService(service_view(branch, space)).get_from(*record, key, selector);
}

// Key and value are moved on only after the checks pass, so a refused put ends before the service
// is built.
EngineResult<data::kv::KvPutOutcome> Database::kv_put(const branch::BranchName& branch,
                                                      const data::kv::ProductSpace& space, data::kv::KvKey key,
                                                      data::kv::KvValue value) {
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchCatalogRecord* record, borrow_point_record(branch));
  return data::kv::KvService(service_view(branch, space)).put_to(*record, std::move(key), std::move(value));
}

EngineResult<data::kv::KvDeleteOutcome> Database::kv_delete(const branch::BranchName& branch,
                                                            const data::kv::ProductSpace& space, data::kv::KvKey key) {
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchCatalogRecord* record, borrow_point_record(branch));
  return data::kv::KvService(service_view(branch, space)).remove_from(*record, std::move(key));
}

EngineResult<branch::BranchService> Database::branches() {
  MORVEX_TRY(require_open_and_healthy());
  return branch::BranchService(*persistence_, control_);
}

EngineResult<AdminService> Database::admin() {
  // Since this check has passed, the open fact filled in below is true in every view handed out.
  MORVEX_TRY(require_open());
  return AdminService(*persistence_, control_, vector_artifacts_,
                      AdminOpenFacts{.memory_budget = memory_budget_of(persistence_->open_report().storage),
                                     .wal_set_aside = wal_set_aside_of(persistence_->open_report().storage),
                                     .target = kind_,
                                     .created = created_,
                                     .durable = durable_,
                                     .open = open_});
}

// SpaceService tests health and branch again through branch_record when it runs, but not whether
// the database is open, so the view is for use before close.
EngineResult<SpaceService> Database::spaces(const branch::BranchName& branch) {
  MORVEX_TRY(require_open_and_healthy());
  MORVEX_TRY(require_active_branch(branch));
  return SpaceService(*persistence_, control_, branch);
}

EngineResult<data::json::JsonService> Database::json(const branch::BranchName& branch,
                                                    const data::kv::ProductSpace& space) {
  MORVEX_TRY(require_open_and_healthy());
  MORVEX_TRY(require_active_branch(branch));
  return data::json::JsonService(data::DataServiceView(*persistence_, control_, branch, space, &registered_spaces_),
                                 &json_indexes_);
}

EngineResult<data::vector::VectorService> Database::vector(const branch::BranchName& branch,
                                                          const data::kv::ProductSpace& space) {
  MORVEX_TRY(require_open_and_healthy());
  MORVEX_TRY(require_active_branch(branch));
  // The decoded-form cache belongs to the database and is only lent to the service, so its
  // contents can outlast this view and serve the next one.
  return data::vector::VectorService(data::DataServiceView(*persistence_, control_, branch, space), vector_artifacts_,
                                     vector_decoded_forms_.get());
}

EngineResult<data::event::EventService> Database::events(const branch::BranchName& branch,
                                                         const data::kv::ProductSpace& space) {
  MORVEX_TRY(require_open_and_healthy());
  MORVEX_TRY(require_active_branch(branch));
  return data::event::EventService(data::DataServiceView(*persistence_, control_, branch, space, &registered_spaces_),
                                   &event_logs_);
}

EngineResult<data::event::EventAppendOutcome> Database::append_event(const branch::BranchName& branch,
                                                                     const data::kv::ProductSpace& space,
                                                                     data::event::EventType event_type,
                                                                     data::event::EventPayload payload) {
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchCatalogRecord* record, borrow_point_record(branch));
  // Uses the same event log memo as events(), so appends made by either route share it.
  return data::event::EventService(service_view(branch, space), &event_logs_)
      .append_to(*record, std::move(event_type), std::move(payload));
}

EngineResult<data::graph::GraphService> Database::graph(const branch::BranchName& branch,
                                                       const data::kv::ProductSpace& space) {
  MORVEX_TRY(require_open_and_healthy());
  MORVEX_TRY(require_active_branch(branch));
  return data::graph::GraphService(data::DataServiceView(*persistence_, control_, branch, space),
                                   graph_adjacency_.get());
}

EngineResult<core::CommitVersion> Database::resolve_wall_clock(const branch::BranchName& branch,
                                                               core::Timestamp instant) {
  MORVEX_TRY(require_open_and_healthy());
  // The full record is needed here, not just the check, because the storage runtime identifies a
  // branch by its storage id and not by its name.
  MORVEX_ASSIGN_OR_RETURN(auto record, require_branch(branch));
  auto resolved = persistence_->runtime().resolve_wall_clock(record.storage_branch_id, instant.get());
  if (!resolved) return std::unexpected(diagnostics::map_storage_error(std::move(resolved).error()));
  return core::CommitVersion(resolved->commit_version);
}

// Like the other timestamp calls below, this goes straight to persistence with no open or health
// check; the caller has to know the database is usable.
void Database::arm_replay_commit_timestamp(core::Timestamp timestamp) {
  persistence_->arm_replay_commit_timestamp(timestamp.get());
}

void Database::disarm_replay_commit_timestamp() { persistence_->disarm_replay_commit_timestamp(); }

void Database::set_import_commit_timestamp(std::optional<core::Timestamp> timestamp) {
  // The test is on the optional and not on the time inside it, so a timestamp of 0 still counts as
  // set. Only an absent one clears the setting.
  persistence_->set_import_commit_timestamp(timestamp ? std::optional<uint64_t>(timestamp->get()) : std::nullopt);
}

core::Timestamp Database::next_commit_timestamp() const {
  return core::Timestamp(persistence_->runtime().next_commit_timestamp());
}

}  // namespace morvex::engine::api
