// Object files, durable publish, delete, listing, appends and the writer lock
// of the local backend. Every failure is returned; the only retries are the
// temporary-name allocation and the re-check after a racing mkdir.
#include "storage/backend/local_fs_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "core/hex.h"
#include "core/saturating.h"
#include "storage/backend/local_fs_paths.h"
#include "storage/backend/local_fs_writeback.h"
#include "storage/layout.h"

namespace morvex::storage::backend {

using namespace local_fs;

namespace {

// Process-wide: every attempt to create a temporary file takes the next value.
std::atomic<uint64_t> temp_object_counter{0};

constexpr size_t kMaxTemporaryAttempts = 16;

std::unexpected<BackendError> corruption(std::string message) {
  return std::unexpected(BackendError(BackendErrorKind::Corruption, std::move(message)));
}

Result<void, BackendError> reject_writer_lock_object_mutation(const ObjectName& name, std::string_view operation) {
  const auto lock = ObjectLayout::writer_lock();
  if (!lock.has_value()) {
    return std::unexpected(
        BackendError(BackendErrorKind::InvalidObjectName, "writer lock layout is invalid: " + lock.error().to_string()));
  }
  if (name == *lock) {
    return std::unexpected(BackendError(BackendErrorKind::PermissionDenied,
                                        std::string(operation) + " cannot mutate reserved writer lock object " +
                                            name.text()));
  }
  return {};
}

// Reads into [data, data + length) from `fd` at `offset` until it is full or
// the file ends; returns how many bytes it holds.
Result<size_t, BackendError> pread_until_full_or_end(int fd, uint8_t* data, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(map_io_error(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Reads from `fd` at `offset` until `length` bytes or the end of the file.
// `expected`, the size the caller saw, sizes the first read (one byte more,
// to meet the end or see growth), so a whole object costs one read instead of
// a buffer grown a chunk at a time; chunks follow only past it.
Result<Bytes, BackendError> read_span(int fd, uint64_t offset, uint64_t length, uint64_t expected = 0) {
  Bytes out;
  constexpr uint64_t kChunk = 1 << 16;
  uint64_t next_read = expected > 0 ? core::saturating_add(expected, 1) : kChunk;
  while (out.size() < length) {
    const uint64_t want = std::min<uint64_t>(next_read, length - out.size());
    const size_t before = out.size();
    out.resize(before + want);
    auto got = pread_until_full_or_end(fd, out.data() + before, want, offset + before);
    if (!got) return std::unexpected(std::move(got).error());
    out.resize(before + *got);
    if (*got < want) break;
    next_read = kChunk;
  }
  return out;
}

// Reads [offset, offset + length) from `fd`, a range the caller saw inside
// the file, straight into a buffer of that length that is never zeroed
// first: the bytes read_span would answer (fewer at an end met early).
Result<BlockBytes, BackendError> read_block_span(int fd, uint64_t offset, uint64_t length) {
  BlockBytes out = BlockBytes::for_overwrite(static_cast<size_t>(length));
  auto got = pread_until_full_or_end(fd, out.data(), out.size(), offset);
  if (!got) return std::unexpected(std::move(got).error());
  out.shrink_to(*got);
  return out;
}

// Writer lock holder: the open, locked lock file. Closing it releases the lock.
class LocalFsLockHolder final : public BackendLockHolder {
 public:
  explicit LocalFsLockHolder(FileDescriptor file) : file_(std::move(file)) {}

 private:
  FileDescriptor file_;
};

// How many appended bytes an append handle lets gather before it starts
// their writeback.
constexpr uint64_t kAppendWritebackStep = 1u << 20;

// Append stream on one object file, opened for appending only. Every
// kAppendWritebackStep bytes it has its writeback thread start writing the
// bytes appended since the last start back: a log that is synced seldom (at a
// segment's rotation, under the runtime lock) otherwise leaves the whole
// segment for that one sync to write. The page the next append continues
// stays out of the range, as that append would wait for its write to finish.
class LocalFsAppendHandle final : public BackendAppendHandle {
 public:
  LocalFsAppendHandle(FileDescriptor file, uint64_t position, uint64_t file_end)
      : file_(std::move(file)),
        position_(position),
        file_end_(file_end),
        writeback_from_(position),
        writeback_(file_.get()) {}

  Result<AppendOutcome, BackendError> append(ByteSpan bytes) override {
    if (auto written = write_all(file_.get(), bytes.data(), bytes.size()); !written.has_value()) {
      // A write the disk ran out of room for (or that failed half-way for
      // any reason) has left part of the bytes at the end; they are cut off
      // again, so the file still ends in whole appends and the caller can
      // try the same bytes once more. Cutting frees room, so it works on a
      // full disk; if it still fails, the next size check finds the file
      // longer than its writer thinks and stops there.
      (void)cut_back_to(file_.get(), file_end_);
      return std::unexpected(std::move(written).error());
    }
    const uint64_t offset = position_;
    const uint64_t length = bytes.size();
    position_ = length > UINT64_MAX - position_ ? UINT64_MAX : position_ + length;
    file_end_ = length > UINT64_MAX - file_end_ ? UINT64_MAX : file_end_ + length;
    if (position_ - writeback_from_ >= kAppendWritebackStep) start_writeback();
    return AppendOutcome{BackendMetadata{std::nullopt, position_}, offset, length};
  }

  // Allocates the blocks up to `end` and keeps the file's length: a log that
  // has its room before it tells a writer its bytes are taken cannot meet a
  // full disk when it writes them later. Filesystems that cannot allocate
  // ahead (some network and FUSE ones) answer false, once and for good.
  Result<bool, BackendError> reserve(uint64_t end) override {
    if (!reservable_) return false;
    if (end <= file_end_ || end > static_cast<uint64_t>(INT64_MAX)) return true;
    const auto from = static_cast<off_t>(file_end_);
    const auto length = static_cast<off_t>(end - file_end_);
    while (::fallocate(file_.get(), FALLOC_FL_KEEP_SIZE, from, length) != 0) {
      if (errno == EINTR) continue;
      if (errno == EOPNOTSUPP || errno == ENOSYS) {
        reservable_ = false;
        return false;
      }
      return std::unexpected(map_io_error(errno));
    }
    return true;
  }

  // fdatasync, as the sync handle's: the file is only ever appended to, so
  // its data and its size are all a sync must carry, and the name was made
  // durable when the object was published.
  Result<void, BackendError> sync() override {
    while (::fdatasync(file_.get()) != 0) {
      if (errno != EINTR) return std::unexpected(map_io_error(errno));
    }
    return {};
  }

 private:
  void start_writeback() {
    static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t from = writeback_from_ - writeback_from_ % page;
    const uint64_t end = position_ - position_ % page;
    writeback_from_ = position_;
    if (end > from && end <= static_cast<uint64_t>(INT64_MAX)) writeback_.request(from, end);
  }

  FileDescriptor file_;
  uint64_t position_;
  uint64_t file_end_;  // the file's own length: where a failed append is cut back to
  bool reservable_ = true;
  uint64_t writeback_from_;     // where the bytes not yet handed to writeback begin
  LocalFsWriteback writeback_;  // after file_: its thread is joined before the file closes
};

// Held descriptor of one object file for syncs. Appended bytes and the file
// size need only fdatasync: the object's name was made durable when it was
// published. A file that lost its name (removed or replaced) answers NotFound,
// as a sync by name would, so bytes only it still holds never count as durable.
// The name check reads the link count alone: a full fstat after every sync
// read the timestamps too, and the filesystem then gave the next append a
// fresh change time, an inode update per durable commit that LevelDB's log
// does not pay.
class LocalFsSyncHandle final : public BackendSyncHandle {
 public:
  explicit LocalFsSyncHandle(FileDescriptor file) : file_(std::move(file)) {}

  Result<void, BackendError> sync() const override {
    while (::fdatasync(file_.get()) != 0) {
      if (errno != EINTR) return std::unexpected(map_io_error(errno));
    }
    const auto links = link_count(file_.get());
    if (!links) return std::unexpected(map_io_error(links.error()));
    if (*links == 0) return std::unexpected(map_io_error(ENOENT));
    return {};
  }

 private:
  FileDescriptor file_;
};

// Held read-only descriptor of one immutable object file. The size seen at
// the open sizes each read (one pread for a range inside the object); the
// descriptor keeps the file's bytes even after its name is gone.
class LocalFsReadHandle final : public BackendReadHandle {
 public:
  LocalFsReadHandle(FileDescriptor file, uint64_t size) : file_(std::move(file)), size_(size) {}

  Result<Bytes, BackendError> read_range(uint64_t offset, uint64_t length) const override {
    if (length > UINT64_MAX - offset) {
      return std::unexpected(BackendError(BackendErrorKind::InvalidRange,
                                          "range " + std::to_string(offset) + ".. overflows for held object"));
    }
    if (offset >= size_ && offset > static_cast<uint64_t>(INT64_MAX)) return Bytes();
    return read_span(file_.get(), offset, length, size_ > offset ? size_ - offset : 0);
  }

  // A range inside the size seen at the open is read straight into a buffer
  // of its exact length, never zeroed first; anything else (past that size,
  // or an object that grew) takes read_range's way.
  Result<BlockBytes, BackendError> read_block(uint64_t offset, uint64_t length) const override {
    if (length == 0 || offset >= size_ || length > size_ - offset) {
      auto bytes = read_range(offset, length);
      if (!bytes) return std::unexpected(std::move(bytes).error());
      return BlockBytes(std::move(*bytes));
    }
    return read_block_span(file_.get(), offset, length);
  }

 private:
  FileDescriptor file_;
  uint64_t size_;
};

// Opens an object file without following a symbolic link in its place.
Result<FileDescriptor, BackendError> open_object_file(const ObjectPath& path, int flags) {
  auto fd = open_file(path.file, flags | O_NOFOLLOW);
  if (fd.has_value()) return std::move(fd).value();
  if (fd.error() == ELOOP) return corruption("object path " + path.file + " is a symlink");
  return std::unexpected(map_io_error(fd.error()));
}

bool is_valid_utf8_text(std::string_view text) { return format::is_valid_utf8(format::as_bytes(text)); }

// Hands `visit` the name of every entry of `directory` but "." and "..",
// stopping at its first error; a directory that is not there has none.
template <class Visit>
Result<void, BackendError> for_each_directory_entry(const std::string& directory, Visit visit) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return {};  // vanished during the walk, or never made
    return std::unexpected(map_io_error(errno));
  }
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};

  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(map_io_error(errno));
      return {};
    }
    const std::string_view file_name = entry->d_name;
    if (file_name == "." || file_name == "..") continue;
    MORVEX_TRY(visit(file_name));
  }
}

