// The branch catalog and the pending release plans of a durable open. Crash
// recovery restores only the seeded branch; the branch catalog manifest is the
// one record of every other branch that was created, forked or deleted, and
// the pending-releases manifest the one record of table objects that cleared
// or deleted branches gave up before a sweep handled them. Both are read back
// here into the catalog and the runtime's plan list before table manifests,
// checkpoint rows and the WAL are applied to the branches.
//
// Runs on the opening thread before the runtime exists; nothing here locks
// (a forked branch's timeline flag is cleared under the timeline's own lock).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_release_plan.h"
#include "storage/format/branch_catalog_manifest.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/service/catalog_manifest_service.h"
#include "storage/service/manifest_service_error.h"

namespace morvex::storage::lifecycle::recovery {

inline constexpr std::string_view kInvalidCatalogGeneration = "branch catalog manifest entry has invalid generation";
inline constexpr std::string_view kInvalidReleasedIdentity = "pending releases manifest table identity invalid";

// LowerLayer {Service, "branch catalog manifest service failed"} with the manifest error as source.
LifecycleError branch_catalog_manifest_service_error(service::ManifestServiceError error);
// LowerLayer {Service, "pending releases manifest service failed"} with the manifest error as source.
LifecycleError pending_releases_manifest_service_error(service::ManifestServiceError error);

// Applies every entry of `manifest`, in order, to `catalog`: the seeded
// branch takes the recorded created_at (absent clears it) and fork origin
// (when recorded), its generation unchanged; any other branch is created with
// its generation and created_at and, when forked, takes its fork origin and an
// incomplete commit timeline (completed from its parent after the WAL replay);
// a deleted entry is then deleted in the catalog (its release plan dropped).
// RecoveryFailed "branch catalog manifest entry has invalid generation" for a
// generation of 0; BranchNotFound for a seed entry the catalog lacks; the
// catalog's own refusals unchanged.
LifecycleResult<void> replay_branch_catalog_manifest(LifecycleBranchCatalog& catalog, const core::BranchId& seed_branch_id,
                                                     const format::branch_catalog_manifest::BranchCatalogManifest& manifest);

// Loads the current branch catalog manifest and replays it into `catalog`;
// returns its sequence, 0 when the directory has none (the catalog unchanged).
LifecycleResult<uint64_t> replay_branch_catalog_at_open(const service::BranchCatalogManifestService& manifests,
                                                        LifecycleBranchCatalog& catalog,
                                                        const core::BranchId& seed_branch_id);

// The released identities of one pending entry, each checked as a table
// identity, stopping at the first invalid one: LowerLayer {Format, "pending
// releases manifest table identity invalid"} whose source is the identity's
// refusal ("must not be empty", "must be an opaque single component").
LifecycleResult<std::vector<std::string>> collect_released_table_identities(std::span<const std::string> identities);

struct LifecyclePendingReleasesAtOpen {
  // One plan per manifest entry, in manifest order.
  std::vector<branch::BranchReleasePlan> plans;
  // 0 when the directory has no pending-releases manifest.
  uint64_t sequence = 0;
};

// Loads the current pending-releases manifest and rebuilds its release plans.
LifecycleResult<LifecyclePendingReleasesAtOpen> load_pending_releases_at_open(
    const service::PendingReleasesManifestService& manifests);

}  // namespace morvex::storage::lifecycle::recovery
