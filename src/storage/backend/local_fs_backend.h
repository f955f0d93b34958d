// LocalFsBackend: the backend of durable databases, one regular file per
// object under the database directory ("<root>/<dirs>/<last>.object@").
// Durable publishes write a temporary sibling, sync it, move it into place
// (hard link for create-only, rename for replace) and sync the directory, so
// an object is only ever seen whole and a create-only publish never
// overwrites a concurrent creator. The single-writer lock is an exclusive,
// non-blocking flock on "<root>/locks/writer.object@".
//
// Any thread may call any operation; the backend keeps no state beyond the
// root path and takes no lock of its own (the file system orders everything).
// A process-wide counter keeps temporary names distinct.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/backend/backend.h"

namespace morvex::storage::backend {

class LocalFsBackend final : public Backend {
 public:
  static constexpr BackendCapabilities kCapabilities{
      BackendCapability::ReadObject,     BackendCapability::ReadRange,    BackendCapability::WriteObject,
      BackendCapability::DeleteObject,   BackendCapability::ListPrefix,   BackendCapability::ObjectMetadata,
      BackendCapability::AppendObject,   BackendCapability::DurablePublish, BackendCapability::DurableSync,
      BackendCapability::SingleWriterLock};

  // The root is kept exactly as given: not resolved, checked or created here.
  explicit LocalFsBackend(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }

  BackendCapabilities capabilities() const override { return kCapabilities; }
  Result<Bytes, BackendError> read_object(const ObjectName& name) const override;
  Result<Bytes, BackendError> read_range(const ObjectName& name, uint64_t offset, uint64_t length) const override;
  Result<BlockBytes, BackendError> read_range_block(const ObjectName& name, uint64_t offset,
                                                    uint64_t length) const override;
  // Plain overwrite: neither atomic nor durable.
  Result<BackendMetadata, BackendError> write_object(const ObjectName& name, ByteSpan bytes) const override;
  Result<DeleteOutcome, DeleteError> delete_object(const ObjectName& name) const override;
  std::vector<Result<DeleteOutcome, DeleteError>> delete_objects(std::span<const ObjectName> names) const override;
  // Walks the whole tree; temporary and foreign files are skipped.
  Result<std::vector<ObjectName>, BackendError> list_prefix(const ObjectPrefix& prefix) const override;
  Result<BackendMetadata, BackendError> object_metadata(const ObjectName& name) const override;
  // Unlinks the regular files of the prefix's directory whose names are
  // temporary publish names (is_temporary_file_name); any other file, and
  // every subdirectory, stays. An absent directory has none. The removals are
  // not synced: one a crash undoes is found again by the next caller.
  Result<uint64_t, BackendError> remove_publish_leftovers(const ObjectPrefix& directory) const override;
  // Only "locks/writer"; a lock held by any other opener fails AlreadyExists.
  Result<BackendWriterGuard, BackendError> acquire_writer_lock(const ObjectName& name) const override;
  // Appends to an existing object; not synced.
  Result<AppendOutcome, BackendError> append_object(const ObjectName& name, ByteSpan bytes) const override;
  // fsync of the object's file (not its directory).
  Result<void, BackendError> sync_object(const ObjectName& name) const override;
  // Keeps the object's file open; each sync is one fdatasync of it.
  Result<std::shared_ptr<const BackendSyncHandle>, BackendError> open_sync_handle(
      const ObjectName& name) const override;
  // Always returns a handle; its sync is one fdatasync of the file.
  Result<std::unique_ptr<BackendAppendHandle>, BackendError> open_append_handle(
      const ObjectName& name, uint64_t current_size) const override;
  // Keeps the object's file open; each read is one pread of it. The checks
  // of a read by name run once, at the open.
  Result<std::shared_ptr<const BackendReadHandle>, BackendError> open_read_handle(
      const ObjectName& name) const override;
  Result<PublishOutcome, PublishError> publish_object(const ObjectName& name, ByteSpan bytes,
                                                      PublishMode mode) const override;
  bool publishes_links() const override { return true; }
  // A hard link to the source's file, then the directory sync; where the
  // file system refuses hard links, a create-only publish of the source's
  // bytes read whole.
  Result<PublishOutcome, PublishError> publish_link(const ObjectName& name, const ObjectName& source) const override;

  // The temporary file name for one publish attempt:
  // "<file name>.tmp.<pid hex>.<counter as 16 hex digits>".
  static std::string temporary_file_name(std::string_view file_name, uint64_t pid, uint64_t counter);
  // Whether `file_name` is one temporary_file_name made for an object file:
  // "<name>.object@.tmp.", 1 to 16 lower-case hexadecimal digits, ".", then
  // exactly 16 of them.
  static bool is_temporary_file_name(std::string_view file_name);

 private:
  // The checks and the unlink of a delete, without the directory sync: the
  // directory to sync once the file is gone, none when it was absent.
  Result<std::optional<std::string>, DeleteError> remove_object_file(const ObjectName& name) const;

  std::string root_;
};

}  // namespace morvex::storage::backend