Result<void, BackendError> collect_files(const std::string& root, const std::string& directory,
                                         std::vector<ObjectName>& names) {
  return for_each_directory_entry(directory, [&](std::string_view file_name) -> Result<void, BackendError> {
    const std::string path = join_path(directory, file_name);
    const FileStatus status = status_no_follow(path);
    if (!status.ok()) {
      if (status.error == ENOENT) return {};
      return std::unexpected(map_io_error(status.error));
    }
    if (status.is_dir()) return collect_files(root, path, names);
    if (status.is_symlink()) return corruption("path " + path + " is a symlink");
    if (!status.is_regular()) return {};  // sockets, pipes, devices
    if (!is_valid_utf8_text(file_name) || file_name.size() < kObjectSuffix.size() ||
        !file_name.ends_with(kObjectSuffix)) {
      return {};  // temporary and foreign files
    }
    const auto relative = strip_path_prefix(path, root);
    if (!relative) return corruption("path " + path + " escaped backend root");
    std::string text;
    for (size_t i = 0; i < relative->size(); ++i) {
      const PathComponent& component = (*relative)[i];
      if (component.kind != PathComponent::Kind::Normal) {
        return corruption("path " + path + " contains a non-normal component");
      }
      if (!is_valid_utf8_text(component.text)) return corruption("path " + path + " contains non-UTF-8 data");
      if (i > 0) text += '/';
      text += i + 1 == relative->size() ? component.text.substr(0, component.text.size() - kObjectSuffix.size())
                                        : component.text;
    }
    auto name = ObjectName::create(std::move(text));
    if (!name.has_value()) {
      return corruption("path " + path + " is not a valid object name: " + name.error().to_string());
    }
    names.push_back(std::move(name).value());
    return {};
  });
}

}  // namespace

