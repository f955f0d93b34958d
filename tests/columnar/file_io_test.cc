// Replacing writes: a finished write replaces the file; a write that fails
// midway (the file-size limit of a child process) leaves the earlier file
// byte for byte and no temporary file beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

}  // namespace morvex::columnar_file_io_test
