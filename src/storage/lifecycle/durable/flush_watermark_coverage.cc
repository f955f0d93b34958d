// The off-lock half of a background flush-watermark task: proving coverage
// of a candidate over every active branch from what the selector captured,
// and the shared rules for the durable floor, the candidates, the manifest
// epoch and the recovery-health epoch.
#include "storage/lifecycle/durable/flush_watermark_coverage.h"

#include <algorithm>
#include <functional>

namespace morvex::storage::lifecycle::durable {

// One captured branch that fails a check ends the whole attempt, since the watermark speaks for
// every active branch at once. Every failure, helper errors included, collapses to nullopt, which
// lets prove() simply move on to another candidate. The bound on unflushed rows is inclusive: with
// a bound of 50, candidate 49 passes this check and 50 is refused.
std::optional<LifecycleTableManifestFlushCoverageProof> FlushWatermarkCoverageInputs::compute_coverage(
    uint64_t candidate) const {
  static const branch::BranchLevels kNoLevels;
  std::vector<LifecycleTableManifestBranchCoverage> coverages;
  std::vector<const format::table_manifest::TableManifest*> manifests;
  for (const FlushWatermarkBranchInputs& branch : branches) {
    // Rows at or below the candidate still live only in memory: the tables cannot stand for them.
    if (branch.unflushed_bound.has_value() && candidate >= *branch.unflushed_bound) return std::nullopt;
    const branch::BranchLevels& levels = branch.layout ? branch.layout->levels : kNoLevels;
    const format::table_manifest::TableManifest* manifest = branch.manifest ? &*branch.manifest : nullptr;
    // This has to run before the skip below: a branch with no manifest may still hold unpublished
    // tables between the floor and the candidate, and skipping it first would let the proof pass
    // over them.
    if (!branch_tables_in_interval_published(levels, branch.inherited, manifest, durable_floor, candidate)) {
      return std::nullopt;
    }
    // A branch whose every table lies above the candidate has nothing the watermark rests on.
    if (manifest == nullptr || !table_manifest_reaches_down_to(*manifest, candidate)) continue;
    if (manifest->branch_id() != branch.branch_id) return std::nullopt;
    auto coverage =
        branch_coverage_from_state_and_manifest(candidate, levels, branch.inherited, *manifest, durable_floor);
    if (!coverage) return std::nullopt;
    coverages.push_back(std::move(coverage).value());
    manifests.push_back(manifest);
  }
  // When every branch was skipped there is no table to rest the watermark on, so an empty proof is
  // refused; the apply step refuses the same case.
  if (coverages.empty()) return std::nullopt;
  auto proof = LifecycleTableManifestFlushCoverageProof::create(
      candidate, flush_watermark_manifest_epoch(manifests, candidate), recovery_health_epoch, std::move(coverages));
  if (!proof) return std::nullopt;
  if (!proof->validate_extends_checkpoint(durable_floor)) return std::nullopt;
  return std::move(proof).value();
}

// The first candidate that proves wins, so the order of the list matters. The builders below
// return descending versions, which makes the first success the largest provable entry of such a
// list.
std::optional<FlushWatermarkCoverage> FlushWatermarkCoverageInputs::prove() const {
  if (auto proof = compute_coverage(requested_candidate)) {
    return FlushWatermarkCoverage{requested_candidate, std::move(*proof)};
  }
  for (const uint64_t candidate : candidates) {
    if (auto proof = compute_coverage(candidate)) return FlushWatermarkCoverage{candidate, std::move(*proof)};
  }
  return std::nullopt;
}

// A missing watermark counts as 0. With a snapshot at 40 and a flush at 55 the floor is 55; with
// neither it is 0.
uint64_t flush_watermark_durable_floor(const service::DatabaseManifest& manifest) {
  return std::max(manifest.snapshot_watermark.value_or(0), manifest.flushed_through_commit_id.value_or(0));
}

// Both ends of each table's commit range are tried, provided they advance the floor and are
// already visible. With floor 10, visible version 40 and tables 5..20 and 21..45, the 5 and 45
// drop out and the result is 21, 20.
std::vector<uint64_t> flush_watermark_candidates_from_manifest(const format::table_manifest::TableManifest& manifest,
                                                               uint64_t durable_floor, uint64_t visible_version) {
  std::vector<uint64_t> versions;
  for (const auto& table : manifest.tables_in_order()) {
    const auto& range = table.get().facts().commit_range;
    for (const uint64_t version : {range.smallest, range.largest}) {
      if (version > durable_floor && version <= visible_version) versions.push_back(version);
    }
  }
  std::sort(versions.begin(), versions.end());
  // std::unique drops only adjacent repeats, so the sort must come first.
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  std::reverse(versions.begin(), versions.end());
  return versions;
}

std::vector<uint64_t> flush_watermark_candidates_from_branches(const std::vector<FlushWatermarkBranchInputs>& branches,
                                                               uint64_t durable_floor, uint64_t visible_version) {
  std::vector<uint64_t> versions;
  for (const FlushWatermarkBranchInputs& branch : branches) {
    if (!branch.manifest.has_value()) continue;
    const std::vector<uint64_t> own =
        flush_watermark_candidates_from_manifest(*branch.manifest, durable_floor, visible_version);
    versions.insert(versions.end(), own.begin(), own.end());
  }
  // Branches can contribute the same version, and joining their lists breaks the descending order,
  // so both sorting and deduplication are done again here.
  std::sort(versions.begin(), versions.end(), std::greater<>());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  return versions;
}

// The highest sequence among manifests that reach down to the candidate, or 0 if none does. With
// sequences 7, 12 and 9, where 12 lies wholly above the candidate, the epoch is 9. The proof and
// the apply step both use this rule, so a change here affects both.
uint64_t flush_watermark_manifest_epoch(const std::vector<const format::table_manifest::TableManifest*>& manifests,
                                        uint64_t candidate) {
  uint64_t epoch = 0;
  for (const format::table_manifest::TableManifest* manifest : manifests) {
    if (table_manifest_reaches_down_to(*manifest, candidate)) epoch = std::max(epoch, manifest->manifest_sequence());
  }
  return epoch;
}

// An empty result means no proof may rest on this health state, and the apply step then defers the
// task. Degradation level 2 is still accepted, with the fault count raised to at least 1: 0 faults
// give 1, 3 give 3.
std::optional<uint64_t> flush_watermark_recovery_health_epoch(const RecoveryHealth& health) {
  if (health.is_healthy()) return uint64_t{1};
  if (health.tag() == RecoveryHealth::Tag::Degraded && health.degradation_level() == 2) {
    return std::max<uint64_t>(1, health.fault_count());
  }
  return std::nullopt;
}

std::optional<uint64_t> smallest_unflushed_commit_version(const branch::BranchLocalState& state) {
  std::optional<uint64_t> smallest = state.active().facts().commit_min;
  for (const auto& frozen : state.frozen()) {
    const std::optional<uint64_t>& min = frozen.facts().commit_min;
    // An empty minimum has to be tested for explicitly, because std::optional orders an empty
    // value below any number. With active 30 and frozen 12 and empty, the result is 12; it stays
    // empty only if no memtable has a minimum.
    if (min.has_value() && (!smallest.has_value() || *min < *smallest)) smallest = min;
  }
  return smallest;
}

}  // namespace morvex::storage::lifecycle::durable
