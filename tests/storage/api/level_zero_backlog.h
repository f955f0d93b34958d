// Leaving a durable runtime's seeded branch with level-0 tables that no
// compaction follows: what a run killed before its compactions leaves behind,
// for the tests of how an open deals with that backlog.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api::testing {

// One flush of the seeded branch's memtable into a new level-0 table, with
// nothing queued after it.
inline void flush_without_follow_up(const StorageRuntime& runtime) {
  const DurableRuntimeSlot* slot = runtime.state().durable_slot();
  ASSERT_NE(slot, nullptr);
  auto request = flush_request_for_boundary(seeded_branch());
  ASSERT_TRUE(request.has_value());
  std::lock_guard lock(slot->runtime()->mutex);
  auto& durable = slot->runtime()->runtime;
  ASSERT_TRUE(durable.explicit_maintenance().rotate_active_for_flush(seeded_branch()).has_value());
  ASSERT_TRUE(durable.explicit_maintenance().flush_frozen(*request).has_value());
}

}  // namespace morvex::storage::api::testing
