// Publishing the branch catalog, the pending releases and the read views of
// a durable runtime; the admitted-rate refresh and the table sharing test.
#include "storage/lifecycle/durable/branch_publication.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "core/saturating.h"
#include "storage/branch/branch_table_sharing.h"
#include "storage/format/pending_releases_manifest.h"
#include "storage/lifecycle/rewrite/compaction_scoring.h"

namespace morvex::storage::lifecycle::durable {

namespace {

using format::FormatError;
using format::branch_catalog_manifest::BranchCatalogEntry;
using format::branch_catalog_manifest::BranchCatalogEntryStatus;
using format::branch_catalog_manifest::BranchCatalogManifest;
using format::branch_catalog_manifest::kMaxBranchCatalogEntries;
using format::pending_releases_manifest::PendingReleasesEntry;
using format::pending_releases_manifest::PendingReleasesManifest;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The format error moves in as the source, so the caller's copy is spent afterwards.
LifecycleError format_failure(std::string_view reason, FormatError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Format, reason, std::move(error));
}

}  // namespace

Result<void, FormatError> check_branch_catalog_entries(const std::vector<BranchCatalogEntry>& entries) {
  if (entries.size() > kMaxBranchCatalogEntries)
    return std::unexpected(FormatError::invalid_length("branch_catalog_entry_count"));
  // Stays null for the first entry, which therefore has no order check.
  const BranchCatalogEntry* previous = nullptr;
  for (const auto& entry : entries) {
    if (entry.generation == 0) return std::unexpected(FormatError::invalid_value("branch_catalog_entry.generation"));
    if (entry.created_at && *entry.created_at == 0)
      return std::unexpected(FormatError::invalid_value("branch_catalog_entry.created_at"));
    if (entry.deleted_at && *entry.deleted_at == 0)
      return std::unexpected(FormatError::invalid_value("branch_catalog_entry.deleted_at"));
    // The rule runs one way: a deleted entry without a deletion time passes.
    if (entry.deleted_at && entry.status != BranchCatalogEntryStatus::Deleted)
      return std::unexpected(FormatError::invalid_value("branch_catalog_entry.deleted_at_status"));
    // Strict order also rejects duplicates: ids 1, 2, 2 fail at the third entry.
    if (previous != nullptr && !(previous->branch_id < entry.branch_id))
      return std::unexpected(FormatError::invalid_value("branch_catalog_entries_order"));
    previous = &entry;
  }
  return {};
}

LifecycleResult<void> publish_branch_catalog(DurableBranchParts& parts) {
  auto entries = parts.catalog.durable_entries();
  // Returning here leaves the sequence untouched, since no manifest was begun.
  if (!entries) return std::unexpected(format_failure(kBranchCatalogEncodeFailed, std::move(entries).error()));
  // Taken for good: a failure below does not give the number back.
  parts.branch_catalog_sequence = core::saturating_add(parts.branch_catalog_sequence, 1);
  // This check runs after the increment, so refused entries still use up a number: from sequence
  // 7, a refusal here leaves 8 and the next attempt carries 9. The entries are moved into the
  // manifest only after they pass.
  if (auto checked = check_branch_catalog_entries(*entries); !checked)
    return std::unexpected(format_failure(kBranchCatalogEncodeFailed, std::move(checked).error()));
  BranchCatalogManifest manifest;
  manifest.owner_id = parts.database_id;
  manifest.sequence = parts.branch_catalog_sequence;
  manifest.entries = std::move(*entries);
  auto published = parts.branch_catalog_manifests.publish_replace(manifest);
  if (!published) {
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, kBranchCatalogServiceFailed,
                                                            std::move(published).error()));
  }
  return {};
}

LifecycleResult<void> publish_pending_releases(DurableBranchParts& parts) {
  // The ordered map hands the branches out by ascending id in the loop below, whatever order the
  // plans were added in.
  std::map<core::BranchId, std::vector<std::string>> groups;
  for (const auto& plan : parts.pending_release_plans) {
    // Indexing creates the group even when the plan releases nothing, which is how such a branch
    // still gets an entry with an empty list.
    auto& identities = groups[plan.branch_id()];
    identities.insert(identities.end(), plan.releasable_tables().begin(), plan.releasable_tables().end());
  }
  std::vector<PendingReleasesEntry> entries;
  entries.reserve(groups.size());
  for (auto& [branch_id, identities] : groups) {
    std::sort(identities.begin(), identities.end());
    // `unique` drops only neighbouring duplicates, so the sort has to come first. Plans releasing
    // {b, a} and {b, c} for one branch give a, b, b, c and then a, b, c.
    identities.erase(std::unique(identities.begin(), identities.end()), identities.end());
    auto entry = PendingReleasesEntry::create(branch_id, std::move(identities));
    if (!entry) return std::unexpected(format_failure(kPendingReleasesEncodeFailed, std::move(entry).error()));
    entries.push_back(std::move(*entry));
  }
  // Taken once every entry is built: a failed entry above costs no number, while a failure to
  // create or store the manifest does.
  parts.pending_releases_sequence = core::saturating_add(parts.pending_releases_sequence, 1);
  auto manifest = PendingReleasesManifest::create(parts.database_id, parts.pending_releases_sequence,
                                                  std::move(entries));
  if (!manifest) return std::unexpected(format_failure(kPendingReleasesEncodeFailed, std::move(manifest).error()));
  auto published = parts.pending_releases_manifests.publish_replace(*manifest);
  if (!published) {
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Service,
                                                            kPendingReleasesServiceFailed,
                                                            std::move(published).error()));
  }
  return {};
}

