// Building and checking table-manifest coverage proofs, and the two fact
// queries over one branch state (durable range cover, unflushed rows).
#include "storage/lifecycle/table_manifest/table_manifest_flush_coverage.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "core/saturating.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_reader_versions.h"
#include "storage/layout.h"

namespace morvex::storage::lifecycle {
namespace {

// Wraps a reason as the proof-incomplete error. The checks below refuse through it, so a caller
// sees one error kind and tells the cases apart by the text.
LifecycleError coverage_refused(std::string_view reason) {
  return LifecycleError::wal_retention_proof_incomplete(reason);
}

// The first missing coverage bit's refusal, if any.
std::optional<std::string_view> missing_coverage(uint8_t coverage) {
  // Table order decides which reason is reported when several bits are missing. A coverage of 27
  // (1+2+8+16) lacks only 4, so it yields the timeline reason; 0 yields the user row reason. The
  // texts are literals, so the returned view stays valid after the call.
  static constexpr std::pair<uint8_t, std::string_view> kBits[] = {
      {kCoverageUserRows, "table manifest flush proof is missing user row coverage"},
      {kCoverageTombstones, "table manifest flush proof is missing tombstone coverage"},
      {kCoverageTimeline, "table manifest flush proof is missing timeline coverage"},
      {kCoverageInheritedLayers, "table manifest flush proof is missing inherited layer coverage"},
      {kCoverageMaterializedReplacements, "table manifest flush proof is missing materialized replacement coverage"},
  };
  for (const auto& [bit, reason] : kBits) {
    if ((coverage & bit) == 0) return reason;
  }
  return std::nullopt;
}

// The checks of one branch.
LifecycleResult<void> check_branch(uint64_t min, uint64_t max, uint64_t table_count, uint8_t coverage) {
  // Shared by new_with_versions, the proof's validate and the manifest path, so all three refuse
  // the same input with the same text. Equal bounds pass: a branch may cover a single commit
  // version.
  if (min == 0) return std::unexpected(coverage_refused("table manifest branch coverage minimum must be nonzero"));
  if (min > max) return std::unexpected(coverage_refused("table manifest branch coverage range is invalid"));
  if (table_count == 0)
    return std::unexpected(coverage_refused("table manifest branch coverage requires at least one table"));
  if (auto missing = missing_coverage(coverage)) return std::unexpected(coverage_refused(*missing));
  return {};
}

// Orders by branch first, which puts two coverages of one branch next to each other; validate
// depends on that. Object names are compared as unsigned bytes because the signedness of char
// varies by platform, and the order must not.
bool coverage_order(const LifecycleTableManifestBranchCoverage& a, const LifecycleTableManifestBranchCoverage& b) {
  if (a.branch_id() != b.branch_id()) return a.branch_id() < b.branch_id();
  return std::lexicographical_compare(
      a.manifest_object().begin(), a.manifest_object().end(), b.manifest_object().begin(),
      b.manifest_object().end(), [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
}

// Every own table, then every inherited layer's table.
template <class F>
void for_each_state_table(const branch::BranchLevels& levels, const std::vector<branch::BranchInheritedLayer>& inherited,
                          F&& visit) {
  // Visits without any filter and without a way to stop early, so callers do their own range and
  // name tests inside the visitor.
  for (const auto& level : levels)
    for (const auto& table : level) visit(table);
  for (const auto& layer : inherited)
    for (const auto& level : layer.owned_levels())
      for (const auto& table : level) visit(table);
}

// The identities of every table `manifest` names.
std::set<std::string_view> manifest_table_identities(const format::table_manifest::TableManifest& manifest) {
  // The set holds views of the manifest's strings rather than copies, so the manifest must outlive
  // it. An identity that several references share is kept once.
  std::set<std::string_view> identities;
  for (const auto& table : manifest.tables_in_order()) identities.insert(table.get().table_identity());
  return identities;
}

// The row versions inside [lower, candidate] of every table named by the
// manifest whose commit range reaches into it, sorted and deduplicated. A
// table this process built from rows in memory answers from the versions of
// the rows it streamed into the builder: its stored rows are those rows (the
// flush publishes the builder's bytes create-only and proves any object it
// adopts instead row by row), so the answer is the one its blocks would give.
// Any other table is read block by block.
LifecycleResult<std::vector<uint64_t>> branch_durable_commit_versions_in_interval(
    const branch::BranchLevels& levels, const std::vector<branch::BranchInheritedLayer>& inherited,
    const format::table_manifest::TableManifest& manifest, uint64_t lower, uint64_t candidate) {
  const std::set<std::string_view> named = manifest_table_identities(manifest);
  std::vector<const branch::BranchOwnedTable*> tables;
  for_each_state_table(levels, inherited, [&](const branch::BranchOwnedTable& table) {
    // Both ends are inclusive. For [10, 20] a table of 5..10 is picked and one of 21..30 is not. A
    // table the manifest does not name is left out even when its rows fall inside, since its
    // versions must not count as published.
    if (table.facts().commit_max() >= lower && table.facts().commit_min() <= candidate &&
        named.contains(table.identity())) {
      // Only pointers are kept, so the levels and layers passed in must stay alive and unchanged
      // until the loop below is done.
      tables.push_back(&table);
    }
  });
  std::vector<uint64_t> versions;
  for (const branch::BranchOwnedTable* table : tables) {
    // A null here means the table has no streamed versions to answer from, and its reader is
    // walked instead.
    if (const branch::StreamedCommitVersions* streamed = table->streamed_versions()) {
      streamed->append_in(lower, candidate, versions);
      continue;
    }
    // One failed walk abandons the whole answer, including versions already gathered: a partial
    // list would look like a gap in the commits.
    auto walked = branch::append_reader_commit_versions(table->reader(), lower, candidate, versions);
    if (!walked.has_value()) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(walked).error()));
  }
  // Versions were appended table by table, so they are neither in order nor unique yet; one commit
  // can have rows in several tables.
  std::sort(versions.begin(), versions.end());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  return versions;
}

}  // namespace

LifecycleResult<LifecycleTableManifestBranchCoverage> LifecycleTableManifestBranchCoverage::new_with_versions(
    core::BranchId branch_id, uint64_t min_commit_version, uint64_t max_commit_version,
    std::vector<uint64_t> durable_versions, uint64_t manifest_epoch, std::string manifest_object,
    uint64_t table_count, uint8_t coverage) {
  // Normalising here means two coverages built from the same versions in different order compare
  // equal. The list is not checked against the minimum and maximum.
  std::sort(durable_versions.begin(), durable_versions.end());
  durable_versions.erase(std::unique(durable_versions.begin(), durable_versions.end()), durable_versions.end());
  // The constructor is private and runs after this check, so a refused combination never becomes a
  // coverage value.
  MORVEX_TRY(check_branch(min_commit_version, max_commit_version, table_count, coverage));
  return LifecycleTableManifestBranchCoverage(std::move(durable_versions), std::move(manifest_object), branch_id,
                                              min_commit_version, max_commit_version, manifest_epoch, table_count,
                                              coverage);
}

LifecycleResult<LifecycleTableManifestFlushCoverageProof> LifecycleTableManifestFlushCoverageProof::create(
    uint64_t candidate, uint64_t manifest_epoch, uint64_t recovery_health_epoch,
    std::vector<LifecycleTableManifestBranchCoverage> branches) {
  // Must come before validate, whose duplicate test looks only at neighbours. It also makes the
  // proof independent of the order in which the caller gathered the branches.
  std::stable_sort(branches.begin(), branches.end(), coverage_order);
  LifecycleTableManifestFlushCoverageProof proof(std::move(branches), candidate, manifest_epoch,
                                                 recovery_health_epoch);
  MORVEX_TRY(proof.validate());
  return proof;
}

// Checks the proof's shape only. It does not look at the durable versions, so a proof with a gap
// between commits passes here and is caught by validate_extends_checkpoint.
LifecycleResult<void> LifecycleTableManifestFlushCoverageProof::validate() const {
  if (candidate_ == 0) return std::unexpected(coverage_refused("flush watermark candidate must be nonzero"));
  if (manifest_epoch_ == 0)
    return std::unexpected(coverage_refused("table manifest flush proof manifest epoch must be nonzero"));
  if (recovery_health_epoch_ == 0) {
    return std::unexpected(coverage_refused("table manifest flush proof recovery health epoch must be nonzero"));
  }
  if (branches_.empty())
    return std::unexpected(coverage_refused("table manifest flush proof requires branch coverage"));
  // The highest version any branch reaches. With branches ending at 12 and 30, a candidate of 25
  // passes although the first one ends below it.
  uint64_t reach = 0;
  for (size_t i = 0; i < branches_.size(); ++i) {
    const auto& branch = branches_[i];
    MORVEX_TRY(check_branch(branch.min_commit_version(), branch.max_commit_version(), branch.table_count(),
                            branch.coverage()));
    // Comparing with the previous entry is enough because create sorted by branch id. Two
    // coverages of one branch are refused even if they name different manifest objects.
    if (i > 0 && branch.branch_id() == branches_[i - 1].branch_id()) {
      return std::unexpected(coverage_refused("table manifest flush proof contains duplicate branch coverage"));
    }
    reach = std::max(reach, branch.max_commit_version());
  }
  if (reach < candidate_)
    return std::unexpected(coverage_refused("flush watermark candidate exceeds table manifest coverage"));
  return {};
}

// Merges the versions of all branches and walks them upwards, looking for each version after the
// lower bound in turn.
LifecycleResult<void> LifecycleTableManifestFlushCoverageProof::validate_extends_checkpoint(uint64_t lower) const {
  // A candidate at or below the lower bound needs no new versions, so there is nothing to prove.
  if (branches_.empty() || candidate_ <= lower) return {};
  const uint64_t first_needed = lower + 1;  // lower < candidate, so no overflow
  uint64_t min = UINT64_MAX;
  uint64_t max = 0;
  std::vector<uint64_t> versions;
  for (const auto& branch : branches_) {
    min = std::min(min, branch.min_commit_version());
    max = std::max(max, branch.max_commit_version());
    versions.insert(versions.end(), branch.durable_versions().begin(), branch.durable_versions().end());
  }
  // Tests the outer bounds before the versions are sorted, so a range that starts too late or ends
  // too early gets its own reason instead of the gap one.
  if (min > first_needed || max < candidate_) {
    return std::unexpected(coverage_refused("table manifest flush proof does not cover checkpoint extension range"));
  }
  std::sort(versions.begin(), versions.end());
  uint64_t need = first_needed;
  // With lower 10, candidate 13 and merged versions 10, 11, 12, 13, the 10 is skipped, the need
  // moves from 11 to 13, and 13 ends the walk with success. Without the 12, the walk meets 13
  // while still needing 12 and stops. Repeats from several branches fall below the need and are
  // skipped.
  for (const uint64_t version : versions) {
    if (version < need) continue;
    if (version > need) break;
    // Returning before the increment keeps the need from wrapping when the candidate is the
    // largest u64.
    if (need == candidate_) return {};
    ++need;
  }
  return std::unexpected(coverage_refused("table manifest flush proof has a commit-version gap"));
}

LifecycleResult<LifecycleTableManifestBranchCoverage> branch_coverage_from_state_and_manifest(
    uint64_t candidate, const branch::BranchLevels& levels, const std::vector<branch::BranchInheritedLayer>& inherited,
    const format::table_manifest::TableManifest& manifest, uint64_t lower) {
  // These start values let the first table set both bounds. They never leave the function unset,
  // because an empty manifest is refused right after the loop.
  uint64_t min = UINT64_MAX;
  uint64_t max = 0;
  uint64_t table_count = 0;
  for (const auto& table : manifest.tables_in_order()) {
    const auto& range = table.get().facts().commit_range;
    min = std::min(min, range.smallest);
    max = std::max(max, range.largest);
    table_count = core::saturating_add(table_count, 1);
  }
  if (table_count == 0)
    return std::unexpected(coverage_refused("table manifest flush proof requires at least one table"));

  // The object name is derived from the manifest's own branch id, so the coverage names the branch
  // manifest's place in the layout.
  auto object = ObjectLayout::branch_table_manifest(core::to_string(manifest.branch_id()));
  if (!object.has_value()) {
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Layout,
                                                            "table manifest object layout failed",
                                                            std::move(object).error()));
  }
  // Refused before any table is read.
  MORVEX_TRY(check_branch(min, max, table_count, kCoverageAll));
  // The bounds above come from every table in the manifest, while these versions come only from
  // tables the captured state also holds. A named table absent from the state therefore widens the
  // range but adds no versions.
  MORVEX_ASSIGN_OR_RETURN(std::vector<uint64_t> versions,
                          branch_durable_commit_versions_in_interval(levels, inherited, manifest, lower, candidate));
  // The manifest's sequence serves as the coverage's epoch.
  return LifecycleTableManifestBranchCoverage::new_with_versions(manifest.branch_id(), min, max, std::move(versions),
                                                                 manifest.manifest_sequence(), object->text(),
                                                                 table_count, kCoverageAll);
}

