/*
 * Checks how durable write admission slows, refuses or admits commits, and how it tracks WAL
 * growth. The rate tests drive the throttle with a manual clock, so delays follow from exact
 * arithmetic. The branch tests put a scripted runtime behind admission and compare the ordered
 * list of calls it receives: measure pressure, then perhaps enqueue a task and run it inline. The
 * last group uses a real manifest and WAL over a backend with failure hooks, to show when the
 * cached flush watermark is reused, reloaded or left empty. The admission object carries state
 * between calls, so the order of steps inside a test matters.
 */
#include "storage/lifecycle/durable/durable_write_admission.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"

namespace morvex::storage::lifecycle {
namespace {

using backend::BackendError;
using backend::BackendErrorKind;
using core::Duration;
using Severity = LifecycleStoragePressureSeverity;
using Reason = LifecycleStoragePressureReason;

// The unthrottled rate, in units per second. The tests treat an admitted rate equal to this as
// throttling not engaged.
constexpr uint64_t kMaxRate = 16'777'216;

LifecycleConfig config() { return LifecycleConfig{}; }

TEST(DurableWriteAdmissionTest, StartsAtTheMaximumRateWithAnEmptyBucket) {
  ManualMaintenanceClock clock;
  // Moves the clock off zero, so the test can tell a refill time taken from the clock at creation
  // from one that is merely zero.
  clock.advance(Duration::from_secs(7));
  auto admission = DurableWriteAdmission::create(config(), clock.now());
  // Compared with the environment's answer rather than a fixed mode, because create() follows the
  // environment. The other tests pass the mode to the constructor and do not depend on it.
  EXPECT_EQ(admission.mode(), admission_mode_from_env());
  EXPECT_EQ(admission.admitted_write_rate(), kMaxRate);
  EXPECT_EQ(admission.write_rate_bucket(), (WriteRateBucket{.tokens = 0, .last_refill = Duration::from_secs(7)}));
  EXPECT_EQ(admission.last_write_admission(), std::nullopt);
  EXPECT_TRUE(admission.admission_marks().empty());
  EXPECT_FALSE(admission.flush_watermark_cached());
}

TEST(DurableWriteAdmissionTest, GradedThrottleEngagesPastTwentyLevelZeroTables) {
  ManualMaintenanceClock clock;
  DurableWriteAdmission admission(LifecycleAdmissionMode::Graded, kMaxRate, clock.now());
  // A copy taken at time zero, used below to show that a call which does not throttle leaves both
  // the tokens and the refill time alone.
  const WriteRateBucket untouched = admission.write_rate_bucket();

  // Twenty tables is the last count that keeps the full rate; the twenty-first starts the ramp.
  admission.refresh_admitted_write_rate(20, config());
  EXPECT_EQ(admission.admitted_write_rate(), kMaxRate);
  clock.advance(Duration::from_secs(1));
  // A hundred seconds' worth of writes after one second would be far over budget, so a delay of 0
  // can only mean that the throttle is not engaged.
  EXPECT_EQ(admission.graded_write_throttle_delay_millis(config(), clock, 100 * kMaxRate), 0u);
  // The refill time is still zero although the clock stands at one second. That whole second is
  // therefore credited once the throttle engages below.
  EXPECT_EQ(admission.write_rate_bucket(), untouched) << "not engaged: the bucket is not charged";

  admission.refresh_admitted_write_rate(21, config());
  // The rate has to be refreshed before the delay is asked for, because the delay is worked out
  // from the rate stored here.
  EXPECT_EQ(admission.admitted_write_rate(), 14'468'325u);
  // One second refilled the bucket to the full rate; a tenth of a second more
  // than that waits 100 ms.
  EXPECT_EQ(admission.graded_write_throttle_delay_millis(config(), clock, 14'468'325 + 1'446'833), 100u);
  // The shortfall is paid by the wait and not carried over as debt, so the bucket ends at zero.
  // The clock then stands still, and the next charge finds nothing to spend: a single unit is
  // worth far less than a millisecond at this rate, yet still costs 1 ms.
  EXPECT_EQ(admission.write_rate_bucket(), (WriteRateBucket{.tokens = 0, .last_refill = clock.now()}));
  // Later charges share the bucket; the delay is capped at 250 ms.
  EXPECT_EQ(admission.graded_write_throttle_delay_millis(config(), clock, 1), 1u);
  // Without the cap, 16'777'216 units at 14'468'325 per second would wait about 1159 ms.
  EXPECT_EQ(admission.graded_write_throttle_delay_millis(config(), clock, kMaxRate), 250u);

  // Back under twenty tables the throttle lets go again.
  admission.refresh_admitted_write_rate(3, config());
  // The bucket is still empty and the clock has not moved, so the zero comes from the throttle
  // being off and not from tokens saved up.
  EXPECT_EQ(admission.graded_write_throttle_delay_millis(config(), clock, kMaxRate), 0u);
}

TEST(DurableWriteAdmissionTest, LegacyModeNeverRampsOrCharges) {
  ManualMaintenanceClock clock;
  DurableWriteAdmission admission(LifecycleAdmissionMode::Legacy, kMaxRate, clock.now());
  // Twice the table count at which the graded mode still runs at full rate, yet the legacy rate
  // does not move.
  admission.refresh_admitted_write_rate(40, config());
  EXPECT_EQ(admission.admitted_write_rate(), kMaxRate);
  // Even a rate below the maximum from the start does not engage it.
  DurableWriteAdmission slow(LifecycleAdmissionMode::Legacy, 1, clock.now());
  clock.advance(Duration::from_secs(1));
  // At a rate of 1, one second earns a single token, so a charge of this size would reach the
  // delay cap if legacy mode throttled.
  EXPECT_EQ(slow.graded_write_throttle_delay_millis(config(), clock, kMaxRate), 0u);
  // The clock reads one second while the refill time is still zero, which shows that the bucket
  // was not touched.
  EXPECT_EQ(slow.write_rate_bucket().last_refill, Duration::zero());
}

// Uses one fixed branch, so that the admission marks left by one call can be found again by the
// next. Tests that need a maintenance task add it themselves.
LifecycleStoragePressure pressure(Severity severity, Reason reason) {
  LifecycleStoragePressure p;
  p.branch_id = test::branch(0x11);
  p.severity = severity;
  p.reason = reason;
  return p;
}

TEST(DurableWriteAdmissionTest, RecordsOnlyAdmissionsThatPass) {
  DurableWriteAdmission admission(LifecycleAdmissionMode::Graded, kMaxRate, Duration::zero());
  ASSERT_TRUE(admission.admit_pressure(pressure(Severity::Background, Reason::ActiveMutableBytes)).has_value());
  ASSERT_TRUE(admission.last_write_admission().has_value());

  // Clears the record of the first admission, so that an empty record after the refusal shows that
  // the refusal stored nothing.
  admission.clear_last_write_admission();
  auto refused = admission.admit_pressure(pressure(Severity::BlockMutatingAdmission, Reason::MaintenanceQueueBacklog));
  ASSERT_FALSE(refused.has_value());
  // Retryable, because the same write can pass once maintenance has brought the pressure down.
  EXPECT_TRUE(refused.error().retryable());
  EXPECT_EQ(admission.last_write_admission(), std::nullopt);
  // The refusal marks the branch. The mark stays until a later admission of that branch passes.
  EXPECT_EQ(admission.admission_marks(), AdmissionMarks{test::branch(0x11)});

  admission.clear_last_write_admission();
  auto cleared = admission.admit_pressure(pressure(Severity::Urgent, Reason::FrozenBacklog));
  ASSERT_TRUE(cleared.has_value());
  // Set because this admission found the mark left by the refusal. Passing also removes the mark,
  // even though the pressure is still urgent.
  EXPECT_TRUE(cleared->block_cleared);
  EXPECT_TRUE(cleared->urgent);
  EXPECT_EQ(admission.last_write_admission(), *cleared);
  EXPECT_TRUE(admission.admission_marks().empty());
}

// Stands in for the durable runtime's own operations: answers as scripted and
// records what admission asked of it.
class ScriptedRuntime final : public DurableAdmissionRuntime {
 public:
  // Measurements and WAL growth results are whole result values, so a test can script either a
  // success or an error by assignment.
  LifecycleResult<LifecycleStoragePressure> pressure = LifecycleStoragePressure{};
  std::optional<LifecycleError> enqueue_refusal;
  std::optional<LifecycleError> run_failure;
  LifecycleResult<LifecycleWalGrowthOutcome> wal_growth = LifecycleWalGrowthOutcome{};
  RecoveryHealth health;
  // The calls in the order they arrive. Health reports are not listed here; they show up in the
  // health field instead.
  std::vector<std::string> calls;

