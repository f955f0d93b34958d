// Backend: the one interface through which the storage engine reaches stored
// objects, with the writer-lock guard and the append stream it hands out.
// Operations a backend does not provide keep the defaults defined here (the
// refusal naming the missing capability), so callers can rely on a fixed
// answer even from backends that lack a feature.
//
// Every operation is const and may be called from any thread concurrently
// with any other; each implementation synchronises itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/result.h"
#include "storage/backend/backend_capability.h"
#include "storage/backend/backend_error.h"
#include "storage/backend/backend_metadata.h"
#include "storage/backend/block_bytes.h"
#include "storage/backend/delete_outcome.h"
#include "storage/backend/publish_outcome.h"
#include "storage/format/byte_codec.h"
#include "storage/object.h"

namespace morvex::storage::backend {

using format::Bytes;
using format::ByteSpan;

// Whatever keeps a writer lock held; releasing it is its destructor's job.
class BackendLockHolder {
 public:
  virtual ~BackendLockHolder() = default;
};

// The held single-writer lock. Dropping the guard drops the holder, which
// releases the lock; there is no explicit unlock. Move-only.
class BackendWriterGuard {
 public:
  BackendWriterGuard(ObjectName object, std::unique_ptr<BackendLockHolder> holder)
      : object_(std::move(object)), holder_(std::move(holder)) {}

  const ObjectName& object() const { return object_; }

 private:
  ObjectName object_;
  std::unique_ptr<BackendLockHolder> holder_;
};

// An open append stream on one object. Used by one thread at a time (its
// owner); dropping it closes the stream.
class BackendAppendHandle {
 public:
  virtual ~BackendAppendHandle() = default;
  // Appends all bytes; the outcome's offset is the tracked length before.
  // A failed append leaves the object as long as it was before, when the
  // backend can cut off what it wrote of the bytes.
  virtual Result<AppendOutcome, BackendError> append(ByteSpan bytes) = 0;
  // Makes everything appended so far durable.
  virtual Result<void, BackendError> sync() = 0;
  // Sets aside room on the storage for the object to grow to `end` bytes,
  // without changing its length or its bytes, so that appends up to there
  // cannot fail for want of space. False when the backend or its storage
  // cannot set room aside (the default): appends then take room as they write.
  virtual Result<bool, BackendError> reserve(uint64_t end);
};

// A held way to make one object's written bytes durable without finding the
// object again on every sync. Shared by everyone who syncs that object; any
// thread may call sync, concurrently with other syncs and with appends.
class BackendSyncHandle {
 public:
  virtual ~BackendSyncHandle() = default;
  // Makes every byte written to the object so far, and its size, durable.
  // NotFound once the object no longer has its name, as a sync by name says.
  virtual Result<void, BackendError> sync() const = 0;
};

// A held way to read one immutable object's bytes without finding the object
// again on every read. Shared by every reader of that object; any thread may
// read concurrently. What a handle reads stays readable until the handle goes,
// even once the object loses its name: only take one for bytes that never
// change under their name.
class BackendReadHandle {
 public:
  virtual ~BackendReadHandle() = default;
  // Bytes [offset, min(offset + length, size)), as read_range by name answers.
  virtual Result<Bytes, BackendError> read_range(uint64_t offset, uint64_t length) const = 0;
  // The same bytes as read_range, in a buffer a block cache can keep. The
  // default adopts read_range's answer; a handle that reads into memory of
  // its own skips zeroing a buffer it is about to overwrite.
  virtual Result<BlockBytes, BackendError> read_block(uint64_t offset, uint64_t length) const;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Constant per backend; never fails.
  virtual BackendCapabilities capabilities() const = 0;
  // The whole object; NotFound when absent.
  virtual Result<Bytes, BackendError> read_object(const ObjectName& name) const = 0;
  // Bytes [offset, min(offset + length, size)); none at or past the end.
  // InvalidRange when offset + length overflows.
  virtual Result<Bytes, BackendError> read_range(const ObjectName& name, uint64_t offset, uint64_t length) const = 0;
  // The same bytes and failures as read_range, in a buffer a block cache can
  // keep. The default adopts read_range's answer; a backend that reads into
  // memory of its own skips zeroing a buffer it is about to overwrite.
  virtual Result<BlockBytes, BackendError> read_range_block(const ObjectName& name, uint64_t offset,
                                                            uint64_t length) const;
  // Creates or overwrites; neither atomic nor durable.
  virtual Result<BackendMetadata, BackendError> write_object(const ObjectName& name, ByteSpan bytes) const = 0;
  // An absent object is success with already_absent.
  virtual Result<DeleteOutcome, DeleteError> delete_object(const ObjectName& name) const = 0;
  // Deletes each object as delete_object would, one answer per name in the
  // same order. A backend may make the removals durable together (one
  // directory sync for many files); the default deletes them one by one.
  virtual std::vector<Result<DeleteOutcome, DeleteError>> delete_objects(std::span<const ObjectName> names) const;
  // Names starting with the prefix, ascending bytewise.
  virtual Result<std::vector<ObjectName>, BackendError> list_prefix(const ObjectPrefix& prefix) const = 0;
  // NotFound when absent.
  virtual Result<BackendMetadata, BackendError> object_metadata(const ObjectName& name) const = 0;
  // Removes what publishes that never finished left in the directory the
  // prefix names (a prefix ending in '/'; its subdirectories are left alone):
  // the temporary files a crash between writing and moving into place leaves,
  // which no listing reports and nothing else would ever remove. Only a
  // caller that holds the database's writer lock may ask, since no publish of
  // its own is then under way there. Returns how many it removed. Default: 0,
  // for a backend whose publishes leave nothing behind.
  virtual Result<uint64_t, BackendError> remove_publish_leftovers(const ObjectPrefix& directory) const;

