// Flush requests: the names a drain forms for a branch and for each of its
// flushes, the single-component check and the task scopes a drain accepts.
#include "storage/lifecycle/rewrite/flush_request.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/rows.h"

namespace morvex::storage::lifecycle {
namespace {

TEST(FlushRequestTest, DrainNamesEveryFlushAfterItsBranch) {
  const core::BranchId branch = test::branch(0xab);
  const std::string text = core::to_string(branch);
  auto drain = flush_drain_request_for_branch(branch);
  ASSERT_TRUE(drain.has_value()) << drain.error().to_string();
  EXPECT_EQ(drain->table_identity_seed, "flush-seed-" + text);
  EXPECT_EQ(drain->table_object_id, "flush-object-" + text);
  EXPECT_EQ(drain->branch_id, branch);
  EXPECT_EQ(drain->additional_flush_limit, 4u);

  // Index 0 is suffixed like the rest, so even the first flush's names differ from the drain's
  // own. Index 12 gives "-drain-12": plain decimal, with no padding.
  for (uint64_t index : {uint64_t{0}, uint64_t{12}}) {
    auto request = drain->flush_request(index);
    ASSERT_TRUE(request.has_value());
    const std::string suffix = "-drain-" + std::to_string(index);
    EXPECT_EQ(request->table_identity_seed, "flush-seed-" + text + suffix);
    EXPECT_EQ(request->table_object_id, "flush-object-" + text + suffix);
    // The request pins no particular frozen memtable, and its output level is 0 whatever the
    // index.
    EXPECT_EQ(request->frozen_index, std::nullopt);
    EXPECT_EQ(request->level, 0);
    EXPECT_EQ(request->branch_id, branch);
  }

  // The drain's fields can be reassigned after it is formed, so flush_request has to check them
  // again. The slash is refused there, and the error names the field that held it.
  FlushDrainRequest bad = *drain;
  bad.table_object_id = "a/b";
  auto refused = bad.flush_request(0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "invalid lifecycle config table object id: flush component must be a single object component");
}

TEST(FlushRequestTest, ComponentsMustBeOneValidObjectNameComponent) {
  struct Case {
    std::string value;
    const char* message;  // nullptr: accepted
  };
  // The expected messages fix which check answers first: "a/b" is reported as more than one
  // component, not as an invalid name. The NUL case passes its length, 3, because a string built
  // from the bare literal would end at the NUL and hold just "a".
  const Case cases[] = {
      {"flush-seed-x", nullptr},
      {"", "flush component must not be empty"},
      {"a/b", "flush component must be a single object component"},
      {std::string("a\0b", 3), "flush component must be a single object component"},
      {"..", "flush component must be a valid object name"},
      {"a b", "flush component must be a valid object name"},
  };
  for (const auto& c : cases) {
    // The label is copied into the error text, which is how a caller learns which field was
    // refused.
    auto checked = validate_single_component("table identity seed", c.value);
    if (c.message == nullptr) {
      EXPECT_TRUE(checked.has_value()) << c.value;
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.value;
    EXPECT_EQ(checked.error().kind(), LifecycleError::Kind::InvalidConfig);
    EXPECT_EQ(checked.error().to_string(), std::string("invalid lifecycle config table identity seed: ") + c.message);
  }
}

TEST(FlushRequestTest, TaskMustBeAFlushOfThisBranchOrGlobal) {
  const core::BranchId branch = test::branch(0x11);
  EXPECT_TRUE(flush_drain_request_for_branch_from_maintenance_task(MaintenanceTaskRequest::flush(branch), branch)
                  .has_value());
  // Starting from a flush task and replacing its scope keeps the kind as flush. With a global
  // scope the requested branch need not match: the task was made for 0x11, yet a drain of 0x22 is
  // accepted.
  MaintenanceTaskRequest global = MaintenanceTaskRequest::flush(branch);
  global.scope = MaintenanceTaskScope::global();
  EXPECT_TRUE(flush_drain_request_for_branch_from_maintenance_task(global, test::branch(0x22)).has_value());

  MaintenanceTaskRequest wal_scoped = MaintenanceTaskRequest::flush(branch);
  wal_scoped.scope = MaintenanceTaskScope::wal();
  // Each task breaks one condition. The compaction targets the right branch, so its kind alone is
  // refused; the WAL-scoped task is still a flush, so its scope alone is.
  const std::pair<MaintenanceTaskRequest, const char*> refused[] = {
      {MaintenanceTaskRequest::flush(test::branch(0x22)), "flush drain branch id must match task scope"},
      {MaintenanceTaskRequest::compaction(branch, 1), "maintenance task kind is not flush"},
      {wal_scoped, "flush drain task must target a branch or global scope"},
  };
  for (const auto& [task, reason] : refused) {
    auto result = flush_drain_request_for_branch_from_maintenance_task(task, branch);
    ASSERT_FALSE(result.has_value()) << reason;
    EXPECT_EQ(result.error().to_string(), std::string("maintenance task failed: ") + reason);
  }
}

}  // namespace
}  // namespace morvex::storage::lifecycle
