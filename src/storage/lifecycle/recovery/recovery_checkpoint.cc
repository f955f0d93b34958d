// Decoding, checking and installing checkpoint rows and timelines at recovery.
#include "storage/lifecycle/recovery/recovery_checkpoint.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "storage/branch/branch_read_bound.h"
#include "storage/branch/branch_scan.h"
#include "storage/branch/branch_scan_bounds.h"
#include "storage/commit/commit_timeline.h"
#include "storage/commit/commit_timeline_builder.h"
#include "storage/format/snapshot_rows.h"
#include "storage/lifecycle/table_manifest/table_manifest_recovery_rows.h"
#include "storage/timeline_index.h"

namespace morvex::storage::lifecycle::recovery {
namespace {

using format::snapshot::SnapshotSection;
using format::snapshot_timeline::SnapshotTimelineBranchGroup;

constexpr std::string_view kSectionDecodeFailed = "snapshot section failed to decode during recovery";
constexpr std::string_view kDeltaCursorFailed = "checkpoint delta cursor scan failed";

bool is_timeline_section(uint8_t kind) {
  return kind == format::snapshot::kSnapshotTimelineV1SectionKind ||
         kind == format::snapshot::kSnapshotTimelineSectionKind;
}

// Hands every timeline row of a branch's scan to a timeline builder. The
// scan's bounds name the branch and the "timeline" space, so each row it
// lends is of that branch and space name; a row of another storage space is
// passed over, as a rebuild from whole rows passes it over.
struct TimelineRowSink final : branch::BranchScanSink {
  explicit TimelineRowSink(const core::BranchId& branch_id) : builder(branch_id) {}

  bool accept(const branch::BranchScanRow& row, const branch::BranchRowSource&) override {
    const StorageSpaceId storage_space = row.storage_space();
    if (storage_space != StorageSpaceId::timeline()) return true;
    builder.add(commit::CommitTimelineRowFields{storage_space, true, row.is_tombstone(), row.expiry(),
                                                row.commit_version(), row.timestamp(), row.user_key(scratch),
                                                row.value()});
    return true;
  }

  commit::CommitTimelineBuilder builder;
  std::vector<uint8_t> scratch;
};

}  // namespace

LifecycleError checkpoint_branch_error(branch::BranchRuntimeError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::BranchRuntime, "checkpoint install failed",
                                          std::move(error));
}

LifecycleResult<void> walk_own_table_rows(const branch::BranchLocalState& state, std::string_view reason,
                                          const std::function<void(const table::TableRow&)>& visit) {
  for (const auto& level : state.levels()) {
    for (const auto& owned : level) {
      auto cursor = owned.reader().table_rows().cursor(std::nullopt, false);
      // The table error stays the source, so damage met here is named as such.
      auto failed = [reason](table::TableRuntimeError error) {
        return std::unexpected(LifecycleError::recovery_failed(reason, core::make_error_source(std::move(error))));
      };
      if (auto first = cursor.seek_to_first(); !first) return failed(std::move(first).error());
      while (cursor.is_valid()) {
        visit(*cursor.current());
        if (auto next = cursor.advance(); !next) return failed(std::move(next).error());
      }
    }
  }
  return {};
}

LifecycleResult<std::vector<StorageRow>> decode_checkpoint_rows(std::span<const SnapshotSection> sections) {
  std::vector<StorageRow> rows;
  for (const SnapshotSection& section : sections) {
    if (section.kind != format::snapshot::kSnapshotRowSectionKind) continue;
    auto decoded = format::snapshot_rows::decode_snapshot_row_payload(section.payload);
    if (!decoded) {
      return std::unexpected(LifecycleError::recovery_corruption_with(kSectionDecodeFailed, std::move(decoded.error())));
    }
    if (rows.empty()) {
      rows = std::move(*decoded);
    } else {
      rows.insert(rows.end(), std::make_move_iterator(decoded->begin()), std::make_move_iterator(decoded->end()));
    }
  }
  return rows;
}

