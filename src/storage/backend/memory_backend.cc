// The in-memory object map.
#include "storage/backend/memory_backend.h"

#include <algorithm>
#include <mutex>

namespace morvex::storage::backend {
namespace {

// Answers storage calls from one hash map keyed by object name, with no I/O. A lookup that misses
// becomes a NotFound error through the helper below, whereas deleting a missing name succeeds and
// flags the absence in its outcome. Publishing is refused without touching the map or the lock.
BackendError not_found(const ObjectName& name) {
  return BackendError(BackendErrorKind::NotFound, "object " + name.text() + " was not found");
}

}  // namespace

Result<Bytes, BackendError> MemoryBackend::read_object(const ObjectName& name) const {
  std::shared_lock lock(mutex_);
  const auto it = objects_.find(name);
  if (it == objects_.end()) return std::unexpected(not_found(name));
  // Copies the bytes into the result before the lock is released, so a later write or delete
  // cannot change what the caller holds.
  return it->second;
}

Result<Bytes, BackendError> MemoryBackend::read_range(const ObjectName& name, uint64_t offset,
                                                      uint64_t length) const {
  std::shared_lock lock(mutex_);
  const auto it = objects_.find(name);
  // Absence is reported first, even for a range that would overflow.
  if (it == objects_.end()) return std::unexpected(not_found(name));
  // Compares by subtraction because offset + length could itself wrap. With offset UINT64_MAX,
  // length 1 is refused (1 > 0), while length 0 passes and yields empty bytes below.
  if (length > UINT64_MAX - offset) {
    return std::unexpected(BackendError(BackendErrorKind::InvalidRange,
                                        "range " + std::to_string(offset) + ".. overflows for object " + name.text()));
  }
  const Bytes& bytes = it->second;
  if (offset >= bytes.size()) return Bytes();
  // Clamps to the object's end: for 10 bytes, offset 8 and length 5 give end 10, so 2 bytes come
  // back without an error.
  const uint64_t end = std::min<uint64_t>(offset + length, bytes.size());
  return Bytes(bytes.begin() + static_cast<ptrdiff_t>(offset), bytes.begin() + static_cast<ptrdiff_t>(end));
}

Result<BackendMetadata, BackendError> MemoryBackend::write_object(const ObjectName& name, ByteSpan bytes) const {
  // Copied before locking, so the allocation does not hold up other threads.
  Bytes copy(bytes.begin(), bytes.end());
  std::unique_lock lock(mutex_);
  objects_.insert_or_assign(name, std::move(copy));
  return BackendMetadata{std::nullopt, bytes.size()};
}

Result<DeleteOutcome, DeleteError> MemoryBackend::delete_object(const ObjectName& name) const {
  std::unique_lock lock(mutex_);
  // Names are unique in the map, so erase returns 0 or 1.
  const bool removed = objects_.erase(name) > 0;
  return DeleteOutcome{name, !removed, PublishDurability::NonDurable};
}

Result<std::vector<ObjectName>, BackendError> MemoryBackend::list_prefix(const ObjectPrefix& prefix) const {
  std::vector<ObjectName> names;
  std::shared_lock lock(mutex_);
  for (const auto& [name, bytes] : objects_) {
    if (prefix.matches(name)) names.push_back(name);
  }
  // The hash map iterates in no defined order; sorting makes the listing deterministic.
  std::sort(names.begin(), names.end());
  return names;
}

Result<BackendMetadata, BackendError> MemoryBackend::object_metadata(const ObjectName& name) const {
  std::shared_lock lock(mutex_);
  const auto it = objects_.find(name);
  if (it == objects_.end()) return std::unexpected(not_found(name));
  return BackendMetadata{std::nullopt, it->second.size()};
}

Result<PublishOutcome, PublishError> MemoryBackend::publish_object(const ObjectName& name, ByteSpan,
                                                                   PublishMode) const {
  return std::unexpected(
      PublishError(name, BackendError::unsupported(BackendCapability::DurablePublish), PublishFailureKind::Unsupported));
}

}  // namespace morvex::storage::backend
