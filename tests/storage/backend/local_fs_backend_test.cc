/*
 * Runs the file system backend against real directories and checks both its answers and the files
 * it leaves behind. The fixture gives every test a fresh temporary directory with a root inside it
 * that does not exist yet; tests then plant links, foreign files and leftovers behind the
 * backend's back. Child processes cover what one process cannot show, such as a write that hits a
 * file size limit and a lock held by another opener. The last tests call the path and status
 * helpers under the backend directly.
 */
#include "storage/backend/local_fs_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "fixtures/file_util.h"
#include "fixtures/object_names.h"
#include "fixtures/scoped_temp_dir.h"
#include "storage/backend/backend_handle.h"
#include "storage/backend/local_fs_paths.h"
#include "storage/layout.h"

namespace morvex::storage::backend {
namespace local_fs_backend_test {
namespace {

namespace fs = std::filesystem;
using morvex::testing::object_name;
using morvex::testing::object_prefix;
using morvex::testing::read_file;
using morvex::testing::ScopedTempDir;
using morvex::testing::write_file;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Every file under a directory, relative to it, sorted.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  // A missing directory counts as empty, so a test can ask about a root that was never created.
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Directories are left out, so empty ones that an operation leaves behind do not affect the
    // comparisons.
    if (!entry.is_directory()) out.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The members depend on their order: root_ is built from temp_, and backend_ from root_. Nothing
// creates the "db" directory here, so the first write has to.
class LocalFsBackendTest : public ::testing::Test {
 protected:
  ScopedTempDir temp_;
  std::string root_ = (temp_ / "db").string();
  LocalFsBackend backend_{root_};
};

TEST_F(LocalFsBackendTest, ObjectsAreFilesWithTheSuffix) {
  const ObjectName name = object_name("wal/00000000000000a1");
  ASSERT_TRUE(backend_.write_object(name, bytes("segment")).has_value());
  EXPECT_EQ(read_file(temp_ / "db/wal/00000000000000a1.object@"), "segment");
  // Three near misses that the listing has to skip without an error: a suffix lacking its last
  // character, text after the suffix, and a publish's temporary name.
  write_file(temp_ / "db/wal/x.object", "foreign");
  write_file(temp_ / "db/wal/y.object@x", "foreign");
  write_file(temp_ / "db/wal/00000000000000a1.object@.tmp.1f4a.000000000000002a", "leftover");
  EXPECT_EQ(backend_.list_prefix(object_prefix("wal")).value(), std::vector<ObjectName>{name});
  // The first number is written in plain lower-case hex and the second is padded to 16 digits, so
  // 0x2a becomes 000000000000002a.
  EXPECT_EQ(LocalFsBackend::temporary_file_name("manifest.object@", 0x1f4a, 0x2a),
            "manifest.object@.tmp.1f4a.000000000000002a");
}

TEST_F(LocalFsBackendTest, ListingRootStates) {
  // A root that does not exist yet lists as empty and is not an error.
  EXPECT_EQ(backend_.list_prefix(object_prefix("wal")).value(), std::vector<ObjectName>{});

  fs::create_directories(temp_ / "real");
  fs::create_directory_symlink(temp_ / "real", temp_ / "link");
  const std::string link = (temp_ / "link").string();
  // The link leads to a real, empty directory, so following it would give an empty success. The
  // refusal shows that the root itself is checked for being a link.
  const auto through_link = LocalFsBackend(link).list_prefix(object_prefix("wal")).error();
  EXPECT_EQ(through_link.kind(), BackendErrorKind::Corruption);
  EXPECT_EQ(through_link.message(), "directory path " + link + " is a symlink");

  write_file(temp_ / "plain", "x");
  const std::string plain = (temp_ / "plain").string();
  EXPECT_EQ(LocalFsBackend(plain).list_prefix(object_prefix("wal")).error().message(),
            "directory path " + plain + " is not a directory");
}

TEST_F(LocalFsBackendTest, ListingRefusesBadEntries) {
  ASSERT_TRUE(backend_.write_object(object_name("a/ok"), bytes("1")).has_value());
  // The suffix marks this file as an object, but the space, byte 0x20, is not allowed in a name.
  // Unlike a file without the suffix, it fails the listing instead of being skipped.
  const fs::path bad = temp_ / "db/a/a b.object@";
  write_file(bad, "x");
  const auto error = backend_.list_prefix(object_prefix("a")).error();
  EXPECT_EQ(error.kind(), BackendErrorKind::Corruption);
  EXPECT_EQ(error.message(), "path " + bad.string() + " is not a valid object name: object name contains invalid byte 0x20");
  // Removed so that the next listing can only fail on the link.
  fs::remove(bad);

  const fs::path link = temp_ / "db/a/l.object@";
  fs::create_symlink(temp_ / "db/a/ok.object@", link);
  // The link lies under "a" while the listing asks for "b": a bad entry fails the listing even
  // outside the requested prefix.
  EXPECT_EQ(backend_.list_prefix(object_prefix("b")).error().message(), "path " + link.string() + " is a symlink");
}

TEST_F(LocalFsBackendTest, RangeReads) {
  const ObjectName name = object_name("tables/b1/l0000/t1");
  Bytes content(50);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(backend_.write_object(name, content).has_value());
  // The length is cut at the end of the object: offset 10 with length 100 on 50 bytes gives bytes
  // 10 to 49.
  EXPECT_EQ(backend_.read_range(name, 10, 100).value(), Bytes(content.begin() + 10, content.end()));
  // A start past the end is an empty success, not an error.
  EXPECT_EQ(backend_.read_range(name, 60, 5).value(), Bytes{});
  // The offset 2^63 does not fit a signed 64-bit file offset, yet adding 5 does not overflow an
  // unsigned one, so it too counts as past the end.
  EXPECT_EQ(backend_.read_range(name, uint64_t{1} << 63, 5).value(), Bytes{});
  // Refused before the file system is touched: the root does not even exist.
  const auto error = LocalFsBackend((temp_ / "nowhere").string()).read_range(name, UINT64_MAX, 2).error();
  // UINT64_MAX + 2 does not fit in 64 bits. NotFound here would mean that the missing root was
  // looked up before the range was checked.
  EXPECT_EQ(error.kind(), BackendErrorKind::InvalidRange);
  EXPECT_EQ(error.message(), "range 18446744073709551615.. overflows for object tables/b1/l0000/t1");
}

// A block read (a buffer filled without zeroing), held or by name, answers
// what the matching range read answers, and both answer the file's bytes in
// the range: inside the object, across and past its end, at overflowing
// offsets, after the file grew and after it shrank under the handle, and
// once the object is gone.
TEST_F(LocalFsBackendTest, HeldBlockReadsMatchRangeReads) {
  const ObjectName name = object_name("tables/b1/l0000/t2");
  std::mt19937_64 random(41);
  // The 66313 bytes reach just past 64 KiB, so the range of 9 bytes at 65533 crosses that mark.
  Bytes content((1 << 16) + 777);
  for (uint8_t& byte : content) byte = static_cast<uint8_t>(random());
  ASSERT_TRUE(backend_.write_object(name, content).has_value());
  auto handle = backend_.open_read_handle(name).value();
  ASSERT_NE(handle, nullptr);

  const uint64_t size = content.size();
  // The fixed ranges cover the edges: zero length, the last byte, a start at or past the end, and
  // an end that overflows. The random ones below start at most 15 bytes past the original size.
  std::vector<std::pair<uint64_t, uint64_t>> ranges = {
      {0, 0},        {0, size},          {0, size + 1}, {size - 1, 1},          {size - 1, 2},  {size, 1},
      {size + 5, 3}, {(1 << 16) - 3, 9}, {1, size - 1}, {uint64_t{1} << 63, 5}, {UINT64_MAX, 2}};
  for (int i = 0; i < 200; ++i) {
    const uint64_t offset = random() % (size + 16);
    ranges.emplace_back(offset, random() % 5000);
  }
  // The file's bytes as the test last left them.
  Bytes current = content;
  // The model answer for a range. The start is checked first and the length is cut to what
  // remains, so offset + length is never computed in a form that could overflow.
  const auto file_bytes = [&](uint64_t offset, uint64_t length) {
    if (offset >= current.size()) return Bytes();
    const uint64_t end = offset + std::min<uint64_t>(length, current.size() - offset);
    return Bytes(current.begin() + static_cast<std::ptrdiff_t>(offset),
                 current.begin() + static_cast<std::ptrdiff_t>(end));
  };
  // Compares the two reads through the open handle with each other and then with the model. Where
  // both fail, as for the overflowing range, the errors must be equal and the model is not asked.
  const auto expect_same = [&](std::string_view when) {
    for (const auto& [offset, length] : ranges) {
      SCOPED_TRACE(std::string(when) + " " + std::to_string(offset) + "+" + std::to_string(length));
      auto range = handle->read_range(offset, length);
      auto block = handle->read_block(offset, length);
      ASSERT_EQ(block.has_value(), range.has_value());
      if (!range) {
        EXPECT_EQ(block.error(), range.error());
        continue;
      }
      EXPECT_EQ(Bytes(block->begin(), block->end()), *range);
      EXPECT_EQ(*range, file_bytes(offset, length));
    }
  };
  // The same comparison by name, where no handle opened earlier is involved.
  const auto expect_same_by_name = [&](std::string_view when) {
    for (const auto& [offset, length] : ranges) {
      SCOPED_TRACE(std::string(when) + " by name " + std::to_string(offset) + "+" + std::to_string(length));
      auto range = backend_.read_range(name, offset, length);
      auto block = backend_.read_range_block(name, offset, length);
      ASSERT_EQ(block.has_value(), range.has_value());
      if (!range) {
        EXPECT_EQ(block.error(), range.error());
        continue;
      }
      EXPECT_EQ(Bytes(block->begin(), block->end()), *range);
      EXPECT_EQ(*range, file_bytes(offset, length));
    }
  };
  EXPECT_EQ(backend_.read_object(name).value(), current);
  expect_same("as written");
  expect_same_by_name("as written");
  const Bytes growth = bytes("grown past the size seen at the open");
  ASSERT_TRUE(backend_.append_object(name, growth).has_value());
  current.insert(current.end(), growth.begin(), growth.end());
  EXPECT_EQ(backend_.read_object(name).value(), current);
  // The handle was opened before the append, so a size remembered from the open must not limit
  // what it reads.
  expect_same("grown");
  expect_same_by_name("grown");
  // Cut directly on disk, not through the backend. A range that now reaches past the end has to
  // come back shorter; since a block's buffer is not zeroed, a wrong length would expose bytes
  // that were never read.
  fs::resize_file(temp_ / "db/tables/b1/l0000/t2.object@", size / 2);
  current.resize(size / 2);
  expect_same("shrunk");
  expect_same_by_name("shrunk");
  ASSERT_TRUE(backend_.delete_object(name).has_value());
  // Only reads by name are repeated after the delete, and here the comparison covers the errors as
  // well.
  expect_same_by_name("deleted");
  EXPECT_EQ(backend_.read_range_block(name, 0, 1).error().kind(), BackendErrorKind::NotFound);
}

TEST_F(LocalFsBackendTest, PublishCreateOnlyAndReplace) {
  const ObjectName name = object_name("tables/b1/manifest");
  const auto created = backend_.publish_object(name, bytes("v1"), PublishMode::CreateOnly);
  // The metadata gives the size of the published content, 2 bytes for "v1", and a successful
  // publish reports itself as durable.
  EXPECT_EQ(created.value(), (PublishOutcome{name, {std::nullopt, 2}, PublishDurability::Durable}));

  // The refusal names the precondition as the failure and keeps AlreadyExists as its source; the
  // read below shows that "v2" changed nothing.
  const PublishError refused = backend_.publish_object(name, bytes("v2"), PublishMode::CreateOnly).error();
  EXPECT_EQ(refused.kind(), PublishFailureKind::PreconditionFailed);
  EXPECT_EQ(refused.source(), BackendError(BackendErrorKind::AlreadyExists, "object tables/b1/manifest already exists"));
  EXPECT_EQ(refused.to_string(),
            "publish precondition_failed failed for tables/b1/manifest: object tables/b1/manifest already exists");
  EXPECT_EQ(backend_.read_object(name).value(), bytes("v1"));

  EXPECT_EQ(backend_.publish_object(name, bytes("version 3"), PublishMode::Replace).value().metadata.size_bytes, 9u);
  EXPECT_EQ(backend_.read_object(name).value(), bytes("version 3"));
  // Replace also creates, and no temporary file survives a publish.
  ASSERT_TRUE(backend_.publish_object(object_name("meta/wal-watermark"), bytes("w"), PublishMode::Replace).has_value());
  // The list is exact and sorted, so a leftover temporary file of any publish above, the refused
  // one included, would show up here.
  EXPECT_EQ(files_under(root_), (std::vector<std::string>{"meta/wal-watermark.object@", "tables/b1/manifest.object@"}));
}

TEST_F(LocalFsBackendTest, ConcurrentCreateOnlyPublishesHaveOneWinner) {
  const ObjectName name = object_name("snapshots/0000000000000001");
  constexpr int kThreads = 8;
  // Counted with atomics because the threads finish in any order. A publish that fails for another
  // reason raises neither counter, so the total below would fall short.
  std::atomic<int> winners{0}, refused{0};
  std::atomic<int> winner{-1};
  {
    // The vector joins its threads when the block ends, so the counters and the object are final
    // before the checks read them.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread publishes 1000 copies of its own letter, so content mixed from two publishes
        // would match no thread's value.
        const auto result = backend_.publish_object(name, Bytes(1000, static_cast<uint8_t>('A' + t)), PublishMode::CreateOnly);
        if (result.has_value()) {
          ++winners;
          winner = t;
        } else if (result.error().kind() == PublishFailureKind::PreconditionFailed) {
          ++refused;
        }
      });
    }
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(refused, kThreads - 1);
  // The stored content must belong to the very thread that was told it had won.
  EXPECT_EQ(backend_.read_object(name).value(), Bytes(1000, static_cast<uint8_t>('A' + winner)));
  EXPECT_EQ(files_under(root_), std::vector<std::string>{"snapshots/0000000000000001.object@"});
}

// Runs `body` in a child process and returns its exit code.
template <class Body>
int in_child_process(Body body) {
  // The child leaves through _exit, so neither the fixture's destructors nor the test framework's
  // exit steps run a second time. A child ended by a signal gives -1, which cannot be mistaken for
  // a code its body returned.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The write of the temporary file fails midway (the process may not grow a
// file past 4 KiB): the old object must stand and no temporary file remain.
TEST_F(LocalFsBackendTest, PublishThatFailsMidwayLeavesTheOldObject) {
  const ObjectName name = object_name("manifest/current");
  const ObjectName fresh = object_name("tables/b2/manifest");
  ASSERT_TRUE(backend_.publish_object(name, bytes("old content"), PublishMode::CreateOnly).has_value());
  // The limit is set in a child because it applies to the whole process, and an unprivileged
  // process cannot raise a lowered hard limit again.
  const int code = in_child_process([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
    // On Linux that error is EFBIG, number 27, which the message check below looks for.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // At 64 KiB against a limit of 4 KiB, neither publish can finish its temporary file.
    const Bytes big(64 * 1024, 'n');
    const auto replace = backend_.publish_object(name, big, PublishMode::Replace);
    const auto create = backend_.publish_object(fresh, big, PublishMode::CreateOnly);
    // Both modes must report that nothing became visible. The child only returns a code; the
    // parent, which has no such limit, then inspects the directory.
    const bool ok = !replace.has_value() && replace.error().kind() == PublishFailureKind::FailedBeforeVisibility &&
                    !create.has_value() && create.error().kind() == PublishFailureKind::FailedBeforeVisibility &&
                    create.error().source().message().find("(os error 27)") != std::string::npos;
    return ok ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(backend_.read_object(name).value(), bytes("old content"));
  // The failed create must not leave a partial object under its name either.
  EXPECT_EQ(backend_.object_metadata(fresh).error().kind(), BackendErrorKind::NotFound);
  EXPECT_EQ(files_under(root_), std::vector<std::string>{"manifest/current.object@"});
}

// What a kill between writing a publish's temporary file and moving it into
// place leaves: removed from the named directory only, and nothing that
// could be an object, a foreign file or another directory's leftover.
TEST_F(LocalFsBackendTest, PublishLeftoversAreRemovedFromTheNamedDirectoryOnly) {
  struct Case {
    std::string_view file_name;
    bool temporary;
  };
  // An accepted name is an object file name, ".tmp.", 1 to 16 lower-case hex digits, a dot and
  // exactly 16 more, with nothing after them. Each refused entry breaks one part of that form.
  const Case cases[] = {
      {"00000000000000a1.object@.tmp.1f4a.000000000000002a", true},
      {"00000000000000a1.object@.tmp.ffffffffffffffff.ffffffffffffffff", true},
      {"x.object@.tmp.0.0000000000000000", true},
      {"00000000000000a1.object@", false},                                   // the object itself
      {".object@.tmp.1f4a.000000000000002a", false},                         // no object name before it
      {"00000000000000a1.object.tmp.1f4a.000000000000002a", false},          // not an object file's sibling
      {"00000000000000a1.object@.tmp..000000000000002a", false},             // no process id
      {"00000000000000a1.object@.tmp.1F4A.000000000000002a", false},         // upper-case digits
      {"00000000000000a1.object@.tmp.1f4a.00000000000002a", false},          // 15 counter digits
      {"00000000000000a1.object@.tmp.1f4a.000000000000002a0", false},        // 17 counter digits
      {"00000000000000a1.object@.tmp.11111111111111111.000000000000002a", false},  // 17 pid digits
      {"00000000000000a1.object@.tmp.1f4a.000000000000002a.bak", false},
      {"notes.tmp.1f4a.000000000000002a", false},
  };
  // Each name is both judged by the name check and written to disk, so the removal below faces the
  // same accepted and refused names.
  for (const Case& c : cases) {
    EXPECT_EQ(LocalFsBackend::is_temporary_file_name(c.file_name), c.temporary) << c.file_name;
    write_file(temp_ / "db/wal" / std::string(c.file_name), "x");
  }
  // The name builder and the name check have to agree, or a real leftover would never be
  // recognised.
  EXPECT_EQ(LocalFsBackend::temporary_file_name("00000000000000a1.object@", 0x1f4a, 0x2a), cases[0].file_name);
  // A leftover one level down and one in another family stay: only the
  // named directory is the caller's to clean.
  const std::string nested = "wal/sub/00000000000000a1.object@.tmp.1f4a.000000000000002a";
  const std::string elsewhere = "tables/b1/t.object@.tmp.1f4a.000000000000002a";
  write_file(temp_ / "db" / nested, "x");
  write_file(temp_ / "db" / elsewhere, "x");
  const std::vector<std::string> before = files_under(root_);

  // Three is the number of cases marked true; the leftovers in wal/sub and tables/b1 are not
  // counted.
  EXPECT_EQ(backend_.remove_publish_leftovers(object_prefix("wal")).value(), 3u);
  // The expected listing is everything found before, minus temporary names whose direct parent is
  // "wal". Comparing full listings also catches a file removed by mistake.
  std::vector<std::string> expected;
  for (const std::string& file : before) {
    const std::string name = fs::path(file).filename().string();
    const bool direct = fs::path(file).parent_path() == "wal";
    if (!(direct && LocalFsBackend::is_temporary_file_name(name))) expected.push_back(file);
  }
  EXPECT_EQ(files_under(root_), expected);
  EXPECT_EQ(expected.size(), before.size() - 3);
  // A second run finds nothing left to remove and reports zero, not an error.
  EXPECT_EQ(backend_.remove_publish_leftovers(object_prefix("wal")).value(), 0u);
  EXPECT_EQ(backend_.remove_publish_leftovers(object_prefix("snapshots")).value(), 0u);  // absent
  // The same call through a handle removes the one leftover in tables/b1, which the run on "wal"
  // had to leave alone.
  const auto handle = BackendHandle::borrowed(backend_);
  EXPECT_EQ(handle.remove_publish_leftovers(storage::object_prefix({"tables", "b1"}).value()).value(), 1u);
}

TEST_F(LocalFsBackendTest, DeleteOutcomes) {
  const ObjectName name = object_name("quarantine/b1/obj");
  // Nothing exists yet, not even the root. Deleting an absent object still succeeds, with
  // already_absent set and no claim of durability, since nothing was removed.
  EXPECT_EQ(backend_.delete_object(name).value(), (DeleteOutcome{name, true, PublishDurability::NonDurable}));
  // This write creates the parent directory, so the next delete meets an existing directory
  // without the file and must give the same answer.
  ASSERT_TRUE(backend_.write_object(object_name("quarantine/b1/other"), bytes("x")).has_value());
  EXPECT_EQ(backend_.delete_object(name).value(), (DeleteOutcome{name, true, PublishDurability::NonDurable}));
  ASSERT_TRUE(backend_.write_object(name, bytes("x")).has_value());
  // Only a delete that really removed a file reports itself as durable.
  EXPECT_EQ(backend_.delete_object(name).value(), (DeleteOutcome{name, false, PublishDurability::Durable}));
  EXPECT_FALSE(fs::exists(temp_ / "db/quarantine/b1/obj.object@"));
}

TEST_F(LocalFsBackendTest, WriterLockIsExclusiveWithinTheProcess) {
  const ObjectName lock = object_name("locks/writer");
  // The guard moves into an optional so that it outlives the result it came in and can be released
  // at a chosen point with reset().
  std::optional<BackendWriterGuard> guard;
  {
    auto first = backend_.acquire_writer_lock(lock);
    ASSERT_TRUE(first.has_value());
    guard.emplace(std::move(first).value());
  }
  EXPECT_EQ(guard->object(), lock);
  // A second backend on the same directory is a second opener.
  for (const LocalFsBackend* opener : {&backend_, new LocalFsBackend(root_)}) {
    // The lock refuses the same backend object as well as a separate one, so holding it is not
    // tied to the instance that asks.
    const auto second = opener->acquire_writer_lock(lock);
    EXPECT_EQ(second.error(), BackendError(BackendErrorKind::AlreadyExists, "writer lock is held by another opener"));
    // Only the second opener was allocated for this loop; the first is the fixture's member.
    if (opener != &backend_) delete opener;
  }
  guard.reset();
  // The returned guard dies with this statement, which frees the lock again.
  EXPECT_TRUE(backend_.acquire_writer_lock(lock).has_value());

  // One fixed name serves as the lock, and any other is refused as an invalid name, even while the
  // lock is free.
  const auto wrong = backend_.acquire_writer_lock(object_name("locks/other")).error();
  EXPECT_EQ(wrong, BackendError(BackendErrorKind::InvalidObjectName,
                                "single-writer lock must use object locks/writer, got locks/other"));
  // Releasing the lock does not remove its file, which stays as a regular object file.
  EXPECT_TRUE(fs::is_regular_file(temp_ / "db/locks/writer.object@"));
}

TEST_F(LocalFsBackendTest, WriterLockRefusesASecondProcess) {
  const ObjectName lock = object_name("locks/writer");
  // The codes differ from 0 and 1 and from the -1 of a child ended by a signal, so a crash or an
  // ordinary exit is not taken for an answer.
  enum : int { kRefused = 10, kAcquired = 11, kOther = 12 };
  const auto try_in_child = [&] {
    return in_child_process([&] {
      // The child builds its own backend on the same root, as a second process would.
      const auto result = LocalFsBackend(root_).acquire_writer_lock(lock);
      if (result.has_value()) return int{kAcquired};
      return result.error().message() == "writer lock is held by another opener" ? int{kRefused} : int{kOther};
    });
  };
  {
    auto guard = backend_.acquire_writer_lock(lock);
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(try_in_child(), kRefused);
  }
  // The guard died with the block above, so the child can now take the lock.
  EXPECT_EQ(try_in_child(), kAcquired);

  // The other way round: a child holds the lock until told to let go.
  int to_child[2], from_child[2];
  // Two pipes fix the order of events: the child reports that it holds the lock, the parent tries
  // while the child waits, and only then is the child told to go on.
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto guard = LocalFsBackend(root_).acquire_writer_lock(lock);
    // The child cannot report through test assertions, so it sends one letter: L for a lock it
    // holds, F for a failed attempt.
    const char state = guard.has_value() ? 'L' : 'F';
    (void)!::write(from_child[1], &state, 1);
    char go;
    (void)!::read(to_child[0], &go, 1);
    ::_exit(0);
  }
  char state = 0;
  // Blocks until the child has made its attempt, so the check below cannot run before the lock is
  // taken.
  ASSERT_EQ(::read(from_child[0], &state, 1), 1);
  EXPECT_EQ(state, 'L');
  EXPECT_EQ(backend_.acquire_writer_lock(lock).error().kind(), BackendErrorKind::AlreadyExists);
  ASSERT_EQ(::write(to_child[1], "g", 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
  // The child left through _exit with its guard still alive, so the lock is free because the
  // process ended, not because a destructor released it. A crashed holder therefore leaves no
  // lasting lock.
  EXPECT_TRUE(backend_.acquire_writer_lock(lock).has_value());
}

TEST_F(LocalFsBackendTest, WriterLockObjectCannotBeMutated) {
  const ObjectName lock = object_name("locks/writer");
  auto guard = backend_.acquire_writer_lock(lock);
  ASSERT_TRUE(guard.has_value());
  // Each refusal begins with the word for its operation. Opening an append handle has no word of
  // its own and says "append".
  const auto expect_denied = [](const BackendError& error, const char* word) {
    EXPECT_EQ(error, BackendError(BackendErrorKind::PermissionDenied,
                                  std::string(word) + " cannot mutate reserved writer lock object locks/writer"));
  };
  // These are refused even though this same backend holds the lock: the name is reserved for
  // everyone.
  expect_denied(backend_.write_object(lock, bytes("x")).error(), "write");
  expect_denied(backend_.append_object(lock, bytes("x")).error(), "append");
  expect_denied(backend_.open_append_handle(lock, 0).error(), "append");
  // Delete and publish wrap the refusal in their own error types, so it is found in source(), and
  // the kind states that nothing was removed or made visible.
  const DeleteError deleted = backend_.delete_object(lock).error();
  EXPECT_EQ(deleted.kind(), DeleteFailureKind::FailedBeforeRemoval);
  expect_denied(deleted.source(), "delete");
  const PublishError published = backend_.publish_object(lock, bytes("x"), PublishMode::Replace).error();
  EXPECT_EQ(published.kind(), PublishFailureKind::FailedBeforeVisibility);
  expect_denied(published.source(), "publish");
  EXPECT_EQ(published.to_string(),
            "publish failed_before_visibility failed for locks/writer: publish cannot mutate reserved writer lock "
            "object locks/writer");
  // Reading, syncing and listing stay allowed; the lock object is an ordinary empty one to them.
  EXPECT_EQ(backend_.read_object(lock).value(), Bytes{});
  EXPECT_TRUE(backend_.sync_object(lock).has_value());
  EXPECT_EQ(backend_.list_prefix(object_prefix("locks")).value(), std::vector<ObjectName>{lock});
}

TEST_F(LocalFsBackendTest, AppendsAndSync) {
  const ObjectName name = object_name("wal/0000000000000002");
  // Neither kind of append creates a missing object; the publish below has to come first.
  EXPECT_EQ(backend_.append_object(name, bytes("x")).error().kind(), BackendErrorKind::NotFound);
  EXPECT_EQ(backend_.open_append_handle(name, 0).error().kind(), BackendErrorKind::NotFound);
  ASSERT_TRUE(backend_.publish_object(name, bytes("header"), PublishMode::CreateOnly).has_value());
  // The three parts are the size afterwards, the offset where the append began and its length: 6
  // bytes of "header" plus 3 give 9, starting at 6.
  EXPECT_EQ(backend_.append_object(name, bytes("abc")).value(), (AppendOutcome{{std::nullopt, 9}, 6, 3}));
  EXPECT_TRUE(backend_.sync_object(name).has_value());

  // The handle counts from the size it is given, not from the file. The object holds 9 bytes but
  // 100 is passed, so the reported offsets run 100, then 110.
  auto handle = std::move(backend_.open_append_handle(name, 100).value());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->append(bytes("0123456789")).value(), (AppendOutcome{{std::nullopt, 110}, 100, 10}));
  EXPECT_EQ(handle->append(bytes("!")).value(), (AppendOutcome{{std::nullopt, 111}, 110, 1}));
  EXPECT_TRUE(handle->sync().has_value());
  handle.reset();
  // The bytes still follow one another without a gap: 100 affected the reported numbers only, and
  // the data went to the real end of the file.
  EXPECT_EQ(backend_.read_object(name).value(), bytes("headerabc0123456789!"));

  // The reported size stops at the largest value instead of wrapping: UINT64_MAX - 1 plus 2 gives
  // UINT64_MAX, while the offset stays as given.
  auto saturating = std::move(backend_.open_append_handle(name, UINT64_MAX - 1).value());
  EXPECT_EQ(saturating->append(bytes("zz")).value(), (AppendOutcome{{std::nullopt, UINT64_MAX}, UINT64_MAX - 1, 2}));
  EXPECT_EQ(backend_.sync_object(object_name("wal/0000000000000003")).error().kind(), BackendErrorKind::NotFound);
}

// Appends through handles, which start the writeback of what they appended
// every megabyte, leave the same bytes as appends by name, which start none:
// frame-sized and batch-sized runs over several megabytes, with syncs and a
// handle reopened mid-page in between, on seeded random data.
TEST_F(LocalFsBackendTest, HandleAppendsPastTheWritebackStepMatchAppendsByName) {
  struct Case {
    const char* label;
    size_t smallest;
    size_t largest;
  };
  // The batches cross a megabyte every 8 to 11 appends, the frames only after thousands, and the
  // mixed case lands on either side of it irregularly. The label also keeps the object names of
  // the cases apart.
  const Case cases[] = {{"frames", 1, 600}, {"batches", 100'000, 140'000}, {"mixed", 1, 300'000}};
  std::mt19937_64 random(0x5eed'0a11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string label = c.label;
    const ObjectName through_handle = object_name("wal/handle_" + label);
    const ObjectName by_name = object_name("wal/name_" + label);
    ASSERT_TRUE(backend_.publish_object(through_handle, bytes("header"), PublishMode::CreateOnly).has_value());
    ASSERT_TRUE(backend_.publish_object(by_name, bytes("header"), PublishMode::CreateOnly).has_value());
    // Starts at the 6 bytes of "header" and then tracks the real file size, so each outcome can be
    // checked exactly and the reopened handle gets the right start.
    uint64_t size = 6;
    auto handle = std::move(backend_.open_append_handle(through_handle, size).value());
    std::uniform_int_distribution<size_t> length(c.smallest, c.largest);
    std::uniform_int_distribution<int> byte(0, 255);
    bool reopened = false;
    while (size < (5u << 20)) {
      Bytes chunk(length(random));
      for (uint8_t& b : chunk) b = static_cast<uint8_t>(byte(random));
      ASSERT_EQ(handle->append(chunk).value(),
                (AppendOutcome{{std::nullopt, size + chunk.size()}, size, chunk.size()}));
      ASSERT_TRUE(backend_.append_object(by_name, chunk).has_value());
      size += chunk.size();
      // About one append in sixteen is followed by a sync, at points unrelated to the megabyte
      // steps.
      if (random() % 16 == 0) {
        ASSERT_TRUE(handle->sync().has_value());
      }
      // Happens once per case, at the first size past 2 MiB that is not a multiple of 4096; a size
      // on a page boundary waits for a later append.
      if (!reopened && size > (2u << 20) && size % 4096 != 0) {
        // A new handle starts its own writeback count in the middle of a page.
        reopened = true;
        handle = std::move(backend_.open_append_handle(through_handle, size).value());
      }
    }
    // Without this check a case could pass without ever having reopened its handle.
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(handle->sync().has_value());
    handle.reset();
    const Bytes expected = backend_.read_object(by_name).value();
    ASSERT_EQ(expected.size(), size);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two values of five megabytes.
    EXPECT_TRUE(backend_.read_object(through_handle).value() == expected);
  }
}

// Symbolic links and foreign file types inside the database directory are
// refused, and nothing outside the directory is read or changed through them.
TEST_F(LocalFsBackendTest, NothingOutsideTheDirectoryIsTouched) {
  const fs::path outside = temp_ / "outside";
  write_file(outside / "victim.object@", "precious");
  // Creates the root, which the links planted below need as their parent.
  ASSERT_TRUE(backend_.write_object(object_name("keep"), bytes("k")).has_value());

  // A directory on the way is a link to the outside.
  fs::create_directory_symlink(outside, temp_ / "db/tables");
  const std::string dir_link = (temp_ / "db/tables").string();
  const ObjectName via_dir = object_name("tables/victim");
  const std::string dir_message = "directory path " + dir_link + " is a symlink";
  // The target really exists behind the link, so an operation that followed it would find the
  // file. All of them must stop at the directory instead, and with the same message.
  EXPECT_EQ(backend_.read_object(via_dir).error().message(), dir_message);
  EXPECT_EQ(backend_.object_metadata(via_dir).error().message(), dir_message);
  EXPECT_EQ(backend_.write_object(via_dir, bytes("x")).error().message(), dir_message);
  EXPECT_EQ(backend_.append_object(via_dir, bytes("x")).error().message(), dir_message);
  EXPECT_EQ(backend_.open_append_handle(via_dir, 0).error().message(), dir_message);
  EXPECT_EQ(backend_.sync_object(via_dir).error().message(), dir_message);
  EXPECT_EQ(backend_.delete_object(via_dir).error().source().message(), dir_message);
  EXPECT_EQ(backend_.publish_object(via_dir, bytes("x"), PublishMode::Replace).error().source().message(), dir_message);
  // This name does not exist outside, so a publish that followed the link would create a new file
  // there; the listing at the end would show it.
  EXPECT_EQ(backend_.publish_object(object_name("tables/new"), bytes("x"), PublishMode::CreateOnly).error().kind(),
            PublishFailureKind::FailedBeforeVisibility);
  // Removes the link itself and leaves the directory it points to alone.
  fs::remove(temp_ / "db/tables");

  // The object file itself is a link to the outside.
  fs::create_directories(temp_ / "db/meta");
  fs::create_symlink(outside / "victim.object@", temp_ / "db/meta/victim.object@");
  // Now the directories on the way are real and only the last step is a link, so the refusal has
  // to come from the check on the object file.
  const ObjectName via_file = object_name("meta/victim");
  const std::string file_message = "object path " + (temp_ / "db/meta/victim.object@").string() + " is a symlink";
  EXPECT_EQ(backend_.read_object(via_file).error(), BackendError(BackendErrorKind::Corruption, file_message));
  EXPECT_EQ(backend_.read_range(via_file, 0, 3).error().message(), file_message);
  EXPECT_EQ(backend_.write_object(via_file, bytes("x")).error().message(), file_message);
  EXPECT_EQ(backend_.append_object(via_file, bytes("x")).error().message(), file_message);
  EXPECT_EQ(backend_.open_append_handle(via_file, 0).error().message(), file_message);
  EXPECT_EQ(backend_.sync_object(via_file).error().message(), file_message);
  EXPECT_EQ(backend_.delete_object(via_file).error().source().message(), file_message);
  EXPECT_EQ(backend_.publish_object(via_file, bytes("x"), PublishMode::Replace).error().source().message(),
            file_message);

  // A directory where an object file belongs.
  fs::create_directories(temp_ / "db/meta/dir.object@");
  // The name is right but the entry is a directory, which gets a message of its own, distinct from
  // that for a link.
  const std::string not_file = "object path " + (temp_ / "db/meta/dir.object@").string() + " is not a file";
  EXPECT_EQ(backend_.read_object(object_name("meta/dir")).error().message(), not_file);
  EXPECT_EQ(backend_.publish_object(object_name("meta/dir"), bytes("x"), PublishMode::Replace).error().source().message(),
            not_file);

  // Both the listing and the content are checked, so a file added outside and a changed victim
  // would each be noticed.
  EXPECT_EQ(files_under(outside), std::vector<std::string>{"victim.object@"});
  EXPECT_EQ(read_file(outside / "victim.object@"), "precious");
}

TEST_F(LocalFsBackendTest, RootIsCreatedOneLevelOnly) {
  const ObjectName name = object_name("a");
  LocalFsBackend deep((temp_ / "missing/db").string());
  // A write creates the root when its parent exists, as the fixture's "db" shows below, but not
  // the parent as well, so a mistyped path does not grow a new tree.
  EXPECT_EQ(deep.write_object(name, bytes("x")).error().kind(), BackendErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(temp_ / "missing"));
  ASSERT_TRUE(backend_.write_object(name, bytes("x")).has_value());
  EXPECT_EQ(read_file(temp_ / "db/a.object@"), "x");

  // An existing file in place of the root is reported as corruption and not overwritten.
  write_file(temp_ / "file-root", "x");
  const std::string file_root = (temp_ / "file-root").string();
  EXPECT_EQ(LocalFsBackend(file_root).write_object(name, bytes("x")).error(),
            BackendError(BackendErrorKind::Corruption, "directory path " + file_root + " is not a directory"));
}

TEST(LocalFsPathsTest, ContainmentChecks) {
  using namespace local_fs;
  ScopedTempDir temp;
  const std::string root = temp.path().string();
  // The path does not lie under the root, so it is refused although /etc exists on most systems.
  EXPECT_EQ(ensure_parent_dirs(root, "/etc", false).error(),
            BackendError(BackendErrorKind::Corruption, "path /etc escaped backend root"));
  // This path begins with the root but would climb out of it through "..". It is refused even when
  // creating directories is allowed.
  EXPECT_EQ(ensure_parent_dirs(root, root + "/a/../..", true).error(),
            BackendError(BackendErrorKind::Corruption, "path " + root + "/a/../.. contains a non-normal component"));
  // The last argument decides what happens to missing directories: true creates them all, while
  // false, as in the x/y check, reports NotFound.
  EXPECT_TRUE(ensure_parent_dirs(root, root + "/a/b", true).has_value());
  EXPECT_TRUE(fs::is_directory(temp.path() / "a/b"));
  EXPECT_EQ(ensure_parent_dirs(root, root + "/x/y", false).error().kind(), BackendErrorKind::NotFound);

  const ObjectPath path = path_for("db/", object_name("tables/b1/l0001/t9"));
  // The root's trailing slash is not doubled, and an empty root, as in the last check, gives a
  // relative path without a leading slash.
  EXPECT_EQ(path.file, "db/tables/b1/l0001/t9.object@");
  EXPECT_EQ(path.directory, "db/tables/b1/l0001");
  EXPECT_EQ(path_for("", object_name("x")).file, "x.object@");
}

TEST(LocalFsPathsTest, SystemErrorKinds) {
  using local_fs::map_io_error;
  const std::pair<int, BackendErrorKind> cases[] = {
      {ENOENT, BackendErrorKind::NotFound},      {EACCES, BackendErrorKind::PermissionDenied},
      {EPERM, BackendErrorKind::PermissionDenied}, {EEXIST, BackendErrorKind::AlreadyExists},
      {EAGAIN, BackendErrorKind::Unavailable},   {ETIMEDOUT, BackendErrorKind::Unavailable},
      {EINVAL, BackendErrorKind::InvalidObjectName}, {ENOSPC, BackendErrorKind::NoSpace},
      {EINTR, BackendErrorKind::Interrupted},    {EIO, BackendErrorKind::Unknown},
  };
  // Different system errors may share a kind, as EACCES and EPERM do, and EIO falls under Unknown.
  // The number in the output tells which pair failed.
  for (const auto& [error, kind] : cases) EXPECT_EQ(map_io_error(error).kind(), kind) << error;
  // The message joins the system's own text with the error number, so the exact cause survives
  // even where kinds are shared.
  EXPECT_EQ(map_io_error(ENOENT).message(), "No such file or directory (os error 2)");
}

// The status and link count read without timestamps answer what lstat and
// fstat answer, for every kind of entry a database directory can meet.
TEST(LocalFsPathsTest, StatusAndLinkCountMatchTheClassicCalls) {
  using namespace local_fs;
  ScopedTempDir temp;
  const fs::path dir = temp.path();
  write_file(dir / "empty", "");
  write_file(dir / "file", std::string(5000, 'x'));
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "file", dir / "link");
  // The link must be described as a link and not as its target. "missing" gives ENOENT, and
  // "file/below" gives ENOTDIR because its parent is a regular file.
  for (const char* name : {"empty", "file", "sub", "link", "missing", "file/below"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    struct stat classic {};
    // errno is read right after the failing call, before another call can change it.
    const int classic_error = ::lstat(path.c_str(), &classic) == 0 ? 0 : errno;
    const FileStatus status = status_no_follow(path);
    EXPECT_EQ(status.error, classic_error);
    // After a failure there is no status to compare, only the error number.
    if (classic_error != 0) continue;
    EXPECT_EQ(status.mode, classic.st_mode);
    EXPECT_EQ(status.size, static_cast<uint64_t>(classic.st_size));
  }

  auto opened = open_file((dir / "file").string(), O_RDONLY);
  ASSERT_TRUE(opened.has_value());
  const int fd = opened->get();
  // Checks link_count against fstat on the same descriptor and returns the count. If the call
  // failed, the all-ones fallback equals none of the counts expected below.
  const auto links_now = [&] {
    struct stat classic {};
    EXPECT_EQ(::fstat(fd, &classic), 0);
    const auto links = link_count(fd);
    EXPECT_TRUE(links.has_value());
    EXPECT_EQ(links.value_or(~uint64_t{0}), static_cast<uint64_t>(classic.st_nlink));
    return links.value_or(~uint64_t{0});
  };
  EXPECT_EQ(links_now(), 1u);
  // A second name raises the count to 2. Removing both names takes it to 0 while the open
  // descriptor keeps the file itself alive.
  fs::create_hard_link(dir / "file", dir / "second");
  EXPECT_EQ(links_now(), 2u);
  fs::remove(dir / "file");
  fs::remove(dir / "second");
  EXPECT_EQ(links_now(), 0u);
  // The error here is a plain errno value, not a BackendError.
  EXPECT_EQ(link_count(-1).error(), EBADF);
}

}  // namespace
}  // namespace local_fs_backend_test
}  // namespace morvex::storage::backend