branch::SharedBranchReadView publish_branch_snapshot(DurableBranchParts& parts, const core::BranchId& branch_id) {
  auto state = parts.catalog.branch_state(branch_id);
  if (!state) return nullptr;  // missing, deleted or checked out: the old view stays
  auto snapshot = (*state)->capture_snapshot();
  // Null is also the result when a first view is published, so a caller cannot tell from null
  // alone whether publication happened.
  if (!snapshot) return nullptr;
  return parts.snapshots.publish_view(branch_id, std::make_shared<const branch::BranchReadView>(std::move(*snapshot)));
}

// Level bytes {10, 150, 300} with targets of 100 and 200 for levels 1 and 2 give an excess of 50 +
// 100 = 150. With a slack of 30 the debt is 10 + 120 = 130; with a slack of 150 or more it is just
// the 10 bytes of level 0.
uint64_t branch_compaction_debt(const std::vector<uint64_t>& level_bytes, uint64_t slack) {
  const std::vector<uint64_t> targets = nonzero_level_targets_from_level_bytes(level_bytes);
  // The shorter length bounds both lookups; a level without a target adds nothing to the excess.
  const size_t n = std::min(level_bytes.size(), targets.size());
  uint64_t excess = 0;
  // Starts at level 1 because level 0 is added whole below, without regard to its target.
  for (size_t i = 1; i < n; ++i) {
    // Comparing first keeps the unsigned subtraction from wrapping for a level under its target;
    // such a level does not offset the excess of another.
    if (level_bytes[i] > targets[i]) excess = core::saturating_add(excess, level_bytes[i] - targets[i]);
  }
  const uint64_t level_zero = level_bytes.empty() ? 0 : level_bytes[0];
  // Slack comes off the summed excess once, not once per level, and never reduces the level-0
  // part.
  return core::saturating_add(level_zero, excess > slack ? excess - slack : 0);
}

void republish_all_branch_snapshots(DurableBranchParts& parts) {
  // The replaced views are discarded, and a branch that cannot be published does not stop the
  // others.
  for (const auto& descriptor : parts.catalog.list_branches(false)) publish_branch_snapshot(parts, descriptor.branch_id);
  // Views are published in every admission mode; only the rate refresh below depends on Graded.
  if (parts.write_admission.mode() != LifecycleAdmissionMode::Graded) return;

  // An eighth of the total storage budget, rounded down: 1000 bytes give a slack of 125, and a
  // zero budget gives none.
  const uint64_t slack = parts.config.storage_budget.total_bytes / 8;
  uint64_t chosen_debt = 0;
  uint64_t chosen_level_zero = 0;
  for (const auto& descriptor : parts.catalog.list_branches(false)) {
    auto state = parts.catalog.branch_state(descriptor.branch_id);
    // A branch without a readable state has no say in the rate.
    if (!state) continue;
    const uint64_t debt = branch_compaction_debt((*state)->own_tables().level_bytes(), slack);
    const auto& levels = (*state)->levels();
    // Counts level-0 tables, whereas the debt above is measured in bytes.
    const uint64_t level_zero = levels.empty() ? 0 : levels[0].size();
    // Equal debts are settled by the larger level-0 count. For (debt, tables) pairs (50, 3), (50,
    // 5) and (40, 9) the second wins: the nine tables of the last do not matter because its debt
    // is smaller.
    if (debt > chosen_debt || (debt == chosen_debt && level_zero > chosen_level_zero)) {
      chosen_debt = debt;
      chosen_level_zero = level_zero;
    }
  }
  // With no readable branch, or none with debt or level-0 tables, the count passed is 0.
  parts.write_admission.refresh_admitted_write_rate(chosen_level_zero, parts.config);
}

bool branch_tables_unshared_with_other_branches(const DurableBranchParts& parts, const core::BranchId& branch_id) {
  std::vector<core::BranchId> active;
  for (const auto& record : parts.catalog.registry().descriptors()) {
    if (record.state == commit::CommitBranchState::Active) active.push_back(record.branch_id);
  }
  // Sorting makes the order of the snapshots independent of the order of the registry's
  // descriptors.
  std::sort(active.begin(), active.end());
  std::vector<branch::BranchReachabilitySnapshot> snapshots;
  snapshots.reserve(active.size());
  const branch::BranchReachabilitySnapshot* own = nullptr;
  for (const auto& id : active) {
    auto state = parts.catalog.branch_state(id);
    // One unreadable active branch settles the answer, even if it is not the branch asked about:
    // its references are unknown, so sharing cannot be ruled out.
    if (!state) return false;
    auto snapshot = (*state)->reachability_snapshot();
    if (!snapshot) return false;
    snapshots.push_back(std::move(*snapshot));
  }
  auto registry = branch::SharedTableRegistry::rebuild_from_snapshots(snapshots);
  if (!registry) return false;
  // The pointer is taken only after the vector is filled, so no later push can invalidate it.
  for (const auto& snapshot : snapshots) {
    if (snapshot.branch_id() == branch_id) own = &snapshot;
  }
  if (own == nullptr) return false;
  for (const auto& reference : own->references()) {
    // The branch's own reference accounts for the count of 1. A count of 2 means another active
    // branch reads the table too, and 0 means the registry does not know it; both answer false.
    if (registry->branch_count(reference.table_identity) != 1) return false;
  }
  return true;
}

}  // namespace morvex::storage::lifecycle::durable