std::string LocalFsBackend::temporary_file_name(std::string_view file_name, uint64_t pid, uint64_t counter) {
  return std::string(file_name) + ".tmp." + core::hex_u64(pid, 1) + "." + core::hex_u64(counter, 16);
}

namespace {

bool is_lower_hex(std::string_view digits) {
  return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool LocalFsBackend::is_temporary_file_name(std::string_view file_name) {
  constexpr std::string_view kTemporaryMark = ".tmp.";
  constexpr size_t kCounterDigits = 16;
  // The counter and the dot before it, read from the end.
  if (file_name.size() < kCounterDigits + 1) return false;
  const std::string_view counter = file_name.substr(file_name.size() - kCounterDigits);
  file_name.remove_suffix(kCounterDigits);
  if (!is_lower_hex(counter) || file_name.back() != '.') return false;
  file_name.remove_suffix(1);
  const size_t mark = file_name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos) return false;
  const std::string_view pid = file_name.substr(mark + kTemporaryMark.size());
  if (pid.empty() || pid.size() > kCounterDigits || !is_lower_hex(pid)) return false;
  const std::string_view object_file = file_name.substr(0, mark);
  return object_file.size() > kObjectSuffix.size() && object_file.ends_with(kObjectSuffix);
}

Result<uint64_t, BackendError> LocalFsBackend::remove_publish_leftovers(const ObjectPrefix& directory) const {
  std::string path = root_;
  std::string_view rest = directory.view();
  for (size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
    path = join_path(path, rest.substr(0, slash));
  }
  uint64_t removed = 0;
  MORVEX_TRY(for_each_directory_entry(path, [&](std::string_view file_name) -> Result<void, BackendError> {
    if (!is_temporary_file_name(file_name)) return {};
    const std::string file = join_path(path, file_name);
    if (!status_no_follow(file).is_regular()) return {};
    if (::unlink(file.c_str()) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      return std::unexpected(map_io_error(errno));
    }
    return {};
  }));
  return removed;
}

Result<Bytes, BackendError> LocalFsBackend::read_object(const ObjectName& name) const {
  const ObjectPath path = path_for(root_, name);
  MORVEX_ASSIGN_OR_RETURN(const BackendMetadata metadata, metadata_for_object_path(root_, path));
  MORVEX_ASSIGN_OR_RETURN(FileDescriptor fd, open_object_file(path, O_RDONLY));
  return read_span(fd.get(), 0, UINT64_MAX, metadata.size_bytes);
}

namespace {

// An object's file opened for a range read, with the size it had when opened.
struct OpenedRange {
  FileDescriptor fd;
  uint64_t size = 0;
};

// The checks and the opening every range read by name makes first.
Result<OpenedRange, BackendError> open_range(const std::string& root, const ObjectName& name, uint64_t offset,
                                             uint64_t length) {
  if (length > UINT64_MAX - offset) {
    return std::unexpected(BackendError(BackendErrorKind::InvalidRange,
                                        "range " + std::to_string(offset) + ".. overflows for object " + name.text()));
  }
  const ObjectPath path = path_for(root, name);
  MORVEX_ASSIGN_OR_RETURN(const BackendMetadata metadata, metadata_for_object_path(root, path));
  MORVEX_ASSIGN_OR_RETURN(FileDescriptor fd, open_object_file(path, O_RDONLY));
  return OpenedRange{std::move(fd), metadata.size_bytes};
}

}  // namespace

Result<Bytes, BackendError> LocalFsBackend::read_range(const ObjectName& name, uint64_t offset, uint64_t length) const {
  MORVEX_ASSIGN_OR_RETURN(const OpenedRange opened, open_range(root_, name, offset, length));
  // Offsets past what off_t can address lie past the end of any file.
  if (offset >= opened.size && offset > static_cast<uint64_t>(INT64_MAX)) return Bytes();
  return read_span(opened.fd.get(), offset, length, opened.size > offset ? opened.size - offset : 0);
}

// As read_range, with the range the object holds read into a buffer never
// zeroed first; a range past its end takes read_range's way.
Result<BlockBytes, BackendError> LocalFsBackend::read_range_block(const ObjectName& name, uint64_t offset,
                                                                  uint64_t length) const {
  MORVEX_ASSIGN_OR_RETURN(const OpenedRange opened, open_range(root_, name, offset, length));
  const uint64_t size = opened.size;
  if (length == 0 || offset >= size || length > size - offset) {
    if (offset >= size && offset > static_cast<uint64_t>(INT64_MAX)) return BlockBytes();
    auto bytes = read_span(opened.fd.get(), offset, length, size > offset ? size - offset : 0);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    return BlockBytes(std::move(*bytes));
  }
  return read_block_span(opened.fd.get(), offset, length);
}

Result<std::shared_ptr<const BackendReadHandle>, BackendError> LocalFsBackend::open_read_handle(
    const ObjectName& name) const {
  const ObjectPath path = path_for(root_, name);
  MORVEX_ASSIGN_OR_RETURN(const BackendMetadata metadata, metadata_for_object_path(root_, path));
  MORVEX_ASSIGN_OR_RETURN(FileDescriptor fd, open_object_file(path, O_RDONLY));
  return std::shared_ptr<const BackendReadHandle>(
      std::make_shared<const LocalFsReadHandle>(std::move(fd), metadata.size_bytes));
}

Result<BackendMetadata, BackendError> LocalFsBackend::write_object(const ObjectName& name, ByteSpan bytes) const {
  MORVEX_TRY(reject_writer_lock_object_mutation(name, "write"));
  const ObjectPath path = path_for(root_, name);
  MORVEX_TRY(ensure_parent_dirs(root_, path.directory, true));
  const FileStatus status = status_no_follow(path.file);
  if (status.ok()) {
    if (status.is_symlink()) return corruption("object path " + path.file + " is a symlink");
    if (!status.is_regular()) return corruption("object path " + path.file + " is not a file");
  } else if (status.error != ENOENT) {
    return std::unexpected(map_io_error(status.error));
  }
  MORVEX_ASSIGN_OR_RETURN(FileDescriptor fd, open_object_file(path, O_WRONLY | O_CREAT | O_TRUNC));
  MORVEX_TRY(write_all(fd.get(), bytes.data(), bytes.size()));
  return BackendMetadata{std::nullopt, bytes.size()};
}

Result<std::optional<std::string>, DeleteError> LocalFsBackend::remove_object_file(const ObjectName& name) const {
  const auto fail = [&](BackendError source, DeleteFailureKind kind) {
    return std::unexpected(DeleteError(name, std::move(source), kind));
  };
  if (auto refused = reject_writer_lock_object_mutation(name, "delete"); !refused.has_value()) {
    return fail(refused.error(), DeleteFailureKind::FailedBeforeRemoval);
  }
  const ObjectPath path = path_for(root_, name);
  if (auto dirs = ensure_parent_dirs(root_, path.directory, false); !dirs.has_value()) {
    if (dirs.error().kind() == BackendErrorKind::NotFound) return std::nullopt;
    return fail(dirs.error(), DeleteFailureKind::FailedBeforeRemoval);
  }
  const FileStatus status = status_no_follow(path.file);
  if (!status.ok()) {
    if (status.error == ENOENT) return std::nullopt;
    return fail(map_io_error(status.error), DeleteFailureKind::FailedBeforeRemoval);
  }
  if (status.is_symlink()) {
    return fail(BackendError(BackendErrorKind::Corruption, "object path " + path.file + " is a symlink"),
                DeleteFailureKind::FailedBeforeRemoval);
  }
  if (!status.is_regular()) {
    return fail(BackendError(BackendErrorKind::Corruption, "object path " + path.file + " is not a file"),
                DeleteFailureKind::FailedBeforeRemoval);
  }
  if (::unlink(path.file.c_str()) != 0) {
    if (errno == ENOENT) return std::nullopt;  // a concurrent delete won
    return std::unexpected(DeleteError::removal_unknown(name, map_io_error(errno)));
  }
  return path.directory;
}

Result<DeleteOutcome, DeleteError> LocalFsBackend::delete_object(const ObjectName& name) const {
  auto removed = remove_object_file(name);
  if (!removed) return std::unexpected(std::move(removed).error());
  if (!removed->has_value()) return DeleteOutcome{name, true, PublishDurability::NonDurable};
  if (auto synced = sync_directory(**removed); !synced.has_value()) {
    return std::unexpected(DeleteError(name, synced.error(), DeleteFailureKind::RemovedDurabilityUnconfirmed));
  }
  return DeleteOutcome{name, false, PublishDurability::Durable};
}

std::vector<Result<DeleteOutcome, DeleteError>> LocalFsBackend::delete_objects(
    std::span<const ObjectName> names) const {
  // Every file first, then each directory once: a removal is durable when its
  // directory's sync is, and a run of WAL segments shares one directory.
  std::vector<Result<std::optional<std::string>, DeleteError>> removed;
  removed.reserve(names.size());
  std::vector<std::pair<std::string, std::optional<BackendError>>> synced;
  for (const ObjectName& name : names) {
    removed.push_back(remove_object_file(name));
    const auto& directory = removed.back();
    if (!directory || !directory->has_value()) continue;
    const bool seen =
        std::any_of(synced.begin(), synced.end(), [&](const auto& entry) { return entry.first == **directory; });
    if (!seen) synced.emplace_back(**directory, std::nullopt);
  }
  for (auto& [directory, failure] : synced) {
    if (auto done = sync_directory(directory); !done.has_value()) failure = done.error();
  }
  std::vector<Result<DeleteOutcome, DeleteError>> outcomes;
  outcomes.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (!removed[i]) {
      outcomes.push_back(std::unexpected(std::move(removed[i]).error()));
    } else if (!removed[i]->has_value()) {
      outcomes.push_back(DeleteOutcome{names[i], true, PublishDurability::NonDurable});
    } else {
      const auto entry = std::find_if(synced.begin(), synced.end(),
                                      [&](const auto& candidate) { return candidate.first == **removed[i]; });
      if (entry->second.has_value()) {
        outcomes.push_back(
            std::unexpected(DeleteError(names[i], *entry->second, DeleteFailureKind::RemovedDurabilityUnconfirmed)));
      } else {
        outcomes.push_back(DeleteOutcome{names[i], false, PublishDurability::Durable});
      }
    }
  }
  return outcomes;
}

