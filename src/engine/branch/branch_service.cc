/*
 * Creates, forks, deletes and looks up branches, keeping the storage layer and the branch catalog
 * in step. Each change records a pending intent first, then performs the storage action, then
 * commits the catalog record, and that last commit also clears the intent. If the storage action
 * fails, the intent is cleared and the catalog stays as it was. If a later step of a fork fails
 * before the catalog commit, the new storage branch is removed again and recorded as deleted. A
 * failed catalog commit leaves the intent in place and reports the control plane as unavailable.
 */
#include "engine/branch/branch_service.h"

#include <algorithm>
#include <utility>

#include "engine/branch/branch_identity.h"
#include "engine/control/branch_intents.h"
#include "engine/control/control_records.h"
#include "engine/control/space_catalog.h"
#include "engine/data/vector/vector_index_manifest.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::branch {

namespace {

using persistence::RowAddress;
using persistence::RowClass;
namespace api = storage::api;

// Catalog, index and pending rows all go to the one control storage branch, which lets a single
// commit change them together.
RowAddress control_address(std::vector<uint8_t> key) {
  return RowAddress{std::move(key), control_storage_branch_id(), RowClass::BranchControl};
}

EngineError already_exists(const BranchName& name) {
  return EngineError::build(engine_codes::kAlreadyExistsBranch, "branch `" + name.as_str() + "` already exists");
}

EngineError delete_refused(std::string message) {
  return EngineError::build(engine_codes::kInvalidArgumentBranchDelete, std::move(message));
}

// The fork version an action reports, else its summary's fork point, else 0.
core::CommitVersion reported_fork_version(const api::StorageBranchActionResult& result,
                                          const api::StorageBranchDescriptor& summary) {
  // A result of 0 means that no fork version is known; the manifest step treats it as nothing to
  // copy.
  if (result.fork_version) return core::CommitVersion(*result.fork_version);
  if (summary.fork_origin) return core::CommitVersion(summary.fork_origin->fork_version);
  return core::CommitVersion(0);
}

// Keeps the source's id and generation beside its name, so the link points at one incarnation even
// if the name is later deleted and created again.
BranchParentRecord parent_of(const BranchCatalogRecord& source, core::CommitVersion fork_version,
                             std::optional<core::Timestamp> fork_timestamp) {
  return BranchParentRecord{.name = source.name,
                            .branch_id = source.branch_id,
                            .generation = source.generation,
                            .fork_version = fork_version,
                            .fork_timestamp = fork_timestamp};
}

}  // namespace

// Storage is the authority for these fields: a version missing from the summary clears the one in
// the record instead of leaving an old value. Name, id and parent are not touched.
void copy_storage_facts(BranchCatalogRecord& record, const api::StorageBranchDescriptor& summary) {
  record.created_version = summary.created_at ? std::optional(core::CommitVersion(*summary.created_at)) : std::nullopt;
  record.deleted_version = summary.deleted_at ? std::optional(core::CommitVersion(*summary.deleted_at)) : std::nullopt;
  record.generation = summary.generation;
  record.state_revision = summary.revision;
  record.status = summary.deleted ? BranchStatus::Deleted : BranchStatus::Active;
}

EngineResult<std::vector<BranchSummary>> BranchService::list() const {
  MORVEX_TRY(control_.require_healthy());
  std::vector<BranchSummary> summaries;
  for (const auto& record : control_.list_branches()) summaries.push_back(BranchSummary::from_catalog(record));
  return summaries;
}

EngineResult<BranchSummary> BranchService::get(const BranchName& name) const {
  MORVEX_TRY(control_.require_healthy());
  auto record = control_.active_record(name);
  if (!record) return std::unexpected(control::branch_not_found(name));
  return BranchSummary::from_catalog(*record);
}

