// Raising the flush watermark from table-manifest coverage, in a background
// turn: what the flush-watermark selector captures under the runtime lock
// for every active branch (FlushWatermarkCoverageInputs), the proof the
// worker computes from it without the lock, and the small rules both sides share (the durable floor,
// the candidate list, the recovery-health epoch).
//
// The proof is only evidence: the apply step re-checks it under the lock
// against the current table manifest, memtables, active branches and health,
// and persist_flush_watermark_inner checks it against the current database
// manifest before the watermark moves. A stale proof defers the task.
//
// Inputs are private copies and shared immutable handles; a worker may read
// them without any lock while the runtime goes on changing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_local_state.h"
#include "storage/format/table_manifest.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/lifecycle/table_manifest/table_manifest_flush_coverage.h"
#include "storage/service/database_manifest.h"

namespace morvex::storage::lifecycle::durable {

// What the background flush-watermark deferrals say.
inline constexpr std::string_view kFlushWatermarkNotProvable = "flush watermark deferred: coverage not provable";
inline constexpr std::string_view kFlushWatermarkProofStale = "flush watermark deferred: coverage proof went stale";

// A proven candidate and its evidence.
struct FlushWatermarkCoverage {
  uint64_t candidate = 0;
  LifecycleTableManifestFlushCoverageProof proof;
};

// What one active branch contributes to a flush-watermark proof.
struct FlushWatermarkBranchInputs {
  core::BranchId branch_id;
  // Its published table manifest; none while it has never published one.
  std::optional<format::table_manifest::TableManifest> manifest;
  // The branch's read layout, shared (a later install replaces it rather than changing it).
  std::shared_ptr<const branch::BranchLayout> layout;
  std::vector<branch::BranchInheritedLayer> inherited;
  // The smallest commit version still held only in the active or a frozen memtable.
  std::optional<uint64_t> unflushed_bound;
};

// Captured for every active branch when the flush-watermark task may be
// proven by table-manifest coverage. A commit writes one branch, so the
// watermark may pass a version only when no branch still holds a row at or
// below it in memory or in a table its published manifest does not name.
struct FlushWatermarkCoverageInputs {
  // A copy of the queued task; it is still queued (the apply step starts it).
  MaintenanceTask task;
  // The candidate the task's request carries.
  uint64_t requested_candidate = 0;
  // Table commit versions above the floor, at or below the visible version, largest first.
  std::vector<uint64_t> candidates;
  // What the database manifest already proves durable (see flush_watermark_durable_floor).
  uint64_t durable_floor = 0;
  uint64_t recovery_health_epoch = 1;
  // Every active branch, in branch id order (as the registry lists them). A
  // proof gone stale while their published manifests moved is worth trying
  // again on the new state; one gone stale otherwise is not.
  std::vector<FlushWatermarkBranchInputs> branches;

  // The proof for one candidate, or none: some branch holds rows at or
  // below it only in memory or in unpublished tables, a branch's proof is
  // refused, or the branches together do not extend the durable floor
  // without a gap. Refusals are not reported.
  std::optional<LifecycleTableManifestFlushCoverageProof> compute_coverage(uint64_t candidate) const;

  // The requested candidate when it is provable, else the largest provable
  // candidate of the list, else none. Runs without the runtime lock.
  std::optional<FlushWatermarkCoverage> prove() const;
};

// The larger of the snapshot watermark and the flushed-through commit when
// both are recorded, else the one recorded, else 0.
uint64_t flush_watermark_durable_floor(const service::DatabaseManifest& manifest);

// Every distinct commit version a table of `manifest` records (the ends of
// its commit range; own levels, then inherited layers) that lies above
// `durable_floor` and at or below `visible_version`, largest first.
std::vector<uint64_t> flush_watermark_candidates_from_manifest(const format::table_manifest::TableManifest& manifest,
                                                               uint64_t durable_floor, uint64_t visible_version);
// The same over the manifests of every branch.
std::vector<uint64_t> flush_watermark_candidates_from_branches(const std::vector<FlushWatermarkBranchInputs>& branches,
                                                               uint64_t durable_floor, uint64_t visible_version);

// The epoch a multi-branch proof carries: the largest manifest sequence of
// the manifests that reach down to `candidate` (0 when none does). The apply
// step derives it the same way from the manifests current then.
uint64_t flush_watermark_manifest_epoch(const std::vector<const format::table_manifest::TableManifest*>& manifests,
                                        uint64_t candidate);

// 1 when healthy; the number of faults (at least 1) when degraded at the
// mildest level; none for any other health, which cannot prove coverage.
std::optional<uint64_t> flush_watermark_recovery_health_epoch(const RecoveryHealth& health);

// The smallest commit version in the state's active and frozen memtables.
std::optional<uint64_t> smallest_unflushed_commit_version(const branch::BranchLocalState& state);

}  // namespace morvex::storage::lifecycle::durable
