// The file-system steps the local backend builds on: where an object's file
// lives, how system errors become backend errors, and the checks that keep
// every path the backend touches inside the database directory (every
// directory from the root down is a real directory, never a symbolic link,
// and every component is a plain name).
//
// Free functions over paths; safe from any thread (state lives in the file system).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/backend/backend_error.h"
#include "storage/backend/backend_metadata.h"
#include "storage/object.h"

namespace morvex::storage::backend::local_fs {

// The suffix of every object file; object name bytes never include '@', so
// no directory, temporary file or foreign file can be mistaken for an object.
inline constexpr std::string_view kObjectSuffix = ".object@";

// A system error number as a backend error: the kind by the error's class,
// the message "<description> (os error <n>)".
BackendError map_io_error(int error_number);

// `base` extended by one component (no separator doubled, none added to an empty base).
std::string join_path(std::string_view base, std::string_view component);

// The lexical parent of a path, if it has one ("" for a bare file name).
std::optional<std::string> parent_path(std::string_view path);

struct ObjectPath {
  std::string file;       // <root>/<dirs...>/<last>.object@
  std::string directory;  // the file's parent directory
  std::string file_name;  // <last>.object@
};

// The file of an object under `root`.
ObjectPath path_for(std::string_view root, const ObjectName& name);

// A path's components the way the platform library splits them: a leading
// root, a leading ".", "..", and plain names; empty and inner "." parts vanish.
struct PathComponent {
  enum class Kind : uint8_t { Root, CurDir, ParentDir, Normal };
  Kind kind;
  std::string_view text;
};
std::vector<PathComponent> path_components(std::string_view path);

// `path` relative to `base`, compared component by component; nothing when
// `path` does not lie under `base`.
std::optional<std::vector<PathComponent>> strip_path_prefix(std::string_view path, std::string_view base);

// A path's type and size, not following a symbolic link, with the errno of a
// failure. Timestamps are never asked for: a filesystem that keeps
// fine-grained times for files whose times were read stamps the next write to
// such a file with a fresh change time, one more inode update per append.
struct FileStatus {
  int error = 0;  // 0 on success
  mode_t mode = 0;
  uint64_t size = 0;

  bool ok() const { return error == 0; }
  bool is_dir() const;
  bool is_regular() const;
  bool is_symlink() const;
};
FileStatus status_no_follow(const std::string& path);

// The number of names an open file has (0 once it lost its last one), or the
// errno of a failure; like status_no_follow, it never reads the timestamps.
Result<uint64_t, int> link_count(int fd);

// Makes sure `path` is a real directory; with `create`, a missing one is made
// (that one level only) and its new entry is synced into its parent.
Result<void, BackendError> ensure_dir(const std::string& path, bool create);

// ensure_dir for the root and every directory from it down to `directory`,
// which must lie under the root by plain-name components.
Result<void, BackendError> ensure_parent_dirs(const std::string& root, const std::string& directory, bool create);

// The metadata of an object file: its directories must be real directories
// and the file a regular file (a missing one is NotFound).
Result<BackendMetadata, BackendError> metadata_for_object_path(const std::string& root, const ObjectPath& path);

// fsync of a directory, so that entries created or removed in it survive a crash.
Result<void, BackendError> sync_directory(const std::string& directory);

// write(2) until every byte is written, retrying interrupted calls.
Result<void, BackendError> write_all(int fd, const uint8_t* data, size_t size);

// ftruncate(2) down to `length`, retrying interrupted calls: drops what a
// failed write left past it.
Result<void, BackendError> cut_back_to(int fd, uint64_t length);

// fsync(2), retrying interrupted calls.
Result<void, BackendError> sync_fd(int fd);

// An owned file descriptor, closed on destruction.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_;
};

// open(2) retrying interrupted calls; the errno on failure.
Result<FileDescriptor, int> open_file(const std::string& path, int flags, mode_t mode = 0);

}  // namespace morvex::storage::backend::local_fs
