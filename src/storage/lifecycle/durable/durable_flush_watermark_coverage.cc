// The off-lock half of a background flush-watermark task: proving coverage
// of a candidate from what the selector captured, and the shared rules for
// the durable floor, the candidates and the recovery-health epoch.
#include "storage/lifecycle/durable/durable_flush_watermark_coverage.h"

#include <algorithm>

namespace morvex::storage::lifecycle::durable {

// Tests one candidate; none means it is not covered, whatever the cause, so prove can go on to the
// next. The unflushed bound is exclusive: with a bound of 50, candidate 49 goes on to the proof
// and 50 is refused.
std::optional<LifecycleTableManifestFlushCoverageProof> FlushWatermarkCoverageInputs::compute_coverage(
    uint64_t candidate) const {
  // Rows at or below the candidate still live only in memory: the tables
  // cannot stand for them.
  if (unflushed_bound.has_value() && candidate >= *unflushed_bound) return std::nullopt;
  // Static so that the reference below has an object to bind to when there is no layout, without
  // copying the levels when there is one.
  static const branch::BranchLevels kNoLevels;
  const branch::BranchLevels& levels = layout ? layout->levels : kNoLevels;
  auto proof = LifecycleTableManifestFlushCoverageProof::from_durable_snapshot(
      candidate, branch_id, levels, inherited, manifest, recovery_health_epoch, durable_floor);
  if (!proof) return std::nullopt;
  if (!proof->validate_extends_checkpoint(durable_floor)) return std::nullopt;
  return std::move(proof).value();
}

// The requested candidate wins whenever it can be proven, even over a higher entry in the list.
// The list is then tried in its stored order and the first provable entry is taken, so the order
// decides the result.
std::optional<FlushWatermarkCoverage> FlushWatermarkCoverageInputs::prove() const {
  if (auto proof = compute_coverage(requested_candidate)) {
    return FlushWatermarkCoverage{requested_candidate, std::move(*proof)};
  }
  for (const uint64_t candidate : candidates) {
    if (auto proof = compute_coverage(candidate)) return FlushWatermarkCoverage{candidate, std::move(*proof)};
  }
  return std::nullopt;
}

// An absent value counts as 0. A snapshot watermark of 40 with a flush at 55 gives 55; with
// neither present the floor is 0.
uint64_t flush_watermark_durable_floor(const service::DatabaseManifest& manifest) {
  return std::max(manifest.snapshot_watermark.value_or(0), manifest.flushed_through_commit_id.value_or(0));
}

// Both ends of each table's commit range are tried, within (durable_floor, visible_version]. With
// floor 10, visible 30 and ranges 5-20, 20-30 and 25-40, the result is 30, 25, 20.
std::vector<uint64_t> flush_watermark_candidates_from_manifest(const format::table_manifest::TableManifest& manifest,
                                                               uint64_t durable_floor, uint64_t visible_version) {
  std::vector<uint64_t> versions;
  for (const auto& table : manifest.tables_in_order()) {
    const auto& range = table.get().facts().commit_range;
    for (const uint64_t version : {range.smallest, range.largest}) {
      if (version > durable_floor && version <= visible_version) versions.push_back(version);
    }
  }
  // std::unique drops only adjacent duplicates, so the sort has to come first; the reversal then
  // puts the highest version in front.
  std::sort(versions.begin(), versions.end());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  std::reverse(versions.begin(), versions.end());
  return versions;
}

std::optional<uint64_t> flush_watermark_recovery_health_epoch(const RecoveryHealth& health) {
  if (health.is_healthy()) return uint64_t{1};
  if (health.tag() == RecoveryHealth::Tag::Degraded && health.degradation_level() == 2) {
    // Clamped so that a usable epoch is at least 1: three faults give 3, and a count of zero gives
    // 1.
    return std::max<uint64_t>(1, health.fault_count());
  }
  return std::nullopt;
}

// A memtable without a commit minimum is passed over. An active minimum of 70 with frozen ones of
// 52 and none gives 52; the result is none only when no memtable has a minimum.
std::optional<uint64_t> smallest_unflushed_commit_version(const branch::BranchLocalState& state) {
  std::optional<uint64_t> smallest = state.active().facts().commit_min;
  for (const auto& frozen : state.frozen()) {
    const std::optional<uint64_t>& min = frozen.facts().commit_min;
    if (min.has_value() && (!smallest.has_value() || *min < *smallest)) smallest = min;
  }
  return smallest;
}

}  // namespace morvex::storage::lifecycle::durable
