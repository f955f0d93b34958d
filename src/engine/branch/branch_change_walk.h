// How the workflows find what differs between branches that share a past.
// Two branches whose lineages in the branch catalog meet (a fork and its
// source, forks of forks, siblings, either after any merges) both see their
// nearest common ancestor up to some version: the smaller of the two fork
// versions on their ways up to it. Below that version both hold that
// ancestor's rows, and every row either branch got otherwise (its own
// commits, an intermediate branch's) was committed above it, since a commit
// always takes a version above every fork made before it. So they hold the
// same row for every key neither has a row of above that version, and the
// entities that can differ are those whose rows either side holds above it.
// The changed-key walk lists them from storage without reading the shared
// tables, and the other sides are read only at those keys. Branches without
// such a point, a read as of an earlier instant, or a branch whose pruned
// history could hide a change take the full scan of both sides, which also
// stays available on request so that the two can be held to each other.
//
// Plain values and free functions; one caller at a time per database.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/branch/branch_catalog_record.h"
#include "engine/branch/capability_branch_adapter.h"

namespace morvex::engine::branch {

// Which way a workflow gathers the entities it compares. Both give the same result.
enum class ComparisonPath : uint8_t { ChangedKeys = 0, FullScan = 1 };

// The fork version when one record is the direct fork of the other (this
// incarnation of it); none otherwise. The three-way workflows have a base
// only then.
std::optional<uint64_t> direct_fork_version(const BranchCatalogRecord& a, const BranchCatalogRecord& b);

// The version through which both records see their nearest common ancestor
// in `catalog` (the largest version for a record and itself); none when
// their recorded lineages do not meet.
std::optional<uint64_t> shared_state_version(const BranchCatalog& catalog, const BranchCatalogRecord& a,
                                             const BranchCatalogRecord& b);

// One row key some walked branch changed after the shared version, with the
// newest row of each walked branch that changed it (none for the others).
struct ChangedRowKey {
  EntityBytes key;
  std::vector<std::optional<persistence::PersistenceReadRow>> newest;
};

// The keys of the adapter's rows in one space that any of `branches` changed
// after `since`, ascending, once each; none when one of them pruned history
// after `since`.
EngineResult<std::optional<std::vector<ChangedRowKey>>> changed_row_keys(
    persistence::StoragePersistence& persistence, std::span<const core::BranchId> branches,
    const CapabilityBranchAdapter& adapter, const data::kv::ProductSpace& space, uint64_t since);

// Branch `index`'s row at `key` at the latest state: the walked row when that
// branch changed it, else a point read (deletion markers kept).
EngineResult<std::optional<persistence::PersistenceReadRow>> latest_row_at(
    persistence::StoragePersistence& persistence, const core::BranchId& branch, const CapabilityBranchAdapter& adapter,
    ChangedRowKey& changed, size_t index);

}  // namespace morvex::engine::branch
