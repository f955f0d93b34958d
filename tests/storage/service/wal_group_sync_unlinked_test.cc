// A commit group's covering sync on a segment that lost its name before the
// group began: the group's flush skips its own look-up by name, so the
// ticket's sync must catch the loss, halt the log and vouch for nothing.
#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::service {
namespace wal_group_sync_unlinked_test {
namespace {

using morvex::testing::direct_wal_config;
using morvex::testing::kWalDatabaseId;
using morvex::testing::object_name;
using morvex::testing::wal_record;

TEST(WalGroupSyncUnlinkedTest, ASegmentRemovedBeforeTheGroupBeganIsNeverReportedDurable) {
  for (const uint64_t buffer_bytes : {uint64_t{0}, kDefaultWalAppendBufferBytes}) {
    SCOPED_TRACE(buffer_bytes);
    morvex::testing::ScopedTempDir dir;
    backend::LocalFsBackend fs(dir.path().string());
    WalServiceConfig config = direct_wal_config();
    config.append_buffer_bytes = buffer_bytes;
    auto wal = WalService::open(backend::BackendHandle::borrowed(fs), kWalDatabaseId, 1,
                                WalDurabilityPolicy::Always, config)
                   .value();
    // A first group holds the segment's sync handle from here on.
    ASSERT_TRUE(wal.append_commit_record_deferring_durability(wal_record(1)));
    const WalGroupSyncTicket first = wal.begin_group_sync().value();
    ASSERT_TRUE(first.sync());
    wal.note_group_sync_succeeded(first);

    ASSERT_TRUE(fs.delete_object(object_name("wal/0000000000000001")));
    ASSERT_TRUE(wal.append_commit_record_deferring_durability(wal_record(2)));
    auto ticket = wal.begin_group_sync();
    if (ticket.has_value()) {
      const auto synced = ticket->sync();
      ASSERT_FALSE(synced.has_value()) << "bytes only a removed file holds counted as durable";
      EXPECT_TRUE(wal.note_group_sync_failed(synced.error()));
    }
    EXPECT_TRUE(wal.active_object_lost());
    EXPECT_EQ(wal.durability_watermark()->load(), 1u);
    EXPECT_EQ(wal.append_commit_record(wal_record(3)).error(), WalServiceError::active_object_lost(1));
  }
}

}  // namespace
}  // namespace wal_group_sync_unlinked_test
}  // namespace morvex::storage::service