Result<std::vector<ObjectName>, BackendError> LocalFsBackend::list_prefix(const ObjectPrefix& prefix) const {
  const FileStatus status = status_no_follow(root_);
  if (!status.ok()) {
    if (status.error == ENOENT) return std::vector<ObjectName>();
    return std::unexpected(map_io_error(status.error));
  }
  if (status.is_symlink()) return corruption("directory path " + root_ + " is a symlink");
  if (!status.is_dir()) return corruption("directory path " + root_ + " is not a directory");
  std::vector<ObjectName> names;
  MORVEX_TRY(collect_files(root_, root_, names));
  std::erase_if(names, [&](const ObjectName& name) { return !prefix.matches(name); });
  std::stable_sort(names.begin(), names.end());
  return names;
}

Result<BackendMetadata, BackendError> LocalFsBackend::object_metadata(const ObjectName& name) const {
  return metadata_for_object_path(root_, path_for(root_, name));
}

Result<BackendWriterGuard, BackendError> LocalFsBackend::acquire_writer_lock(const ObjectName& name) const {
  const auto lock = ObjectLayout::writer_lock();
  if (!lock.has_value()) {
    return std::unexpected(
        BackendError(BackendErrorKind::InvalidObjectName, "writer lock layout is invalid: " + lock.error().to_string()));
  }
  if (name != *lock) {
    return std::unexpected(BackendError(BackendErrorKind::InvalidObjectName,
                                        "single-writer lock must use object " + lock->text() + ", got " + name.text()));
  }
  const ObjectPath path = path_for(root_, name);
  MORVEX_TRY(ensure_parent_dirs(root_, path.directory, true));
  const FileStatus status = status_no_follow(path.file);
  if (status.ok()) {
    if (status.is_symlink()) return corruption("writer lock path " + path.file + " is a symlink");
    if (!status.is_regular()) return corruption("writer lock path " + path.file + " is not a file");
  } else if (status.error != ENOENT) {
    return std::unexpected(map_io_error(status.error));
  }
  auto opened = open_file(path.file, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
  if (!opened.has_value()) {
    if (opened.error() == ELOOP) return corruption("writer lock path " + path.file + " is a symlink");
    return std::unexpected(map_io_error(opened.error()));
  }
  FileDescriptor fd = std::move(opened).value();
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return std::unexpected(BackendError(BackendErrorKind::AlreadyExists, "writer lock is held by another opener"));
    }
    return std::unexpected(map_io_error(errno));
  }
  return BackendWriterGuard(name, std::make_unique<LocalFsLockHolder>(std::move(fd)));
}