  LifecycleResult<LifecycleStoragePressure> storage_pressure_for_branch(const core::BranchId&) override {
    calls.push_back("pressure");
    return pressure;
  }
  LifecycleResult<MaintenanceEnqueueReceipt> enqueue_maintenance(const MaintenanceTaskRequest& request) override {
    calls.push_back("enqueue " + std::string(variant_name(request.kind)));
    if (enqueue_refusal) return std::unexpected(*enqueue_refusal);
    MaintenanceEnqueueReceipt receipt;
    // A recognizable id: seeing 77 again in the run call proves that admission ran the task it had
    // just queued.
    receipt.task_id = 77;
    return receipt;
  }
  LifecycleResult<MaintenanceOutcome> run_inline_maintenance_task(MaintenanceTaskKind kind, uint64_t id) override {
    calls.push_back("run " + std::string(variant_name(kind)) + " " + std::to_string(id));
    if (run_failure) return std::unexpected(*run_failure);
    return MaintenanceOutcome::completed(kind);
  }
  LifecycleResult<LifecycleWalGrowthOutcome> evaluate_wal_growth_policy() override {
    calls.push_back("wal growth");
    return wal_growth;
  }
  void record_recovery_health(const RecoveryHealth& h) override {
    // Keeps the more severe health, so a milder or equal report changes nothing. A test that wants
    // to see a fresh report has to reset the field first.
    if (h.more_severe_than(health)) health = h;
  }
};

// The full set of conditions for an inline run apart from the policy: urgent severity and a task
// to run. Tests take one away or raise the severity to see what changes.
LifecycleStoragePressure urgent_flush() {
  LifecycleStoragePressure p = pressure(Severity::Urgent, Reason::FrozenBacklog);
  p.task = MaintenanceTaskRequest::flush(test::branch(0x11));
  return p;
}

TEST(DurableBranchAdmissionTest, InlinePolicyRunsTheUrgentTaskBeforeTheCommit) {
  DurableWriteAdmission admission(LifecycleAdmissionMode::Graded, kMaxRate, Duration::zero());
  ScriptedRuntime runtime;
  runtime.pressure = urgent_flush();
  ASSERT_TRUE(admission
                  .evaluate_mutating_write_admission_for_branch(runtime, test::branch(0x11),
                                                                MaintenanceSchedulingPolicy::Inline)
                  .has_value());
  // Pressure is measured once, before the task runs. It is not measured again afterwards, which is
  // why the recorded admission holds the earlier value.
  EXPECT_EQ(runtime.calls, (std::vector<std::string>{"pressure", "enqueue Flush", "run Flush 77"}));
  ASSERT_TRUE(admission.last_write_admission().has_value());
  EXPECT_TRUE(admission.last_write_admission()->inline_maintenance_ran);
  EXPECT_TRUE(admission.last_write_admission()->urgent);
  EXPECT_EQ(admission.last_write_admission()->pressure, urgent_flush()) << "the pressure before maintenance";
}

// Inline maintenance is best effort. When it fails at either step the write is still admitted, and
// the recorded admission says that no maintenance ran.
TEST(DurableBranchAdmissionTest, InlineMaintenanceFailuresNeverFailTheCommit) {
  const auto refusal = LifecycleError::maintenance_queue_full("maintenance queue is full");
  struct Case {
    const char* label;
    bool refuse_enqueue;
    bool fail_run;
    std::vector<std::string> calls;
  } cases[] = {
      {"enqueue refused", true, false, {"pressure", "enqueue Flush"}},
      {"run failed", false, true, {"pressure", "enqueue Flush", "run Flush 77"}},
  };
  for (const auto& c : cases) {
    DurableWriteAdmission admission(LifecycleAdmissionMode::Graded, kMaxRate, Duration::zero());
    ScriptedRuntime runtime;
    runtime.pressure = urgent_flush();
    // A refused enqueue gives no task id, so the expected calls stop there; a failed run comes one
    // step later and leaves the run call in the list.
    if (c.refuse_enqueue) runtime.enqueue_refusal = refusal;
    if (c.fail_run) runtime.run_failure = LifecycleError::maintenance_task_failed("flush failed");
    EXPECT_TRUE(admission
                    .evaluate_mutating_write_admission_for_branch(runtime, test::branch(0x11),
                                                                  MaintenanceSchedulingPolicy::Inline)
                    .has_value())
        << c.label;
    EXPECT_EQ(runtime.calls, c.calls) << c.label;
    ASSERT_TRUE(admission.last_write_admission().has_value()) << c.label;
    EXPECT_FALSE(admission.last_write_admission()->inline_maintenance_ran) << c.label;
  }
}

// Each case lacks exactly one of the three conditions: the inline policy, urgent severity or a
// task. Any one missing is enough to prevent the run.
TEST(DurableBranchAdmissionTest, NoInlineRunWithoutInlinePolicyUrgencyAndTask) {
  LifecycleStoragePressure background = urgent_flush();
  background.severity = Severity::Background;
  LifecycleStoragePressure taskless = urgent_flush();
  taskless.task.reset();
  const struct {
    const char* label;
    LifecycleStoragePressure pressure;
    MaintenanceSchedulingPolicy policy;
  } cases[] = {
      {"queued policy", urgent_flush(), MaintenanceSchedulingPolicy::Queued},
      {"background policy", urgent_flush(), MaintenanceSchedulingPolicy::Background},
      {"background severity", background, MaintenanceSchedulingPolicy::Inline},
      {"no task", taskless, MaintenanceSchedulingPolicy::Inline},
  };
  for (const auto& c : cases) {
    DurableWriteAdmission admission(LifecycleAdmissionMode::Graded, kMaxRate, Duration::zero());
    ScriptedRuntime runtime;
    runtime.pressure = c.pressure;
    ASSERT_TRUE(admission.evaluate_mutating_write_admission_for_branch(runtime, test::branch(0x11), c.policy)
                    .has_value())
        << c.label;
    // The task is not even enqueued from this path; measuring the pressure is the whole
    // conversation with the runtime.
    EXPECT_EQ(runtime.calls, std::vector<std::string>{"pressure"}) << c.label;
    // Comparing the whole struct also checks that the urgent flag follows the severity and that no
    // other field was set along the way.
    EXPECT_EQ(admission.last_write_admission(),
              (LifecycleWriteAdmission{.pressure = c.pressure, .urgent = c.pressure.severity == Severity::Urgent}))
        << c.label;
  }
}

TEST(DurableBranchAdmissionTest, RefusalsLeaveNoLastAdmission) {
  DurableWriteAdmission admission(LifecycleAdmissionMode::Graded, kMaxRate, Duration::zero());
  ScriptedRuntime runtime;
  // A write without pressure is admitted first, so that there is a recorded admission for the
  // refusal to remove.
  runtime.pressure = pressure(Severity::None, Reason::None);
  ASSERT_TRUE(admission
                  .evaluate_mutating_write_admission_for_branch(runtime, test::branch(0x11),
                                                                MaintenanceSchedulingPolicy::Inline)
                  .has_value());
  ASSERT_TRUE(admission.last_write_admission().has_value());

  // A blocking branch: refused, marked, and no admission recorded.
  LifecycleStoragePressure blocking = urgent_flush();
  // The task and the inline policy are both still present, so severity alone has to keep the task
  // from running.
  blocking.severity = Severity::BlockMutatingAdmission;
  runtime.pressure = blocking;
  auto refused = admission.evaluate_mutating_write_admission_for_branch(runtime, test::branch(0x11),
                                                                        MaintenanceSchedulingPolicy::Inline);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "mutating commit admission requires maintenance progress");
  // Unlike in the direct admit_pressure test, nothing cleared the record by hand: the evaluation
  // itself drops the earlier admission.
  EXPECT_EQ(admission.last_write_admission(), std::nullopt);
  EXPECT_EQ(admission.admission_marks(), AdmissionMarks{test::branch(0x11)});
  EXPECT_EQ(std::count(runtime.calls.begin(), runtime.calls.end(), "run Flush 77"), 0);