  // At most one guard per database across processes, without waiting.
  // Default: unsupported (single_writer_lock).
  virtual Result<BackendWriterGuard, BackendError> acquire_writer_lock(const ObjectName& name) const;
  // Default: unsupported (append_object).
  virtual Result<AppendOutcome, BackendError> append_object(const ObjectName& name, ByteSpan bytes) const;
  // Default: unsupported (durable_sync).
  virtual Result<void, BackendError> sync_object(const ObjectName& name) const;
  // Default: unsupported (durable_sync); callers then sync with sync_object.
  virtual Result<std::shared_ptr<const BackendSyncHandle>, BackendError> open_sync_handle(
      const ObjectName& name) const;
  // A null pointer means the backend offers no handle (the default); callers
  // then append with append_object.
  virtual Result<std::unique_ptr<BackendAppendHandle>, BackendError> open_append_handle(
      const ObjectName& name, uint64_t current_size) const;
  // A null pointer means the backend offers no handle (the default); callers
  // then read with read_range by name. Fails as read_range would for a
  // missing or unreadable object.
  virtual Result<std::shared_ptr<const BackendReadHandle>, BackendError> open_read_handle(const ObjectName& name) const;
  // Default: unsupported (conditional_create). Nothing in the system calls it.
  virtual Result<BackendMetadata, BackendError> conditional_create(const ObjectName& name, ByteSpan bytes) const;
  // Default: unsupported (conditional_update). Nothing in the system calls it.
  virtual Result<BackendMetadata, BackendError> conditional_update(const ObjectName& name, ByteSpan bytes,
                                                                   const BackendFence& expected) const;

  // Publishes the whole object atomically. CreateOnly on an existing object
  // fails PreconditionFailed ("object <name> already exists").
  virtual Result<PublishOutcome, PublishError> publish_object(const ObjectName& name, ByteSpan bytes,
                                                              PublishMode mode) const = 0;
  // Whether publish_link is offered. Default: false.
  virtual bool publishes_links() const;
  // Publishes `name` create-only and durably as a second name for the stored
  // bytes of `source`, which are never read: what a create-only publish of
  // those bytes would leave, without copying them. Fails as that publish
  // would, and with NotFound before anything is visible when `source` is
  // absent. Default: unsupported (durable_publish).
  virtual Result<PublishOutcome, PublishError> publish_link(const ObjectName& name, const ObjectName& source) const;
};

}  // namespace morvex::storage::backend