Result<AppendOutcome, BackendError> LocalFsBackend::append_object(const ObjectName& name, ByteSpan bytes) const {
  MORVEX_TRY(reject_writer_lock_object_mutation(name, "append"));
  const ObjectPath path = path_for(root_, name);
  MORVEX_ASSIGN_OR_RETURN(const BackendMetadata before, metadata_for_object_path(root_, path));
  MORVEX_ASSIGN_OR_RETURN(FileDescriptor fd, open_object_file(path, O_WRONLY | O_APPEND));
  if (auto written = write_all(fd.get(), bytes.data(), bytes.size()); !written.has_value()) {
    // As an append handle does: what the failed write left is cut off again.
    (void)cut_back_to(fd.get(), before.size_bytes);
    return std::unexpected(std::move(written).error());
  }
  MORVEX_ASSIGN_OR_RETURN(const BackendMetadata after, metadata_for_object_path(root_, path));
  return AppendOutcome{after, before.size_bytes, bytes.size()};
}

Result<void, BackendError> LocalFsBackend::sync_object(const ObjectName& name) const {
  const ObjectPath path = path_for(root_, name);
  MORVEX_TRY(metadata_for_object_path(root_, path));
  MORVEX_ASSIGN_OR_RETURN(FileDescriptor fd, open_object_file(path, O_RDONLY));
  return sync_fd(fd.get());
}

