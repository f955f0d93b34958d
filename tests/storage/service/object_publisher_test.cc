/*
 * Checks how an object is published durably and what readers see when a publish is cut short.
 * ObjectPublisher tests the backend's capabilities, hands the call over once and returns the
 * outcome or error unchanged; RecordingBackend makes this visible. validate_publish_outcome() then
 * compares an outcome with the expected name and size. The last tests use real files: one plants a
 * leftover temporary file, the other kills a forked publisher and inspects the directory it left.
 */
#include "storage/service/object_publisher.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/file_util.h"
#include "fixtures/object_names.h"
#include "fixtures/scoped_temp_dir.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/backend/memory_backend.h"
#include "storage/service/durable_cleanup.h"

namespace morvex::storage::service {
namespace {

using namespace morvex::storage::backend;
using morvex::testing::object_name;

// A backend claiming any capability set; it records publish calls and answers
// them with a fixed outcome or error.
class RecordingBackend final : public Backend {
 public:
  explicit RecordingBackend(BackendCapabilities capabilities) : capabilities_(capabilities) {}

  BackendCapabilities capabilities() const override { return capabilities_; }
  Result<Bytes, BackendError> read_object(const ObjectName&) const override { return refuse(); }
  Result<Bytes, BackendError> read_range(const ObjectName&, uint64_t, uint64_t) const override { return refuse(); }
  Result<BackendMetadata, BackendError> write_object(const ObjectName&, ByteSpan) const override { return refuse(); }
  // Needs its own answer because its error type is DeleteError, which refuse() does not produce.
  Result<DeleteOutcome, DeleteError> delete_object(const ObjectName& name) const override {
    return std::unexpected(DeleteError(name, BackendError(BackendErrorKind::Unknown, "unused"),
                                       DeleteFailureKind::FailedBeforeRemoval));
  }
  Result<std::vector<ObjectName>, BackendError> list_prefix(const ObjectPrefix&) const override { return refuse(); }
  Result<BackendMetadata, BackendError> object_metadata(const ObjectName&) const override { return refuse(); }
  Result<PublishOutcome, PublishError> publish_object(const ObjectName& name, ByteSpan bytes,
                                                      PublishMode mode) const override {
    // Recorded before the failure test, so failed publishes count as well.
    ++calls;
    last_mode = mode;
    last_bytes.assign(bytes.begin(), bytes.end());
    if (fail) return std::unexpected(PublishError(name, BackendError(BackendErrorKind::NoSpace, "disk full"),
                                                  PublishFailureKind::VisibilityUnknown));
    // The size comes from the bytes received, so an outcome of 2 for two bytes shows that the
    // whole span arrived.
    return PublishOutcome{name, {std::nullopt, bytes.size()}, PublishDurability::Durable};
  }

  mutable int calls = 0;
  mutable PublishMode last_mode = PublishMode::CreateOnly;
  mutable Bytes last_bytes;
  bool fail = false;

 private:
  // Returns the unexpected part alone, which converts to a Result of whatever value type the
  // calling method has.
  static std::unexpected<BackendError> refuse() {
    return std::unexpected(BackendError(BackendErrorKind::Unknown, "unused"));
  }
  BackendCapabilities capabilities_;
};

TEST(ObjectPublisherTest, RefusesBackendsWithoutDurableCapabilities) {
  using C = BackendCapability;
  // Either capability alone is not enough. The memory backend's own set is refused too, so a
  // durable publish needs a backend that claims both.
  struct Case {
    BackendCapabilities capabilities;
    const char* message;
  } cases[] = {
      {BackendCapabilities(), "backend does not support durable_publish"},  // publish is tested first
      {BackendCapabilities{C::DurableSync}, "backend does not support durable_publish"},
      {BackendCapabilities{C::DurablePublish}, "backend does not support durable_sync"},
      {MemoryBackend::kCapabilities, "backend does not support durable_publish"},
  };
  const ObjectName name = object_name("manifest/current");
  for (const auto& c : cases) {
    RecordingBackend backend(c.capabilities);
    const auto result =
        ObjectPublisher::publish_durable(BackendHandle::borrowed(backend), name, Bytes{1}, PublishMode::Replace);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), PublishFailureKind::Unsupported);
    EXPECT_EQ(result.error().object(), name);
    EXPECT_EQ(result.error().source(), BackendError(BackendErrorKind::UnsupportedOperation, c.message));
    EXPECT_EQ(backend.calls, 0);
  }
}