  // A failed measurement is returned as is.
  runtime.pressure = std::unexpected(LifecycleError::branch_not_found(test::branch(0x11)));
  auto unmeasured = admission.evaluate_mutating_write_admission_for_branch(runtime, test::branch(0x11),
                                                                           MaintenanceSchedulingPolicy::Queued);
  ASSERT_FALSE(unmeasured.has_value());
  EXPECT_EQ(unmeasured.error().kind(), LifecycleError::Kind::BranchNotFound);
  EXPECT_EQ(admission.last_write_admission(), std::nullopt);
}

TEST(DurableWalGrowthRecordTest, FailedEvaluationIsRecordedAsDeferredDebt) {
  DurableWriteAdmission admission(LifecycleAdmissionMode::Graded, kMaxRate, Duration::zero());
  ScriptedRuntime runtime;
  const auto wal_failure = LifecycleError::lower_layer(LifecycleLowerLayer::Service, "WAL service failed");
  // The evaluation returns an error and so has no facts to offer. Admission has to build an
  // outcome by itself: default facts, no trigger, zero commits and the error kept for the reader.
  runtime.wal_growth = std::unexpected(wal_failure);
  admission.evaluate_and_record_wal_growth_policy(runtime);
  ASSERT_TRUE(admission.last_wal_growth_outcome().has_value());
  // Refers to the outcome held by the admission object, so it is checked before the next
  // evaluation replaces it.
  const LifecycleWalGrowthOutcome& deferred = *admission.last_wal_growth_outcome();
  EXPECT_EQ(deferred.action, action_byte(LifecycleWalGrowthAction::Deferred));
  EXPECT_EQ(deferred.trigger, kNoWalGrowthTrigger);
  EXPECT_EQ(deferred.growth_facts, service::WalGrowthFacts{});
  EXPECT_EQ(deferred.commits_since_flush_watermark, 0u);
  EXPECT_EQ(deferred.error, wal_failure);
  EXPECT_EQ(deferred.enqueue_receipt, std::nullopt);
  const RecoveryHealth debt = RecoveryHealth::degraded(
      2, {RecoveryFault{.reason = "WAL growth maintenance deferred", .branch_id = std::nullopt, .kind = 9}});
  EXPECT_EQ(deferred.health, debt);
  EXPECT_EQ(runtime.health, debt) << "folded into the runtime's health";

  // A successful evaluation replaces the outcome and leaves the health alone.
  LifecycleWalGrowthOutcome enqueued;
  enqueued.action = action_byte(LifecycleWalGrowthAction::Enqueued);
  enqueued.trigger = trigger_byte(LifecycleWalGrowthTrigger::RetainedSegments);
  enqueued.enqueue_receipt.emplace();
  enqueued.enqueue_receipt->task_id = 5;
  runtime.wal_growth = enqueued;
  // Reset first, because the scripted runtime keeps the worst health it has seen and the old debt
  // would hide whether this evaluation reported one.
  runtime.health = RecoveryHealth::healthy();
  admission.evaluate_and_record_wal_growth_policy(runtime);
  EXPECT_EQ(admission.last_wal_growth_outcome(), enqueued);
  EXPECT_TRUE(runtime.health.is_healthy());

  // An evaluation that itself deferred with a debt has that debt recorded too.
  runtime.wal_growth = LifecycleWalGrowthOutcome::deferred_with_health(
      service::WalGrowthFacts{.segment_count = 3, .retained_bytes = 900}, 12,
      trigger_byte(LifecycleWalGrowthTrigger::RetainedBytes),
      LifecycleError::maintenance_queue_full("maintenance queue is full"));
  // This evaluation succeeds as a call but carries a deferral, so its own facts (900 bytes, 12
  // commits) are kept instead of defaults. The health goes from healthy to the same debt as after
  // a failed evaluation.
  admission.evaluate_and_record_wal_growth_policy(runtime);
  EXPECT_EQ(admission.last_wal_growth_outcome()->growth_facts.retained_bytes, 900u);
  EXPECT_EQ(admission.last_wal_growth_outcome()->commits_since_flush_watermark, 12u);
  EXPECT_EQ(runtime.health, debt);
}

// A database manifest and a WAL in one temp dir, behind a backend that counts
// manifest reads and can fail reads and listings.
class DurableWalBackpressureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook ignores the object name, so it counts and can fail every read that passes this
    // backend. It is installed before the WAL opens, so tests reset the counter or compare against
    // zero where the count matters.
    counting_.fail_read_object = [this](const ObjectName&) -> std::optional<BackendError> {
      ++manifest_reads_;
      if (fail_reads_) return BackendError(BackendErrorKind::Unavailable, "offline");
      return std::nullopt;
    };
    service::WalServiceConfig wal_config;
    wal_config.append_buffer_bytes = 0;
    auto wal = service::WalService::open(backend::BackendHandle::borrowed(counting_), testing::kWalDatabaseId, 1,
                                         service::WalDurabilityPolicy::Standard, wal_config);
    ASSERT_TRUE(wal.has_value()) << wal.error().to_string();
    wal_.emplace(std::move(wal).value());
  }
  void create_manifest() { ASSERT_TRUE(manifests_.create_initial(kDatabase, "identity").has_value()); }
  // Listings fail from here on, until the test sets the hook back to nullptr.
  void fail_listing() {
    counting_.fail_list_prefix = [](const ObjectPrefix&) -> std::optional<BackendError> {
      return BackendError(BackendErrorKind::Unavailable, "offline");
    };
  }

  static constexpr service::DatabaseId kDatabase{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The members below build on one another: the file system on the directory, the counting backend
  // on the file system, the manifest service on the counting backend. Keep this order, since it
  // also fixes the reverse order of destruction.
  testing::ScopedTempDir dir_;
  backend::LocalFsBackend fs_{dir_.path().string()};
  testing::CountingBackend counting_{fs_};
  service::DatabaseManifestService manifests_{backend::BackendHandle::borrowed(counting_)};
  std::optional<service::WalService> wal_;
  std::atomic<int> manifest_reads_{0};
  std::atomic<bool> fail_reads_{false};
  DurableWriteAdmission admission_{LifecycleAdmissionMode::Graded, kMaxRate, Duration::zero()};
};

