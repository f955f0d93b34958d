#include "columnar/input_file.h"
#include "columnar/owned_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvex::columnar {

namespace {

InputFileError input_failure(InputFileError::Stage stage, const std::filesystem::path& path, std::string_view reason) {
  const char* what = stage == InputFileError::Stage::open ? "failed to open file '" : "failed to read file '";
  return {stage, ColumnarError(ColumnarErrorKind::io, what + path.string() + "': " + std::string(reason))};
}

}  // namespace

std::string_view file_kind_text(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

std::string not_a_regular_file_reason(std::string_view kind) { return "not a regular file (" + std::string(kind) + ")"; }

std::string not_a_regular_file_reason(mode_t mode) { return not_a_regular_file_reason(file_kind_text(mode)); }

Result<std::string, InputFileError> read_input_file(const std::filesystem::path& path) {
  using Stage = InputFileError::Stage;
  // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer;
  // O_NOCTTY: a terminal never becomes the process's controlling terminal.
  OwnedDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    // A socket cannot be opened at all (ENXIO): its kind says more.
    struct stat info {};
    if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      return std::unexpected(
          input_failure(Stage::open, path, not_a_regular_file_reason(info.st_mode)));
    }
    return std::unexpected(input_failure(Stage::open, path, std::strerror(error)));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(input_failure(Stage::open, path, std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(
        input_failure(Stage::open, path, not_a_regular_file_reason(info.st_mode)));
  }
  // The size is a first guess only: /proc files say 0 and hold more, a file
  // may grow or shrink while it is read. The read goes on to the end.
  std::string bytes;
  bytes.resize(static_cast<size_t>(info.st_size) + 1);
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() < 4096 ? 4096 : bytes.size() * 2);
    ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(input_failure(Stage::read, path, std::strerror(errno)));
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace morvex::columnar
