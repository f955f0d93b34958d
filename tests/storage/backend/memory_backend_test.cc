/*
 * Checks the in-memory object store through its public calls, with a new backend for each test so
 * no objects carry over. The single-threaded tests pin down exact error kinds and messages, that
 * buffers are independent of stored objects, and that durable or conditional operations are
 * refused without changing what is stored. The last test runs writers, deleters, readers and
 * listings on one shared backend and gathers any inconsistency into a single flag, judged after
 * the threads have joined.
 */
#include "storage/backend/memory_backend.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/object_names.h"

namespace morvex::storage::backend {
namespace memory_backend_test {
namespace {

using morvex::testing::object_name;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(MemoryBackendTest, AbsentObjectsReportNotFoundWithTheName) {
  MemoryBackend backend;
  const ObjectName name = object_name("tables/b1/manifest");
  for (const auto& error : {backend.read_object(name).error(), backend.object_metadata(name).error(),
                            backend.read_range(name, 0, 1).error(),
                            // Absence wins over an overflowing range.
                            backend.read_range(name, 1, UINT64_MAX).error()}) {
    EXPECT_EQ(error.kind(), BackendErrorKind::NotFound);
    EXPECT_EQ(error.message(), "object tables/b1/manifest was not found");
  }
}

TEST(MemoryBackendTest, RangeOverflowNamesOffsetAndObject) {
  MemoryBackend backend;
  const ObjectName name = object_name("a/x");
  ASSERT_TRUE(backend.write_object(name, bytes("12345")).has_value());
  // The object exists, so the range itself is judged. Offset 1 plus length UINT64_MAX wraps to 0
  // in 64 bits, whereas offset 0 with the same length would still fit.
  const BackendError error = backend.read_range(name, 1, UINT64_MAX).error();
  EXPECT_EQ(error.kind(), BackendErrorKind::InvalidRange);
  EXPECT_EQ(error.message(), "range 1.. overflows for object a/x");
}

TEST(MemoryBackendTest, ReturnedBytesAreCopies) {
  MemoryBackend backend;
  const ObjectName name = object_name("a");
  Bytes source = bytes("abc");
  ASSERT_TRUE(backend.write_object(name, source).has_value());
  // Changing the caller's buffer after the write must not reach the stored object, so the read
  // below still gives "abc".
  source[0] = 'z';
  Bytes first = backend.read_object(name).value();
  EXPECT_EQ(first, bytes("abc"));
  first[1] = 'q';
  // Overwriting with a shorter value shows independence the other way: the earlier result keeps
  // its own edit, "aqc", while a new read gives "de".
  ASSERT_TRUE(backend.write_object(name, bytes("de")).has_value());
  EXPECT_EQ(first, bytes("aqc"));
  EXPECT_EQ(backend.read_object(name).value(), bytes("de"));
}

TEST(MemoryBackendTest, RefusesEverythingDurable) {
  MemoryBackend backend;
  const ObjectName name = object_name("wal/00000000000000a1");
  ASSERT_TRUE(backend.write_object(name, bytes("x")).has_value());
  // The name already exists, yet both modes must give the same Unsupported failure, so CreateOnly
  // does not report a conflict here.
  for (const PublishMode mode : {PublishMode::CreateOnly, PublishMode::Replace}) {
    const PublishError error = backend.publish_object(name, bytes("y"), mode).error();
    EXPECT_EQ(error.kind(), PublishFailureKind::Unsupported);
    EXPECT_EQ(error.source().kind(), BackendErrorKind::UnsupportedOperation);
    EXPECT_EQ(error.to_string(),
              "publish unsupported failed for wal/00000000000000a1: backend does not support durable_publish");
  }
  EXPECT_EQ(backend.read_object(name).value(), bytes("x"));
  EXPECT_EQ(backend.append_object(name, bytes("z")).error().message(), "backend does not support append_object");
  EXPECT_EQ(backend.sync_object(name).error().message(), "backend does not support durable_sync");
  EXPECT_EQ(backend.acquire_writer_lock(object_name("locks/writer")).error().message(),
            "backend does not support single_writer_lock");
  EXPECT_EQ(backend.conditional_create(name, bytes("z")).error().message(),
            "backend does not support conditional_create");
  EXPECT_EQ(backend.conditional_update(name, bytes("z"), BackendFence{}).error().message(),
            "backend does not support conditional_update");
  // Unlike the refusals above, this call succeeds but holds a null pointer, so a caller must test
  // the handle as well as the result.
  const auto handle = backend.open_append_handle(name, 1);
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->get(), nullptr);
  EXPECT_EQ(backend.read_object(name).value(), bytes("x"));
}

// Each object is always written whole with one repeated byte; readers and
// listings running alongside must never see a mixture or a torn object.
TEST(MemoryBackendTest, ConcurrentOperationsAreAtomic) {
  MemoryBackend backend;
  std::atomic<bool> torn{false};
  {
    // The inner block destroys this vector at its end, and each jthread joins on destruction, so
    // every thread has finished before the flag is read.
    std::vector<std::jthread> threads;
    for (int w = 0; w < 3; ++w) {
      // The writer number is captured by value because the loop changes it while threads are
      // running.
      threads.emplace_back([&, w] {
        for (int i = 0; i < 300; ++i) {
          const ObjectName name = object_name("obj/" + std::to_string(i % 7));
          // Names cycle by 7 and lengths by 5, so rewrites of one name change its size: obj/0 gets
          // 64 bytes at i = 0 and 264 at i = 7.
          const Bytes content(64 + (i % 5) * 100, static_cast<uint8_t>('a' + w));
          (void)backend.write_object(name, content);
          if (i % 11 == 0) (void)backend.delete_object(name);
        }
      });
    }
    for (int r = 0; r < 3; ++r) {
      threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
          const auto read = backend.read_object(object_name("obj/" + std::to_string(i % 7)));
          // A missing object is no failure, since it may be unwritten or just deleted.
          if (read.has_value()) {
            for (const uint8_t b : *read) {
              if (b != read->front()) torn = true;
            }
          }
          const auto listed = backend.list_prefix(morvex::testing::object_prefix("obj"));
          if (!listed.has_value() || !std::is_sorted(listed->begin(), listed->end())) torn = true;
        }
      });
    }
  }
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace memory_backend_test
}  // namespace morvex::storage::backend