TEST_F(DurableWalBackpressureTest, FlushWatermarkIsCachedUntilInvalidated) {
  create_manifest();
  // With no watermark in the manifest the lag is counted from zero, so it equals the visible
  // version.
  EXPECT_EQ(admission_.commits_since_flush_watermark(manifests_, 42).value(), 42u) << "no watermark yet";
  // Saved now and checked further down, to prove that the first call really went to the manifest
  // and that a later count of zero means a cache hit.
  const int reads = manifest_reads_.load();
  ASSERT_TRUE(manifests_.persist_flush_watermark(30).has_value());
  // The cache still answers from the manifest as first loaded, without a read.
  manifest_reads_ = 0;
  // The true lag is now 42 - 30 = 12, but the cache does not know that. Code that moves the
  // watermark has to invalidate the cache, or admission keeps working with the old lag.
  EXPECT_EQ(admission_.commits_since_flush_watermark(manifests_, 42).value(), 42u);
  EXPECT_EQ(manifest_reads_.load(), 0);
  ASSERT_GT(reads, 0);

  admission_.invalidate_flush_watermark_cache();
  EXPECT_EQ(admission_.commits_since_flush_watermark(manifests_, 42).value(), 12u);
  EXPECT_GT(manifest_reads_.load(), 0);
  // A checkpoint watermark above the flush watermark wins; above the visible version the lag is 0.
  ASSERT_TRUE(manifests_.persist_snapshot_facts_with_flush_boundary(1, 50, std::nullopt).has_value());
  // The manifest now holds a flush watermark of 30 and a checkpoint at 50, and the higher one
  // counts. At visible version 42 the difference would be negative, so the lag stops at 0 instead
  // of wrapping around.
  admission_.invalidate_flush_watermark_cache();
  EXPECT_EQ(admission_.commits_since_flush_watermark(manifests_, 42).value(), 0u);
  // No invalidation is needed when the visible version moves: the cache holds the watermark and
  // not the lag, so 58 - 50 gives 8.
  EXPECT_EQ(admission_.commits_since_flush_watermark(manifests_, 58).value(), 8u);
}

