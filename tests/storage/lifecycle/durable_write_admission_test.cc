/*
 * Exercises the write admission object on two fronts: the rate throttle with its pressure gate,
 * and the WAL growth measurement. The throttle tests drive a manual clock, set the rate from a
 * level-zero table count, then charge bytes against a token bucket and check the returned delay.
 * The fixture tests put a real manifest service and WAL over a backend with failure hooks, and
 * follow how the admission caches the flush watermark. That cache is shared by the commit-lag and
 * snapshot calls, so a test that changes the manifest must invalidate it before expecting a new
 * answer.
 */
#include "storage/lifecycle/durable_write_admission.h"

#include <atomic>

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

// Equals the default write_throttle_max_bytes_per_second, since an admission created from the
// default config is expected to start at this rate. Changing that default means changing this
// constant too.
constexpr uint64_t kMaxRate = 16'777'216;

LifecycleConfig config() { return LifecycleConfig{}; }

// The clock is moved to 7 s first, so the last_refill check shows that the bucket starts at the
// time passed in and not at zero. The mode is compared with the environment's answer because
// create() takes no mode; the tests below pass one explicitly and do not depend on the
// environment.
TEST(DurableWriteAdmissionTest, StartsAtTheMaximumRateWithAnEmptyBucket) {
  ManualMaintenanceClock clock;
  clock.advance(Duration::from_secs(7));
  auto admission = DurableWriteAdmission::create(config(), clock.now());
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
  // A copy taken before any charge, used to show that a call below the threshold changes neither
  // the tokens nor the refill time.
  const WriteRateBucket untouched = admission.write_rate_bucket();

  admission.refresh_admitted_write_rate(20, config());
  EXPECT_EQ(admission.admitted_write_rate(), kMaxRate);
  clock.advance(Duration::from_secs(1));
  // Twenty tables is still outside the ramp, so even a charge of 100 times the maximum rate waits
  // 0 ms. The refill time also stays at zero, which is what leaves a full second of refill for the
  // first engaged charge below.
  EXPECT_EQ(admission.graded_write_throttle_delay_millis(config(), clock, 100 * kMaxRate), 0u);
  EXPECT_EQ(admission.write_rate_bucket(), untouched) << "not engaged: the bucket is not charged";

  admission.refresh_admitted_write_rate(21, config());
  EXPECT_EQ(admission.admitted_write_rate(), 14'468'325u);
  // One second refilled the bucket to the full rate; a tenth of a second more
  // than that waits 100 ms.
  EXPECT_EQ(admission.graded_write_throttle_delay_millis(config(), clock, 14'468'325 + 1'446'833), 100u);
  // The refill gave 14,468,325 tokens, leaving 1,446,833 bytes short. At this rate that is
  // 100.00003 ms and comes out as 100, so the fraction is dropped. The shortfall is paid by the
  // delay and not carried as debt: the bucket ends at 0.
  EXPECT_EQ(admission.write_rate_bucket(), (WriteRateBucket{.tokens = 0, .last_refill = clock.now()}));
  // Later charges share the bucket; the delay is capped at 250 ms.
  EXPECT_EQ(admission.graded_write_throttle_delay_millis(config(), clock, 1), 1u);
  // The clock has not moved, so the bucket is still empty and the whole charge is short:
  // 16,777,216 bytes at 14,468,325 per second would be about 1,159 ms without the cap. The
  // one-byte charge above shows the other end, where a tiny shortfall still costs 1 ms.
  EXPECT_EQ(admission.graded_write_throttle_delay_millis(config(), clock, kMaxRate), 250u);

  // Back under twenty tables the throttle lets go again.
  admission.refresh_admitted_write_rate(3, config());
  EXPECT_EQ(admission.graded_write_throttle_delay_millis(config(), clock, kMaxRate), 0u);
}

