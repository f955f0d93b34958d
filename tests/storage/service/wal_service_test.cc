#include "storage/service/wal_service.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/small_filesystem.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/backend/memory_backend.h"
#include "storage/service/wal_watermark_object.h"

namespace morvex::storage::service {
namespace wal_service_test {
namespace {

using backend::BackendHandle;
using backend::Bytes;
using morvex::testing::direct_wal_config;
using morvex::testing::kWalDatabaseId;
using morvex::testing::object_name;
using morvex::testing::wal_frame_size;
using morvex::testing::wal_record;
using Kind = WalServiceError::Kind;

class WalServiceTest : public ::testing::Test {
 protected:
  Result<WalService, WalServiceError> open(WalServiceConfig config,
                                           WalDurabilityPolicy policy = WalDurabilityPolicy::Standard,
                                           uint64_t minimum_segment_id = 1) {
    return WalService::open(BackendHandle::borrowed(counting_), kWalDatabaseId, minimum_segment_id, policy,
                            std::move(config));
  }
  uint64_t file_size(uint64_t id) const {
    return std::filesystem::file_size(morvex::testing::object_file(root_.path(), morvex::testing::wal_segment_name(id)));
  }
  // Every record version in the log, read back through a fresh service.
  std::vector<uint64_t> replay() {
    auto reader = open(direct_wal_config());
    EXPECT_TRUE(reader.has_value());
    std::vector<uint64_t> versions;
    const auto fact = reader->visit_records_after(0, [&](WalRecord&& record) {
      versions.push_back(record.commit_version().get());
      return WalVisitControl::Continue;
    });
    EXPECT_EQ(fact.value(), std::nullopt);
    return versions;
  }

