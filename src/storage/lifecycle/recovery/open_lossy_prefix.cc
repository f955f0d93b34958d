// The vouched prefix of a lossy open: what the branches hold against what
// the log and the checkpoint say was committed (the rule in open_lossy_prefix.h).
#include "storage/lifecycle/recovery/open_lossy_prefix.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/branch/branch_checkpoint_rows.h"
#include "storage/lifecycle/recovery/recovery_checkpoint.h"

namespace morvex::storage::lifecycle::recovery {

namespace {

// A commit version and the branch it belongs to, ordered by version.
using OwnedVersion = std::pair<uint64_t, core::BranchId>;

void sort_by_version(std::vector<OwnedVersion>& versions) {
  std::sort(versions.begin(), versions.end(),
            [](const OwnedVersion& a, const OwnedVersion& b) { return a.first < b.first; });
}

// The branch a version belongs to when the sorted list names it.
const core::BranchId* owner_of(const std::vector<OwnedVersion>& versions, uint64_t version) {
  const auto found = std::lower_bound(versions.begin(), versions.end(), version,
                                      [](const OwnedVersion& entry, uint64_t v) { return entry.first < v; });
  return found != versions.end() && found->first == version ? &found->second : nullptr;
}

constexpr std::string_view kRowScanFailed = "lossy prefix row scan failed";

// The distinct commit versions of the rows the branch itself holds, its
// memtables' and its own tables' (inherited layers are its parent's), in order.
LifecycleResult<std::vector<uint64_t>> held_versions(const branch::BranchLocalState& state) {
  std::vector<uint64_t> versions;
  // Rows come in key order, so one version recurs apart; the list is folded
  // whenever it doubles, which keeps it near one entry per commit.
  size_t folded = 0;
  const auto fold = [&] {
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    folded = versions.size();
  };
  const auto keep = [&](uint64_t version) {
    if (!versions.empty() && versions.back() == version) return;
    versions.push_back(version);
    if (versions.size() >= 2 * folded + 4096) fold();
  };
  auto memtable = branch::checkpoint_rows(state, core::CommitVersion(std::numeric_limits<uint64_t>::max()), true);
  if (!memtable) return std::unexpected(checkpoint_branch_error(std::move(memtable).error()));
  for (const StorageRow& row : *memtable) keep(row.commit_version.get());
  MORVEX_TRY(walk_own_table_rows(state, kRowScanFailed,
                                 [&](const table::TableRow& row) { keep(row.row().commit_version.get()); }));
  fold();
  return versions;
}

}  // namespace

LifecycleResult<DurableLossyPrefix> vouched_prefix(const LifecycleBranchCatalog& catalog,
                                              const LifecycleRecoveryOutcome& recovered) {
  // A commit of a live branch's own incarnation: above the version it was
  // created (or forked) at; what lies at or below belongs to its parent or to
  // an earlier branch of the same id.
  const auto own_commit_of_live_branch = [&catalog](const core::BranchId& branch_id, uint64_t version) {
    const auto descriptor = catalog.lookup(branch_id);
    if (!descriptor || descriptor->status == LifecycleBranchStatus::Deleted) return false;
    return !descriptor->created_at || version > descriptor->created_at->get();
  };

  std::vector<OwnedVersion> held;
  for (const LifecycleBranchDescriptor& descriptor : catalog.list_branches(false)) {
    MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, catalog.branch_state(descriptor.branch_id));
    MORVEX_ASSIGN_OR_RETURN(const std::vector<uint64_t> versions, held_versions(*state));
    const uint64_t created_at = descriptor.created_at ? descriptor.created_at->get() : 0;
    for (const uint64_t version : versions) {
      if (version > created_at) held.emplace_back(version, descriptor.branch_id);
    }
  }
  sort_by_version(held);

  std::vector<OwnedVersion> named;
  uint64_t log_first = 0;
  uint64_t log_last = 0;
  for (const LoggedCommit& logged : recovered.wal.logged_commits) {
    if (log_first == 0 || logged.version < log_first) log_first = logged.version;
    log_last = std::max(log_last, logged.version);
    if (own_commit_of_live_branch(logged.branch_id, logged.version)) named.emplace_back(logged.version, logged.branch_id);
  }
  const bool checkpoint = recovered.checkpoint.installed;
  const uint64_t watermark = recovered.checkpoint.snapshot_watermark.value_or(0);
  if (checkpoint) {
    for (const auto& group : recovered.checkpoint.timeline_groups) {
      for (const auto& entry : group.entries) {
        if (own_commit_of_live_branch(group.branch_id, entry.commit_version.get())) {
          named.emplace_back(entry.commit_version.get(), group.branch_id);
        }
      }
    }
  }
  sort_by_version(named);

  // A version the log's span or the checkpoint covers that neither names was
  // no commit a live branch keeps.
  const auto covered = [&](uint64_t version) {
    return (checkpoint && version <= watermark) || (log_first != 0 && version >= log_first && version <= log_last);
  };
  uint64_t top = 0;
  if (!held.empty()) top = held.back().first;
  if (!named.empty()) top = std::max(top, named.back().first);

  DurableLossyPrefix prefix{top, 0};
  for (uint64_t version = 1; version <= top; ++version) {
    const core::BranchId* holder = owner_of(held, version);
    bool vouched = true;
    if (const core::BranchId* owner = owner_of(named, version)) {
      vouched = holder != nullptr && *holder == *owner;
    } else if (!covered(version)) {
      vouched = holder != nullptr;
    }
    if (!vouched) {
      prefix.through = version - 1;
      break;
    }
  }
  for (auto at = held.begin(); at != held.end(); ++at) {
    if (at->first > prefix.through && (at == held.begin() || std::prev(at)->first != at->first)) {
      ++prefix.commits_dropped;
    }
  }
  return prefix;
}

}  // namespace morvex::storage::lifecycle::recovery