Result<std::shared_ptr<const BackendSyncHandle>, BackendError> LocalFsBackend::open_sync_handle(
    const ObjectName& name) const {
  const ObjectPath path = path_for(root_, name);
  MORVEX_TRY(metadata_for_object_path(root_, path));
  MORVEX_ASSIGN_OR_RETURN(FileDescriptor fd, open_object_file(path, O_RDONLY));
  return std::shared_ptr<const BackendSyncHandle>(std::make_shared<LocalFsSyncHandle>(std::move(fd)));
}

Result<std::unique_ptr<BackendAppendHandle>, BackendError> LocalFsBackend::open_append_handle(
    const ObjectName& name, uint64_t current_size) const {
  MORVEX_TRY(reject_writer_lock_object_mutation(name, "append"));
  const ObjectPath path = path_for(root_, name);
  // The directories on the way must be real ones, so an append can never be
  // redirected outside the database directory.
  MORVEX_TRY(ensure_parent_dirs(root_, path.directory, false));
  MORVEX_ASSIGN_OR_RETURN(FileDescriptor fd, open_object_file(path, O_WRONLY | O_APPEND));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(map_io_error(errno));
  return std::unique_ptr<BackendAppendHandle>(
      std::make_unique<LocalFsAppendHandle>(std::move(fd), current_size, static_cast<uint64_t>(st.st_size)));
}

