// The rows a durable flush writes for a memtable, worked out the plain way:
// a memtable's rows merged with one timeline pair per commit they carry. The
// flush lends rows and writes pair rows into its own store; the tests hold
// what it writes, and how it refuses, to this.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "storage/commit/commit_timeline.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/table_row.h"

namespace morvex::test {

// `rows` (internal-key order) merged with the timeline pair of each commit
// version among its non-timeline rows, in internal-key order; the given rows
// themselves are in the result, and a pair row the rows already hold is not
// added again. Rows of one version that disagree on branch or timestamp are
// refused as the flush refuses them, then a commit without a timeline.
inline storage::lifecycle::LifecycleResult<std::vector<storage::table::SharedTableRow>> plain_flush_rows(
    const std::vector<storage::table::SharedTableRow>& rows) {
  using storage::lifecycle::LifecycleError;
  using storage::table::SharedTableRow;
  std::map<uint64_t, std::pair<core::BranchId, core::Timestamp>> commits;
  for (const SharedTableRow& shared : rows) {
    const storage::StorageRow& row = shared->row();
    if (row.physical_key.storage_space() == storage::StorageSpaceId::timeline()) continue;
    const auto [at, added] = commits.try_emplace(row.commit_version.get(), row.physical_key.branch_id(), row.timestamp);
    if (!added && (at->second.first != row.physical_key.branch_id() || at->second.second != row.timestamp)) {
      return std::unexpected(LifecycleError::invalid_lifecycle_state("flush rows disagree on a commit's timeline"));
    }
  }
  std::vector<SharedTableRow> derived;
  for (const auto& [version, stamp] : commits) {
    auto pair = storage::commit::commit_timeline_rows(stamp.first, core::CommitVersion(version), stamp.second);
    if (!pair) return std::unexpected(LifecycleError::commit_timeline_error(std::move(pair).error()));
    for (storage::StorageRow& row : *pair) {
      derived.push_back(std::make_shared<const storage::table::TableRow>(std::move(row)));
    }
  }
  const auto less = [](const SharedTableRow& a, const SharedTableRow& b) {
    return storage::table::compare_key_bytes(a->internal_key().span(), b->internal_key().span()) < 0;
  };
  std::sort(derived.begin(), derived.end(), less);
  std::vector<SharedTableRow> out;
  size_t d = 0;
  for (const SharedTableRow& row : rows) {
    while (d < derived.size() && less(derived[d], row)) out.push_back(derived[d++]);
    if (d < derived.size() && !less(row, derived[d])) ++d;
    out.push_back(row);
  }
  while (d < derived.size()) out.push_back(derived[d++]);
  return out;
}

}  // namespace morvex::test
