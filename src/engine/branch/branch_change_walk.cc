#include "engine/branch/branch_change_walk.h"

#include <algorithm>
#include <limits>

#include "engine/data/read_selector.h"
#include "engine/persistence/changed_row_walk.h"

namespace morvex::engine::branch {

namespace {

bool forked_from(const BranchCatalogRecord& child, const BranchCatalogRecord& parent) {
  return child.parent && child.parent->branch_id == parent.branch_id &&
         child.parent->generation == parent.generation;
}

// One branch incarnation a record's state comes from, with the newest
// version of it that the record's branch sees (none: all of it, the branch
// itself).
struct Ancestor {
  core::BranchId branch_id;
  uint64_t generation = 0;
  std::optional<uint64_t> seen_through;
};

// The record itself, then each parent the catalog still holds in the same
// incarnation, nearest first. A child sees a parent through its fork version
// and, through that parent, each older ancestor only as far as every fork
// on the way lets it. The chain ends where the catalog no longer records the
// parent (its name reused), since nothing older can then be proven.
std::vector<Ancestor> lineage_of(const BranchCatalog& catalog, const BranchCatalogRecord& record) {
  std::vector<Ancestor> chain = {{record.branch_id, record.generation, std::nullopt}};
  const BranchCatalogRecord* at = &record;
  std::optional<uint64_t> through;
  // A lineage is never longer than the catalog; the bound only guards a
  // damaged catalog that loops.
  while (at->parent && chain.size() <= catalog.size()) {
    const BranchParentRecord& parent = *at->parent;
    const uint64_t fork = parent.fork_version.get();
    through = through ? std::min(*through, fork) : fork;
    chain.push_back({parent.branch_id, parent.generation, through});
    auto found = catalog.find(parent.name);
    if (found == catalog.end() || !forked_from(*at, found->second)) break;
    at = &found->second;
  }
  return chain;
}

}  // namespace

std::optional<uint64_t> direct_fork_version(const BranchCatalogRecord& a, const BranchCatalogRecord& b) {
  if (forked_from(b, a)) return b.parent->fork_version.get();
  if (forked_from(a, b)) return a.parent->fork_version.get();
  return std::nullopt;
}

std::optional<uint64_t> shared_state_version(const BranchCatalog& catalog, const BranchCatalogRecord& a,
                                             const BranchCatalogRecord& b) {
  const std::vector<Ancestor> of_a = lineage_of(catalog, a);
  const std::vector<Ancestor> of_b = lineage_of(catalog, b);
  // The nearest common ancestor: going up, each side sees less of it.
  for (const Ancestor& x : of_a) {
    for (const Ancestor& y : of_b) {
      if (x.branch_id != y.branch_id || x.generation != y.generation) continue;
      if (!x.seen_through && !y.seen_through) return std::numeric_limits<uint64_t>::max();
      if (!x.seen_through) return *y.seen_through;
      if (!y.seen_through) return *x.seen_through;
      return std::min(*x.seen_through, *y.seen_through);
    }
  }
  return std::nullopt;
}

EngineResult<std::optional<std::vector<ChangedRowKey>>> changed_row_keys(
    persistence::StoragePersistence& persistence, std::span<const core::BranchId> branches,
    const CapabilityBranchAdapter& adapter, const data::kv::ProductSpace& space, uint64_t since) {
  const EntityBytes prefix = adapter.space_prefix(space);
  // Each walk comes in key order; the lists are merged once all are in.
  std::vector<std::vector<persistence::PersistenceReadRow>> walked(branches.size());
  for (size_t i = 0; i < branches.size(); ++i) {
    MORVEX_ASSIGN_OR_RETURN(const bool complete,
                            persistence::walk_changed_since(persistence, branches[i], adapter.row_class(), prefix, since,
                                                           [&](persistence::PersistenceReadRow row) -> EngineResult<void> {
                                                             walked[i].push_back(std::move(row));
                                                             return {};
                                                           }));
    if (!complete) return std::optional<std::vector<ChangedRowKey>>();
  }
  std::vector<ChangedRowKey> merged;
  std::vector<size_t> at(branches.size(), 0);
  while (true) {
    const EntityBytes* lowest = nullptr;
    for (size_t i = 0; i < branches.size(); ++i) {
      if (at[i] < walked[i].size() && (lowest == nullptr || walked[i][at[i]].key < *lowest)) {
        lowest = &walked[i][at[i]].key;
      }
    }
    if (lowest == nullptr) break;
    ChangedRowKey entry{.key = *lowest, .newest = {}};
    entry.newest.resize(branches.size());
    for (size_t i = 0; i < branches.size(); ++i) {
      if (at[i] < walked[i].size() && walked[i][at[i]].key == entry.key) {
        entry.newest[i] = std::move(walked[i][at[i]]);
        ++at[i];
      }
    }
    merged.push_back(std::move(entry));
  }
  return std::optional(std::move(merged));
}

EngineResult<std::optional<persistence::PersistenceReadRow>> latest_row_at(
    persistence::StoragePersistence& persistence, const core::BranchId& branch, const CapabilityBranchAdapter& adapter,
    ChangedRowKey& changed, size_t index) {
  if (changed.newest[index]) return std::move(changed.newest[index]);
  return persistence.read_row(
      persistence::RowAddress{.key = changed.key, .branch = branch, .row_class = adapter.row_class()},
      data::read_latest());
}

}  // namespace morvex::engine::branch
