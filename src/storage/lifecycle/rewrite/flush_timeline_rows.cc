// Deriving a flushed memtable's commit timeline rows.
#include "storage/lifecycle/rewrite/flush_timeline_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "storage/commit/commit_timeline.h"
#include "storage/format/key_codec.h"
#include "storage/table/immutable_table_builder.h"

namespace morvex::storage::lifecycle {

namespace {

struct CommitStamp {
  core::BranchId branch_id;
  core::Timestamp timestamp;
};

using CommitStamps = std::vector<std::pair<uint64_t, CommitStamp>>;

// One stamp per commit version among the non-timeline rows (`row_at(i)` for
// i below `count`), in version order; InvalidLifecycleState when rows of one
// version disagree on branch or timestamp.
template <typename RowAt>
LifecycleResult<CommitStamps> commit_stamps(size_t count, const RowAt& row_at) {
  // One stamp per commit, gathered flat (a memtable holds a commit per row
  // or so, and a tree node per commit would cost more than the rows' keys).
  CommitStamps commits;
  commits.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const StorageRow& row = row_at(i);
    if (row.physical_key.storage_space() == StorageSpaceId::timeline()) continue;
    const uint64_t version = row.commit_version.get();
    // Neighbouring rows of one commit (a batch of adjacent keys) add one stamp.
    if (!commits.empty() && commits.back().first == version &&
        commits.back().second.branch_id == row.physical_key.branch_id() &&
        commits.back().second.timestamp == row.timestamp) {
      continue;
    }
    commits.emplace_back(version, CommitStamp{row.physical_key.branch_id(), row.timestamp});
  }
  // Keys written in commit order (a sequential fill) leave the stamps sorted
  // already, and sorting a sorted run still costs its full comparisons and moves.
  const auto version_less = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(commits.begin(), commits.end(), version_less)) {
    std::sort(commits.begin(), commits.end(), version_less);
  }
  size_t distinct = 0;
  for (size_t i = 0; i < commits.size(); ++i) {
    if (distinct > 0 && commits[distinct - 1].first == commits[i].first) {
      const CommitStamp& kept = commits[distinct - 1].second;
      if (kept.branch_id != commits[i].second.branch_id || kept.timestamp != commits[i].second.timestamp) {
        return std::unexpected(LifecycleError::invalid_lifecycle_state("flush rows disagree on a commit's timeline"));
      }
      continue;
    }
    commits[distinct++] = commits[i];
  }
  commits.resize(distinct);
  return commits;
}

}  // namespace

LifecycleResult<table::LentTableRows> lent_rows_with_commit_timelines(std::span<const table::TableRow* const> rows) {
  MORVEX_ASSIGN_OR_RETURN(CommitStamps commits,
                          commit_stamps(rows.size(), [&](size_t i) -> const StorageRow& { return rows[i]->row(); }));

  // Each pair row is written as its key and value bytes into the list's
  // store: the key is the branch's timeline key head, encoded once per
  // branch from a real pair row, then the escaped user key, its 0x00 0x00
  // end and the version suffix, the bytes of TableInternalKeyBytes::from_row
  // (which the tests hold them to).
  table::LentTableRows out;
  constexpr size_t kMadeRowBytes = 96;  // a pair row's key and value, with room to spare
  out.reserve(rows.size() + 2 * commits.size(), 2 * commits.size(), 2 * commits.size() * kMadeRowBytes);
  std::optional<core::BranchId> head_branch;
  // A pair row's key: the head, a user key of at most 22 bytes escaped to at
  // most 44, the 0x00 0x00 end and the version suffix. The head stays in
  // place from one row to the next until the branch changes.
  std::array<uint8_t, 128> key;
  size_t head_size = 0;
  for (const auto& [version, stamp] : commits) {
    const core::CommitVersion commit_version(version);
    auto pair = commit::commit_timeline_row_bytes(commit_version, stamp.timestamp);
    if (!pair) return std::unexpected(LifecycleError::commit_timeline_error(std::move(pair).error()));
    if (!head_branch || *head_branch != stamp.branch_id) {
      auto rows_of_pair = commit::commit_timeline_rows(stamp.branch_id, commit_version, stamp.timestamp);
      if (!rows_of_pair) return std::unexpected(LifecycleError::commit_timeline_error(std::move(rows_of_pair).error()));
      const std::vector<uint8_t> head = format::encode_physical_key_prefix(rows_of_pair->front().physical_key);
      MORVEX_CHECK(head.size() + 2 * 22 + 2 + format::kVersionSuffixBytes <= key.size(),
                   "a timeline key head fits the key buffer");
      std::copy(head.begin(), head.end(), key.data());
      head_size = head.size();
      head_branch = stamp.branch_id;
    }
    // The version suffix: ~version, big-endian, stored as one word.
    const uint64_t suffix = std::endian::native == std::endian::little ? std::byteswap(~version) : ~version;
    for (const commit::CommitTimelineRowBytes& row : *pair) {
      uint8_t* at = key.data() + head_size;
      // A zero byte is followed by 0x01; the 0x01 written after any other
      // byte is overwritten by what follows. Without a branch per byte: the
      // user keys are big-endian integers, zero bytes and others mixed.
      for (const uint8_t b : row.user_key_bytes()) {
        at[0] = b;
        at[1] = 0x01;
        at += 1 + static_cast<size_t>(b == 0);
      }
      at[0] = 0x00;
      at[1] = 0x00;
      std::memcpy(at + 2, &suffix, sizeof(suffix));
      at += 2 + format::kVersionSuffixBytes;
      (void)out.make(table::KeySpan(key.data(), static_cast<size_t>(at - key.data())), row.value, commit_version,
                     stamp.timestamp);
    }
  }
  commits = {};
  // Made in version order, each index's rows (by-version ones even, by-time
  // ones odd) are almost always in key order already: two sorted runs are
  // merged instead of sorting them together.
  const auto made_less = [&](size_t a, size_t b) {
    return table::compare_key_bytes(out.made_key(a), out.made_key(b)) < 0;
  };
  std::vector<size_t> by_version;
  std::vector<size_t> by_time;
  by_version.reserve(out.made_count() / 2);
  by_time.reserve(out.made_count() / 2);
  for (size_t m = 0; m < out.made_count(); ++m) (m % 2 == 0 ? by_version : by_time).push_back(m);
  if (!std::is_sorted(by_version.begin(), by_version.end(), made_less)) {
    std::sort(by_version.begin(), by_version.end(), made_less);
  }
  if (!std::is_sorted(by_time.begin(), by_time.end(), made_less)) std::sort(by_time.begin(), by_time.end(), made_less);
  std::vector<size_t> derived;
  derived.reserve(out.made_count());
  std::merge(by_version.begin(), by_version.end(), by_time.begin(), by_time.end(), std::back_inserter(derived),
             made_less);
  by_version = {};
  by_time = {};

  size_t d = 0;
  for (const table::TableRow* row : rows) {
    const table::KeySpan row_key = row->internal_key().span();
    while (d < derived.size() && table::compare_key_bytes(out.made_key(derived[d]), row_key) < 0) {
      out.list_made(derived[d++]);
    }
    // The memtable already holds this pair row: its own is written.
    if (d < derived.size() && table::compare_key_bytes(row_key, out.made_key(derived[d])) >= 0) ++d;
    out.list_held(*row);
  }
  while (d < derived.size()) out.list_made(derived[d++]);
  return out;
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
