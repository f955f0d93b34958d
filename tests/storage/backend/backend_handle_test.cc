/*
 * Checks that a BackendHandle reaches the backend behind it unchanged, both when copies of the
 * handle own the backend together and when the handle only borrows the caller's object. A
 * MemoryBackend stands behind each handle, so what goes in through the handle can be compared with
 * what the backend itself answers. The last test checks that the WAL repair helper passes its
 * callback such a borrowed handle.
 */
#include "storage/backend/backend_handle.h"

#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "storage/backend/memory_backend.h"
#include "storage/backend/wal_repair.h"

namespace morvex::storage::backend {
namespace {

using morvex::testing::object_name;

TEST(BackendHandleTest, SharedHandlesKeepTheBackendAliveUntilTheLastCopy) {
  auto memory = std::make_shared<MemoryBackend>();
  // The weak pointer owns nothing, so expired() reports exactly whether a handle still holds the
  // backend.
  std::weak_ptr<MemoryBackend> watch = memory;
  const ObjectName name = object_name("a");
  std::optional<BackendHandle> copy;
  {
    // Moving the pointer in leaves the test without a strong reference of its own, so from here
    // only handles keep the backend alive.
    const BackendHandle handle = BackendHandle::shared(std::move(memory));
    EXPECT_FALSE(handle.is_borrowed());
    ASSERT_TRUE(handle.write_object(name, Bytes{1, 2, 3}).has_value());
    copy = handle;
  }
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(copy->read_object(name).value(), (Bytes{1, 2, 3}));
  copy.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(BackendHandleTest, ForwardsEveryOperationUnchanged) {
  MemoryBackend memory;
  const BackendHandle handle = BackendHandle::borrowed(memory);
  EXPECT_TRUE(handle.is_borrowed());
  EXPECT_EQ(&handle.backend(), &memory);
  const ObjectName name = object_name("a/b");
  EXPECT_EQ(handle.capabilities(), memory.capabilities());
  EXPECT_EQ(handle.write_object(name, Bytes{9, 8, 7}).value(), (BackendMetadata{std::nullopt, 3}));
  EXPECT_EQ(memory.read_object(name).value(), (Bytes{9, 8, 7}));
  EXPECT_EQ(handle.read_range(name, 1, 1).value(), (Bytes{8}));
  EXPECT_EQ(handle.object_metadata(name).value().size_bytes, 3u);
  EXPECT_EQ(handle.list_prefix(morvex::testing::object_prefix("a")).value(), std::vector<ObjectName>{name});
  // From here to the conditional update, the expected error is taken from a direct call, so the
  // check concerns forwarding and not how MemoryBackend words its refusal.
  EXPECT_EQ(handle.publish_object(name, Bytes{}, PublishMode::Replace).error(),
            memory.publish_object(name, Bytes{}, PublishMode::Replace).error());
  EXPECT_EQ(handle.append_object(name, Bytes{}).error(), memory.append_object(name, Bytes{}).error());
  EXPECT_EQ(handle.sync_object(name).error(), memory.sync_object(name).error());
  EXPECT_EQ(handle.acquire_writer_lock(name).error(), memory.acquire_writer_lock(name).error());
  EXPECT_EQ(handle.conditional_create(name, Bytes{}).error(), memory.conditional_create(name, Bytes{}).error());
  EXPECT_EQ(handle.conditional_update(name, Bytes{}, {}).error(),
            memory.conditional_update(name, Bytes{}, {}).error());
  // This is a success carrying a null handle, so a caller has to test the pointer as well as the
  // result.
  EXPECT_EQ(handle.open_append_handle(name, 0).value(), nullptr);
  // The object was written above, hence already_absent is false; the direct read below shows that
  // the delete reached the backend.
  EXPECT_EQ(handle.delete_object(name).value(), (DeleteOutcome{name, false, PublishDurability::NonDurable}));
  EXPECT_FALSE(memory.read_object(name).has_value());
}

TEST(BackendHandleTest, WalRepairRunsTheMutationOverABorrowedHandle) {
  MemoryBackend memory;
  const Backend* seen = nullptr;
  bool borrowed = false;
  const int result = with_authorized_wal_repair_mutation(memory, [&](const BackendHandle& handle) {
    seen = &handle.backend();
    borrowed = handle.is_borrowed();
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(seen, &memory);
  EXPECT_TRUE(borrowed);
}

}  // namespace
}  // namespace morvex::storage::backend