// Expects a name without an active record, which the callers check first. A deleted record at
// generation 3 gives 4 from the catalog; if storage holds a deleted incarnation at 5, the answer
// is 6. With no record and storage deleted at 3, it is 4, not 1.
EngineResult<uint64_t> BranchService::next_generation(const BranchName& name) const {
  auto found = control_.catalog().find(name);
  const uint64_t from_catalog = found == control_.catalog().end() ? 1 : found->second.generation + 1;
  // An operation rolled back at open leaves the name without a record while
  // storage keeps the deleted incarnation, and storage re-creates an id only
  // above its last generation; without this the name could never be used again.
  auto described = persistence_.describe_branch(branch_identity_for_name(name).storage_branch_id);
  if (!described) {
    // Only "not found" means storage has no say. Any other failure is passed on, because a number
    // chosen without storage's answer could be too low.
    if (described.error().code() == engine_codes::kNotFoundPersistence) return from_catalog;
    return std::unexpected(std::move(described).error());
  }
  // A storage branch that is still live does not raise the number; the storage action that follows
  // decides whether to accept it.
  if (!described->summary.deleted) return from_catalog;
  return std::max(from_catalog, described->summary.generation + 1);
}

// Storage ids are derived from names, so two names could share one and write into the same data.
// The scan does not look at status, so a deleted branch's id also blocks a different name, while
// the same name passes and can be created again. Callers run this before the intent is recorded,
// so a refusal leaves nothing to clear.
EngineResult<void> BranchService::reject_aliasing_storage_branch(const BranchCatalogRecord& record) const {
  for (const auto& [name, existing] : control_.catalog()) {
    if (name != record.name && existing.storage_branch_id == record.storage_branch_id) {
      return std::unexpected(EngineError::build(engine_codes::kAlreadyExistsBranch,
                                                "branch `" + record.name.as_str() +
                                                    "` derives the same storage identity as existing branch `" +
                                                    name.as_str() + "`"));
    }
  }
  return {};
}

// Puts the failure's text under the control plane's own error code. The callers still return the
// underlying error.
void BranchService::record_unavailable(const EngineError& failure) {
  control_.record_error(
      EngineError::build(engine_codes::kUnavailableControlPlane,
                         "engine control plane is unavailable after branch operation catalog update failed: " +
                             std::string(failure.message())));
}