namespace {

PublishError already_exists(const ObjectName& name) {
  return PublishError::precondition_failed(name, "object " + name.text() + " already exists");
}

// The checks every publish makes before it writes: not the writer lock, real
// directories on the way (created when missing), and no existing object a
// create-only publish would overwrite. Returns the object's path.
Result<ObjectPath, PublishError> checked_publish_target(const std::string& root, const ObjectName& name,
                                                        PublishMode mode) {
  const auto fail = [&](BackendError source) {
    return std::unexpected(PublishError(name, std::move(source), PublishFailureKind::FailedBeforeVisibility));
  };
  if (auto refused = reject_writer_lock_object_mutation(name, "publish"); !refused.has_value()) {
    return fail(refused.error());
  }
  ObjectPath path = path_for(root, name);
  if (auto dirs = ensure_parent_dirs(root, path.directory, true); !dirs.has_value()) return fail(dirs.error());
  const FileStatus status = status_no_follow(path.file);
  if (status.ok()) {
    if (status.is_regular()) {
      if (mode == PublishMode::CreateOnly) return std::unexpected(already_exists(name));
    } else if (status.is_symlink()) {
      return fail(BackendError(BackendErrorKind::Corruption, "object path " + path.file + " is a symlink"));
    } else {
      return fail(BackendError(BackendErrorKind::Corruption, "object path " + path.file + " is not a file"));
    }
  } else if (status.error != ENOENT) {
    return fail(map_io_error(status.error));
  }
  return path;
}

}  // namespace

