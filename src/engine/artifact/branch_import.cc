#include "engine/artifact/branch_import.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "core/saturating.h"
#include "engine/artifact/artifact_replay.h"
#include "engine/artifact/branch_export.h"
#include "engine/artifact/replay_schedule.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::artifact {

namespace branch_import {

using diagnostics::EngineError;
using diagnostics::EngineResult;

constexpr std::string_view kConflictCode = engine_codes::kConflictArtifactImport;

struct ScheduledItem {
  size_t artifact = 0;
  WorkItem item;
};

bool is_graph_item(const WorkItem& item) { return std::holds_alternative<WorkItemKind::Graph>(item.kind.value); }

// A graph section with neither nodes nor edges has only its own item, which
// the schedule stamps 0 (a graph item takes its section's smallest node or
// edge timestamp otherwise). Such an item replays at the import's smallest
// other timestamp instead (or, with no other item, at the database's next
// commit timestamp), which every target can accept and which still comes
// before anything that could need the graph.
void restamp_empty_graphs(std::vector<std::vector<WorkItem>>& schedules, const api::Database& database) {
  std::vector<WorkItem*> lone_graphs;
  std::optional<uint64_t> smallest_other;
  for (auto& schedule : schedules) {
    for (WorkItem& item : schedule) {
      if (is_graph_item(item) && item.commit_timestamp == 0) {
        lone_graphs.push_back(&item);
      } else if (!smallest_other || item.commit_timestamp < *smallest_other) {
        smallest_other = item.commit_timestamp;
      }
    }
  }
  if (lone_graphs.empty()) return;
  const uint64_t stamp = smallest_other ? *smallest_other : database.next_commit_timestamp().get();
  for (WorkItem* item : lone_graphs) item->commit_timestamp = stamp;
}

std::optional<uint64_t> earliest_timestamp(const std::vector<std::vector<WorkItem>>& schedules) {
  std::optional<uint64_t> earliest;
  for (const auto& schedule : schedules)
    for (const WorkItem& item : schedule)
      if (!earliest || item.commit_timestamp < *earliest) earliest = item.commit_timestamp;
  return earliest;
}

// An existing target must export no section; a missing one is created.
EngineResult<void> prepare_target(api::Database& database, const branch::BranchName& name) {
  MORVEX_ASSIGN_OR_RETURN(branch::BranchService service, database.branches());
  MORVEX_ASSIGN_OR_RETURN(const std::vector<branch::BranchSummary> active, service.list());
  const bool exists = std::any_of(active.begin(), active.end(), [&](const branch::BranchSummary& summary) {
    return summary.name.as_str() == name.as_str();
  });
  if (!exists) {
    MORVEX_TRY(service.create(name));
    return {};
  }
  MORVEX_ASSIGN_OR_RETURN(const BranchArtifact held, export_branch(database, name));
  if (!held.sections.empty())
    return std::unexpected(EngineError::build(kConflictCode, "import target branch already holds content"));
  return {};
}

EngineResult<void> prepare_branches_and_spaces(api::Database& database, const std::vector<BranchArtifact>& artifacts,
                                               std::optional<uint64_t> earliest) {
  for (const BranchArtifact& artifact : artifacts) MORVEX_TRY(prepare_target(database, artifact.name));
  for (const BranchArtifact& artifact : artifacts) {
    for (const data::kv::ProductSpace& space : artifact.spaces) {
      if (earliest) database.arm_replay_commit_timestamp(core::Timestamp(*earliest));
      MORVEX_ASSIGN_OR_RETURN(api::SpaceService spaces, database.spaces(artifact.name));
      MORVEX_TRY(spaces.create(space));
    }
  }
  return {};
}

std::vector<ScheduledItem> merge(std::vector<std::vector<WorkItem>>& schedules) {
  std::vector<ScheduledItem> merged;
  for (size_t artifact = 0; artifact < schedules.size(); ++artifact)
    for (WorkItem& item : schedules[artifact]) merged.push_back(ScheduledItem{artifact, std::move(item)});
  std::stable_sort(merged.begin(), merged.end(), [](const ScheduledItem& a, const ScheduledItem& b) {
    return std::tie(a.item.commit_timestamp, a.artifact, a.item.section_index, a.item.ordinal) <
           std::tie(b.item.commit_timestamp, b.artifact, b.item.section_index, b.item.ordinal);
  });
  return merged;
}

std::vector<ArtifactImportCount> counts_of(const std::vector<BranchArtifact>& artifacts) {
  std::vector<ArtifactImportCount> counts;
  counts.reserve(artifacts.size());
  for (const BranchArtifact& artifact : artifacts) {
    ArtifactImportCount count{artifact.sections.size(), 0};
    for (const ArtifactSection& section : artifact.sections)
      core::saturating_add_to(count.record_count, section.record_count);
    counts.push_back(count);
  }
  return counts;
}

EngineResult<void> replay_all(api::Database& database, const std::vector<BranchArtifact>& artifacts,
                              std::vector<ScheduledItem> merged) {
  for (ScheduledItem& entry : merged)
    MORVEX_TRY(replay_item(database, artifacts[entry.artifact].name, std::move(entry.item)));
  return {};
}

}  // namespace branch_import

diagnostics::EngineResult<std::vector<ArtifactImportCount>> import_branches(
    api::Database& database, const std::vector<BranchArtifact>& artifacts) {
  using namespace branch_import;
  std::vector<std::vector<WorkItem>> schedules;
  schedules.reserve(artifacts.size());
  for (const BranchArtifact& artifact : artifacts) {
    MORVEX_ASSIGN_OR_RETURN(std::vector<WorkItem> schedule, build_schedule(artifact));
    schedules.push_back(std::move(schedule));
  }
  restamp_empty_graphs(schedules, database);
  const std::optional<uint64_t> earliest = earliest_timestamp(schedules);

  database.set_import_commit_timestamp(earliest ? std::optional(core::Timestamp(*earliest)) : std::nullopt);
  EngineResult<void> prepared = prepare_branches_and_spaces(database, artifacts, earliest);
  database.set_import_commit_timestamp(std::nullopt);
  EngineResult<void> replayed = prepared ? replay_all(database, artifacts, merge(schedules)) : std::move(prepared);
  // A space that already existed, or an item refused before its commit,
  // leaves an armed timestamp that no commit of the import took.
  database.disarm_replay_commit_timestamp();
  if (!replayed) return std::unexpected(std::move(replayed).error());
  return counts_of(artifacts);
}

}  // namespace morvex::engine::artifact
