// Replay of the branch catalog and pending-releases manifests at open.
#include "storage/lifecycle/recovery/open_branch_catalog.h"

#include <optional>
#include <utility>

#include "storage/table/table_facts.h"

namespace morvex::storage::lifecycle::recovery {

namespace manifest = format::branch_catalog_manifest;

namespace {

// Absent stays absent instead of turning into version 0, because the catalog setters and
// delete_branch take the optional as it is and a missing record is not a commit at 0.
std::optional<core::CommitVersion> version_of(const std::optional<uint64_t>& value) {
  if (!value) return std::nullopt;
  return core::CommitVersion(*value);
}

LifecycleForkOrigin fork_origin_of(const manifest::BranchCatalogForkOrigin& origin) {
  return LifecycleForkOrigin{origin.source_branch_id, core::CommitVersion(origin.fork_version)};
}

// Runs in two steps: first the branch is made to exist with its recorded facts, then a Deleted
// status is applied to it. The order matters because the delete looks the branch up in the
// catalog, so a deleted entry must be created like a live one before it can be marked deleted.
LifecycleResult<void> replay_entry(LifecycleBranchCatalog& catalog, const core::BranchId& seed_branch_id,
                                   const manifest::BranchCatalogEntry& entry) {
  // Checked before the catalog is touched, so an entry with generation 0 leaves no trace of
  // itself, though entries replayed before it stay applied.
  if (entry.generation == 0) return std::unexpected(LifecycleError::recovery_failed(kInvalidCatalogGeneration));
  const std::optional<core::CommitVersion> created_at = version_of(entry.created_at);
  if (entry.branch_id == seed_branch_id) {
    // Called only for its failure; the descriptor is dropped. A catalog without the seeded branch
    // ends the replay here, before either setter runs.
    MORVEX_TRY(catalog.lookup(seed_branch_id));
    MORVEX_TRY(catalog.set_recorded_created_at(seed_branch_id, created_at));
    // Unlike created_at just above, which is passed on even when absent, an absent fork origin
    // leaves the catalog's value as it is.
    if (entry.fork_origin) MORVEX_TRY(catalog.set_recorded_fork_origin(seed_branch_id, fork_origin_of(*entry.fork_origin)));
  } else {
    // Must come before the fork origin and the timeline flag, which are both reached through the
    // branch id.
    MORVEX_TRY(catalog.create_branch(entry.branch_id, entry.generation, created_at));
    if (entry.fork_origin) {
      MORVEX_TRY(catalog.set_recorded_fork_origin(entry.branch_id, fork_origin_of(*entry.fork_origin)));
      // A fork's timeline holds only its own commits until its parent's
      // entries up to the fork are merged in after the WAL replay; until
      // then it must not answer as complete.
      if (auto state = catalog.branch_state(entry.branch_id); state) (*state)->timeline()->mark_incomplete();
    }
  }
  if (entry.status == manifest::BranchCatalogEntryStatus::Deleted) {
    // The generation for the delete comes from the catalog, not from the entry. For the seeded
    // branch the two can differ, since its recorded generation is never applied: an entry saying 5
    // over a catalog holding 1 is deleted with 1.
    MORVEX_ASSIGN_OR_RETURN(const LifecycleBranchDescriptor descriptor, catalog.lookup(entry.branch_id));
    // The plan is dropped: owed releases come from the pending-releases manifest alone.
    MORVEX_TRY(catalog.delete_branch(entry.branch_id, descriptor.generation, version_of(entry.deleted_at)));
  }
  return {};
}

}  // namespace

LifecycleError branch_catalog_manifest_service_error(service::ManifestServiceError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "branch catalog manifest service failed",
                                          std::move(error));
}

LifecycleError pending_releases_manifest_service_error(service::ManifestServiceError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "pending releases manifest service failed",
                                          std::move(error));
}

LifecycleResult<void> replay_branch_catalog_manifest(LifecycleBranchCatalog& catalog, const core::BranchId& seed_branch_id,
                                                     const manifest::BranchCatalogManifest& loaded) {
  // Stops at the first entry that fails and undoes nothing, so after an error the catalog holds
  // the entries before it.
  for (const auto& entry : loaded.entries) MORVEX_TRY(replay_entry(catalog, seed_branch_id, entry));
  return {};
}

LifecycleResult<uint64_t> replay_branch_catalog_at_open(const service::BranchCatalogManifestService& manifests,
                                                        LifecycleBranchCatalog& catalog,
                                                        const core::BranchId& seed_branch_id) {
  auto loaded = manifests.load_current();
  if (!loaded) return std::unexpected(branch_catalog_manifest_service_error(std::move(loaded.error())));
  // The result has two layers: the outer one is a failed load, handled above, and the inner one is
  // empty when there is no manifest. Only the second is a normal open.
  if (!*loaded) return uint64_t{0};
  MORVEX_TRY(replay_branch_catalog_manifest(catalog, seed_branch_id, **loaded));
  return (*loaded)->sequence;
}

LifecycleResult<std::vector<std::string>> collect_released_table_identities(std::span<const std::string> identities) {
  std::vector<std::string> out;
  out.reserve(identities.size());
  for (const std::string& text : identities) {
    // Order and repeats are kept, and an empty span gives an empty list. One bad text fails the
    // whole call, so no caller sees a partly checked list.
    auto identity = table::TableIdentity::create(text);
    if (!identity) {
      return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Format, kInvalidReleasedIdentity,
                                                              std::move(identity.error())));
    }
    out.push_back(identity->str());
  }
  return out;
}

LifecycleResult<LifecyclePendingReleasesAtOpen> load_pending_releases_at_open(
    const service::PendingReleasesManifestService& manifests) {
  auto loaded = manifests.load_current();
  if (!loaded) return std::unexpected(pending_releases_manifest_service_error(std::move(loaded.error())));
  LifecyclePendingReleasesAtOpen out;
  if (!*loaded) return out;
  // Plans gather in a local value, so a bad identity in any entry returns the error and none of
  // the plans built so far. An entry without tables still gets a plan, which keeps plans and
  // entries one to one.
  for (const auto& entry : (*loaded)->entries()) {
    MORVEX_ASSIGN_OR_RETURN(std::vector<std::string> identities,
                            collect_released_table_identities(entry.released_tables()));
    out.plans.push_back(branch::BranchReleasePlan::from_releasable_tables(entry.branch_id(), std::move(identities)));
  }
  out.sequence = (*loaded)->sequence();
  return out;
}

}  // namespace morvex::storage::lifecycle::recovery
