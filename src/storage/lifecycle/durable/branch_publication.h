// What a durable runtime publishes after its branch catalog changed: the
// whole branch-catalog manifest (every branch the database knows, deleted
// ones included), the whole pending-releases manifest (every table identity a
// cleared or deleted branch gave up and retention has not yet taken over),
// and the read views readers load without locks. With the views comes the
// refresh of the admitted write rate, and the question maintenance asks
// before it drops rows of a branch: are its tables its own.
//
// Each manifest publication replaces a whole object, so whichever succeeds
// next writes the catalog as it is then; a failure never rolls the in-memory
// catalog back. Sequences only grow, by one per attempt that gets past its
// first step, so stored sequences may skip values.
//
// Called by the durable runtime's branch operations, commit path, maintenance
// and recovery, under the runtime mutex (which guards every part touched).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "storage/format/branch_catalog_manifest.h"
#include "storage/format/format_error.h"
#include "storage/lifecycle/durable/branch_parts.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::lifecycle::durable {

inline constexpr std::string_view kBranchCatalogEncodeFailed = "branch catalog manifest encode failed";
inline constexpr std::string_view kBranchCatalogServiceFailed = "branch catalog manifest service failed";
inline constexpr std::string_view kPendingReleasesEncodeFailed = "pending releases manifest encode failed";
inline constexpr std::string_view kPendingReleasesServiceFailed = "pending releases manifest service failed";

// The branch catalog manifest's rules, checked before a publication: at most
// 4096 entries ("branch_catalog_entry_count"), then entry by entry a nonzero
// generation, nonzero created_at and deleted_at when present, deleted_at only
// on a deleted entry, and branch ids strictly ascending, each failure naming
// its field.
Result<void, format::FormatError> check_branch_catalog_entries(
    const std::vector<format::branch_catalog_manifest::BranchCatalogEntry>& entries);

// Replaces the stored branch catalog manifest by the whole current catalog
// under the next sequence. Encode failures are LowerLayer {Format, "branch
// catalog manifest encode failed"}, service failures LowerLayer {Service,
// "branch catalog manifest service failed"}, each with its source.
LifecycleResult<void> publish_branch_catalog(DurableBranchParts& parts);

// Replaces the stored pending-releases manifest: per branch with a plan owed,
// ascending, the sorted union of its plans' releasable identities (an empty
// list for plans that release nothing). The plans stay owed. Failures are
// LowerLayer {Format, "pending releases manifest encode failed"} or {Service,
// "pending releases manifest service failed"}.
LifecycleResult<void> publish_pending_releases(DurableBranchParts& parts);

// Captures the branch's snapshot and publishes it as its shared view, handing
// back the view it replaced (null when none was). A branch without a readable
// state, or a failed capture, keeps the view it had.
branch::SharedBranchReadView publish_branch_snapshot(DurableBranchParts& parts, const core::BranchId& branch_id);

// Publishes every live branch's snapshot, then (Graded admission only) sets
// the admitted write rate from the level-0 table count of the branch with the
// largest compaction debt.
void republish_all_branch_snapshots(DurableBranchParts& parts);

// The compaction debt of one branch shape: level-0 bytes plus what the deeper
// levels hold above their targets beyond `slack` (saturating).
uint64_t branch_compaction_debt(const std::vector<uint64_t>& level_bytes, uint64_t slack);

// Whether every table the branch references is referenced by no other active
// branch. False when any state or snapshot cannot be read, when the branch is
// not active, or when a reference is unknown to the registry; true for a
// branch without tables.
bool branch_tables_unshared_with_other_branches(const DurableBranchParts& parts, const core::BranchId& branch_id);

}  // namespace morvex::storage::lifecycle::durable