TEST(DurableWriteAdmissionTest, LegacyModeNeverRampsOrCharges) {
  ManualMaintenanceClock clock;
  DurableWriteAdmission admission(LifecycleAdmissionMode::Legacy, kMaxRate, clock.now());
  admission.refresh_admitted_write_rate(40, config());
  EXPECT_EQ(admission.admitted_write_rate(), kMaxRate);
  // Even a rate below the maximum from the start does not engage it.
  DurableWriteAdmission slow(LifecycleAdmissionMode::Legacy, 1, clock.now());
  clock.advance(Duration::from_secs(1));
  // With a rate of 1 byte per second this charge would hit the cap in graded mode. A delay of 0
  // and a refill time still at zero, although the clock stands at 1 s, show that the bucket was
  // not consulted.
  EXPECT_EQ(slow.graded_write_throttle_delay_millis(config(), clock, kMaxRate), 0u);
  EXPECT_EQ(slow.write_rate_bucket().last_refill, Duration::zero());
}

// Uses one fixed branch, so the mark left by a refusal and the later clearing concern the same
// branch.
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

  // Drops the record of the admission that passed; otherwise the nullopt check after the refusal
  // could not tell whether the refused call had stored anything.
  admission.clear_last_write_admission();
  auto refused = admission.admit_pressure(pressure(Severity::BlockMutatingAdmission, Reason::MaintenanceQueueBacklog));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().retryable());
  EXPECT_EQ(admission.last_write_admission(), std::nullopt);
  // A refusal leaves a mark for its branch. The next admission that passes for this branch removes
  // it and reports that through block_cleared.
  EXPECT_EQ(admission.admission_marks(), AdmissionMarks{test::branch(0x11)});

  admission.clear_last_write_admission();
  auto cleared = admission.admit_pressure(pressure(Severity::Urgent, Reason::FrozenBacklog));
  ASSERT_TRUE(cleared.has_value());
  EXPECT_TRUE(cleared->block_cleared);
  EXPECT_TRUE(cleared->urgent);
  EXPECT_EQ(admission.last_write_admission(), *cleared);
  EXPECT_TRUE(admission.admission_marks().empty());
}

// A database manifest and a WAL in one temp dir, behind a backend that counts
// manifest reads and can fail reads and listings.
class DurableWalBackpressureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs on object reads through the counting backend and counts before deciding to fail, so
    // failed reads are included. It reads fail_reads_ at call time, which lets a test switch
    // failures on and off midway.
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
  // Not part of SetUp because one test needs the manifest to be missing. A failing ASSERT here
  // returns from this helper only, and the calling test goes on.
  void create_manifest() { ASSERT_TRUE(manifests_.create_initial(kDatabase, "identity").has_value()); }
  void fail_listing() {
    counting_.fail_list_prefix = [](const ObjectPrefix&) -> std::optional<BackendError> {
      return BackendError(BackendErrorKind::Unavailable, "offline");
    };
  }

  static constexpr service::DatabaseId kDatabase{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Declaration order matters: fs_ is built from dir_'s path, counting_ wraps fs_, and manifests_
  // and wal_ borrow counting_. Destruction runs in reverse, so the borrowers go before what they
  // borrow.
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
  EXPECT_EQ(admission_.commits_since_flush_watermark(manifests_, 42).value(), 42u) << "no watermark yet";
  const int reads = manifest_reads_.load();
  ASSERT_TRUE(manifests_.persist_flush_watermark(30).has_value());
  // The cache still answers from the manifest as first loaded, without a read.
  manifest_reads_ = 0;
  // The counter was reset after the persist call, so reads made while persisting cannot be
  // mistaken for reads made by this lookup.
  EXPECT_EQ(admission_.commits_since_flush_watermark(manifests_, 42).value(), 42u);
  EXPECT_EQ(manifest_reads_.load(), 0);
  ASSERT_GT(reads, 0);

  admission_.invalidate_flush_watermark_cache();
  // The reloaded watermark is 30, so the lag is 42 - 30 = 12.
  EXPECT_EQ(admission_.commits_since_flush_watermark(manifests_, 42).value(), 12u);
  EXPECT_GT(manifest_reads_.load(), 0);
  // A checkpoint watermark above the flush watermark wins; above the visible version the lag is 0.
  ASSERT_TRUE(manifests_.persist_snapshot_facts_with_flush_boundary(1, 50, std::nullopt).has_value());
  admission_.invalidate_flush_watermark_cache();
  EXPECT_EQ(admission_.commits_since_flush_watermark(manifests_, 42).value(), 0u);
  // What is cached is the watermark, not the lag: without another invalidation a different visible
  // version gives 58 - 50 = 8, where 42 gave 0 instead of wrapping below zero.
  EXPECT_EQ(admission_.commits_since_flush_watermark(manifests_, 58).value(), 8u);
}