LifecycleResult<LifecycleTableManifestFlushCoverageProof> LifecycleTableManifestFlushCoverageProof::from_durable_snapshot(
    uint64_t candidate, const core::BranchId& branch_id, const branch::BranchLevels& levels,
    const std::vector<branch::BranchInheritedLayer>& inherited, const format::table_manifest::TableManifest& manifest,
    uint64_t recovery_health_epoch, uint64_t lower) {
  // The coverage takes its branch id from the manifest and cannot notice a mismatch itself.
  // Without this test, one branch's tables could be put forward under another branch's manifest.
  if (manifest.branch_id() != branch_id) {
    return std::unexpected(coverage_refused("table manifest flush proof branch does not match branch state"));
  }
  MORVEX_ASSIGN_OR_RETURN(auto coverage,
                          branch_coverage_from_state_and_manifest(candidate, levels, inherited, manifest, lower));
  std::vector<LifecycleTableManifestBranchCoverage> branches;
  branches.push_back(std::move(coverage));
  // Validation in create is stricter than the coverage alone: with a single branch, its tables
  // must reach the candidate themselves, and a manifest sequence of zero is refused as an epoch.
  // Gaps above the lower bound are left to validate_extends_checkpoint.
  return create(candidate, manifest.manifest_sequence(), recovery_health_epoch, std::move(branches));
}