TEST_F(DurableWalBackpressureTest, ManifestFailuresLeaveTheCacheEmpty) {
  auto missing = admission_.commits_since_flush_watermark(manifests_, 5);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().layer(), LifecycleLowerLayer::Service);
  EXPECT_EQ(missing.error().reason(), "database manifest missing");
  // A failure must not be cached, or the lag would stay wrong after the manifest appears.
  EXPECT_FALSE(admission_.flush_watermark_cached());

  create_manifest();
  // The manifest exists now, so this covers a failed read as opposed to a missing manifest. The
  // two carry different reasons.
  fail_reads_ = true;
  auto unreadable = admission_.current_wal_growth_backpressure_snapshot(*wal_, manifests_, LifecycleWalGrowthPolicy{}, 5);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().reason(), "database manifest read failed");
  EXPECT_FALSE(admission_.flush_watermark_cached());
  fail_reads_ = false;
  // The first call after reads recover loads the manifest without any invalidation, because the
  // earlier failures left nothing behind.
  EXPECT_EQ(admission_.commits_since_flush_watermark(manifests_, 5).value(), 5u);
  EXPECT_TRUE(admission_.flush_watermark_cached());
}

TEST_F(DurableWalBackpressureTest, SnapshotReportsTheHardTrigger) {
  create_manifest();
  // The first measurement lists the WAL's segments; a listing failure fails it.
  fail_listing();
  auto failed = admission_.current_wal_growth_backpressure_snapshot(*wal_, manifests_, LifecycleWalGrowthPolicy{}, 3);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().reason(), "WAL service failed");
  // Listings have to work again before the measurements below.
  counting_.fail_list_prefix = nullptr;

  for (uint64_t v = 1; v <= 3; ++v) { auto appended = wal_->append_commit_record(testing::wal_record(v, 100)); ASSERT_TRUE(appended.has_value()) << appended.error().to_string(); }
  // Taken from the WAL itself, so that the expectations do not depend on how large the records
  // turn out on disk.
  const service::WalGrowthFacts facts = wal_->growth_facts().value();

  LifecycleWalGrowthPolicy policy;
  auto quiet = admission_.current_wal_growth_backpressure_snapshot(*wal_, manifests_, policy, 3);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(*quiet, (LifecycleWalGrowthBackpressure{
                        .growth_facts = facts, .commits_since_flush_watermark = 3, .trigger = kNoWalGrowthTrigger}));

  // The hard trigger fires above sixteen times the configured limit. Dividing the retained bytes
  // by 16 and subtracting one puts them just past that point: 330 bytes would give a limit of 19,
  // and 19 * 16 = 304 is below 330.
  policy.max_retained_wal_bytes = facts.retained_bytes / 16 - 1;
  EXPECT_EQ(admission_.current_wal_growth_backpressure_snapshot(*wal_, manifests_, policy, 3).value().trigger,
            trigger_byte(LifecycleWalGrowthTrigger::RetainedBytes));
  // The byte limit is still exceeded; turning the policy off is what silences the trigger.
  policy.enabled = false;
  EXPECT_EQ(admission_.current_wal_growth_backpressure_snapshot(*wal_, manifests_, policy, 3).value().trigger,
            kNoWalGrowthTrigger);

  LifecycleWalGrowthPolicy by_commits;
  by_commits.max_commits_since_checkpoint = 2;
  // The commit limit is scaled the same way: 2 * 16 = 32 commits are still allowed, and the 33rd
  // triggers. With no watermark in the manifest, the visible version is the commit count.
  EXPECT_EQ(admission_.current_wal_growth_backpressure_snapshot(*wal_, manifests_, by_commits, 32).value().trigger,
            kNoWalGrowthTrigger);
  EXPECT_EQ(admission_.current_wal_growth_backpressure_snapshot(*wal_, manifests_, by_commits, 33).value().trigger,
            trigger_byte(LifecycleWalGrowthTrigger::CommitsSinceCheckpoint));

}

}  // namespace
}  // namespace morvex::storage::lifecycle
