// Path mapping, containment checks and error mapping of the local backend.
#include "storage/backend/local_fs_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvex::storage::backend::local_fs {

// Turns object names into paths, checks those paths on disk and wraps the system calls made on
// them. An object's name goes through path_for to a directory and file; ensure_parent_dirs then
// walks from the root down with ensure_dir, and the file's own status is read without following a
// link. Low-level steps hand back a bare errno, which map_io_error turns into a backend error;
// violations of the path rules become Corruption instead. The functions share no state, so each
// check describes the file system only at the moment it ran.
BackendError map_io_error(int error_number) {
  BackendErrorKind kind;
  switch (error_number) {
    case ENOENT: kind = BackendErrorKind::NotFound; break;
    case EACCES:
    case EPERM: kind = BackendErrorKind::PermissionDenied; break;
    case EEXIST: kind = BackendErrorKind::AlreadyExists; break;
    case EAGAIN:
    case ETIMEDOUT: kind = BackendErrorKind::Unavailable; break;
    case EINVAL: kind = BackendErrorKind::InvalidObjectName; break;
    case ENOSPC: kind = BackendErrorKind::NoSpace; break;
    case EINTR: kind = BackendErrorKind::Interrupted; break;
    // Numbers without a case of their own, such as ENOTDIR or EIO, end here; the message still
    // carries the number, so they can be told apart.
    default: kind = BackendErrorKind::Unknown; break;
  }
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* description = ::strerror_r(error_number, buffer, sizeof buffer);
  return BackendError(kind, std::string(description) + " (os error " + std::to_string(error_number) + ")");
}

std::string join_path(std::string_view base, std::string_view component) {
  std::string out(base);
  // An empty base stays relative: "" and "a" give "a", while "/" and "a" give "/a" and "/db" and
  // "a" give "/db/a".
  if (!out.empty() && out.back() != '/') out += '/';
  out += component;
  return out;
}

// Works on the text alone, without touching the disk. "/a/b//" gives "/a", "a//b" gives "a", "/db"
// gives "/" and "db" gives the empty string, which sync_directory reads as the current directory.
// Only "/" (however many slashes) and an empty path have no parent.
std::optional<std::string> parent_path(std::string_view path) {
  // Drop trailing separators, then the last component and the separators before it.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

// Each part before a slash becomes a directory and only the last takes the suffix: "locks/writer"
// under "/db" gives directory "/db/locks" and file "/db/locks/writer.object@".
ObjectPath path_for(std::string_view root, const ObjectName& name) {
  ObjectPath out;
  out.directory = std::string(root);
  std::string_view rest = name.view();
  for (size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
    out.directory = join_path(out.directory, rest.substr(0, slash));
  }
  out.file_name = std::string(rest) + std::string(kObjectSuffix);
  out.file = join_path(out.directory, out.file_name);
  return out;
}

// The parts are views into `path`, so its storage must outlive the result. "./a//./b" yields ".",
// "a", "b"; "/a/../b" yields "/", "a", "..", "b", since ".." is kept for the caller to judge, not
// resolved.
std::vector<PathComponent> path_components(std::string_view path) {
  std::vector<PathComponent> out;
  if (path.starts_with('/')) out.push_back({PathComponent::Kind::Root, "/"});
  bool first = true;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    if (part == ".") {
      if (first && out.empty()) out.push_back({PathComponent::Kind::CurDir, part});
    } else if (part == "..") {
      out.push_back({PathComponent::Kind::ParentDir, part});
    } else if (!part.empty()) {
      out.push_back({PathComponent::Kind::Normal, part});
    }
    first = false;
    pos = slash + 1;
  }
  return out;
}

// Comparing whole components keeps "/db2" from passing as a child of "/db", which a plain text
// prefix would allow. Equal paths give an empty list, not nullopt. The result views `path`, not
// `base`.
std::optional<std::vector<PathComponent>> strip_path_prefix(std::string_view path, std::string_view base) {
  const auto all = path_components(path);
  const auto prefix = path_components(base);
  if (prefix.size() > all.size()) return std::nullopt;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (all[i].kind != prefix[i].kind || all[i].text != prefix[i].text) return std::nullopt;
  }
  return std::vector<PathComponent>(all.begin() + static_cast<ptrdiff_t>(prefix.size()), all.end());
}

bool FileStatus::is_dir() const { return S_ISDIR(mode); }
bool FileStatus::is_regular() const { return S_ISREG(mode); }
bool FileStatus::is_symlink() const { return S_ISLNK(mode); }

namespace {

// A kernel or sandbox without statx; the classic calls answer instead.
bool statx_unavailable(int error_number) { return error_number == ENOSYS || error_number == EPERM; }

}  // namespace

FileStatus status_no_follow(const std::string& path) {
  FileStatus out;
  struct statx sx {};
  constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_SIZE;
  const int asked = ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kWanted, &sx);
  // Success alone is not enough: stx_mask tells which of the requested fields were really filled
  // in.
  if (asked == 0 && (sx.stx_mask & kWanted) == kWanted) {
    out.mode = sx.stx_mode;
    out.size = sx.stx_size;
    return out;
  }
  if (asked != 0 && !statx_unavailable(errno)) {
    out.error = errno;
    return out;
  }
  // No statx here (or it left a field out): lstat answers the same.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    out.error = errno;
    return out;
  }
  out.mode = st.st_mode;
  out.size = static_cast<uint64_t>(st.st_size);
  return out;
}

