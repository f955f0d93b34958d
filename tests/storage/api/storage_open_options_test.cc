/*
 * Fixes what StorageOpenOptions::validate accepts and refuses, down to the exact error text, and
 * the values other code derives from the options. The two table tests apply a small change to
 * fresh valid options and validate the result, one table listing refusals and the other accepted
 * values at or near the limits. The remaining tests cover the default WAL segment size, the WAL
 * growth policies and the background settings. Since messages are compared in full, rewording one
 * in the validator means changing its row here.
 */
#include "storage/api/storage_open_options.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage_test_options.h"

namespace morvex::storage::api {
namespace {

using testing::valid_options;
using Kind = StorageApiError::Kind;

// One refused request: change breaks options that were valid before, and kind and message are what
// validate must then report. The name is only printed when a check fails.
struct Refusal {
  std::string name;
  // std::function gives the rows one common type, and their generic lambdas are instantiated with
  // StorageOpenOptions&.
  std::function<void(StorageOpenOptions&)> change;
  Kind kind;
  std::string message;
};

// Most rows break a single rule. The WAL growth rows show an order within one option: limits(0, 0,
// 0) is reported for its bytes, limits(1, 0, 0) for its segments and limits(1, 1, 0) for its
// commits, so a row must satisfy the earlier limits to reach a later one.
TEST(StorageOpenOptionsTest, EachRuleRefusesWithItsFieldAndReason) {
  const std::vector<Refusal> cases = {
      {"block below 4 KiB", [](auto& o) { o.data_block_bytes = 4'095; }, Kind::InvalidArgument,
       "invalid storage API argument data_block_bytes: data block byte target must be within 4 KiB..=1 MiB"},
      {"block above 1 MiB", [](auto& o) { o.data_block_bytes = 1'048'577; }, Kind::InvalidArgument,
       "invalid storage API argument data_block_bytes: data block byte target must be within 4 KiB..=1 MiB"},
      {"wal bytes", [](auto& o) { o.wal_growth = StorageWalGrowthOption::limits(0, 0, 0); }, Kind::InvalidArgument,
       "invalid storage API argument max_retained_wal_bytes: WAL growth byte limit must be greater than zero"},
      {"wal segments", [](auto& o) { o.wal_growth = StorageWalGrowthOption::limits(1, 0, 0); },
       Kind::InvalidArgument,
       "invalid storage API argument max_retained_wal_segments: WAL growth segment limit must be greater than zero"},
      {"wal commits", [](auto& o) { o.wal_growth = StorageWalGrowthOption::limits(1, 1, 0); }, Kind::InvalidArgument,
       "invalid storage API argument max_commits_since_checkpoint: WAL growth commit limit must be greater than "
       "zero"},
      {"workers", [](auto& o) { o.background_worker_count = 0; }, Kind::InvalidArgument,
       "invalid storage API argument background_worker_count: background maintenance worker count must be greater "
       "than zero"},
      {"queue depth", [](auto& o) { o.background_scheduler_queue_depth = 0; }, Kind::InvalidArgument,
       "invalid storage API argument background_scheduler_queue_depth: background maintenance scheduler queue depth "
       "must be greater than zero"},
      {"tasks per wake", [](auto& o) { o.background_max_tasks_per_wake = 0; }, Kind::InvalidArgument,
       "invalid storage API argument background_max_tasks_per_wake: background maintenance max tasks per wake must "
       "be greater than zero"},
      {"runtime per wake", [](auto& o) { o.background_max_runtime_per_wake = core::Duration(0, 0); },
       Kind::InvalidArgument,
       "invalid storage API argument background_max_runtime_per_wake: background maintenance max runtime per wake "
       "must be greater than zero"},
      {"wal segment", [](auto& o) { o.wal_segment_size = 1'023; }, Kind::InvalidArgument,
       "invalid storage API argument wal_segment_size: test WAL segment size is invalid"},
      {"lossy cache",
       [](auto& o) {
         // Both changes are needed: cache mode passes by itself, and so does lossy recovery in a
         // durable mode. Only the pair is refused, and the error names strict_recovery, not mode.
         o.mode = StorageOpenMode::Cache;
         o.strict_recovery = false;
       },
       Kind::InvalidArgument,
       "invalid storage API argument strict_recovery: cache mode cannot request lossy durable recovery fallback"},
      {"object durable", [](auto& o) { o.mode = StorageOpenMode::ObjectDurable; }, Kind::UnsupportedCapability,
       "unsupported storage capability object_durable: object-durable storage is not a V1 production mode"},
      {"distributed writer", [](auto& o) { o.mode = StorageOpenMode::DistributedWriter; },
       Kind::UnsupportedCapability,
       "unsupported storage capability distributed_writer: distributed writer coordination is not a V1 production "
       "mode"},
      // The first failing rule wins.
      {"block before workers",
       [](auto& o) {
         // The worker count is broken first, yet the block size is reported, so the order of the
         // rules decides and not the order in which fields were set.
         o.background_worker_count = 0;
         o.data_block_bytes = 100;
       },
       Kind::InvalidArgument,
       "invalid storage API argument data_block_bytes: data block byte target must be within 4 KiB..=1 MiB"},
      {"background before segment and mode",
       [](auto& o) {
         // Three rules are broken at once. The background rule is reported, which places it ahead
         // of both the segment size and the unsupported mode, even though the mode would give
         // another error kind.
         o.background_max_tasks_per_wake = 0;
         o.wal_segment_size = 1;
         o.mode = StorageOpenMode::ObjectDurable;
       },
       Kind::InvalidArgument,
       "invalid storage API argument background_max_tasks_per_wake: background maintenance max tasks per wake must "
       "be greater than zero"},
      // An in-memory database never uses the background settings, but they are checked.
      {"cache background",
       [](auto& o) {
         o.mode = StorageOpenMode::Cache;
         o.background_scheduler_queue_depth = 0;
       },
       Kind::InvalidArgument,
       "invalid storage API argument background_scheduler_queue_depth: background maintenance scheduler queue depth "
       "must be greater than zero"},
  };
  for (const Refusal& c : cases) {
    // Each case needs new options because change modifies them in place; a shared object would
    // carry one broken rule into the next row.
    StorageOpenOptions options = valid_options();
    c.change(options);
    auto result = options.validate();
    // This has to stop the test, since a successful result holds no error for the lines below to
    // read. The expectations after it let the remaining rows run.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
    EXPECT_EQ(result.error().to_string(), c.message) << c.name;
  }
}

// These values sit right beside the refused ones: 4'095 fails and 4'096 passes, 1'048'577 fails
// and 1'048'576 passes, 1'023 fails and 1'024 passes for the WAL segment. Both ends of the block
// range are therefore inclusive. Disabled WAL growth passes as well, as does lossy recovery in a
// durable mode.
TEST(StorageOpenOptionsTest, BoundaryAndOrdinaryValuesPass) {
  const std::vector<std::function<void(StorageOpenOptions&)>> accepted = {
      [](auto& o) { o.data_block_bytes = 4'096; },
      [](auto& o) { o.data_block_bytes = 1'048'576; },
      [](auto& o) { o.wal_segment_size = 1'024; },
      [](auto& o) { o.background_max_runtime_per_wake = core::Duration(0, 1); },
      [](auto& o) { o.wal_growth = StorageWalGrowthOption::limits(1, 1, 1); },
      [](auto& o) { o.wal_growth = StorageWalGrowthOption::disabled(); },
      [](auto& o) { o.mode = StorageOpenMode::Cache; },
      [](auto& o) {
        o.mode = StorageOpenMode::DurableLocalAlways;
        o.strict_recovery = false;
      },
  };
  for (size_t i = 0; i < accepted.size(); ++i) {
    StorageOpenOptions options = valid_options();
    accepted[i](options);
    // The rows have no names, so a failure prints the index and the options themselves.
    EXPECT_TRUE(options.validate().has_value()) << i << " " << debug_string(options);
  }
}

// The default is 64 * 1'048'576 = 67'108'864 bytes and applies only when the option is absent. A
// size that is set comes back unchanged, even the smallest one validate accepts.
TEST(StorageOpenOptionsTest, AbsentWalSegmentSizeMeans64MiB) {
  StorageOpenOptions options = valid_options();
  EXPECT_EQ(options.wal_segment_size_or_default(), 67'108'864u);
  options.wal_segment_size = 1'024;
  EXPECT_EQ(options.wal_segment_size_or_default(), 1'024u);
}

// Policies are compared whole, so the parts an option does not set are held too. Disabling changes
// only the flag and keeps the default limits. limits() replaces the byte, segment and commit
// limits but leaves the 1'073'741'824 of the fourth field, and the default has no commit limit at
// all.
TEST(StorageOpenOptionsTest, WalGrowthOptionsNameTheirPolicies) {
  const auto standard = StorageWalGrowthOption::default_limits().policy();
  EXPECT_EQ(standard, (lifecycle::LifecycleWalGrowthPolicy{true, 268'435'456, 64, 1'073'741'824, std::nullopt}));
  EXPECT_EQ(StorageWalGrowthOption::disabled().policy(),
            (lifecycle::LifecycleWalGrowthPolicy{false, 268'435'456, 64, 1'073'741'824, std::nullopt}));
  EXPECT_EQ(StorageWalGrowthOption::limits(1'000, 7, 300).policy(),
            (lifecycle::LifecycleWalGrowthPolicy{true, 1'000, 7, 1'073'741'824, 300}));
}

TEST(StorageOpenOptionsTest, BackgroundPartCarriesTheFourSettings) {
  StorageOpenOptions options = valid_options();
  EXPECT_EQ(options.background(), (StorageBackgroundOptions{2, 64, 8, core::Duration::from_millis(50)}));
  // The numeric values of the modes are fixed here, so reordering the enumerators or inserting one
  // between them fails the test.
  EXPECT_EQ(static_cast<uint8_t>(StorageBackgroundMode::Threaded), 0);
  EXPECT_EQ(static_cast<uint8_t>(StorageBackgroundMode::Inline), 1);
  EXPECT_EQ(static_cast<uint8_t>(StorageBackgroundMode::Queued), 2);
}

}  // namespace
}  // namespace morvex::storage::api
