// Replacing writes: a finished write replaces the file; a write that fails
// midway (the file-size limit of a child process) leaves the earlier file
// byte for byte and no temporary file beside it; whatever is not a regular
// file at the path is refused and left as it was, and a symbolic link is
// followed to the regular file it leads to.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "columnar/file_io.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::columnar_file_io_test {

inline size_t entries_in(const std::filesystem::path& directory) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
  return count;
}

TEST(WriteFile, ReplacesTheTargetAndReportsItsSize) {
  testing::ScopedTempDir dir;
  auto path = dir / "out.csv";
  ASSERT_TRUE(columnar::write_file(path, std::string(1000, 'a')).has_value());
  auto size = columnar::write_file(path, "b\n");
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, 2u);
  auto bytes = columnar::read_whole_file(path);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, "b\n");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(WriteFile, AFailureMidwayLeavesTheEarlierFileAndNoTemporaryFile) {
  testing::ScopedTempDir dir;
  auto path = dir / "out.parquet";
  const std::string earlier = "earlier content\n";
  ASSERT_TRUE(columnar::write_file(path, earlier).has_value());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes past 4 KiB fail with EFBIG instead of killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto written = columnar::write_file(path, std::string(1 << 20, 'x'));
    ::_exit(written.has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the oversized write reported success";
  auto bytes = columnar::read_whole_file(path);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, earlier);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(WriteFile, RefusesAMissingDirectoryAndReadRefusesAMissingFile) {
  testing::ScopedTempDir dir;
  auto written = columnar::write_file(dir / "no" / "out.csv", "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), columnar::ColumnarErrorKind::io);
  auto read = columnar::read_whole_file(dir / "missing.csv");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "failed to open file '" + (dir / "missing.csv").string() +
                                        "': No such file or directory");
}

// Every entry under `directory`, links not followed: its kind, and a regular
// file's bytes, a link's target or a special file's mode and inode.
std::map<std::string, std::string> snapshot(const std::filesystem::path& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    using std::filesystem::file_type;
    std::string facts;
    switch (entry.symlink_status().type()) {
      case file_type::regular: {
        auto bytes = columnar::read_whole_file(entry.path());
        facts = "file:" + (bytes ? *bytes : std::string("unreadable"));
        break;
      }
      case file_type::symlink: facts = "link:" + std::filesystem::read_symlink(entry.path()).string(); break;
      case file_type::directory: facts = "directory"; break;
      default: {
        // The node itself: a rename over it would bring another inode.
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        facts = "special:" + std::to_string(info.st_mode) + ":" + std::to_string(info.st_ino);
        break;
      }
    }
    entries[entry.path().lexically_relative(directory).string()] = facts;
  }
  return entries;
}

void bind_socket(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);  // the socket file stays
}

TEST(WriteFile, ChangesNothingButARegularFile) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;  // what stands at `dir/out`
    std::string why;                                         // the refusal's reason
  };
  const bool root = ::geteuid() == 0;
  const std::vector<Case> cases = {
      {"directory", [](const auto& at) { std::filesystem::create_directory(at); }, "a directory"},
      {"fifo", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "a FIFO"},
      {"socket", [](const auto& at) { bind_socket(at); }, "a socket"},
      {"device", [](const auto& at) { ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0); },
       "a character device"},
      {"link to a directory",
       [](const auto& at) {
         std::filesystem::create_directory(at.parent_path() / "d");
         std::filesystem::create_symlink("d", at);
       },
       "a symbolic link to a directory"},
      {"link to a fifo",
       [](const auto& at) {
         ASSERT_EQ(::mkfifo((at.parent_path() / "p").c_str(), 0600), 0);
         std::filesystem::create_symlink("p", at);
       },
       "a symbolic link to a FIFO"},
      {"dangling link", [](const auto& at) { std::filesystem::create_symlink("gone/x", at); },
       "a symbolic link that leads to nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "device" && !root) continue;  // mknod needs root
    testing::ScopedTempDir dir;
    const auto path = dir / "out";
    c.make(path);
    const auto before = snapshot(dir.path());
    auto written = columnar::write_file(path, "x\n");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), columnar::ColumnarErrorKind::io);
    EXPECT_EQ(written.error().message(),
              "failed to create file '" + path.string() + "': not a regular file (" + c.why + ")");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(WriteFile, FollowsAChainOfLinksToTheRegularFileAndKeepsTheLinks) {
  testing::ScopedTempDir dir;
  std::filesystem::create_directory(dir / "real");
  ASSERT_TRUE(columnar::write_file(dir / "real" / "data.csv", "old contents\n").has_value());
  std::filesystem::create_symlink("real/data.csv", dir / "middle");
  std::filesystem::create_symlink(dir / "middle", dir / "out.csv");
  auto written = columnar::write_file(dir / "out.csv", "new\n");
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(*written, 4u);
  auto after = snapshot(dir.path());
  // The file at the end is replaced; both links stay as they were and no
  // temporary file is left in either directory.
  EXPECT_EQ(after, (std::map<std::string, std::string>{
                       {"real", "directory"},
                       {"real/data.csv", "file:new\n"},
                       {"middle", "link:real/data.csv"},
                       {"out.csv", "link:" + (dir / "middle").string()}}));
}

}  // namespace morvex::columnar_file_io_test
