#include "storage/commit/commit_timeline_builder.h"

#include <algorithm>
#include <tuple>

namespace morvex::storage::commit {

namespace {
using E = CommitRuntimeError;
}  // namespace

void CommitTimelineBuilder::add(const CommitTimelineRowFields& row) {
  if (refused_) return;
  auto fact = CommitTimelineFact::validate_fields(branch_id_, row);
  if (!fact) {
    refused_.emplace(std::move(fact).error());
    return;
  }
  const IndexFact entry{fact->commit_version.get(), fact->timestamp.get()};
  if (fact->index == CommitTimelineIndex::Timestamp) {
    by_timestamp_index_.push_back(entry);
    return;
  }
  // In key order the whole timestamp index comes first, and a sound
  // timeline holds as many version-index facts: sized once, not regrown.
  if (by_version_index_.empty()) by_version_index_.reserve(by_timestamp_index_.size());
  by_version_index_.push_back(entry);
}

CommitResult<void> CommitTimelineBuilder::sort_and_fold(std::vector<IndexFact>& facts,
                                                        std::string_view conflict_reason) {
  const auto less = [](const IndexFact& a, const IndexFact& b) {
    return std::tie(a.version, a.timestamp) < std::tie(b.version, b.timestamp);
  };
  if (!std::ranges::is_sorted(facts, less)) std::ranges::sort(facts, less);
  // Sorted, the facts of one version are neighbours: equal ones are one fact
  // stored twice, a different timestamp is a conflict.
  size_t kept = 0;
  for (size_t i = 0; i < facts.size(); ++i) {
    if (kept > 0 && facts[kept - 1].version == facts[i].version) {
      if (facts[kept - 1].timestamp != facts[i].timestamp) return std::unexpected(E::timeline_conflict(conflict_reason));
      continue;
    }
    facts[kept++] = facts[i];
  }
  facts.resize(kept);
  return {};
}

CommitResult<std::vector<CommitTimelineEntry>> CommitTimelineBuilder::finish() && {
  if (refused_) return std::unexpected(std::move(*refused_));
  MORVEX_TRY(sort_and_fold(by_timestamp_index_, "conflicting duplicate timestamp timeline fact"));
  MORVEX_TRY(sort_and_fold(by_version_index_, "conflicting duplicate version timeline fact"));
  std::vector<CommitTimelineEntry> entries;
  entries.reserve(by_version_index_.size());
  size_t t = 0;
  for (const IndexFact& fact : by_version_index_) {
    // Both indexes ascend by version: a timestamp-index version skipped here
    // has no version-index fact, which the count below refuses.
    while (t < by_timestamp_index_.size() && by_timestamp_index_[t].version < fact.version) ++t;
    if (t == by_timestamp_index_.size() || by_timestamp_index_[t].version != fact.version)
      return std::unexpected(E::invalid_timeline_fact("version timeline fact is missing timestamp index"));
    if (by_timestamp_index_[t].timestamp != fact.timestamp)
      return std::unexpected(E::timeline_conflict("timeline indexes disagree for a commit version"));
    entries.push_back(CommitTimelineEntry{branch_id_, fact.version, fact.timestamp});
  }
  if (by_timestamp_index_.size() != by_version_index_.size())
    return std::unexpected(E::invalid_timeline_fact("timestamp timeline fact is missing version index"));
  return entries;
}

}  // namespace morvex::storage::commit
