// Streamed commit versions folded into runs or a bitmap: a flush of commits in
// order holds one run, so the coverage walk costs nothing per row; a
// compaction output's scattered versions cost a bit each instead of a run.
#include "storage/branch/branch_streamed_versions.h"

#include <algorithm>
#include <bit>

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
  using Made = StreamedCommitVersions;
  if (versions.empty()) return std::shared_ptr<const Made>(new Made({}, {}, 1, 0));
  const auto [low, high] = std::minmax_element(versions.begin(), versions.end());
  const uint64_t smallest = *low;
  const uint64_t largest = *high;
  // Counted before either form is built: the bitmap needs no sort.
  const uint64_t span = largest - smallest;
  const uint64_t words = span / 64 + 1;
  if (!std::is_sorted(versions.begin(), versions.end())) {
    // Runs need a sort; a bitmap of fewer words than there are rows is filled
    // without one and holds less than the rows' own versions did.
    if (words < versions.size()) {
      std::vector<uint64_t> bits(words, 0);
      for (const uint64_t version : versions) {
        const uint64_t i = version - smallest;
        bits[i / 64] |= uint64_t{1} << (i % 64);
      }
      return std::shared_ptr<const Made>(new Made({}, std::move(bits), smallest, largest));
    }
    std::sort(versions.begin(), versions.end());
  }
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (const uint64_t version : versions) {
    if (!runs.empty() && runs.back().second == version) continue;
    if (!runs.empty() && runs.back().second + 1 == version) {
      runs.back().second = version;
    } else {
      runs.emplace_back(version, version);
    }
  }
  runs.shrink_to_fit();
  return std::shared_ptr<const Made>(new Made(std::move(runs), {}, smallest, largest));
}

void StreamedCommitVersions::append_in(uint64_t lower, uint64_t upper, std::vector<uint64_t>& out) const {
  if (empty() || upper < smallest_ || lower > largest_) return;
  const uint64_t from = std::max(lower, smallest_);
  const uint64_t to = std::min(upper, largest_);
  if (!bits_.empty()) {
    const uint64_t first = from - smallest_;
    const uint64_t last = to - smallest_;
    for (uint64_t w = first / 64; w <= last / 64; ++w) {
      uint64_t word = bits_[w];
      if (w == first / 64) word &= ~uint64_t{0} << (first % 64);
      if (w == last / 64 && last % 64 != 63) word &= (uint64_t{1} << (last % 64 + 1)) - 1;
      while (word != 0) {
        out.push_back(smallest_ + w * 64 + static_cast<uint64_t>(std::countr_zero(word)));
        word &= word - 1;
      }
    }
    return;
  }
  for (const auto& [first, last] : runs_) {
    if (last < from) continue;
    if (first > to) break;
    const uint64_t begin = std::max(first, from);
    const uint64_t end = std::min(last, to);
    for (uint64_t v = begin;; ++v) {
      out.push_back(v);
      if (v == end) break;
    }
  }
}

}  // namespace morvex::storage::branch
