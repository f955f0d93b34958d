#include "columnar/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace morvex::columnar {

namespace {

ColumnarError io_error(std::string what, const std::filesystem::path& path, int error) {
  return ColumnarError(ColumnarErrorKind::io, what + " '" + path.string() + "': " + std::strerror(error));
}

// Closes a descriptor on every path out of a function.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

Result<std::string, ColumnarError> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(io_error("failed to open file", path, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(io_error("failed to read file", path, errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(io_error("failed to read file", path, EISDIR));
  std::string bytes;
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error("failed to read file", path, errno));
    }
    if (got == 0) break;  // the file shrank while we read it
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

Result<uint64_t, ColumnarError> write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path directory = path.parent_path();
  if (directory.empty()) directory = ".";
  std::random_device seed;
  std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(seed());
  std::filesystem::path temporary = directory / ("." + path.filename().string() + suffix);
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(io_error("failed to create file", temporary, errno));
  auto fail = [&](std::string what, int error) {
    ::close(fd.release());
    ::unlink(temporary.c_str());
    return std::unexpected(io_error(std::move(what), path, error));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail("failed to write file", errno);
    }
    done += static_cast<size_t>(wrote);
  }
  if (::fsync(fd.get()) != 0) return fail("failed to sync file", errno);
  if (::close(fd.release()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(io_error("failed to close file", path, error));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(io_error("failed to rename file", path, error));
  }
  FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the data is already in place
  return static_cast<uint64_t>(bytes.size());
}

}  // namespace morvex::columnar