  morvex::testing::ScopedTempDir root_;
  backend::LocalFsBackend local_{root_.path().string()};
  morvex::testing::CountingBackend counting_{local_};
};

TEST_F(WalServiceTest, OpenRefusesBadConfigurationAndBackends) {
  WalServiceConfig small = direct_wal_config(1023);
  EXPECT_EQ(open(small).error().to_string(), "invalid WAL config field segment_size");
  WalServiceConfig codec = direct_wal_config();
  codec.codec_id = "zstd";
  EXPECT_EQ(open(codec).error(), WalServiceError::invalid_config("codec_id"));
  EXPECT_EQ(open(direct_wal_config(), WalDurabilityPolicy::Standard, 0).error(),
            WalServiceError::invalid_segment_id(0));
  backend::MemoryBackend memory;
  EXPECT_EQ(WalService::open(BackendHandle::borrowed(memory), kWalDatabaseId, 1, WalDurabilityPolicy::Standard,
                             direct_wal_config())
                .error()
                .to_string(),
            "backend does not support WAL capability append_object");
  counting_.override_capabilities = true;
  counting_.capabilities_override = backend::LocalFsBackend::kCapabilities;
  counting_.capabilities_override = backend::BackendCapabilities(
      counting_.capabilities_override.bits() & ~(1u << static_cast<unsigned>(backend::BackendCapability::DurableSync)));
  EXPECT_EQ(open(direct_wal_config()).error(),
            WalServiceError::unsupported_capability(backend::BackendCapability::DurableSync));
}

TEST_F(WalServiceTest, OpenPicksTheNewestSegmentAndAppendsContinueThere) {
  {
    auto wal = open(direct_wal_config(), WalDurabilityPolicy::Standard, 3);
    ASSERT_TRUE(wal.has_value()) << wal.error().to_string();
    EXPECT_EQ(wal->active_segment().segment_id, 3u);
    for (uint64_t v = 1; v <= 3; ++v) ASSERT_TRUE(wal->append_commit_record(wal_record(v)));
    ASSERT_TRUE(wal->close());
  }
  auto wal = open(direct_wal_config());  // minimum 1, listed 3
  ASSERT_TRUE(wal.has_value());
  EXPECT_EQ(wal->active_segment().segment_id, 3u);
  EXPECT_EQ(wal->active_segment().record_count, 3u);
  EXPECT_EQ(wal->watermark(), 3u);
  const auto appended = wal->append_commit_record(wal_record(4)).value();
  EXPECT_EQ(appended.offset, file_size(3) - appended.length);
  ASSERT_TRUE(wal->close());
  EXPECT_EQ(replay(), (std::vector<uint64_t>{1, 2, 3, 4}));
}

TEST_F(WalServiceTest, DurabilityPolicies) {
  for (const WalDurabilityPolicy policy : {WalDurabilityPolicy::Standard, WalDurabilityPolicy::Always}) {
    morvex::testing::ScopedTempDir dir;
    backend::LocalFsBackend fs(dir.path().string());
    auto wal = WalService::open(BackendHandle::borrowed(fs), kWalDatabaseId, 1, policy, direct_wal_config()).value();
    const auto single = wal.append_commit_record(wal_record(1)).value();
    const auto deferred = wal.append_commit_record_deferring_durability(wal_record(2)).value();
    EXPECT_FALSE(deferred.durable);
    EXPECT_EQ(deferred.unsynced_bytes, wal.unsynced_bytes());
    if (policy == WalDurabilityPolicy::Always) {
      EXPECT_TRUE(single.durable);
      EXPECT_EQ(single.unsynced_bytes, 0u);
      EXPECT_EQ(deferred.unsynced_bytes, deferred.length);
    } else {
      EXPECT_FALSE(single.durable);
      EXPECT_EQ(single.unsynced_bytes, single.length);
      EXPECT_EQ(deferred.unsynced_bytes, single.length + deferred.length);
    }
    EXPECT_EQ(single.offset, 36u);
    EXPECT_EQ(deferred.offset, 36u + single.length);
    EXPECT_EQ(wal.append_sequence(), 2u);
  }
}

TEST_F(WalServiceTest, FrameSizeLimitsAndRotationPoint) {
  constexpr uint64_t kSegmentSize = 2048;
  // A record of version `v` whose frame takes exactly `frame` bytes.
  const auto sized = [](uint64_t v, uint64_t frame) {
    const uint64_t base = wal_frame_size(wal_record(v, 8));
    const WalRecord record = wal_record(v, 8 + (frame - base));
    EXPECT_EQ(wal_frame_size(record), frame);
    return record;
  };
  auto wal = open(direct_wal_config(kSegmentSize)).value();
  const WalRecord too_large = sized(1, kSegmentSize - 35);
  EXPECT_EQ(wal.append_commit_record(too_large).error().to_string(),
            "WAL record frame of 2013 bytes exceeds segment size 2048");
  EXPECT_EQ(wal.append_sequence(), 0u);

  // Exactly segment_size - 36 fits an empty segment, and rotates first otherwise.
  const WalRecord largest = sized(2, kSegmentSize - 36);
  EXPECT_EQ(wal.append_commit_record(largest).value().segment_id, 1u);
  EXPECT_EQ(wal.active_segment().size_bytes, kSegmentSize);
  EXPECT_EQ(file_size(1), kSegmentSize);
  EXPECT_EQ(wal.append_commit_record(largest).value().segment_id, 2u);

  // A frame that ends exactly at segment_size stays in the current segment.
  ASSERT_TRUE(wal.rotate_segment());
  ASSERT_EQ(wal.active_segment().segment_id, 3u);
  ASSERT_EQ(wal.append_commit_record(sized(3, 1000)).value().segment_id, 3u);
  const auto last = wal.append_commit_record(sized(4, kSegmentSize - 36 - 1000)).value();
  EXPECT_EQ(last.segment_id, 3u);
  EXPECT_EQ(last.offset + last.length, kSegmentSize);
  EXPECT_EQ(wal.append_commit_record(sized(5, 200)).value().segment_id, 4u);
  ASSERT_TRUE(wal.close());
  EXPECT_EQ(replay(), (std::vector<uint64_t>{2, 2, 3, 4, 5}));
}

TEST_F(WalServiceTest, BufferedModeBatchesFramesIntoOneBackendAppend) {
  WalServiceConfig config;
  config.flush_interval = std::chrono::milliseconds(40);
  auto wal = open(config).value();
  const auto first = wal.append_commit_record(wal_record(1)).value();
  EXPECT_EQ(file_size(1), 36u);  // still pending
  EXPECT_EQ(wal.pending_bytes(), first.length);
  EXPECT_EQ(wal.active_segment().size_bytes, 36u + first.length);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(wal.flush_due(std::chrono::steady_clock::now()));
  const int appends_before = counting_.appends.load();
  const auto second = wal.append_commit_record(wal_record(2)).value();
  EXPECT_EQ(counting_.appends.load() - appends_before, 1);
  EXPECT_EQ(file_size(1), 36u + first.length + second.length);
  EXPECT_EQ(wal.pending_bytes(), 0u);

  // The buffer size alone also triggers a write.
  WalServiceConfig tiny;
  tiny.append_buffer_bytes = first.length + 1;
  tiny.flush_interval = std::chrono::hours(1);
  morvex::testing::ScopedTempDir dir;
  backend::LocalFsBackend fs(dir.path().string());
  auto small = WalService::open(BackendHandle::borrowed(fs), kWalDatabaseId, 1, WalDurabilityPolicy::Standard, tiny)
                   .value();
  ASSERT_TRUE(small.append_commit_record(wal_record(1)));
  EXPECT_EQ(small.pending_bytes(), first.length);
  ASSERT_TRUE(small.append_commit_record(wal_record(2)));
  EXPECT_EQ(small.pending_bytes(), 0u);
  // Dropping without close still writes what is pending.
  ASSERT_TRUE(small.append_commit_record(wal_record(3)));
}

// Frames encoded onto the end of the pending batch must leave exactly the
// segments that frames written one by one leave: same outcomes, same
// refusals (with nothing left behind in the batch), same rotation points and
// the same bytes in every segment, under seeded random record sizes, batch
// writes, syncs and rotations.
TEST_F(WalServiceTest, BufferedAppendsLeaveTheSegmentsDirectAppendsLeave) {
  constexpr uint64_t kSegmentSize = 2048;
  for (const uint64_t seed : {1u, 2u, 3u, 4u}) {
    std::mt19937_64 rng(seed);
    morvex::testing::ScopedTempDir direct_dir;
    morvex::testing::ScopedTempDir buffered_dir;
    backend::LocalFsBackend direct_fs(direct_dir.path().string());
    backend::LocalFsBackend buffered_fs(buffered_dir.path().string());
    WalServiceConfig buffered_config;
    buffered_config.segment_size = kSegmentSize;
    buffered_config.append_buffer_bytes = 200 + rng() % 1500;
    buffered_config.flush_interval = std::chrono::hours(1);
    auto direct = WalService::open(BackendHandle::borrowed(direct_fs), kWalDatabaseId, 1,
                                   WalDurabilityPolicy::Standard, direct_wal_config(kSegmentSize))
                      .value();
    auto buffered = WalService::open(BackendHandle::borrowed(buffered_fs), kWalDatabaseId, 1,
                                     WalDurabilityPolicy::Standard, buffered_config)
                        .value();
    for (uint64_t v = 1; v <= 300; ++v) {
      const uint64_t pick = rng() % 100;
      // Mostly small rows, some that fill a segment on their own, a few too large for one.
      const size_t value_bytes = pick < 80 ? rng() % 300 : pick < 97 ? 1000 + rng() % 900 : 2100 + rng() % 200;
      const WalRecord record = wal_record(v, value_bytes);
      const uint64_t pending_before = buffered.pending_bytes();
      const auto want = direct.append_commit_record(record);
      const auto got = buffered.append_commit_record(record);
      ASSERT_EQ(got.has_value(), want.has_value()) << "seed " << seed << " version " << v;
      if (!want.has_value()) {
        EXPECT_EQ(got.error().to_string(), want.error().to_string());
        EXPECT_EQ(buffered.pending_bytes(), pending_before);
      } else {
        EXPECT_EQ(*got, *want) << "seed " << seed << " version " << v;
      }
      EXPECT_EQ(buffered.active_segment(), direct.active_segment());
      const uint64_t step = rng() % 40;
      if (step == 0) {
        ASSERT_TRUE(buffered.flush_pending());
      } else if (step == 1) {
        ASSERT_TRUE(buffered.force_durable());
        ASSERT_TRUE(direct.force_durable());
      } else if (step == 2) {
        ASSERT_TRUE(buffered.rotate_segment());
        ASSERT_TRUE(direct.rotate_segment());
      }
    }
    ASSERT_TRUE(direct.close());
    ASSERT_TRUE(buffered.close());
    const uint64_t last = direct.active_segment().segment_id;
    ASSERT_EQ(buffered.active_segment().segment_id, last);
    for (uint64_t id = 1; id <= last; ++id) {
      const std::string name = morvex::testing::wal_segment_name(id);
      const auto read = [&](const std::filesystem::path& root) {
        std::ifstream in(morvex::testing::object_file(root, name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      };
      EXPECT_EQ(read(buffered_dir.path()), read(direct_dir.path())) << "seed " << seed << " segment " << id;
    }
  }
}

// A log on a disk that fills up, in every way the service writes: buffered
// with room set aside ahead, buffered on a filesystem that cannot set room
// aside, direct through an append handle and direct by name. A frame the
// disk has no room for is refused whole (nothing of it in the buffer or the
// segment); where room was set aside, frames taken before the disk filled are
// written even after something else took the rest of the disk; without it
// their write fails but cuts itself back, so they stay buffered and reach
// the log once room is freed. The log always ends in whole frames, and
// reads back exactly the acknowledged records.
TEST(WalServiceFullDiskTest, AFullDiskRefusesFramesWholeAndLosesNoTakenOne) {
  struct Case {
    const char* name;
    bool buffered;
    bool reserve_room;
    bool handles;
  };
  const Case cases[] = {
      {"buffered, room set aside", true, true, true},
      {"buffered, no room set aside", true, false, true},
      {"direct, append handle", false, false, true},
      {"direct, by name", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    morvex::testing::SmallFilesystem disk(1 << 20);
    if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
    backend::LocalFsBackend fs(disk.path().string() + "/db");
    morvex::testing::CountingBackend counting(fs);
    counting.reserve_room = c.reserve_room;
    counting.offer_append_handles = c.handles;
    WalServiceConfig config = direct_wal_config(4 << 20);
    if (c.buffered) {
      config.append_buffer_bytes = 64 << 10;
      config.flush_interval = std::chrono::hours(1);
    }
    auto wal = WalService::open(BackendHandle::borrowed(counting), kWalDatabaseId, 1, WalDurabilityPolicy::Standard,
                                config)
                   .value();
    // Room for a few dozen 4 KiB frames.
    disk.fill();
    disk.shrink_filler_by(160 << 10);
    std::vector<uint64_t> taken;
    std::optional<WalServiceError> refused;
    for (uint64_t v = 1; v <= 200 && !refused; ++v) {
      const WalSegment before = wal.active_segment();
      const uint64_t pending_before = wal.pending_bytes();
      auto appended = wal.append_commit_record(wal_record(v, 4000));
      if (appended.has_value()) {
        taken.push_back(v);
        continue;
      }
      refused = appended.error();
      EXPECT_EQ(wal.active_segment(), before);
      EXPECT_LE(wal.pending_bytes(), pending_before);
    }
    ASSERT_TRUE(refused.has_value()) << "the disk never filled";
    EXPECT_GT(taken.size(), 10u);
    // Refused for room, as an append that wrote nothing of the frame.
    ASSERT_EQ(refused->kind(), Kind::Backend) << refused->to_string();
    EXPECT_EQ(refused->operation(), WalOperation::Append);
    EXPECT_EQ(refused->backend_source()->kind(), backend::BackendErrorKind::NoSpace);
    EXPECT_EQ(refused->to_string(),
              "failed to append WAL record at wal/0000000000000001: No space left on device (os error 28)");
    // The segment holds whole frames only: its size is the log's end less what is still buffered.
    EXPECT_EQ(std::filesystem::file_size(morvex::testing::object_file(disk.path() / "db", "wal/0000000000000001")),
              wal.active_segment().size_bytes - wal.pending_bytes());

    // Something else takes whatever is left; the buffered frames are written
    // into their room, or (without room set aside) wait for the disk.
    disk.fill();
    const auto flushed = wal.flush_pending();
    EXPECT_EQ(flushed.has_value(), c.reserve_room || !c.buffered) << (flushed ? "" : flushed.error().to_string());
    EXPECT_FALSE(wal.append_commit_record(wal_record(1000, 4000)).has_value());

    disk.drain();
    ASSERT_TRUE(wal.append_commit_record(wal_record(1001, 4000)).has_value());
    taken.push_back(1001);
    ASSERT_TRUE(wal.close());
    auto reader = WalService::open(BackendHandle::borrowed(fs), kWalDatabaseId, 1, WalDurabilityPolicy::Standard,
                                   direct_wal_config(4 << 20))
                      .value();
    std::vector<uint64_t> versions;
    const auto fact = reader.visit_records_after(0, [&](WalRecord&& record) {
      versions.push_back(record.commit_version().get());
      return WalVisitControl::Continue;
    });
    ASSERT_TRUE(fact.has_value()) << fact.error().to_string();
    EXPECT_EQ(*fact, std::nullopt) << "the log ends in a torn frame";
    EXPECT_EQ(versions, taken);
  }
}

TEST_F(WalServiceTest, DroppedServiceWritesPendingFrames) {
  {
    WalServiceConfig config;
    config.flush_interval = std::chrono::hours(1);
    auto wal = open(config).value();
    ASSERT_TRUE(wal.append_commit_record(wal_record(1)));
    ASSERT_TRUE(wal.append_commit_record(wal_record(2)));
    EXPECT_EQ(file_size(1), 36u);
  }
  EXPECT_EQ(replay(), (std::vector<uint64_t>{1, 2}));
}

TEST_F(WalServiceTest, VanishedActiveSegmentHaltsAppending) {
  for (const uint64_t buffer : {uint64_t{0}, uint64_t{1} << 20}) {
    morvex::testing::ScopedTempDir dir;
    backend::LocalFsBackend fs(dir.path().string());
    WalServiceConfig config = direct_wal_config();
    config.append_buffer_bytes = buffer;
    auto wal = WalService::open(BackendHandle::borrowed(fs), kWalDatabaseId, 1, WalDurabilityPolicy::Standard, config)
                   .value();
    ASSERT_TRUE(wal.append_commit_record(wal_record(1)));
    if (buffer == 0) {
      EXPECT_TRUE(wal.has_append_handle());
    }
    ASSERT_TRUE(fs.delete_object(object_name("wal/0000000000000001")));
    const std::string lost = "active WAL segment 1 vanished under a live writer; the log cannot be synced again";
    // The open handle keeps writing to the removed file; the sync must not
    // report that as durable.
    const auto synced = wal.force_durable();
    ASSERT_FALSE(synced.has_value()) << buffer;
    EXPECT_EQ(synced.error().to_string(), lost);
    EXPECT_TRUE(wal.active_object_lost());
    for (const bool defer : {false, true}) {
      const auto appended = defer ? wal.append_commit_record_deferring_durability(wal_record(2))
                                  : wal.append_commit_record(wal_record(2));
      EXPECT_EQ(appended.error().to_string(), lost);
    }
  }
}

TEST_F(WalServiceTest, VanishedActiveSegmentFailsTheFlush) {
  WalServiceConfig config;
  config.flush_interval = std::chrono::hours(1);
  auto wal = open(config).value();
  ASSERT_TRUE(wal.append_commit_record(wal_record(1)));
  ASSERT_TRUE(wal.flush_pending());  // the handle is open now
  ASSERT_TRUE(wal.append_commit_record(wal_record(2)));
  ASSERT_TRUE(local_.delete_object(object_name("wal/0000000000000001")));
  EXPECT_EQ(wal.flush_pending().error(), WalServiceError::active_object_lost(1));
  EXPECT_EQ(wal.append_commit_record(wal_record(3)).error(), WalServiceError::active_object_lost(1));
}

TEST_F(WalServiceTest, ObjectGrownBehindTheServiceIsRefused) {
  for (const bool handles : {true, false}) {
    morvex::testing::ScopedTempDir dir;
    backend::LocalFsBackend fs(dir.path().string());
    morvex::testing::CountingBackend counting(fs);
    counting.offer_append_handles = handles;
    auto wal = WalService::open(BackendHandle::borrowed(counting), kWalDatabaseId, 1, WalDurabilityPolicy::Standard,
                                direct_wal_config())
                   .value();
    const auto first = wal.append_commit_record(wal_record(1)).value();
    const ObjectName name = object_name("wal/0000000000000001");
    const uint64_t expected = first.offset + first.length;
    if (handles) {
      // A handle already open trusts its own position; a reopened one checks.
      ASSERT_TRUE(wal.rotate_segment());
      ASSERT_TRUE(fs.append_object(object_name("wal/0000000000000002"), Bytes(7, 0)));
      EXPECT_EQ(wal.append_commit_record(wal_record(2)).error(),
                WalServiceError::unexpected_append_offset(object_name("wal/0000000000000002"), 36, 43));
    } else {
      ASSERT_TRUE(fs.append_object(name, Bytes(7, 0)));
      EXPECT_EQ(wal.append_commit_record(wal_record(2)).error(),
                WalServiceError::unexpected_append_offset(name, expected, expected + 7));
    }
  }
}

TEST_F(WalServiceTest, RotationSyncsOnlyWhatIsUnsynced) {
  auto wal = open(direct_wal_config()).value();
  ASSERT_TRUE(wal.append_commit_record(wal_record(1)));
  ASSERT_TRUE(wal.force_durable());
  EXPECT_EQ(wal.unsynced_bytes(), 0u);
  int syncs = counting_.syncs.load();
  ASSERT_TRUE(wal.rotate_segment());
  EXPECT_EQ(counting_.syncs.load(), syncs);  // nothing left to sync
  EXPECT_EQ(wal.watermark(), 1u);

  ASSERT_TRUE(wal.append_commit_record_deferring_durability(wal_record(2)));
  const uint64_t unsynced = wal.unsynced_bytes();
  const WalGroupSyncTicket ticket = wal.begin_group_sync().value();
  EXPECT_EQ(ticket.unsynced_bytes(), unsynced);
  EXPECT_EQ(ticket.segment_id(), 2u);
  // The group leader runs the ticket through its one-operation interface.
  const SyncTicket& leader_view = ticket;
  const int before_ticket = counting_.syncs.load();
  ASSERT_TRUE(leader_view.sync());
  EXPECT_EQ(counting_.syncs.load(), before_ticket + 1);
  EXPECT_EQ(wal.unsynced_bytes(), unsynced);  // the ticket does not touch the service
  syncs = counting_.syncs.load();
  ASSERT_TRUE(wal.rotate_segment());
  EXPECT_EQ(counting_.syncs.load(), syncs + 1);
  EXPECT_EQ(wal.unsynced_bytes(), 0u);
  EXPECT_EQ(wal.watermark(), 2u);
  EXPECT_EQ(read_wal_watermark(local_).value(), 2u);
}

TEST_F(WalServiceTest, RotationFromTheLastIdOverflows) {
  auto wal = open(direct_wal_config(), WalDurabilityPolicy::Standard, UINT64_MAX).value();
  EXPECT_EQ(wal.rotate_segment().error().to_string(), "WAL segment id overflow after 18446744073709551615");
}

TEST_F(WalServiceTest, RotationRetriesAfterAFailedCreate) {
  auto wal = open(direct_wal_config()).value();
  ASSERT_TRUE(wal.append_commit_record(wal_record(1)));
  ASSERT_TRUE(local_.write_object(object_name("wal/0000000000000002"), Bytes{1}));  // squatter
  const auto failed = wal.rotate_segment();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Kind::Publish);
  EXPECT_EQ(failed.error().operation(), WalOperation::CreateSegment);
  EXPECT_EQ(wal.active_segment().segment_id, 1u);
  EXPECT_FALSE(wal.has_append_handle());
  ASSERT_TRUE(local_.delete_object(object_name("wal/0000000000000002")));
  ASSERT_TRUE(wal.append_commit_record(wal_record(2)));  // the old segment still takes frames
  ASSERT_TRUE(wal.rotate_segment());
  EXPECT_EQ(wal.active_segment().segment_id, 2u);
}

TEST_F(WalServiceTest, GrowthFacts) {
  auto wal = open(direct_wal_config()).value();
  ASSERT_TRUE(wal.append_commit_record(wal_record(1)));
  ASSERT_TRUE(wal.rotate_segment());
  ASSERT_TRUE(wal.append_commit_record(wal_record(2)));
  auto facts = wal.growth_facts().value();
  EXPECT_EQ(facts.segment_count, 2u);
  EXPECT_EQ(facts.retained_bytes, file_size(1) + file_size(2));
  EXPECT_EQ(facts.active_segment_id, 2u);
  EXPECT_EQ(facts.active_size_bytes, file_size(2));
  EXPECT_EQ(facts.unsynced_records, 1u);
  // Rotation updates the cache without a listing.
  ASSERT_TRUE(wal.rotate_segment());
  facts = wal.growth_facts().value();
  EXPECT_EQ(facts.segment_count, 3u);
  EXPECT_EQ(facts.retained_bytes, file_size(1) + file_size(2) + 36);
}

TEST_F(WalServiceTest, CloseSyncsAndPublishesTheWatermarkOnlyWhenHigher) {
  WalServiceConfig config;
  auto wal = open(config).value();
  for (uint64_t v = 1; v <= 7; ++v) ASSERT_TRUE(wal.append_commit_record(wal_record(v)));
  ASSERT_TRUE(local_.write_object(object_name("meta/wal-watermark"), wal_watermark_bytes(5)));
  {
    auto reopened = open(direct_wal_config());  // not used for appends: only shows the watermark it reads
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->watermark(), 5u);
  }
  ASSERT_TRUE(wal.close());
  EXPECT_EQ(read_wal_watermark(local_).value(), 7u);
  EXPECT_EQ(wal.unsynced_bytes(), 0u);
  EXPECT_EQ(wal.pending_bytes(), 0u);

  auto again = open(direct_wal_config()).value();
  EXPECT_EQ(again.watermark(), 7u);
  const int publishes = counting_.publishes.load();
  ASSERT_TRUE(again.close());
  EXPECT_EQ(counting_.publishes.load(), publishes);  // watermark 7 already there
}

// Group commit as the runtime drives it: appenders queue their records; a
// leader holding the runtime lock appends every queued record with durability
// deferred, takes one ticket, releases the lock and syncs; every member of the
// group counts as durable after that one sync. Each sync waits, like a slow
// disk, until every other committer has queued, so groups form while it runs
// however the machine schedules the threads (the wait has a generous cap).
TEST_F(WalServiceTest, OneGroupSyncMakesAWholeGroupDurable) {
  constexpr int kThreads = 8;
  constexpr int kCommitsPerThread = 40;
  auto wal = open(direct_wal_config(64u << 20)).value();

  std::mutex runtime_lock;  // guards wal and next_version
  uint64_t next_version = 1;
  std::mutex queue_mutex;   // guards the queue state below
  std::condition_variable queue_changed;
  struct Request {
    uint64_t end = 0;          // where the frame ends in its segment
    uint64_t segment = 0;
    uint64_t synced_size = 0;  // the object size the covering sync saw
    bool done = false;
  };
  std::deque<Request*> queue;
  bool leader_active = false;
  size_t in_flight = 0;  // members of the group being synced
  int finished = 0;      // threads done with every commit
  std::atomic<int> group_syncs{0};
  std::atomic<int> appends{0};
  std::atomic<bool> failed{false};
  counting_.before_sync = [&] {
    std::unique_lock lock(queue_mutex);
    queue_changed.wait_for(lock, std::chrono::seconds(20),
                           [&] { return queue.size() + in_flight + static_cast<size_t>(finished) == kThreads; });
  };

  const auto commit = [&](Request& request) {
    std::unique_lock lock(queue_mutex);
    queue.push_back(&request);
    queue_changed.notify_all();
    while (!request.done) {
      if (leader_active) {
        queue_changed.wait(lock);
        continue;
      }
      leader_active = true;
      std::vector<Request*> group(queue.begin(), queue.end());
      queue.clear();
      in_flight = group.size();
      lock.unlock();
      std::optional<WalGroupSyncTicket> ticket;
      {
        const std::lock_guard runtime(runtime_lock);
        for (Request* member : group) {
          const auto appended = wal.append_commit_record_deferring_durability(wal_record(next_version++));
          if (!appended.has_value() || appended->durable) failed = true;
          if (!appended.has_value()) continue;
          member->end = appended->offset + appended->length;
          member->segment = appended->segment_id;
          ++appends;
        }
        auto taken = wal.begin_group_sync();
        if (!taken.has_value()) failed = true;
        else ticket.emplace(std::move(taken).value());
      }
      // Outside the runtime lock: the one covering sync.
      if (ticket.has_value() && !ticket->sync().has_value()) failed = true;
      ++group_syncs;
      uint64_t synced_size = 0;
      {
        const std::lock_guard sizes(counting_.mutex);
        if (!counting_.synced_sizes.empty()) synced_size = counting_.synced_sizes.back();
      }
      lock.lock();
      for (Request* member : group) {
        member->synced_size = synced_size;
        if (ticket.has_value() && member->segment != ticket->segment_id()) failed = true;
        member->done = true;
      }
      leader_active = false;
      in_flight = 0;
      queue_changed.notify_all();
    }
  };

  std::vector<std::vector<Request>> requests(kThreads, std::vector<Request>(kCommitsPerThread));
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (Request& request : requests[t]) commit(request);
        const std::lock_guard lock(queue_mutex);
        ++finished;
        queue_changed.notify_all();
      });
    }
  }
  counting_.before_sync = nullptr;
  ASSERT_FALSE(failed.load());
  const int total = kThreads * kCommitsPerThread;
  EXPECT_EQ(appends.load(), total);
  EXPECT_EQ(counting_.syncs.load(), group_syncs.load());  // nothing else synced
  std::printf("group commit: %d appends, %d syncs\n", total, counting_.syncs.load());
  EXPECT_LE(counting_.syncs.load() * 3, total) << "syncs " << counting_.syncs.load() << " for " << total << " appends";
  for (const auto& per_thread : requests) {
    for (const Request& request : per_thread) {
      // The sync that released the member saw its frame already written.
      EXPECT_GE(request.synced_size, request.end);
    }
  }
  ASSERT_TRUE(wal.close());
  std::vector<uint64_t> expected(total);
  for (int i = 0; i < total; ++i) expected[i] = static_cast<uint64_t>(i) + 1;
  EXPECT_EQ(replay(), expected);
}

}  // namespace
}  // namespace wal_service_test
}  // namespace morvex::storage::service