// Weaker than a version walk: a table of 5..20 counts as covering 12 even if none of its rows has
// that version.
bool branch_durable_ranges_cover_interval(const branch::BranchLevels& levels,
                                          const std::vector<branch::BranchInheritedLayer>& inherited, uint64_t low,
                                          uint64_t high) {
  // An empty interval is covered by definition. Past this point low is below high, so adding one
  // cannot overflow.
  if (high <= low) return true;
  const uint64_t first_needed = low + 1;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for_each_state_table(levels, inherited, [&](const branch::BranchOwnedTable& table) {
    const uint64_t min = table.facts().commit_min();
    const uint64_t max = table.facts().commit_max();
    if (max >= first_needed && min <= high) ranges.emplace_back(min, max);
  });
  // Sorting by lower bound lets one pass decide: once a range starts above the need, every later
  // one does too.
  std::sort(ranges.begin(), ranges.end());
  uint64_t need = first_needed;
  // For (10, 20], ranges 5..14, 12..17 and 18..25 move the need from 11 to 15, 18 and 26, which is
  // past 20. With 5..14 and 16..25 the need stays at 15, the next range starts at 16, and the
  // answer is false.
  for (const auto& [min, max] : ranges) {
    if (min > need) return false;
    if (max >= need) {
      // A range ending at the largest u64 covers everything that is left, and adding one would
      // wrap the need to zero.
      if (max == UINT64_MAX) return true;
      need = max + 1;
    }
    if (need > high) return true;
  }
  // With no overlapping range the need is still low + 1, so the answer is false.
  return need > high;
}