TEST(ObjectPublisherTest, PassesThroughToTheBackendOnce) {
  RecordingBackend backend(BackendCapabilities{BackendCapability::DurablePublish, BackendCapability::DurableSync});
  const ObjectName name = object_name("wal/0000000000000001");
  const auto handle = BackendHandle::borrowed(backend);
  const auto ok = ObjectPublisher::publish_durable(handle, name, Bytes{1, 2}, PublishMode::CreateOnly);
  EXPECT_EQ(ok.value(), (PublishOutcome{name, {std::nullopt, 2}, PublishDurability::Durable}));
  EXPECT_EQ(backend.calls, 1);
  EXPECT_EQ(backend.last_mode, PublishMode::CreateOnly);
  EXPECT_EQ(backend.last_bytes, (Bytes{1, 2}));

  // The handle refers to backend and holds no copy, so the flag takes effect through the handle
  // made above.
  backend.fail = true;
  const auto failed = ObjectPublisher::publish_durable(handle, name, Bytes{3}, PublishMode::Replace);
  // The backend's error comes back unwrapped, so the caller still learns that visibility is
  // unknown.
  EXPECT_EQ(failed.error(), PublishError(name, BackendError(BackendErrorKind::NoSpace, "disk full"),
                                         PublishFailureKind::VisibilityUnknown));
  // Just one more call: a failed publish is not retried.
  EXPECT_EQ(backend.calls, 2);
  EXPECT_EQ(backend.last_mode, PublishMode::Replace);
}

