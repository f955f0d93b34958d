// BackendHandle: what services hold to reach the storage backend. It either
// shares ownership of a backend (copies add a reference; the backend goes
// with the last one) or borrows one that the caller keeps alive for longer.
// It is a Backend itself and forwards every operation unchanged.
//
// Copy and pass between threads freely; the handle holds no state of its own.
#pragma once

#include <memory>

#include "storage/backend/backend.h"

namespace morvex::storage::backend {

class BackendHandle final : public Backend {
 public:
  // Shares ownership of `backend`, which must not be null.
  static BackendHandle shared(std::shared_ptr<const Backend> backend);
  // Borrows `backend`; the caller keeps it alive for the handle's whole life.
  static BackendHandle borrowed(const Backend& backend);

  bool is_borrowed() const { return borrowed_; }
  // The designated backend.
  const Backend& backend() const { return *backend_; }

  BackendCapabilities capabilities() const override { return backend_->capabilities(); }
  Result<Bytes, BackendError> read_object(const ObjectName& name) const override {
    return backend_->read_object(name);
  }
  Result<Bytes, BackendError> read_range(const ObjectName& name, uint64_t offset, uint64_t length) const override {
    return backend_->read_range(name, offset, length);
  }
  Result<BlockBytes, BackendError> read_range_block(const ObjectName& name, uint64_t offset,
                                                    uint64_t length) const override {
    return backend_->read_range_block(name, offset, length);
  }
  Result<BackendMetadata, BackendError> write_object(const ObjectName& name, ByteSpan bytes) const override {
    return backend_->write_object(name, bytes);
  }
  Result<DeleteOutcome, DeleteError> delete_object(const ObjectName& name) const override {
    return backend_->delete_object(name);
  }
  std::vector<Result<DeleteOutcome, DeleteError>> delete_objects(std::span<const ObjectName> names) const override {
    return backend_->delete_objects(names);
  }
  Result<std::vector<ObjectName>, BackendError> list_prefix(const ObjectPrefix& prefix) const override {
    return backend_->list_prefix(prefix);
  }
  Result<BackendMetadata, BackendError> object_metadata(const ObjectName& name) const override {
    return backend_->object_metadata(name);
  }
  Result<uint64_t, BackendError> remove_publish_leftovers(const ObjectPrefix& directory) const override {
    return backend_->remove_publish_leftovers(directory);
  }
  Result<BackendWriterGuard, BackendError> acquire_writer_lock(const ObjectName& name) const override {
    return backend_->acquire_writer_lock(name);
  }
  Result<AppendOutcome, BackendError> append_object(const ObjectName& name, ByteSpan bytes) const override {
    return backend_->append_object(name, bytes);
  }
  Result<void, BackendError> sync_object(const ObjectName& name) const override {
    return backend_->sync_object(name);
  }
  Result<std::shared_ptr<const BackendSyncHandle>, BackendError> open_sync_handle(
      const ObjectName& name) const override {
    return backend_->open_sync_handle(name);
  }
  Result<std::unique_ptr<BackendAppendHandle>, BackendError> open_append_handle(
      const ObjectName& name, uint64_t current_size) const override {
    return backend_->open_append_handle(name, current_size);
  }
  Result<std::shared_ptr<const BackendReadHandle>, BackendError> open_read_handle(
      const ObjectName& name) const override {
    return backend_->open_read_handle(name);
  }
  Result<BackendMetadata, BackendError> conditional_create(const ObjectName& name, ByteSpan bytes) const override {
    return backend_->conditional_create(name, bytes);
  }
  Result<BackendMetadata, BackendError> conditional_update(const ObjectName& name, ByteSpan bytes,
                                                           const BackendFence& expected) const override {
    return backend_->conditional_update(name, bytes, expected);
  }
  Result<PublishOutcome, PublishError> publish_object(const ObjectName& name, ByteSpan bytes,
                                                      PublishMode mode) const override {
    return backend_->publish_object(name, bytes, mode);
  }
  bool publishes_links() const override { return backend_->publishes_links(); }
  Result<PublishOutcome, PublishError> publish_link(const ObjectName& name, const ObjectName& source) const override {
    return backend_->publish_link(name, source);
  }

 private:
  BackendHandle(std::shared_ptr<const Backend> backend, bool borrowed)
      : backend_(std::move(backend)), borrowed_(borrowed) {}

  // For a borrowed backend: an aliasing pointer that owns nothing.
  std::shared_ptr<const Backend> backend_;
  bool borrowed_;
};

}  // namespace morvex::storage::backend
