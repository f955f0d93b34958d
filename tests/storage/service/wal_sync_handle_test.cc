// The WAL's covering sync through the active segment's held sync handle: a
// rotation moves the sync to the new segment, a power loss keeps exactly the
// synced commits, and a segment that lost its name is never reported durable.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "fixtures/power_loss_backend.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::service {
namespace wal_sync_handle_test {
namespace {

using backend::BackendHandle;
using morvex::testing::direct_wal_config;
using morvex::testing::kWalDatabaseId;
using morvex::testing::object_name;
using morvex::testing::wal_record;

Result<WalService, WalServiceError> open_wal(const backend::Backend& backend) {
  return WalService::open(BackendHandle::borrowed(backend), kWalDatabaseId, 1, WalDurabilityPolicy::Standard,
                          direct_wal_config());
}

std::vector<uint64_t> replay(const backend::Backend& backend) {
  auto reader = open_wal(backend);
  EXPECT_TRUE(reader.has_value());
  std::vector<uint64_t> versions;
  if (!reader.has_value()) return versions;
  const auto fact = reader->visit_records_after(0, [&](WalRecord&& record) {
    versions.push_back(record.commit_version().get());
    return WalVisitControl::Continue;
  });
  EXPECT_EQ(fact.value(), std::nullopt);
  return versions;
}

// Appends one commit with durability deferred and makes it durable the way a
// commit group does: one ticket, synced apart from the service.
void commit_through_group_sync(WalService& wal, uint64_t version) {
  ASSERT_TRUE(wal.append_commit_record_deferring_durability(wal_record(version)));
  const WalGroupSyncTicket ticket = wal.begin_group_sync().value();
  ASSERT_TRUE(ticket.sync());
  wal.note_group_sync_succeeded(ticket);
}

TEST(WalSyncHandleTest, PowerLossKeepsEveryCommitSyncedAcrossRotations) {
  auto power = std::make_shared<morvex::testing::PowerLossBackend>();
  {
    auto wal = open_wal(*power).value();
    commit_through_group_sync(wal, 1);
    commit_through_group_sync(wal, 2);
    ASSERT_TRUE(wal.rotate_segment());
    // Were the sync still bound to the first segment, this commit would be lost.
    commit_through_group_sync(wal, 3);
    ASSERT_TRUE(wal.rotate_segment());
    commit_through_group_sync(wal, 4);
    // Written but never synced: the power loss forgets it.
    ASSERT_TRUE(wal.append_commit_record_deferring_durability(wal_record(5)));
  }
  const auto after = power->surviving();
  EXPECT_EQ(replay(*after), (std::vector<uint64_t>{1, 2, 3, 4}));
}

TEST(WalSyncHandleTest, GroupSyncOfAVanishedSegmentLosesTheSegment) {
  morvex::testing::ScopedTempDir dir;
  backend::LocalFsBackend fs(dir.path().string());
  auto wal = open_wal(fs).value();
  commit_through_group_sync(wal, 1);  // the sync handle is held from here on
  ASSERT_TRUE(wal.append_commit_record_deferring_durability(wal_record(2)));
  const WalGroupSyncTicket ticket = wal.begin_group_sync().value();
  ASSERT_TRUE(fs.delete_object(object_name("wal/0000000000000001")));
  // The held descriptor still reaches the removed file; that must not count.
  const auto synced = ticket.sync();
  ASSERT_FALSE(synced.has_value());
  EXPECT_TRUE(wal.note_group_sync_failed(synced.error()));
  EXPECT_TRUE(wal.active_object_lost());
}

}  // namespace
}  // namespace wal_sync_handle_test
}  // namespace morvex::storage::service