EngineResult<void> BranchService::persist_catalog_record(const BranchCatalogRecord& record) {
  // The lambda gathers every early return into one result, so a failure in seeding, encoding or
  // committing is reported through the same branch below.
  auto committed = [&]() -> EngineResult<void> {
    // Seeding comes before the catalog commit: if it fails, the catalog does not yet name a branch
    // that lacks its required space rows. A deleted record skips it.
    if (record.active()) MORVEX_TRY(control::seed_required_space_rows(persistence_, record));
    std::vector<BranchName> names;
    for (const auto& [name, existing] : control_.catalog()) names.push_back(name);
    // The name may be in the catalog already, when a branch is deleted or created again, hence the
    // sort and unique. Catalog a, c with record b gives a, b, c; with record a it gives a, c.
    // Names of deleted branches stay in the index.
    names.push_back(record.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    MORVEX_ASSIGN_OR_RETURN(auto index, control::encode_name_index(control::kBranchIndexFamily, names));
    // The pending index is written back empty rather than with one name taken out, which relies on
    // there being one branch operation in flight at a time.
    MORVEX_ASSIGN_OR_RETURN(auto pending, control::encode_name_index(control::kPendingIndexFamily, {}));
    std::vector<persistence::RowMutation> mutations = {
        persistence::RowPut{control_address(persistence::branch_catalog_key(record.name.as_str())),
                            control::encode_branch_record(record)},
        persistence::RowPut{control_address(persistence::branch_index_key()), std::move(index)},
        persistence::RowPut{control_address(persistence::branch_pending_index_key()), std::move(pending)},
        persistence::RowDelete{control_address(persistence::branch_pending_key(record.name.as_str()))}};
    // The record, both indexes and the removal of the pending marker form one commit, so the
    // marker disappears exactly when the catalog shows the outcome.
    MORVEX_TRY(persistence_.commit(
        persistence::CommitPlan{std::nullopt, std::move(mutations), control_storage_branch_id()}));
    return {};
  }();
  // By now storage has usually changed already while the catalog has not. The marker was to be
  // deleted by the same commit, so it is still there to tell of the unfinished operation.
  if (!committed) {
    record_unavailable(committed.error());
    return committed;
  }
  // Stored in the control plane only after the commit succeeded, so it does not run ahead of the
  // durable rows.
  control_.store_record(record);
  return {};
}

// For a storage action that failed outright, where there is no branch to undo. Returns the storage
// error if the marker was cleared; otherwise the clearing error replaces it, since a marker left
// behind is the more serious state.
EngineError BranchService::clear_pending_after_storage_error(const BranchName& name, EngineError storage_error) {
  auto cleared = control::clear_pending_branch_marker(persistence_, name, std::nullopt);
  if (!cleared) {
    record_unavailable(cleared.error());
    return std::move(cleared).error();
  }
  return storage_error;
}

// For a fork that exists in storage but could not be finished. Removes it at the generation it was
// made with, then persists a deleted record, which also clears the pending marker and keeps the
// generation so that the next use of the name goes above it. The caller's error comes back only if
// both steps succeed; otherwise the error of the failed step does.
EngineError BranchService::roll_back_forked_branch(BranchCatalogRecord record, EngineError error) {
  auto removed = persistence_.branch_action(record.storage_branch_id, api::StorageBranchAction::remove(),
                                            record.generation);
  if (!removed) {
    record_unavailable(removed.error());
    return std::move(removed).error();
  }
  copy_storage_facts(record, removed->summary);
  // Set regardless of what the summary says: an active status here would make
  // `persist_catalog_record` seed space rows into a branch that was just removed.
  record.status = BranchStatus::Deleted;
  auto persisted = persist_catalog_record(record);
  if (!persisted) return std::move(persisted).error();
  return error;
}

// Builds the child's copies of the source's manifests and commits nothing. Unusable rows are
// skipped, but a failure to scan or to encode a copy fails the call. An empty `read_point` reads
// the latest state.
EngineResult<std::vector<persistence::RowMutation>> BranchService::vector_index_manifest_fork_mutations(
    const BranchCatalogRecord& source, const BranchCatalogRecord& target, core::CommitVersion fork_version,
    const persistence::ReadSelector& read_point) {
  MORVEX_ASSIGN_OR_RETURN(auto rows, persistence_.scan_prefix_inner(source.storage_branch_id, RowClass::SpaceControl,
                                                                    persistence::vector_index_manifest_prefix(),
                                                                    read_point, std::nullopt, std::nullopt));
  std::vector<persistence::RowMutation> mutations;
  for (const auto& row : rows) {
    if (row.tombstone || !row.value) continue;
    // A row that does not decode, or that another branch (an older fork)
    // owns, stays behind: the child would not be able to use it.
    auto key = persistence::decode_vector_index_manifest_key(row.key);
    if (!key) continue;
    auto manifest = data::vector::decode_vector_index_manifest(*row.value);
    if (!manifest) continue;
    // The manifest has to agree with the source on id and generation, and with its own row key on
    // space and collection. A manifest the source itself inherited at generation 2 of another
    // branch fails the first test.
    if (manifest->branch_id != source.storage_branch_id || manifest->branch_generation != source.generation ||
        manifest->space != key->first || manifest->collection != key->second) {
      continue;
    }
    MORVEX_ASSIGN_OR_RETURN(auto encoded, data::vector::encode_vector_index_manifest(manifest->materialize_for_child_fork(
                                              target.storage_branch_id, target.generation, fork_version)));
    mutations.push_back(persistence::RowPut{
        RowAddress{persistence::vector_index_manifest_key(key->first.as_str(), key->second.as_str()),
                   target.storage_branch_id, RowClass::SpaceControl},
        std::move(encoded)});
  }
  return mutations;
}

// Runs after storage has made the fork and before the child enters the catalog, so a failure can
// still be answered by rolling the fork back.
EngineResult<void> BranchService::materialize_vector_index_manifests_for_fork(
    const BranchCatalogRecord& source, const BranchCatalogRecord& target, core::CommitVersion fork_version,
    std::optional<core::Timestamp> fork_timestamp) {
  if (fork_version.get() == 0) return {};
  // The timestamp wins when there is one, so that a fork made by time is read at the same bound;
  // the version serves the other forks.
  const persistence::ReadSelector at_fork = fork_timestamp ? api::StorageReadBound::timestamp(fork_timestamp->get())
                                                           : api::StorageReadBound::version(fork_version);
  MORVEX_ASSIGN_OR_RETURN(auto mutations, vector_index_manifest_fork_mutations(source, target, fork_version, at_fork));
  // The source's latest state is tried only if the fork point gave no usable manifest at all; a
  // single usable one is enough to skip this. The copies are still made for the same fork version.
  if (mutations.empty()) {
    MORVEX_ASSIGN_OR_RETURN(mutations, vector_index_manifest_fork_mutations(source, target, fork_version, std::nullopt));
  }
  if (mutations.empty()) return {};
  // Written to the child's storage branch under the child's generation, not the source's.
  MORVEX_TRY(persistence_.commit(
      persistence::CommitPlan{target.generation, std::move(mutations), target.storage_branch_id}));
  return {};
}

EngineResult<BranchSummary> BranchService::create(const BranchName& name) {
  MORVEX_TRY(control_.require_healthy());
  if (control_.active_record(name)) return std::unexpected(already_exists(name));
  MORVEX_ASSIGN_OR_RETURN(const uint64_t generation, next_generation(name));
  BranchCatalogRecord record = BranchCatalogRecord::root(name, generation);
  MORVEX_TRY(reject_aliasing_storage_branch(record));
  // The intent must be durable before storage is touched, so that an interruption between the two
  // leaves a trace of the half-made branch.
  MORVEX_TRY(control_.begin_branch_operation(persistence_, record, control::PendingOperationKind::Creation));
  auto created = persistence_.branch_action(record.storage_branch_id, api::StorageBranchAction::create(),
                                            record.generation);
  if (!created) return std::unexpected(clear_pending_after_storage_error(name, std::move(created).error()));
  copy_storage_facts(record, created->summary);
  // A failure here does not remove the new storage branch; the pending marker stays and the
  // control plane is reported unavailable.
  MORVEX_TRY(persist_catalog_record(record));
  return BranchSummary::from_catalog(record);
}

// Shared checks of all forks. The target is tested first, so if the target exists and the source
// does not, the caller hears about the target. The returned copy of the source's record supplies
// the parent facts later.
EngineResult<BranchCatalogRecord> BranchService::fork_source(const BranchName& source,
                                                             const BranchName& target) const {
  MORVEX_TRY(control_.require_healthy());
  if (control_.active_record(target)) return std::unexpected(already_exists(target));
  auto record = control_.active_record(source);
  if (!record) {
    return std::unexpected(
        EngineError::build(engine_codes::kNotFoundBranch, "source branch `" + source.as_str() + "` does not exist"));
  }
  return std::move(*record);
}

EngineResult<BranchSummary> BranchService::fork_current(const BranchName& source, const BranchName& target) {
  MORVEX_ASSIGN_OR_RETURN(auto parent, fork_source(source, target));
  MORVEX_ASSIGN_OR_RETURN(const uint64_t generation, next_generation(target));
  // The fork version is unknown until storage has forked, so the intent carries 0; the record
  // built below replaces it with the real one.
  BranchCatalogRecord provisional =
      BranchCatalogRecord::forked(target, generation, parent_of(parent, core::CommitVersion(0), std::nullopt));
  MORVEX_TRY(reject_aliasing_storage_branch(provisional));
  MORVEX_TRY(control_.begin_branch_operation(persistence_, provisional, control::PendingOperationKind::Creation));
  auto forked = persistence_.branch_action(provisional.storage_branch_id,
                                           api::StorageBranchAction::fork(parent.storage_branch_id), generation);
  if (!forked) return std::unexpected(clear_pending_after_storage_error(target, std::move(forked).error()));
  auto described = persistence_.describe_branch(provisional.storage_branch_id);
  // From here on the branch exists in storage, so a failure needs a rollback; clearing the marker
  // alone would leave the branch behind without a record.
  if (!described) return std::unexpected(roll_back_forked_branch(provisional, std::move(described).error()));
  const core::CommitVersion fork_version = reported_fork_version(forked->result, described->summary);
  BranchCatalogRecord record =
      BranchCatalogRecord::forked(target, generation, parent_of(parent, fork_version, std::nullopt));
  copy_storage_facts(record, described->summary);
  // The child's manifests go in before its catalog record, so a branch listed as active already
  // has them.
  auto manifests = materialize_vector_index_manifests_for_fork(parent, record, fork_version, std::nullopt);
  if (!manifests) return std::unexpected(roll_back_forked_branch(record, std::move(manifests).error()));
  MORVEX_TRY(persist_catalog_record(record));
  return BranchSummary::from_catalog(record);
}

EngineResult<BranchSummary> BranchService::fork_at_version(const BranchName& source, const BranchName& target,
                                                           core::CommitVersion version) {
  // The source id is left empty because it is known only once the source's record has been looked
  // up; `fork_at_point` fills it in.
  return fork_at_point(source, target, api::StorageBranchAction::fork_at_version(version.get(), {}));
}

EngineResult<BranchSummary> BranchService::fork_at_timestamp(const BranchName& source, const BranchName& target,
                                                             core::Timestamp timestamp) {
  return fork_at_point(source, target, api::StorageBranchAction::fork_at_timestamp(timestamp.get(), {}));
}

// Works like `fork_current`, but takes the child's facts from the action's own summary instead of
// describing the branch again, and keeps the fork timestamp if storage reports one.
EngineResult<BranchSummary> BranchService::fork_at_point(const BranchName& source, const BranchName& target,
                                                         api::StorageBranchAction action) {
  MORVEX_ASSIGN_OR_RETURN(auto parent, fork_source(source, target));
  MORVEX_ASSIGN_OR_RETURN(const uint64_t generation, next_generation(target));
  // The intent carries no parent: recovery needs only the storage identity.
  BranchCatalogRecord provisional = BranchCatalogRecord::root(target, generation);
  MORVEX_TRY(reject_aliasing_storage_branch(provisional));
  MORVEX_TRY(control_.begin_branch_operation(persistence_, provisional, control::PendingOperationKind::Creation));
  action.source_branch_id = parent.storage_branch_id;
  auto forked = persistence_.branch_action(provisional.storage_branch_id, action, generation);
  if (!forked) return std::unexpected(clear_pending_after_storage_error(target, std::move(forked).error()));
  const core::CommitVersion fork_version = reported_fork_version(forked->result, forked->summary);
  // Stored in the parent link and also used as the read bound for the manifests, so both refer to
  // the same moment.
  const std::optional<core::Timestamp> fork_timestamp =
      forked->result.fork_timestamp ? std::optional(core::Timestamp(*forked->result.fork_timestamp)) : std::nullopt;
  BranchCatalogRecord record =
      BranchCatalogRecord::forked(target, generation, parent_of(parent, fork_version, fork_timestamp));
  copy_storage_facts(record, forked->summary);
  auto manifests = materialize_vector_index_manifests_for_fork(parent, record, fork_version, fork_timestamp);
  if (!manifests) return std::unexpected(roll_back_forked_branch(record, std::move(manifests).error()));
  MORVEX_TRY(persist_catalog_record(record));
  return BranchSummary::from_catalog(record);
}

// All refusals come before the intent is recorded, so a refused delete changes nothing. The
// default branch is refused before the lookup, whatever state it is in.
EngineResult<BranchDeleteOutcome> BranchService::remove(const BranchName& name) {
  MORVEX_TRY(control_.require_healthy());
  if (name == control_.default_branch()) return std::unexpected(delete_refused("default branch cannot be deleted"));
  // At least two branches must be listed for one to go: with exactly one, even an unknown name
  // gets this refusal rather than "not found".
  if (control_.list_branches().size() < 2) {
    return std::unexpected(delete_refused("delete would remove the last active branch"));
  }
  auto current = control_.active_record(name);
  if (!current) return std::unexpected(control::branch_not_found(name));
  BranchCatalogRecord record = std::move(*current);
  MORVEX_TRY(control_.begin_branch_operation(persistence_, record, control::PendingOperationKind::Deletion));
  // Passes the recorded generation, so the request names the incarnation the catalog knows and not
  // just the id.
  auto removed = persistence_.branch_action(record.storage_branch_id, api::StorageBranchAction::remove(),
                                            record.generation);
  if (!removed) return std::unexpected(clear_pending_after_storage_error(name, std::move(removed).error()));
  copy_storage_facts(record, removed->summary);
  record.status = BranchStatus::Deleted;
  // The removal in storage is not undone if this fails; the deletion intent stays recorded
  // instead.
  MORVEX_TRY(persist_catalog_record(record));
  return BranchDeleteOutcome{BranchSummary::from_catalog(record), removed->result.release};
}

}  // namespace morvex::engine::branch
