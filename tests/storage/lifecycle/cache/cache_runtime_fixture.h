// Builders for in-memory runtime tests: a runtime opened over a memory
// backend with a chosen budget, commit batches of puts and deletes on a
// branch, and reads of one key as of a version through the published view or
// a fresh read view.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixtures/rows.h"
#include "storage/backend/memory_backend.h"
#include "storage/branch/branch_point_read.h"
#include "storage/branch/branch_snapshot_publisher.h"
#include "storage/lifecycle/cache/cache_runtime.h"

namespace morvex::test::cache_runtime {

using storage::lifecycle::LifecycleCacheRuntime;
using storage::lifecycle::LifecycleError;
using storage::lifecycle::StorageOpenPlan;
using storage::lifecycle::StorageRuntimeBudget;

inline core::BranchId seeded() { return branch(0x01); }

// The branch limits the storage API opens with.
inline storage::branch::BranchRuntimeConfig api_branch_limits() {
  return {.max_level_count = 8, .max_inherited_layers = 64, .max_frozen_tables = 32,
          .active_rotation_bytes = 67'108'864};
}

// A valid budget with a small active pool, so that commits rotate the active
// memtable after a few kilobytes.
inline StorageRuntimeBudget small_budget(uint64_t total = 64ull << 20, uint64_t active = 4096,
                                         uint64_t frozen = 1ull << 20) {
  return StorageRuntimeBudget::from_parts(total, 0, 8ull << 20, active, frozen, 1 << 16, 8ull << 20, 1, 64, 8, 64)
      .value();
}

// A budget of `total` bytes nearly all of which is the active pool, with one
// byte for every other pool: only the total decides whether a commit fits.
inline StorageRuntimeBudget tight_budget(uint64_t total) {
  return StorageRuntimeBudget::from_parts(total, 0, 1, total - 5, 1, 1, 1, 1, 64, 8, 64).value();
}

inline StorageOpenPlan plan_with(const StorageRuntimeBudget& budget) {
  StorageOpenPlan plan;
  plan.config = plan.config.with_storage_budget(budget).value();
  return plan;
}

inline LifecycleCacheRuntime open_runtime(const StorageRuntimeBudget& budget = small_budget()) {
  storage::backend::MemoryBackend backend;
  auto opened = LifecycleCacheRuntime::open(plan_with(budget), backend, api_branch_limits(),
                                            storage::commit::CommitRuntimeConfig::storage_api_default(),
                                            storage::commit::CommitTimestampSource(1));
  EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
  return std::move(opened).value();
}

inline storage::PhysicalKey key_of(const core::BranchId& branch_id, std::string_view key) {
  return pkey(key, "api", 0x20, branch_id.bytes()[0]);
}

inline storage::commit::CommitMutation put(const core::BranchId& branch_id, std::string_view key,
                                           std::string_view value) {
  return storage::commit::CommitPut{std::nullopt, key_of(branch_id, key), bytes_of(value)};
}

inline storage::commit::CommitMutation del(const core::BranchId& branch_id, std::string_view key) {
  return storage::commit::CommitDelete{key_of(branch_id, key)};
}

inline storage::commit::CommitBatch batch(const core::BranchId& branch_id,
                                          std::vector<storage::commit::CommitMutation> mutations) {
  storage::commit::CommitBatch b;
  b.branch_id = branch_id;
  b.mutations = std::move(mutations);
  return b;
}

// Commits and returns the commit version; fails the test on a refusal.
inline uint64_t commit(LifecycleCacheRuntime& runtime, const core::BranchId& branch_id,
                       std::vector<storage::commit::CommitMutation> mutations) {
  auto outcome = runtime.execute_cache_commit(batch(branch_id, std::move(mutations)), std::nullopt);
  EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
  return outcome && outcome->facts() ? outcome->facts()->commit_version.get() : 0;
}

// The value of `key` visible in `view` at `version`; none for absent or deleted.
inline std::optional<std::string> value_in(const storage::branch::BranchReadView& view,
                                           const core::BranchId& branch_id, std::string_view key,
                                           uint64_t version) {
  auto found = storage::branch::read_point(view, key_of(branch_id, key),
                                           storage::branch::BranchReadBound::at_version(core::CommitVersion(version)));
  EXPECT_TRUE(found.has_value()) << found.error().to_string();
  if (!found || !*found) return std::nullopt;
  const auto& value = (*found)->row.value;
  return std::string(value.begin(), value.end());
}

// The view the lock-free readers would load now; null when none is published.
inline storage::branch::SharedBranchReadView published(const LifecycleCacheRuntime& runtime,
                                                       const core::BranchId& branch_id) {
  return storage::branch::load_from_registry(*runtime.branch_views(), branch_id);
}

inline const storage::branch::BranchLocalState& state_of(const LifecycleCacheRuntime& runtime,
                                                         const core::BranchId& id) {
  return *runtime.catalog().branch_state(id).value();
}

inline size_t level_zero_count(const LifecycleCacheRuntime& runtime, const core::BranchId& id) {
  const auto& levels = state_of(runtime, id).levels();
  return levels.empty() ? 0 : levels[0].size();
}

// The value every key had at every version, as the commits wrote them.
using History = std::map<uint64_t, std::map<std::string, std::optional<std::string>>>;

// Every key at every version of `history` reads back through the published view; stops at the first miss.
inline void expect_reads(const LifecycleCacheRuntime& runtime, const core::BranchId& id, const History& history) {
  const auto view = published(runtime, id);
  ASSERT_NE(view, nullptr);
  for (const auto& [version, values] : history) {
    for (const auto& [key, value] : values) {
      ASSERT_EQ(value_in(*view, id, key, version), value) << key << " at " << version;
    }
  }
}

}  // namespace morvex::test::cache_runtime
