// Row pruning under a proof. A row can be dropped only when it belongs to the
// proof's branch and lies below both retained floors; the newest version of
// a key below the floors always survives under version and TTL pruning, so
// a read at the floor still finds the row that was current there.
#include "storage/branch/branch_compaction_pruning_policy.h"

#include <algorithm>
#include <limits>

#include "core/enum_names.h"

namespace morvex::storage::branch {

using table::TableCompactionDecision;

constexpr core::EnumName<BranchCompactionRowPolicy> kBranchCompactionRowPolicyNames[] = {
    {BranchCompactionRowPolicy::KeepAll, "keep_all"},
    {BranchCompactionRowPolicy::PruneVersions, "prune_versions"},
    {BranchCompactionRowPolicy::ElideTombstones, "elide_tombstones"},
    {BranchCompactionRowPolicy::ExpireTtl, "expire_ttl"},
};
std::string_view name(BranchCompactionRowPolicy policy) {
  return core::enum_name(kBranchCompactionRowPolicyNames, policy, "unknown");
}

Result<TableCompactionDecision, table::TableRuntimeError> BranchCompactionPruningPolicy::decide(
    const table::TableCompactionRowContext&, const table::TableRow& row) {
  return decide_row(row);
}

bool BranchCompactionPruningPolicy::is_below_floors(const StorageRow& row) const {
  if (row.commit_version.get() >= proof_.retained_version_floor) return false;
  return !proof_.retained_timestamp_floor.has_value() || row.timestamp.get() < *proof_.retained_timestamp_floor;
}

TableCompactionDecision BranchCompactionPruningPolicy::decide_below_floors(const StorageRow& row) const {
  switch (mode_) {
    case BranchCompactionRowPolicy::PruneVersions: {
      if (row.is_tombstone) return TableCompactionDecision::keep();
      const auto minimum = proof_.min_versions_per_key;
      const bool enough_kept = !minimum.has_value() || *minimum == 0 || kept_count_ >= *minimum;
      return below_floor_kept_ && enough_kept ? TableCompactionDecision::drop(kDropSupersededVersion)
                                              : TableCompactionDecision::keep();
    }
    case BranchCompactionRowPolicy::ElideTombstones:
      return row.is_tombstone ? TableCompactionDecision::drop(kDropElidedTombstone)
                              : TableCompactionDecision::keep();
    case BranchCompactionRowPolicy::ExpireTtl: {
      if (!proof_.ttl_cutoff.has_value() || row.is_tombstone) return TableCompactionDecision::keep();
      const uint64_t expiry = row.expiry.get();
      const bool expired = expiry >= 1 && expiry <= *proof_.ttl_cutoff;
      // Only behind a newer kept row below the floors: that row is what every
      // retained read of the key sees. The newest row below the floors is
      // what a read at the floor sees, so it stays even when expired; dropping
      // it would also uncover an older live value to reads at the floor.
      return expired && below_floor_kept_ ? TableCompactionDecision::drop(kDropExpiredRow)
                                          : TableCompactionDecision::keep();
    }
    case BranchCompactionRowPolicy::KeepAll:
      break;
  }
  return TableCompactionDecision::keep();
}

TableCompactionDecision BranchCompactionPruningPolicy::decide_row(const table::TableRow& row) {
  const std::span<const uint8_t> key = row.internal_key().span();
  const std::span<const uint8_t> physical = key.size() > 8 ? key.first(key.size() - 8) : std::span<const uint8_t>();
  if (!current_key_.has_value() || !std::ranges::equal(*current_key_, physical)) {
    current_key_ = format::Bytes(physical.begin(), physical.end());
    kept_count_ = 0;
    below_floor_kept_ = false;
  }
  const StorageRow& stored = row.row();
  const bool below = is_below_floors(stored);
  const bool protected_row = stored.physical_key.branch_id() != proof_.branch_id ||
                             proof_.retained_version_floor == 0 || !below;
  const TableCompactionDecision decision =
      protected_row ? TableCompactionDecision::keep() : decide_below_floors(stored);
  if (decision.is_keep() && !stored.is_tombstone) {
    if (kept_count_ != std::numeric_limits<uint64_t>::max()) ++kept_count_;
    if (below) below_floor_kept_ = true;
  }
  return decision;
}

}  // namespace morvex::storage::branch
