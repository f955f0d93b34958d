/*
 * Exercises StorageRuntime as an object, with no storage behind it: its state holds either a
 * ClosedRuntimeSlot or a cache slot built over a null runtime. Each test wraps such a slot and a
 * fixed open report in a StorageRuntimeState, hands that to a StorageRuntime and watches
 * admission, closing, destruction and moves. An open slot owns its background controller's end:
 * mark_closed or the runtime's destructor requests the shutdown, while a move only passes the slot
 * on.
 */
#include "storage/api/storage_runtime.h"

#include <gtest/gtest.h>

#include "storage/api/storage_runtime_state.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace storage_runtime_test {
namespace {

using core::Duration;

// Must return equal values on each call: the tests compare open_report() of a runtime with a
// freshly made one.
StorageOpenReport report() {
  StorageOpenReport r;
  r.budget_source = StorageBudgetSource::Explicit;
  r.budget_total_bytes = 1'048'576;
  r.mode = StorageOpenMode::Cache;
  r.background_mode = StorageBackgroundMode::Queued;
  return r;
}

// An open cache slot over no runtime: enough for what the runtime object itself does.
std::unique_ptr<CacheRuntimeSlot> cache_slot(std::optional<BackgroundRuntimeController> controller) {
  return CacheRuntimeSlot::new_with_background_arc_drain(nullptr, {}, nullptr, std::move(controller));
}

// A test keeps its own handle and passes a copy into the slot. The copies share the shutdown flag,
// so the handle still shows a shutdown after the runtime is gone.
BackgroundRuntimeController inline_controller() {
  auto made = BackgroundRuntimeController::create(
      {.worker_count = 1, .scheduler_queue_depth = 4, .max_tasks_per_wake = 1,
       .max_runtime_per_wake = Duration::from_millis(10)},
      true);
  EXPECT_TRUE(made.has_value());
  return std::move(made).value();
}

TEST(StorageRuntimeTest, AClosedRuntimeRefusesEachOperationNamingIt) {
  StorageRuntime runtime(
      std::make_unique<StorageRuntimeState>(ClosedRuntimeSlot{}, report(), StorageRecoveryDiagnostics{}));
  EXPECT_FALSE(runtime.is_open());
  // Messages are compared whole, so a change of wording fails here. Only the operation's words
  // vary between them.
  const std::pair<RuntimeOperation, const char*> cases[] = {
      {RuntimeOperation::Read, "invalid storage runtime state: read requires an open runtime"},
      {RuntimeOperation::Commit, "invalid storage runtime state: commit requires an open runtime"},
      {RuntimeOperation::BranchOperation, "invalid storage runtime state: branch operation requires an open runtime"},
      {RuntimeOperation::Maintenance, "invalid storage runtime state: maintenance requires an open runtime"},
  };
  for (auto [operation, message] : cases) {
    auto result = runtime.require_open(operation);
    ASSERT_FALSE(result.has_value()) << message;
    EXPECT_EQ(result.error().kind(), StorageApiError::Kind::InvalidRuntimeState);
    EXPECT_EQ(result.error().to_string(), message);
  }
}

TEST(StorageRuntimeTest, AnOpenRuntimeAdmitsOperationsUntilClosed) {
  StorageRuntime runtime(
      std::make_unique<StorageRuntimeState>(cache_slot(std::nullopt), report(), StorageRecoveryDiagnostics{}));
  EXPECT_TRUE(runtime.is_open());
  EXPECT_NE(runtime.state().cache_slot(), nullptr);
  EXPECT_EQ(runtime.state().durable_slot(), nullptr);
  // Admission succeeds with a null runtime in the slot, so the check must not reach into the
  // runtime.
  EXPECT_TRUE(runtime.require_open(RuntimeOperation::Commit).has_value());
  EXPECT_EQ(runtime.last_commit_timestamp(), 0u);
  EXPECT_EQ(runtime.open_report(), report());
  EXPECT_EQ(runtime.diagnostics(), StorageRecoveryDiagnostics{});
  // The default level is 255, not zero; diagnostics built without naming a level carry 255.
  EXPECT_EQ(runtime.diagnostics().level, 255);
  EXPECT_FALSE(runtime.close_report().has_value());

  StorageCloseReport closed{.executor_stats = {}, .completed_phases = 0b1111, .close_status = 1, .already_closed = false};
  // Level 3 differs from the 255 held so far, so the comparison after the close passes only if
  // mark_closed replaced the stored diagnostics.
  StorageRecoveryDiagnostics after{.faults = {}, .state = 1, .level = 3};
  runtime.mark_closed(after, closed);
  EXPECT_FALSE(runtime.is_open());
  EXPECT_EQ(runtime.state().cache_slot(), nullptr);
  EXPECT_EQ(runtime.close_report(), closed);
  EXPECT_EQ(runtime.diagnostics(), after);
  EXPECT_FALSE(runtime.require_open(RuntimeOperation::Read).has_value());
}

TEST(StorageRuntimeTest, ClosingOrDroppingAnOpenRuntimeShutsItsControllerDown) {
  BackgroundRuntimeController closed_controller = inline_controller();
  StorageRuntime closed(
      std::make_unique<StorageRuntimeState>(cache_slot(closed_controller), report(), StorageRecoveryDiagnostics{}));
  EXPECT_FALSE(closed_controller.shutdown_requested());
  // Empty diagnostics and an empty report still shut the controller down: closing does it, not
  // what the report says.
  closed.mark_closed({}, {});
  EXPECT_TRUE(closed_controller.shutdown_requested());

  BackgroundRuntimeController dropped_controller = inline_controller();
  {
    StorageRuntime dropped(
        std::make_unique<StorageRuntimeState>(cache_slot(dropped_controller), report(), StorageRecoveryDiagnostics{}));
    // A move before sharing hands the slot on; the moved-from object is closed.
    StorageRuntime moved(std::move(dropped));
    EXPECT_TRUE(moved.is_open());
    // Asking the moved-from object is intended: a move must leave it able to answer is_open().
    EXPECT_FALSE(dropped.is_open());
    EXPECT_FALSE(dropped_controller.shutdown_requested());
  }
  // No mark_closed ran in the scope above; destroying the moved-to runtime, which held the slot,
  // requested the shutdown.
  EXPECT_TRUE(dropped_controller.shutdown_requested());
}

TEST(StorageRuntimeTest, TheLastCommitTimestampSurvivesAMove) {
  auto state = std::make_unique<StorageRuntimeState>(cache_slot(std::nullopt), report(), StorageRecoveryDiagnostics{});
  // Set on the state before the runtime takes it over. The value then passes through a move
  // between runtimes, and a lost one would not read 99.
  state->last_commit_timestamp().store(99);
  StorageRuntime runtime(std::move(state));
  StorageRuntime moved(std::move(runtime));
  EXPECT_EQ(moved.last_commit_timestamp(), 99u);
}

}  // namespace
}  // namespace storage_runtime_test
}  // namespace morvex::storage::api