LifecycleResult<std::vector<SnapshotTimelineBranchGroup>> decode_timeline_groups(std::span<const SnapshotSection> sections,
                                                                                 uint64_t snapshot_watermark) {
  std::vector<SnapshotTimelineBranchGroup> groups;
  for (const SnapshotSection& section : sections) {
    if (!is_timeline_section(section.kind)) continue;
    auto decoded = format::snapshot_timeline::decode_snapshot_timeline_payload(section.payload, section.kind);
    if (!decoded) {
      return std::unexpected(LifecycleError::recovery_corruption_with(kSectionDecodeFailed, std::move(decoded.error())));
    }
    for (SnapshotTimelineBranchGroup& group : *decoded) {
      // Entries ascend within a group, so the last one is the group's highest.
      if (!group.entries.empty() && group.entries.back().commit_version.get() > snapshot_watermark) {
        return std::unexpected(LifecycleError::recovery_failed("timeline section entry exceeds snapshot watermark"));
      }
      groups.push_back(std::move(group));
    }
  }
  return groups;
}

LifecycleResult<CheckpointRowsInstall> install_checkpoint_rows(branch::BranchLocalState state,
                                                               const table::TableIdentity& identity,
                                                               std::vector<StorageRow> rows) {
  const core::BranchId branch_id = state.branch_id();
  auto request = branch::BranchSnapshotInstallRequest::from_rows(identity.str(), std::move(rows));
  if (!request) return std::unexpected(checkpoint_branch_error(std::move(request.error())));
  std::vector<branch::BranchLocalState> states;
  states.push_back(std::move(state));
  auto outcome = branch::install_snapshot_rows_into_branches(states, *request);
  if (!outcome) return std::unexpected(checkpoint_branch_error(std::move(outcome.error())));
  CheckpointRowsInstall install{std::move(*outcome), std::nullopt};
  for (branch::BranchLocalState& candidate : states) {
    if (candidate.branch_id() == branch_id) {
      install.state.emplace(std::move(candidate));
      break;
    }
  }
  return install;
}

void seed_branch_timeline_from_groups(const branch::BranchLocalState& state,
                                      std::span<const SnapshotTimelineBranchGroup> groups) {
  std::vector<RetainedTimelineEntry> entries;
  bool any = false;
  for (const SnapshotTimelineBranchGroup& group : groups) {
    if (group.branch_id != state.branch_id()) continue;
    any = true;
    for (const auto& entry : group.entries) {
      entries.push_back(RetainedTimelineEntry{entry.committed_at, entry.commit_version, entry.timestamp});
    }
  }
  if (!any) return;
  state.timeline()->seed_from_scan(entries);
  const std::optional<core::CommitVersion> held = state.max_commit_version();
  if (held && (entries.empty() || *held > entries.back().commit_version)) state.timeline()->mark_incomplete();
}

LifecycleResult<std::vector<StorageRow>> checkpoint_delta_rows(const branch::BranchLocalState& checkpoint_state,
                                                               const branch::BranchLocalState& staged_state) {
  std::vector<StorageRow> delta;
  if (branch::level_table_count(checkpoint_state.levels()) == 0) return delta;
  // The checkpoint rows are few and in memory; the staged tables may be
  // large, so each checkpoint row is looked up there rather than every
  // staged table read whole.
  std::vector<table::TableRow> checkpoint_rows;
  MORVEX_TRY(walk_own_table_rows(checkpoint_state, kDeltaCursorFailed,
                                 [&](const table::TableRow& row) { checkpoint_rows.push_back(row); }));
  OwnTableRowFinder staged(staged_state);
  for (table::TableRow& row : checkpoint_rows) {
    auto found = staged.find(row.row());
    if (!found) {
      return std::unexpected(
          LifecycleError::recovery_failed(kDeltaCursorFailed, core::make_error_source(std::move(found).error())));
    }
    if (!found->has_value()) delta.push_back(row.row());
  }
  return delta;
}

LifecycleResult<void> ensure_branch_timeline_complete(const branch::BranchLocalState& state) {
  if (state.timeline()->complete()) return {};
  auto view = state.capture_read_view();
  if (!view) return std::unexpected(checkpoint_branch_error(std::move(view.error())));
  auto bounds = branch::BranchScanBounds::range(state.branch_id(), "timeline", StorageSpaceId::timeline(),
                                                table::TableKeyBound::unbounded(), table::TableKeyBound::unbounded());
  if (!bounds) return std::unexpected(checkpoint_branch_error(std::move(bounds.error())));
  // Streamed: the rows are checked where the scan lends them, none is kept.
  // A refused row does not stop the scan, so a scan failure after it is
  // still the answer, as when every row was read first.
  TimelineRowSink sink(state.branch_id());
  auto scanned = branch::scan_including_tombstones_into(*view, *bounds, branch::BranchReadBound::latest(), std::nullopt,
                                                        std::nullopt, sink);
  if (!scanned) return std::unexpected(checkpoint_branch_error(std::move(scanned.error())));
  auto timeline = std::move(sink.builder).finish();
  if (!timeline) return std::unexpected(LifecycleError::commit_timeline_error(std::move(timeline.error())));
  std::vector<RetainedTimelineEntry> entries;
  entries.reserve(timeline->size());
  for (const commit::CommitTimelineEntry& entry : *timeline) {
    entries.push_back(
        RetainedTimelineEntry{std::nullopt, core::CommitVersion(entry.commit_version), core::Timestamp(entry.timestamp)});
  }
  state.timeline()->seed_from_scan(entries);
  return {};
}

