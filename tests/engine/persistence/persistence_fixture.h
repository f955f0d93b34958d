// An in-memory database opened through the persistence bridge, and small
// builders for addresses, plans and error details.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/persistence/storage_persistence.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"

namespace morvex::engine::persistence::testing {

// Shared by the builders below and the default branch for commit.
inline const core::BranchId kMain = storage::lifecycle::StorageSeededBranch::default_branch_id();

// Copies the view's full length, so zero bytes inside it survive.
inline storage::format::Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }
inline std::string text(const storage::format::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

inline RowAddress kv(std::string_view key, core::BranchId branch = kMain) {
  return RowAddress{bytes(key), branch, RowClass::Kv};
}
inline RowMutation put(std::string_view key, std::string_view value, RowClass row_class = RowClass::Kv) {
  return RowPut{RowAddress{bytes(key), kMain, row_class}, bytes(value)};
}
inline RowMutation erase(std::string_view key, RowClass row_class = RowClass::Kv) {
  return RowDelete{RowAddress{bytes(key), kMain, row_class}};
}

// Returns the first detail with this key. The placeholder lets a comparison fail with readable
// output when there is none.
inline std::string detail(const EngineError& error, std::string_view key) {
  for (const auto& d : error.details()) {
    if (d.key == key) return d.value;
  }
  return "<none>";
}

// Gives every test its own database, opened before the body runs.
class PersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = StoragePersistence::open_with_budget(PersistenceTarget::cache(), PersistenceOpenSettings{});
    // A fatal failure here keeps the test body from running with a null db.
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    db = std::move(opened).value();
  }

  // A failed commit is recorded as a nonfatal failure and yields a default summary, so the test
  // goes on.
  storage::api::CommitSummary commit(std::vector<RowMutation> mutations, core::BranchId branch = kMain) {
    auto summary = db->commit(CommitPlan{std::nullopt, std::move(mutations), branch});
    EXPECT_TRUE(summary.has_value()) << summary.error().debug_string();
    return summary.value_or(storage::api::CommitSummary{});
  }

  // Owned by the fixture; tests may replace it, which destroys the previous database and
  // invalidates pointers from get().
  std::unique_ptr<StoragePersistence> db;
};

}  // namespace morvex::engine::persistence::testing
