// Shared pieces of the in-memory rewrite tests: a branch fed by real commits
// and real in-memory flushes, the brute-force answer of what a branch must
// read as of a version (from every row it was given), and checks that the
// branch's read path gives exactly that and that its levels keep their shape.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_point_read.h"
#include "storage/branch/branch_scan.h"
#include "storage/branch/branch_scan_bounds.h"
#include "storage/lifecycle/rewrite/flush_cache.h"
#include "storage/lifecycle/rewrite/flush_request.h"

namespace morvex::test::rewrite {

using storage::StorageRow;
using storage::branch::BranchLocalState;

inline std::string key_text(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "k%03d", i);
  return key;
}

inline storage::PhysicalKey key_of(uint8_t fill, int i) { return pkey(key_text(i), "default", 0x20, fill); }

// Text of a row as a reader sees it (under the reading branch), for comparisons.
inline std::string shown(const StorageRow& row) {
  return std::to_string(row.commit_version.get()) + ":" + std::string(row.value.begin(), row.value.end());
}

// key index -> what a read as of `version` must give, from every row the
// branch holds (rows of another branch count as the reading branch's).
inline std::map<int, std::string> expected_at(const std::vector<StorageRow>& rows, uint64_t version) {
  std::map<int, const StorageRow*> newest;
  for (const auto& row : rows) {
    if (row.commit_version.get() > version) continue;
    const auto& user = row.physical_key.user_key();
    const int key = std::stoi(std::string(user.begin() + 1, user.end()));
    auto it = newest.find(key);
    if (it == newest.end() || it->second->commit_version < row.commit_version) newest[key] = &row;
  }
  std::map<int, std::string> out;
  for (const auto& [key, row] : newest) {
    if (!row->is_tombstone) out[key] = shown(*row);
  }
  return out;
}

// Point reads of every key and one whole-space scan against the rows, as of
// the versions top, top - s, top - 2s, ... down to 1, with s = top / 8 (at
// least 1, or 1 when `every_version`): every version while the history is
// short, and versions that shift as it grows. Stops at the first difference.
inline void expect_reads(const BranchLocalState& state, const std::vector<StorageRow>& rows, int keys, uint64_t top,
                         const std::string& context, bool every_version = false) {
  const uint8_t fill = state.branch_id().bytes()[0];
  auto view = state.capture_read_view();
  ASSERT_TRUE(view.has_value()) << context << ": " << view.error().to_string();
  const auto bounds = storage::branch::BranchScanBounds::prefix(pkey("", "default", 0x20, fill));
  const uint64_t stride = every_version ? 1 : std::max<uint64_t>(1, top / 8);
  for (uint64_t v = top; v >= 1; v = v > stride ? v - stride : 0) {
    const auto bound = storage::branch::BranchReadBound::at_version(core::CommitVersion(v));
    const std::map<int, std::string> expected = expected_at(rows, v);
    std::map<int, std::string> points;
    for (int k = 0; k < keys; ++k) {
      auto found = storage::branch::read_point(*view, key_of(fill, k), bound);
      ASSERT_TRUE(found.has_value()) << context << ": " << found.error().to_string();
      if (*found) points[k] = shown((*found)->row);
    }
    ASSERT_EQ(points, expected) << context << ", point reads as of version " << v;
    auto scanned = storage::branch::scan_including_tombstones(*view, bounds, bound, std::nullopt);
    ASSERT_TRUE(scanned.has_value()) << context << ": " << scanned.error().to_string();
    std::map<int, std::string> scan;
    for (const auto& r : *scanned) {
      if (r.row.is_tombstone) continue;
      const auto& user = r.row.physical_key.user_key();
      scan[std::stoi(std::string(user.begin() + 1, user.end()))] = shown(r.row);
    }
    ASSERT_EQ(scan, expected) << context << ", scan as of version " << v;
  }
}

// Every table sits in its own level's list, and each level below 0 is in
// physical-key order with no two tables sharing a key.
inline void expect_level_shape(const BranchLocalState& state, const std::string& context) {
  const auto& levels = state.levels();
  for (size_t level = 0; level < levels.size(); ++level) {
    for (size_t i = 0; i < levels[level].size(); ++i) {
      const auto& table = levels[level][i];
      ASSERT_EQ(table.level(), level) << context;
      ASSERT_LE(table.first_physical_key(), table.last_physical_key()) << context;
      if (level == 0 || i == 0) continue;
      ASSERT_LT(levels[level][i - 1].last_physical_key(), table.first_physical_key())
          << context << ": level " << level << " tables " << i - 1 << " and " << i << " overlap or are out of order";
    }
  }
}

// Rows held by the memtables and own tables (inherited layers not counted).
inline uint64_t own_row_count(const BranchLocalState& state) {
  uint64_t rows = state.active().len();
  for (const auto& frozen : state.frozen()) rows += frozen.len();
  for (const auto& level : state.levels()) {
    for (const auto& table : level) rows += table.row_count();
  }
  return rows;
}

// Seals the active memtable (when it holds rows) and flushes the oldest frozen
// memtable into a level-0 table in memory, as the cache runtime does.
inline void flush_oldest(BranchLocalState& state, uint64_t number) {
  state.rotate_active();
  if (state.frozen().empty()) return;
  auto drain = storage::lifecycle::flush_drain_request_for_branch(state.branch_id());
  ASSERT_TRUE(drain.has_value());
  auto request = drain->flush_request(number);
  ASSERT_TRUE(request.has_value());
  auto flushed = storage::lifecycle::flush_cache_branch_with_budget(state, *request, nullptr, 512);
  ASSERT_TRUE(flushed.has_value()) << flushed.error().to_string();
  ASSERT_FALSE(flushed->error.has_value()) << flushed->error->to_string();
}

}  // namespace morvex::test::rewrite
