// Streamed commit versions folded into runs: a flush of commits in order
// holds one run, so the coverage walk costs nothing per row.
#include "storage/branch/branch_streamed_versions.h"

#include <algorithm>

#include "storage/table/table_row_ref.h"

namespace morvex::storage::branch {

std::shared_ptr<const StreamedCommitVersions> StreamedCommitVersions::of_rows(const table::LentTableRows& rows,
                                                                              size_t begin, size_t end) {
  std::vector<uint64_t> versions;
  versions.reserve(end - begin);
  for (size_t r = begin; r < end; ++r) versions.push_back(rows.commit_version(r).get());
  return of_versions(std::move(versions));
}

std::shared_ptr<const StreamedCommitVersions> StreamedCommitVersions::of_versions(std::vector<uint64_t> versions) {
  // Rows in key order of one commit per key come in commit order already.
  if (!std::is_sorted(versions.begin(), versions.end())) std::sort(versions.begin(), versions.end());
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (const uint64_t version : versions) {
    if (!runs.empty() && runs.back().second == version) continue;
    if (!runs.empty() && runs.back().second + 1 == version) {
      runs.back().second = version;
    } else {
      runs.emplace_back(version, version);
    }
  }
  return std::shared_ptr<const StreamedCommitVersions>(new StreamedCommitVersions(std::move(runs)));
}

void StreamedCommitVersions::append_in(uint64_t lower, uint64_t upper, std::vector<uint64_t>& out) const {
  for (const auto& [first, last] : runs_) {
    if (last < lower) continue;
    if (first > upper) break;
    const uint64_t from = std::max(first, lower);
    const uint64_t to = std::min(last, upper);
    for (uint64_t v = from;; ++v) {
      out.push_back(v);
      if (v == to) break;
    }
  }
}

}  // namespace morvex::storage::branch