bool branch_has_unflushed_rows_at_or_below(const branch::BranchLocalState& state, uint64_t limit) {
  // Asked under the runtime lock at every watermark: the memtables answer in
  // place rather than sharing out each of their rows to be looked at.
  if (state.active().has_visible_row_at_or_below(limit)) return true;
  // Frozen memtables count as well: a row in one of them is not in a table yet.
  for (const auto& frozen : state.frozen()) {
    if (frozen.has_visible_row_at_or_below(limit)) return true;
  }
  return false;
}

bool branch_tables_in_interval_published(const branch::BranchLevels& levels,
                                         const std::vector<branch::BranchInheritedLayer>& inherited,
                                         const format::table_manifest::TableManifest* manifest, uint64_t low,
                                         uint64_t high) {
  std::set<std::string_view> named;
  // Without a manifest the set stays empty, so any table reaching into the interval makes the
  // answer false.
  if (manifest != nullptr) named = manifest_table_identities(*manifest);
  // Stays true when no table reaches into the interval, even without a manifest; the visitor can
  // only turn it false.
  bool published = true;
  for_each_state_table(levels, inherited, [&](const branch::BranchOwnedTable& table) {
    // The lower end is exclusive. For (10, 20] a table of 3..10 is ignored, while tables of 8..11
    // and 20..25 must both be named.
    const bool reaches = table.facts().commit_max() > low && table.facts().commit_min() <= high;
    if (reaches && !named.contains(table.identity())) published = false;
  });
  return published;
}