LifecycleResult<SeededCheckpointInstall> install_seeded_checkpoint(const format::snapshot::SnapshotContainer& snapshot,
                                                                   uint64_t manifest_snapshot_watermark,
                                                                   uint64_t max_sections,
                                                                   const StorageBudgetLedger& budget,
                                                                   const branch::BranchLocalState& seeded_state,
                                                                   const table::TableIdentity& identity) {
  const uint64_t watermark = snapshot.snapshot_watermark;
  if (watermark != manifest_snapshot_watermark) {
    return std::unexpected(LifecycleError::recovery_failed("snapshot watermark does not match database manifest"));
  }
  if (snapshot.sections.size() > max_sections) {
    return std::unexpected(LifecycleError::recovery_failed("snapshot section count exceeds lifecycle recovery limit"));
  }
  // Refuse a snapshot too large to decode within the budget before any row
  // is materialised; nothing is reserved.
  uint64_t payload_bytes = 0;
  for (const SnapshotSection& section : snapshot.sections) {
    if (__builtin_add_overflow(payload_bytes, section.payload.size(), &payload_bytes)) {
      const StorageBudgetPool pool = StorageBudgetPool::GeneratedArtifact;
      return std::unexpected(LifecycleError::storage_budget_exceeded(
          pool, std::numeric_limits<uint64_t>::max(), 0, budget.budget().limit_bytes(pool), 0, 0, std::nullopt,
          "checkpoint recovery decode byte count overflowed"));
    }
  }
  MORVEX_TRY(budget.check_available(StorageBudgetPool::GeneratedArtifact, payload_bytes, 0,
                                    "checkpoint recovery decode exceeds storage budget"));

  MORVEX_ASSIGN_OR_RETURN(std::vector<StorageRow> rows, decode_checkpoint_rows(snapshot.sections));
  std::vector<StorageRow> seeded_rows;
  SeededCheckpointInstall result;
  for (StorageRow& row : rows) {
    if (row.commit_version.get() > watermark) {
      return std::unexpected(LifecycleError::recovery_failed("checkpoint row commit version exceeds snapshot watermark"));
    }
    if (row.physical_key.branch_id() == seeded_state.branch_id()) {
      seeded_rows.push_back(std::move(row));
    } else {
      result.checkpoint.other_branch_rows.push_back(std::move(row));
    }
  }

  std::vector<uint64_t> seeded_versions;
  seeded_versions.reserve(seeded_rows.size());
  for (const StorageRow& row : seeded_rows) seeded_versions.push_back(row.commit_version.get());
  std::sort(seeded_versions.begin(), seeded_versions.end());
  MORVEX_ASSIGN_OR_RETURN(CheckpointRowsInstall install,
                          install_checkpoint_rows(seeded_state.adopt_copy(), identity, std::move(seeded_rows)));
  MORVEX_ASSIGN_OR_RETURN(result.checkpoint.timeline_groups, decode_timeline_groups(snapshot.sections, watermark));
  result.checkpoint.seeded_commits_held = std::ranges::all_of(result.checkpoint.timeline_groups, [&](const auto& group) {
    return group.branch_id != seeded_state.branch_id() ||
           std::ranges::all_of(group.entries, [&](const auto& entry) {
             return std::binary_search(seeded_versions.begin(), seeded_versions.end(), entry.commit_version.get());
           });
  });
  if (install.state) seed_branch_timeline_from_groups(*install.state, result.checkpoint.timeline_groups);

  result.checkpoint.manifest_listed_snapshot = true;
  result.checkpoint.snapshot_id = snapshot.snapshot_id;
  result.checkpoint.snapshot_watermark = watermark;
  result.checkpoint.installed = true;
  result.checkpoint.checkpoint_table_identity = identity;
  result.checkpoint.seeded_install = std::move(install.outcome);
  result.state = std::move(install.state);
  return result;
}

}  // namespace morvex::storage::lifecycle::recovery