Result<uint64_t, int> link_count(int fd) {
  struct statx sx {};
  // The empty path with AT_EMPTY_PATH asks about the descriptor itself, so the answer still comes
  // after the file's last name is gone.
  const int asked = ::statx(fd, "", AT_EMPTY_PATH, STATX_NLINK, &sx);
  if (asked == 0 && (sx.stx_mask & STATX_NLINK) != 0) return sx.stx_nlink;
  if (asked != 0 && !statx_unavailable(errno)) return std::unexpected(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return st.st_nlink;
}

void FileDescriptor::reset() {
  // close is not retried on EINTR: Linux has released the number by then, and a second close could
  // hit a descriptor another thread just opened.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<FileDescriptor, int> open_file(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    // O_CLOEXEC is set in the open itself, so no descriptor can slip into a program started by
    // another thread between two calls.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// A write may take only part of the buffer: if 4 of 10 bytes go out, the next call offers the
// remaining 6. On an error the bytes already written stay in the file; cut_back_to can remove
// them.
Result<void, BackendError> write_all(int fd, const uint8_t* data, size_t size) {
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(map_io_error(errno));
    }
    // A zero return makes no progress and sets no errno, so repeating it could loop forever.
    if (n == 0) return std::unexpected(BackendError(BackendErrorKind::Unknown, "failed to write whole buffer"));
    written += static_cast<size_t>(n);
  }
  return {};
}

Result<void, BackendError> cut_back_to(int fd, uint64_t length) {
  // off_t is signed, so a larger length would turn negative in the cast below.
  if (length > static_cast<uint64_t>(INT64_MAX)) return std::unexpected(map_io_error(EINVAL));
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return std::unexpected(map_io_error(errno));
  }
  return {};
}

Result<void, BackendError> sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(map_io_error(errno));
  }
  return {};
}

Result<void, BackendError> sync_directory(const std::string& directory) {
  auto fd = open_file(directory.empty() ? std::string(".") : directory, O_RDONLY | O_DIRECTORY);
  if (!fd.has_value()) return std::unexpected(map_io_error(fd.error()));
  return sync_fd(fd->get());
}

Result<void, BackendError> ensure_dir(const std::string& path, bool create) {
  const FileStatus status = status_no_follow(path);
  if (status.ok()) {
    if (status.is_dir()) return {};
    if (status.is_symlink()) {
      return std::unexpected(BackendError(BackendErrorKind::Corruption, "directory path " + path + " is a symlink"));
    }
    return std::unexpected(BackendError(BackendErrorKind::Corruption, "directory path " + path + " is not a directory"));
  }
  // Only a missing entry may be created. Any other failure, such as a denied lookup, is reported
  // even with `create`.
  if (!create || status.error != ENOENT) return std::unexpected(map_io_error(status.error));
  if (::mkdir(path.c_str(), 0777) == 0) {
    // A durable publish into a new directory is only durable if the
    // directory's own entry is: sync it into its parent right away.
    if (const auto parent = parent_path(path)) MORVEX_TRY(sync_directory(*parent));
  } else if (errno != EEXIST) {
    return std::unexpected(map_io_error(errno));
  }
  // Looks again after both a fresh mkdir and EEXIST, where someone else made the entry first: that
  // entry may be a file or a symlink and must pass the same checks. Passing false limits the
  // recursion to one level.
  return ensure_dir(path, false);
}

Result<void, BackendError> ensure_parent_dirs(const std::string& root, const std::string& directory, bool create) {
  // The root comes first because ensure_dir makes a single level. For root "/db" and directory
  // "/db/a/b" the order is "/db", "/db/a", "/db/a/b", so each mkdir finds its parent already
  // checked.
  MORVEX_TRY(ensure_dir(root, create));
  const auto relative = strip_path_prefix(directory, root);
  if (!relative) {
    return std::unexpected(BackendError(BackendErrorKind::Corruption, "path " + directory + " escaped backend root"));
  }
  std::string current = root;
  for (const PathComponent& component : *relative) {
    // A ".." passes the prefix comparison, as in "/db/../x" under "/db", yet would lead out of the
    // root; it is refused before anything is made at that level.
    if (component.kind != PathComponent::Kind::Normal) {
      return std::unexpected(
          BackendError(BackendErrorKind::Corruption, "path " + directory + " contains a non-normal component"));
    }
    current = join_path(current, component.text);
    MORVEX_TRY(ensure_dir(current, create));
  }
  return {};
}

Result<BackendMetadata, BackendError> metadata_for_object_path(const std::string& root, const ObjectPath& path) {
  // Without `create`, a lookup leaves no directories behind, and a missing directory reports
  // NotFound just as a missing file does.
  MORVEX_TRY(ensure_parent_dirs(root, path.directory, false));
  const FileStatus status = status_no_follow(path.file);
  if (!status.ok()) return std::unexpected(map_io_error(status.error));
  if (status.is_regular()) return BackendMetadata{std::nullopt, status.size};
  if (status.is_symlink()) {
    return std::unexpected(BackendError(BackendErrorKind::Corruption, "object path " + path.file + " is a symlink"));
  }
  return std::unexpected(BackendError(BackendErrorKind::Corruption, "object path " + path.file + " is not a file"));
}

}  // namespace morvex::storage::backend::local_fs
