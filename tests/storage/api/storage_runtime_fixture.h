// An in-memory StorageRuntime opened through the public open, and commits
// made straight into its lifecycle runtime under the runtime lock, so the
// runtime's reads, timeline queries and branch actions can be tested against
// known commit versions, timestamps and wall-clock instants.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixtures/rows.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/api/storage_test_options.h"
#include "storage/commit/commit_batch.h"
#include "storage/lifecycle/cache/cache_runtime.h"

namespace morvex::storage::api::testing {

// Nothing in this header creates this branch: it is expected to be there as soon as open_cache
// returns, and tests commit to it straight away.
inline core::BranchId seeded_branch() { return test::branch(0x01); }
inline constexpr uint8_t kSpace = 0x20;

// The expectation only records a failed open, since a function that returns a value cannot use the
// fatal ASSERT form.
inline StorageRuntime open_cache() {
  auto opened = StorageRuntime::open(valid_options(StorageOpenMode::Cache));
  EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
  return std::move(opened->runtime);
}

// Each key lands in the kApi space name and, unless told otherwise, in storage space kSpace, so a
// point read must name {kSpace} to find what commit wrote.
inline PhysicalKey api_key(const core::BranchId& branch_id, std::string_view key, uint8_t space = kSpace) {
  return PhysicalKey::create(branch_id, SpaceName::from_static(SpaceName::kApi), StorageSpaceId(space),
                             test::bytes_of(key))
      .value();
}

struct Put {
  std::string key;
  std::string value;
  std::optional<uint64_t> expiry = std::nullopt;
};
struct Del {
  std::string key;
};

// put() fills this struct by position, so the order of mutations, timestamp, instant must stay as
// it is: the last two have the same type and a swap would still compile.
struct CommitSpec {
  std::vector<std::variant<Put, Del>> mutations;
  // Explicit commit timestamp; none: the next one.
  std::optional<uint64_t> timestamp = std::nullopt;
  // Wall-clock instant.
  std::optional<uint64_t> instant = std::nullopt;
};

// Commits into the runtime's in-memory lifecycle runtime; returns the version (0 on refusal).
inline uint64_t commit(const StorageRuntime& runtime, const core::BranchId& branch_id, CommitSpec spec) {
  storage::commit::CommitBatch batch;
  batch.branch_id = branch_id;
  if (spec.timestamp) batch.timestamp_policy = storage::commit::CommitTimestampPolicy::explicit_at(core::Timestamp(*spec.timestamp));
  if (spec.instant) batch.commit_instant = core::Timestamp(*spec.instant);
  // Mutations enter the batch in the order the spec lists them, and the whole list becomes one
  // commit.
  for (auto& mutation : spec.mutations) {
    if (auto* put = std::get_if<Put>(&mutation)) {
      std::optional<core::Timestamp> expiry;
      if (put->expiry) expiry = core::Timestamp(*put->expiry);
      batch.mutations.push_back(storage::commit::CommitPut{expiry, api_key(branch_id, put->key), test::bytes_of(put->value)});
    } else {
      batch.mutations.push_back(storage::commit::CommitDelete{api_key(branch_id, std::get<Del>(mutation).key)});
    }
  }
  // A runtime without a cache slot fails the test and yields 0, so the slot is not dereferenced
  // below.
  const CacheRuntimeSlot* slot = runtime.state().cache_slot();
  EXPECT_NE(slot, nullptr);
  if (slot == nullptr) return 0;
  // Held until the return, because a test may commit from one thread while another reads the same
  // runtime.
  std::lock_guard lock(slot->runtime()->mutex);
  auto outcome = slot->runtime()->runtime.execute_cache_commit(std::move(batch), std::nullopt);
  EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // An outcome that carries no facts gives 0 as well.
  return outcome && outcome->facts() ? outcome->facts()->commit_version.get() : 0;
}

inline uint64_t put(const StorageRuntime& runtime, const core::BranchId& branch_id, std::string key,
                    std::string value, std::optional<uint64_t> timestamp = std::nullopt,
                    std::optional<uint64_t> instant = std::nullopt) {
  return commit(runtime, branch_id, CommitSpec{{Put{std::move(key), std::move(value)}}, timestamp, instant});
}

// branch_id is the branch acted on, while the source of a fork travels inside the action:
// fork(seeded_branch()) with branch 0x42 creates 0x42.
inline StorageBranchRequest branch_request(StorageBranchAction action, core::BranchId branch_id,
                                           std::optional<uint64_t> generation = std::nullopt) {
  return StorageBranchRequest{generation, action, branch_id};
}

}  // namespace morvex::storage::api::testing
