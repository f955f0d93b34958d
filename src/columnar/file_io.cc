#include "columnar/file_io.h"

#include "columnar/input_file.h"
#include "columnar/owned_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace morvex::columnar {

namespace {

ColumnarError io_error(std::string what, const std::filesystem::path& path, int error) {
  return ColumnarError(ColumnarErrorKind::io, what + " '" + path.string() + "': " + std::strerror(error));
}

ColumnarError not_a_regular_file(const std::filesystem::path& path, std::string_view what) {
  return ColumnarError(ColumnarErrorKind::io,
                       "failed to create file '" + path.string() + "': " + not_a_regular_file_reason(what));
}

}  // namespace

Result<std::filesystem::path, ColumnarError> replacement_target(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // Nothing there yet: the write creates it (a component that is no
    // directory is the directory creation's to report). Any other failure
    // (no permission to look, say) refuses the write as the create would.
    if (errno == ENOENT || errno == ENOTDIR) return path;
    return std::unexpected(io_error("failed to create file", path, errno));
  }
  if (S_ISREG(info.st_mode)) return path;
  if (!S_ISLNK(info.st_mode)) return std::unexpected(not_a_regular_file(path, file_kind_text(info.st_mode)));
  // A link is followed to its end; the file there is replaced beside itself,
  // so the rename stays within its directory and the link keeps pointing at it.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    if (errno == ENOENT) return std::unexpected(not_a_regular_file(path, "a symbolic link that leads to nothing"));
    return std::unexpected(io_error("failed to create file", path, errno));
  }
  std::filesystem::path target(resolved);
  ::free(resolved);
  if (::stat(target.c_str(), &info) != 0) return std::unexpected(io_error("failed to create file", path, errno));
  if (!S_ISREG(info.st_mode)) {
    const std::string what = "a symbolic link to " + std::string(file_kind_text(info.st_mode));
    return std::unexpected(not_a_regular_file(path, what));
  }
  return target;
}

Result<std::string, ColumnarError> read_whole_file(const std::filesystem::path& path) {
  auto bytes = read_input_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error().error));
  return std::move(*bytes);
}

Result<uint64_t, ColumnarError> write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Every message names the caller's path, also where a link led elsewhere.
  MORVEX_ASSIGN_OR_RETURN(const std::filesystem::path target, replacement_target(path));
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  std::random_device seed;
  std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(seed());
  std::filesystem::path temporary = directory / ("." + target.filename().string() + suffix);
  OwnedDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(io_error("failed to create file", path, errno));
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
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(io_error("failed to rename file", path, error));
  }
  OwnedDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the data is already in place
  return static_cast<uint64_t>(bytes.size());
}

}  // namespace morvex::columnar