TEST_F(DurableWalBackpressureTest, ManifestFailuresLeaveTheCacheEmpty) {
  auto missing = admission_.commits_since_flush_watermark(manifests_, 5);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().layer(), LifecycleLowerLayer::Service);
  EXPECT_EQ(missing.error().reason(), "database manifest missing");
  EXPECT_FALSE(admission_.flush_watermark_cached());

  create_manifest();
  // Set only after the manifest exists, so that creating it is not affected by the failing reads.
  fail_reads_ = true;
  auto unreadable = admission_.current_wal_growth_backpressure_snapshot(*wal_, manifests_, LifecycleWalGrowthPolicy{}, 5);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().reason(), "database manifest read failed");
  EXPECT_FALSE(admission_.flush_watermark_cached());
  fail_reads_ = false;
  // No invalidation is needed after a failed load, because nothing was stored; the next call
  // simply reads again.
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
  counting_.fail_list_prefix = nullptr;

  for (uint64_t v = 1; v <= 3; ++v) { auto appended = wal_->append_commit_record(testing::wal_record(v, 100)); ASSERT_TRUE(appended.has_value()) << appended.error().to_string(); }
  // Taken after the last append, so the same facts hold for the snapshots below.
  const service::WalGrowthFacts facts = wal_->growth_facts().value();

  LifecycleWalGrowthPolicy policy;
  auto quiet = admission_.current_wal_growth_backpressure_snapshot(*wal_, manifests_, policy, 3);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(*quiet, (LifecycleWalGrowthBackpressure{
                        .growth_facts = facts, .commits_since_flush_watermark = 3, .trigger = kNoWalGrowthTrigger}));

  // The trigger fires well above the configured limit, so the limit is set to where 16 times its
  // value is still below the retained bytes: 1,600 retained gives 99, and 99 * 16 = 1,584. This
  // needs at least 32 retained bytes, since 16 to 31 would give a limit of 0.
  policy.max_retained_wal_bytes = facts.retained_bytes / 16 - 1;
  EXPECT_EQ(admission_.current_wal_growth_backpressure_snapshot(*wal_, manifests_, policy, 3).value().trigger,
            trigger_byte(LifecycleWalGrowthTrigger::RetainedBytes));
  policy.enabled = false;
  EXPECT_EQ(admission_.current_wal_growth_backpressure_snapshot(*wal_, manifests_, policy, 3).value().trigger,
            kNoWalGrowthTrigger);

  // A fresh policy, because the one above is now disabled and carries a tiny byte limit. The
  // commit limit is unset by default, so it has to be given here.
  LifecycleWalGrowthPolicy by_commits;
  by_commits.max_commits_since_checkpoint = 2;
  // No watermark is recorded, so the lag equals the version passed in. With a limit of 2 the
  // threshold is 2 * 16 = 32 and must be exceeded: 32 stays quiet and 33 fires.
  EXPECT_EQ(admission_.current_wal_growth_backpressure_snapshot(*wal_, manifests_, by_commits, 32).value().trigger,
            kNoWalGrowthTrigger);
  EXPECT_EQ(admission_.current_wal_growth_backpressure_snapshot(*wal_, manifests_, by_commits, 33).value().trigger,
            trigger_byte(LifecycleWalGrowthTrigger::CommitsSinceCheckpoint));

}

}  // namespace
}  // namespace morvex::storage::lifecycle
