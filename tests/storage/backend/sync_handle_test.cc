// Held sync handles across the backends: the local backend's syncs the file it
// opened and answers NotFound once the name no longer leads there; the memory
// backend and a borrowed handle refuse like sync_object.
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "fixtures/scoped_temp_dir.h"
#include "storage/backend/backend_handle.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/backend/memory_backend.h"

namespace morvex::storage::backend {
namespace sync_handle_test {
namespace {

using morvex::testing::object_name;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(SyncHandleTest, LocalHandleSyncsUntilTheNameIsGone) {
  enum class Loss { Deleted, Replaced };
  for (const Loss loss : {Loss::Deleted, Loss::Replaced}) {
    morvex::testing::ScopedTempDir dir;
    const LocalFsBackend local(dir.path().string());
    const BackendHandle backend = BackendHandle::borrowed(local);
    const ObjectName name = object_name("wal/0000000000000001");
    EXPECT_EQ(backend.open_sync_handle(name).error().kind(), BackendErrorKind::NotFound);
    ASSERT_TRUE(local.publish_object(name, bytes("a"), PublishMode::CreateOnly));
    const auto handle = backend.open_sync_handle(name).value();
    ASSERT_TRUE(local.append_object(name, bytes("bc")));
    EXPECT_TRUE(handle->sync().has_value());
    EXPECT_TRUE(handle->sync().has_value());
    if (loss == Loss::Deleted) {
      ASSERT_TRUE(local.delete_object(name));
    } else {
      ASSERT_TRUE(local.publish_object(name, bytes("new"), PublishMode::Replace));
    }
    EXPECT_EQ(handle->sync().error().kind(), BackendErrorKind::NotFound);
  }
}

TEST(SyncHandleTest, MemoryBackendRefusesLikeSyncObject) {
  const MemoryBackend memory;
  const ObjectName name = object_name("wal/0000000000000001");
  ASSERT_TRUE(memory.write_object(name, bytes("a")));
  EXPECT_EQ(memory.open_sync_handle(name).error(), memory.sync_object(name).error());
  EXPECT_EQ(BackendHandle::borrowed(memory).open_sync_handle(name).error(), memory.sync_object(name).error());
}

}  // namespace
}  // namespace sync_handle_test
}  // namespace morvex::storage::backend
