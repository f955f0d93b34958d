// Table-manifest coverage proofs of the flush watermark: the evidence that
// every commit version above a lower bound up to a candidate watermark is
// held by table files that published branch table manifests name, so the
// WAL records of those commits are no longer the only copy. A commit writes
// one branch, so the branches of a proof together hold every version, each
// its own. Also the fact queries recovery and the flush-watermark task ask
// of one branch state.
//
// Proofs are plain values taken at one moment and never refreshed: they are
// built off the runtime lock from captured states and manifests and checked
// again under the lock against the current epochs before anything acts on
// them. Any thread may build or read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_levels.h"
#include "storage/format/table_manifest.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::branch {
class BranchLocalState;
}

namespace morvex::storage::lifecycle {

// What the tables of a coverage are proven to hold; a proof needs all five.
inline constexpr uint8_t kCoverageUserRows = 1;
inline constexpr uint8_t kCoverageTombstones = 2;
inline constexpr uint8_t kCoverageTimeline = 4;
inline constexpr uint8_t kCoverageInheritedLayers = 8;
inline constexpr uint8_t kCoverageMaterializedReplacements = 16;
inline constexpr uint8_t kCoverageAll = 31;

// What one branch's published table manifest covers.
class LifecycleTableManifestBranchCoverage {
 public:
  // Sorts and deduplicates `durable_versions`, then refuses (as
  // WalRetentionProofIncomplete) a zero minimum, a minimum above the
  // maximum, no tables and each missing coverage bit, in that order.
  static LifecycleResult<LifecycleTableManifestBranchCoverage> new_with_versions(
      core::BranchId branch_id, uint64_t min_commit_version, uint64_t max_commit_version,
      std::vector<uint64_t> durable_versions, uint64_t manifest_epoch, std::string manifest_object,
      uint64_t table_count, uint8_t coverage);

  // Commit versions of the rows the branch's tables hold inside the proof
  // interval, ascending, without duplicates.
  const std::vector<uint64_t>& durable_versions() const { return durable_versions_; }
  const std::string& manifest_object() const { return manifest_object_; }
  const core::BranchId& branch_id() const { return branch_id_; }
  uint64_t min_commit_version() const { return min_commit_version_; }
  uint64_t max_commit_version() const { return max_commit_version_; }
  uint64_t manifest_epoch() const { return manifest_epoch_; }
  uint64_t table_count() const { return table_count_; }
  uint8_t coverage() const { return coverage_; }

  bool operator==(const LifecycleTableManifestBranchCoverage&) const = default;

 private:
  LifecycleTableManifestBranchCoverage(std::vector<uint64_t> versions, std::string manifest_object,
                                       core::BranchId branch_id, uint64_t min, uint64_t max, uint64_t epoch,
                                       uint64_t table_count, uint8_t coverage)
      : durable_versions_(std::move(versions)), manifest_object_(std::move(manifest_object)), branch_id_(branch_id),
        min_commit_version_(min), max_commit_version_(max), manifest_epoch_(epoch), table_count_(table_count),
        coverage_(coverage) {}

  std::vector<uint64_t> durable_versions_;
  std::string manifest_object_;
  core::BranchId branch_id_;
  uint64_t min_commit_version_;
  uint64_t max_commit_version_;
  uint64_t manifest_epoch_;
  uint64_t table_count_;
  uint8_t coverage_;
};

// A proof that the listed branches' table manifests cover every row up to `candidate`.
class LifecycleTableManifestFlushCoverageProof {
 public:
  // Sorts the branches (branch id as 16 big-endian bytes, then manifest
  // object bytes) and validates.
  static LifecycleResult<LifecycleTableManifestFlushCoverageProof> create(
      uint64_t candidate, uint64_t manifest_epoch, uint64_t recovery_health_epoch,
      std::vector<LifecycleTableManifestBranchCoverage> branches);

