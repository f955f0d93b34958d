// Deriving a flushed memtable's commit timeline rows.
#include "storage/lifecycle/rewrite/flush_timeline_rows.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "storage/commit/commit_timeline.h"
#include "storage/table/immutable_table_builder.h"

namespace morvex::storage::lifecycle {

namespace {

struct CommitStamp {
  core::BranchId branch_id;
  core::Timestamp timestamp;
};

bool row_key_less(const table::SharedTableRow& a, const table::SharedTableRow& b) {
  return table::compare_key_bytes(a->internal_key().span(), b->internal_key().span()) < 0;
}

}  // namespace

LifecycleResult<std::vector<table::SharedTableRow>> rows_with_commit_timelines(
    const std::vector<table::SharedTableRow>& rows) {
  std::map<uint64_t, CommitStamp> commits;
  for (const table::SharedTableRow& shared : rows) {
    const StorageRow& row = shared->row();
    if (row.physical_key.storage_space() == StorageSpaceId::timeline()) continue;
    const CommitStamp stamp{row.physical_key.branch_id(), row.timestamp};
    auto [it, inserted] = commits.try_emplace(row.commit_version.get(), stamp);
    if (!inserted && (it->second.branch_id != stamp.branch_id || it->second.timestamp != stamp.timestamp)) {
      return std::unexpected(LifecycleError::invalid_lifecycle_state("flush rows disagree on a commit's timeline"));
    }
  }

  std::vector<table::SharedTableRow> derived;
  derived.reserve(commits.size() * 2);
  for (const auto& [version, stamp] : commits) {
    auto pair = commit::commit_timeline_rows(stamp.branch_id, core::CommitVersion(version), stamp.timestamp);
    if (!pair) return std::unexpected(LifecycleError::commit_timeline_error(std::move(pair).error()));
    for (StorageRow& row : *pair) derived.push_back(std::make_shared<const table::TableRow>(std::move(row)));
  }
  std::sort(derived.begin(), derived.end(), row_key_less);

  std::vector<table::SharedTableRow> merged;
  merged.reserve(rows.size() + derived.size());
  size_t d = 0;
  for (const table::SharedTableRow& row : rows) {
    while (d < derived.size() && row_key_less(derived[d], row)) merged.push_back(std::move(derived[d++]));
    if (d < derived.size() && !row_key_less(row, derived[d])) ++d;  // the memtable already holds this pair row
    merged.push_back(row);
  }
  while (d < derived.size()) merged.push_back(std::move(derived[d++]));
  return merged;
}

uint64_t commit_timeline_flush_bytes() {
  static const uint64_t bytes = [] {
    auto pair = commit::commit_timeline_rows(core::BranchId(), core::CommitVersion(1), core::Timestamp(1));
    MORVEX_CHECK(pair.has_value(), "the timeline pair of version 1 is valid");
    uint64_t total = 0;
    for (const StorageRow& row : *pair) {
      const table::TableRow stored(row);
      total += stored.internal_key().size() + row.value.size() + table::kStoredRowFixedBytes;
    }
    return total;
  }();
  return bytes;
}

}  // namespace morvex::storage::lifecycle