// Fields are compared in the order object, size_bytes, durability, and the first difference is the
// one named. The second case differs in all three and must say object; the third differs in size
// and durability and must say size_bytes.
TEST(ValidatePublishOutcomeTest, FirstMismatchWins) {
  const ObjectName name = object_name("manifest/current");
  const ObjectName other = object_name("manifest/other");
  struct Case {
    PublishOutcome outcome;
    const char* field;  // nullptr: accepted
  } cases[] = {
      {{name, {std::nullopt, 7}, PublishDurability::Durable}, nullptr},
      // Another object wins over every other difference.
      {{other, {std::nullopt, 8}, PublishDurability::NonDurable}, "object"},
      {{name, {std::nullopt, 8}, PublishDurability::NonDurable}, "size_bytes"},
      {{name, {std::nullopt, 6}, PublishDurability::Durable}, "size_bytes"},
      {{name, {std::nullopt, 7}, PublishDurability::NonDurable}, "durability"},
  };
  for (const auto& c : cases) {
    // Sizes 6 and 8 are both refused against 7: the size must be equal, not merely large enough.
    const auto checked = validate_publish_outcome(name, 7, c.outcome);
    if (c.field == nullptr) {
      EXPECT_TRUE(checked.has_value());
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.field;
    EXPECT_EQ(checked.error(), (PublishOutcomeMismatch{name, c.field}));
  }
  EXPECT_EQ(debug_string(PublishOutcomeMismatch{name, "durability"}),
            "PublishOutcomeMismatch { object: ObjectName(\"manifest/current\"), field: \"durability\" }");
}

TEST(DurableCleanupFailureTest, NamesTheObjectAndTheMissingDurability) {
  const ObjectName name = object_name("quarantine/b/x");
  // The error is built from the name alone, with no backend involved. Its kind keeps a removal of
  // unconfirmed durability apart from a delete that failed before removing anything.
  const DeleteError error = durable_cleanup_failure(name);
  EXPECT_EQ(error.object(), name);
  EXPECT_EQ(error.kind(), DeleteFailureKind::RemovedDurabilityUnconfirmed);
  EXPECT_EQ(error.source(), BackendError(BackendErrorKind::UnsupportedOperation,
                                         "durable cleanup requires a durable delete outcome"));
}

// Publishes over real files: what a crash between writing the temporary file
// and moving it into place leaves behind.
class InterruptedPublishTest : public ::testing::Test {
 protected:
  // manifest/current becomes manifest/current.object@ under the root. The tests mainly need the
  // directory of this path, where the backend also puts its temporary files.
  std::filesystem::path object_file(const ObjectName& name) const {
    return root_.path() / (name.text() + ".object@");
  }
  // Temporary siblings left in the object's directory.
  std::vector<std::filesystem::path> temporaries(const ObjectName& name) const {
    std::vector<std::filesystem::path> found;
    const auto directory = object_file(name).parent_path();
    // The directory of tables/b1/manifest may not exist before its first publish, and
    // directory_iterator would throw on it.
    if (!std::filesystem::exists(directory)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      // Matches this part of the file name alone, so the directory must hold no other object's
      // temporary files.
      if (entry.path().filename().string().find(".tmp.") != std::string::npos) found.push_back(entry.path());
    }
    return found;
  }

  // Must come before backend_, which takes its path at construction. Members are destroyed in
  // reverse order, so the directory also outlives the backend.
  testing::ScopedTempDir root_;
  LocalFsBackend backend_{root_.path().string()};
};

// A publisher that died after writing part of its temporary file: the old
// object still reads whole, listing ignores the leftover, and the next publish
// over it succeeds.
TEST_F(InterruptedPublishTest, LeftoverTemporaryFileLeavesTheOldObjectReadable) {
  const ObjectName name = object_name("manifest/current");
  const auto handle = BackendHandle::borrowed(backend_);
  ASSERT_TRUE(ObjectPublisher::publish_durable(handle, name, Bytes{'o', 'l', 'd'}, PublishMode::CreateOnly));
  // Built with the backend's own naming function, so that listing meets a name of the form it has
  // to skip.
  const auto leftover = object_file(name).parent_path() /
                        LocalFsBackend::temporary_file_name("current.object@", 999999, 7);
  testing::write_file(leftover, "new but cut sh");

  EXPECT_EQ(backend_.read_object(name).value(), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(backend_.list_prefix(testing::object_prefix("manifest")).value(), std::vector<ObjectName>{name});
  const Bytes fresh{'n', 'e', 'w'};
  const auto published = ObjectPublisher::publish_durable(handle, name, fresh, PublishMode::Replace);
  ASSERT_TRUE(published.has_value());
  EXPECT_TRUE(validate_publish_outcome(name, 3, *published).has_value());
  EXPECT_EQ(backend_.read_object(name).value(), fresh);
}

// A second process publishing a large object is killed as soon as its
// temporary file shows up. Whenever the temporary file survives the kill, the
// move into place cannot have happened, and the old object (or, for a
// create-only publish, no object) must be what readers see; in every case the
// object is never seen half written.
TEST_F(InterruptedPublishTest, KilledPublisherNeverExposesAPartialObject) {
  // The two names lie under different first parts, manifest and tables, so a listing for one does
  // not contain the other.
  const ObjectName replaced = object_name("manifest/current");
  const ObjectName created = object_name("tables/b1/manifest");
  const Bytes old_bytes(4096, 'o');
  const auto handle = BackendHandle::borrowed(backend_);
  ASSERT_TRUE(ObjectPublisher::publish_durable(handle, replaced, old_bytes, PublishMode::CreateOnly));
  // 24u << 20 is 25,165,824 bytes. The size keeps the child writing long enough for the parent to
  // notice the temporary file.
  const Bytes big(24u << 20, 'n');

  for (const PublishMode mode : {PublishMode::Replace, PublishMode::CreateOnly}) {
    const ObjectName& name = mode == PublishMode::Replace ? replaced : created;
    int caught_between = 0;
    // A kill can come too late to interrupt anything, so up to 6 attempts are made; the first that
    // leaves a temporary file ends the loop.
    for (int attempt = 0; attempt < 6 && caught_between == 0; ++attempt) {
      // An old temporary file would end the wait below before this child has written anything.
      for (const auto& path : temporaries(name)) std::filesystem::remove(path);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // The child works on the same directory through its copy of backend_. It has to leave with
      // _exit(), because returning would run the rest of the test in a second process and destroy
      // the directory the parent still uses.
      if (child == 0) {
        const auto result = ObjectPublisher::publish_durable(BackendHandle::borrowed(backend_), name, big, mode);
        ::_exit(result.has_value() ? 0 : 1);
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (temporaries(name).empty() && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG polls without blocking and returns the child's pid once it has exited.
        if (::waitpid(child, &status, WNOHANG) == child) break;  // finished before we saw it
        std::this_thread::yield();
      }
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);

      // Looked up after the child has been waited for, so the directory can no longer change.
      const bool temporary_left = !temporaries(name).empty();
      const auto read = backend_.read_object(name);
      if (temporary_left) {
        ++caught_between;
        if (mode == PublishMode::Replace) {
          ASSERT_TRUE(read.has_value());
          EXPECT_EQ(read.value(), old_bytes);
        } else if (read.has_value()) {
          // Killed between the link and the removal of the temporary name:
          // the link only ever exposes the whole, synced file.
          EXPECT_EQ(read.value(), big);
        } else {
          EXPECT_EQ(read.error().kind(), BackendErrorKind::NotFound);
        }
        // Listing sees only whole objects.
        const std::string family = name.text().substr(0, name.text().find('/'));
        // The prefix is the part before the first slash, tables for tables/b1/manifest. An empty
        // listing passes, which is what a create-only publish leaves when it is killed before its
        // link.
        const auto listing = backend_.list_prefix(testing::object_prefix(family));
        ASSERT_TRUE(listing.has_value());
        for (const auto& listed : *listing) {
          EXPECT_EQ(listed.text(), name.text());
        }
      } else if (read.has_value()) {
        // The publish completed before the kill: the new object, whole.
        EXPECT_TRUE(read.value() == big || read.value() == old_bytes);
      }
      // A created object would stand in the way of the next create-only attempt, so it is removed
      // first.
      if (mode == PublishMode::CreateOnly && read.has_value()) {
        ASSERT_TRUE(backend_.delete_object(name).has_value());
      }
    }
    // If no kill was caught, the checks on interrupted publishes never ran, and the test fails
    // instead of passing without having tested them.
    EXPECT_GT(caught_between, 0) << "never interrupted a publish in " << name.text();
  }
  // The survivor takes further publishes normally.
  ASSERT_TRUE(ObjectPublisher::publish_durable(handle, replaced, Bytes{1, 2, 3}, PublishMode::Replace));
  EXPECT_EQ(backend_.read_object(replaced).value(), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace morvex::storage::service
