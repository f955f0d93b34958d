// How the workflows find what differs between branches that share a past.
// Two branches where one is the direct fork of the other hold the same row
// for every key neither has changed since the fork version (rows at or below
// it came from the parent, and every later commit has a higher version), so
// the entities that can differ are those whose rows either side wrote after
// it. The changed-key walk lists them from storage without reading the
// shared tables, and the other sides are read only at those keys. Branches
// without such a point, a read as of an earlier instant, or a branch whose
// pruned history could hide a change take the full scan of both sides, which
// also stays available on request so that the two can be held to each other.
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
// incarnation of it); none otherwise.
std::optional<uint64_t> shared_state_version(const BranchCatalogRecord& a, const BranchCatalogRecord& b);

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
