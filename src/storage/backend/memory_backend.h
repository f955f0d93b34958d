// MemoryBackend: the backend of cache-mode databases. Objects live in a map in
// process memory and vanish with the backend. It offers the six basic
// operations only and refuses durability, publishing, appending and locking.
//
// Any thread may call any operation. One reader-writer lock guards the map:
// reads, ranged reads, metadata and listing share it; writes and deletes hold
// it exclusively. Each operation takes it once for its whole duration.
#pragma once

#include <shared_mutex>
#include <unordered_map>

#include "storage/backend/backend.h"

namespace morvex::storage::backend {

class MemoryBackend final : public Backend {
 public:
  static constexpr BackendCapabilities kCapabilities{
      BackendCapability::ReadObject,   BackendCapability::ReadRange,  BackendCapability::WriteObject,
      BackendCapability::DeleteObject, BackendCapability::ListPrefix, BackendCapability::ObjectMetadata};

  MemoryBackend() = default;
  MemoryBackend(const MemoryBackend&) = delete;
  MemoryBackend& operator=(const MemoryBackend&) = delete;

  BackendCapabilities capabilities() const override { return kCapabilities; }
  Result<Bytes, BackendError> read_object(const ObjectName& name) const override;
  Result<Bytes, BackendError> read_range(const ObjectName& name, uint64_t offset, uint64_t length) const override;
  Result<BackendMetadata, BackendError> write_object(const ObjectName& name, ByteSpan bytes) const override;
  Result<DeleteOutcome, DeleteError> delete_object(const ObjectName& name) const override;
  Result<std::vector<ObjectName>, BackendError> list_prefix(const ObjectPrefix& prefix) const override;
  Result<BackendMetadata, BackendError> object_metadata(const ObjectName& name) const override;
  // Refuses both modes: Unsupported, over the durable_publish refusal.
  Result<PublishOutcome, PublishError> publish_object(const ObjectName& name, ByteSpan bytes,
                                                      PublishMode mode) const override;

 private:
  mutable std::shared_mutex mutex_;
  // Guarded by mutex_. Owns copies: callers never share bytes with the map.
  mutable std::unordered_map<ObjectName, Bytes> objects_;
};

}  // namespace morvex::storage::backend