bool table_manifest_reaches_down_to(const format::table_manifest::TableManifest& manifest, uint64_t limit) {
  const auto tables = manifest.tables_in_order();
  // Only the smallest version matters: tables of 8..12 and 20..30 reach down to 10, but not to 7.
  // A manifest without tables gives false.
  return std::any_of(tables.begin(), tables.end(),
                     [&](const auto& table) { return table.get().facts().commit_range.smallest <= limit; });
}

namespace {

// An empty list prints as [], and separators go between entries only.
std::string versions_text(const std::vector<uint64_t>& versions) {
  std::string out = "[";
  for (size_t i = 0; i < versions.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(versions[i]);
  }
  return out + "]";
}

}  // namespace

std::string debug_string(const LifecycleTableManifestBranchCoverage& c) {
  using std::to_string;
  // The coverage bits print as a decimal number, 31 for a full set, because to_string takes the
  // byte as an integer. The object name goes between the quotes unescaped.
  return "LifecycleTableManifestBranchCoverage { durable_versions: " + versions_text(c.durable_versions()) +
         ", manifest_object: \"" + c.manifest_object() + "\", branch_id: " + core::debug_string(c.branch_id()) +
         ", min_commit_version: " + to_string(c.min_commit_version()) +
         ", max_commit_version: " + to_string(c.max_commit_version()) +
         ", manifest_epoch: " + to_string(c.manifest_epoch()) + ", table_count: " + to_string(c.table_count()) +
         ", coverage: " + to_string(c.coverage()) + " }";
}

std::string debug_string(const LifecycleTableManifestFlushCoverageProof& p) {
  using std::to_string;
  std::string out = "LifecycleTableManifestFlushCoverageProof { branches: [";
  for (size_t i = 0; i < p.branches().size(); ++i) {
    if (i > 0) out += ", ";
    // Branches print in stored order, which create has sorted, so equal proofs give equal text.
    out += debug_string(p.branches()[i]);
  }
  return out + "], candidate: " + to_string(p.candidate()) + ", manifest_epoch: " + to_string(p.manifest_epoch()) +
         ", recovery_health_epoch: " + to_string(p.recovery_health_epoch()) + " }";
}

}  // namespace morvex::storage::lifecycle