  // The one-branch proof of a captured branch state and its loaded manifest:
  // refuses a manifest of another branch, builds the coverage (versions
  // walked in [lower, candidate]) and validates it with the manifest's
  // sequence as epoch.
  static LifecycleResult<LifecycleTableManifestFlushCoverageProof> from_durable_snapshot(
      uint64_t candidate, const core::BranchId& branch_id, const branch::BranchLevels& levels,
      const std::vector<branch::BranchInheritedLayer>& inherited,
      const format::table_manifest::TableManifest& manifest, uint64_t recovery_health_epoch, uint64_t lower);

  // The structural checks, first refusal wins; some branch must reach the candidate.
  LifecycleResult<void> validate() const;
  // Every commit version in (lower, candidate] held by some branch.
  LifecycleResult<void> validate_extends_checkpoint(uint64_t lower) const;

  const std::vector<LifecycleTableManifestBranchCoverage>& branches() const { return branches_; }
  uint64_t candidate() const { return candidate_; }
  uint64_t manifest_epoch() const { return manifest_epoch_; }
  uint64_t recovery_health_epoch() const { return recovery_health_epoch_; }

  bool operator==(const LifecycleTableManifestFlushCoverageProof&) const = default;

 private:
  LifecycleTableManifestFlushCoverageProof(std::vector<LifecycleTableManifestBranchCoverage> branches,
                                           uint64_t candidate, uint64_t manifest_epoch, uint64_t health_epoch)
      : branches_(std::move(branches)), candidate_(candidate), manifest_epoch_(manifest_epoch),
        recovery_health_epoch_(health_epoch) {}

  std::vector<LifecycleTableManifestBranchCoverage> branches_;
  uint64_t candidate_;
  uint64_t manifest_epoch_;
  uint64_t recovery_health_epoch_;
};

std::string debug_string(const LifecycleTableManifestBranchCoverage& coverage);
std::string debug_string(const LifecycleTableManifestFlushCoverageProof& proof);

// The coverage of one branch: bounds and table count from the manifest's
// tables, durable versions from the rows of the state's tables (own levels,
// then inherited layers) that the manifest names and that fall in
// [lower, candidate]; tables whose commit range misses that interval are not
// read. Its tables may end below the candidate: other branches may hold the
// versions above them.
LifecycleResult<LifecycleTableManifestBranchCoverage> branch_coverage_from_state_and_manifest(
    uint64_t candidate, const branch::BranchLevels& levels, const std::vector<branch::BranchInheritedLayer>& inherited,
    const format::table_manifest::TableManifest& manifest, uint64_t lower);

// Whether the commit ranges of the tables (own levels and inherited layers)
// leave no version in (low, high] uncovered. Reads table facts only.
bool branch_durable_ranges_cover_interval(const branch::BranchLevels& levels,
                                          const std::vector<branch::BranchInheritedLayer>& inherited, uint64_t low,
                                          uint64_t high);

// Whether the active or a frozen memtable holds a row at or below `limit`.
bool branch_has_unflushed_rows_at_or_below(const branch::BranchLocalState& state, uint64_t limit);

// Whether every table of the state (own levels and inherited layers) whose
// commit range reaches into (low, high] is named by `manifest` (none: no
// published manifest). A table not yet named is reachable after a crash only
// through the WAL. Tables wholly at or below `low` are the business of the
// proof that raised the watermark to it.
bool branch_tables_in_interval_published(const branch::BranchLevels& levels,
                                         const std::vector<branch::BranchInheritedLayer>& inherited,
                                         const format::table_manifest::TableManifest* manifest, uint64_t low,
                                         uint64_t high);

// Whether `manifest` names a table holding a version at or below `limit`:
// the branch has rows a flush watermark at `limit` would rest on.
bool table_manifest_reaches_down_to(const format::table_manifest::TableManifest& manifest, uint64_t limit);

}  // namespace morvex::storage::lifecycle