Result<PublishOutcome, PublishError> LocalFsBackend::publish_object(const ObjectName& name, ByteSpan bytes,
                                                                    PublishMode mode) const {
  const auto fail = [&](BackendError source, PublishFailureKind kind) {
    return std::unexpected(PublishError(name, std::move(source), kind));
  };
  using K = PublishFailureKind;
  MORVEX_ASSIGN_OR_RETURN(const ObjectPath path, checked_publish_target(root_, name, mode));

  // Step 1: a fully written, synced temporary sibling.
  std::string temporary;
  FileDescriptor fd;
  for (size_t attempt = 0;; ++attempt) {
    if (attempt == kMaxTemporaryAttempts) {
      return fail(BackendError(BackendErrorKind::AlreadyExists,
                               "could not allocate a temporary object path for " + path.file),
                  K::FailedBeforeVisibility);
    }
    const uint64_t counter = temp_object_counter.fetch_add(1, std::memory_order_seq_cst);
    temporary = join_path(path.directory,
                          temporary_file_name(path.file_name, static_cast<uint64_t>(::getpid()), counter));
    auto opened = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (opened.has_value()) {
      fd = std::move(opened).value();
      break;
    }
    if (opened.error() != EEXIST) return fail(map_io_error(opened.error()), K::FailedBeforeVisibility);
  }
  if (auto written = write_all(fd.get(), bytes.data(), bytes.size()); !written.has_value()) {
    ::unlink(temporary.c_str());
    return fail(written.error(), K::FailedBeforeVisibility);
  }
  if (auto synced = sync_fd(fd.get()); !synced.has_value()) {
    ::unlink(temporary.c_str());
    return fail(synced.error(), K::FailedBeforeVisibility);
  }
  fd.reset();

  // Step 2: make it visible in one atomic directory operation.
  if (mode == PublishMode::Replace) {
    if (::rename(temporary.c_str(), path.file.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      return fail(map_io_error(error), K::VisibilityUnknown);
    }
  } else {
    // link(2) refuses an existing target, so a concurrent creator is never overwritten.
    if (::link(temporary.c_str(), path.file.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      const BackendError mapped = map_io_error(error);
      if (mapped.kind() == BackendErrorKind::AlreadyExists) return std::unexpected(already_exists(name));
      return fail(mapped, K::FailedBeforeVisibility);
    }
    ::unlink(temporary.c_str());
  }

  // Step 3: make the new directory entry durable.
  if (auto synced = sync_directory(path.directory); !synced.has_value()) {
    return fail(synced.error(), K::VisibleDurabilityUnconfirmed);
  }
  return PublishOutcome{name, BackendMetadata{std::nullopt, bytes.size()}, PublishDurability::Durable};
}

Result<PublishOutcome, PublishError> LocalFsBackend::publish_link(const ObjectName& name,
                                                                  const ObjectName& source) const {
  const auto fail = [&](BackendError error, PublishFailureKind kind) {
    return std::unexpected(PublishError(name, std::move(error), kind));
  };
  using K = PublishFailureKind;
  MORVEX_ASSIGN_OR_RETURN(const ObjectPath path, checked_publish_target(root_, name, PublishMode::CreateOnly));
  const ObjectPath source_path = path_for(root_, source);
  auto metadata = metadata_for_object_path(root_, source_path);
  if (!metadata) return fail(std::move(metadata).error(), K::FailedBeforeVisibility);
  // The source's bytes were synced when it was published, so the new
  // directory entry is all there is to make durable. link(2) refuses an
  // existing target, as a create-only publish must.
  if (::link(source_path.file.c_str(), path.file.c_str()) != 0) {
    const int error = errno;
    if (error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP) {
      auto bytes = read_object(source);
      if (!bytes) return fail(std::move(bytes).error(), K::FailedBeforeVisibility);
      return publish_object(name, *bytes, PublishMode::CreateOnly);
    }
    const BackendError mapped = map_io_error(error);
    if (mapped.kind() == BackendErrorKind::AlreadyExists) return std::unexpected(already_exists(name));
    return fail(mapped, K::FailedBeforeVisibility);
  }
  if (auto synced = sync_directory(path.directory); !synced.has_value()) {
    return fail(synced.error(), K::VisibleDurabilityUnconfirmed);
  }
  return PublishOutcome{name, BackendMetadata{std::nullopt, metadata->size_bytes}, PublishDurability::Durable};
}

}  // namespace morvex::storage::backend
