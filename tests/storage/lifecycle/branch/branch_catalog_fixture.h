// Builders for branch catalog tests: rows of a branch, own tables added to a
// state, and what a branch's read view shows for a set of keys.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_point_read.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"

namespace morvex::test::catalog {

using storage::StorageRow;
using storage::branch::BranchLocalState;
using storage::lifecycle::LifecycleBranchCatalog;
using storage::lifecycle::LifecycleError;

inline core::BranchId id(uint8_t fill) { return branch(fill); }
inline core::CommitVersion v(uint64_t version) { return core::CommitVersion(version); }

inline StorageRow r(uint8_t owner, std::string_view key, uint64_t version, std::string_view value = "v") {
  return row(pkey(key, "default", 0x20, owner), version, value, 1000 + version);
}
inline StorageRow gone(uint8_t owner, std::string_view key, uint64_t version) {
  return tombstone(pkey(key, "default", 0x20, owner), version, 1000 + version);
}

// Own tables with identities unique within one test.
class TableMaker {
 public:
  explicit TableMaker(std::string prefix = "t") : prefix_(std::move(prefix)) {}
  std::string next_identity() { return prefix_ + std::to_string(++next_); }
  // Adds a table of `rows` at the front of level 0 or the end of a deeper level.
  std::string add(BranchLocalState& state, uint8_t level, std::vector<StorageRow> rows) {
    const std::string identity = next_identity();
    auto table = owned_table(state.branch_id(), identity, std::move(rows), level);
    if (level == 0) {
      storage::branch::BranchPlacements(state).insert_own_table(0, 0, std::move(table));
    } else {
      storage::branch::BranchPlacements(state).append_own_table(level, std::move(table));
    }
    storage::branch::BranchPlacements(state).refresh_observed_row_facts();
    return identity;
  }

 private:
  std::string prefix_;
  int next_ = 0;
};

inline void append(BranchLocalState& state, std::vector<StorageRow> rows) {
  auto appended = state.append_committed_rows_atomically(rows);
  ASSERT_TRUE(appended.has_value()) << appended.error().to_string();
}

// key -> (version, value) of every key of `keys` visible in the branch's
// state now, read through a captured view (tombstones hidden).
inline std::map<std::string, std::pair<uint64_t, std::string>> visible(const BranchLocalState& state,
                                                                       const std::vector<std::string>& keys) {
  std::map<std::string, std::pair<uint64_t, std::string>> out;
  auto view = state.capture_read_view();
  EXPECT_TRUE(view.has_value()) << view.error().to_string();
  if (!view) return out;
  const uint8_t owner = state.branch_id().bytes()[0];
  for (const auto& key : keys) {
    auto found = storage::branch::read_point(*view, pkey(key, "default", 0x20, owner),
                                             storage::branch::BranchReadBound::latest());
    EXPECT_TRUE(found.has_value()) << found.error().to_string();
    if (found && *found) {
      const StorageRow& row = (*found)->row;
      out[key] = {row.commit_version.get(), std::string(row.value.begin(), row.value.end())};
    }
  }
  return out;
}

// The same answer computed from rows: newest version at or below `at` per key,
// tombstones hidden.
inline std::map<std::string, std::pair<uint64_t, std::string>> expected_visible(const std::vector<StorageRow>& rows,
                                                                                uint64_t at) {
  std::map<std::string, std::pair<uint64_t, std::optional<std::string>>> newest;
  for (const auto& row : rows) {
    if (row.commit_version.get() > at) continue;
    const auto& user = row.physical_key.user_key();
    std::string key(user.begin(), user.end());
    auto it = newest.find(key);
    if (it != newest.end() && it->second.first >= row.commit_version.get()) continue;
    newest[key] = {row.commit_version.get(), row.is_tombstone ? std::nullopt
                                                               : std::optional(std::string(row.value.begin(),
                                                                                           row.value.end()))};
  }
  std::map<std::string, std::pair<uint64_t, std::string>> out;
  for (const auto& [key, entry] : newest) {
    if (entry.second) out[key] = {entry.first, *entry.second};
  }
  return out;
}

// Checks a failure's message and code.
#define EXPECT_LIFECYCLE_ERROR(result, expected_message, expected_code)            \
  do {                                                                            \
    const auto& morvex_result_ = (result);                                        \
    ASSERT_FALSE(morvex_result_.has_value()) << "expected: " << (expected_message); \
    EXPECT_EQ(morvex_result_.error().to_string(), (expected_message));            \
    EXPECT_EQ(morvex_result_.error().code(), (expected_code));                    \
  } while (0)

}  // namespace morvex::test::catalog
