// Default refusals of the optional backend operations, and the default block
// reads by name and through a held read handle.
#include "storage/backend/backend.h"

namespace morvex::storage::backend {

// Calls the virtual read_range, so a handle that implements only that one still serves blocks with
// the same range rules and errors.
Result<BlockBytes, BackendError> BackendReadHandle::read_block(uint64_t offset, uint64_t length) const {
  auto bytes = read_range(offset, length);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return BlockBytes(std::move(*bytes));
}

Result<BlockBytes, BackendError> Backend::read_range_block(const ObjectName& name, uint64_t offset,
                                                           uint64_t length) const {
  auto bytes = read_range(name, offset, length);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  // The buffer is moved, not copied, into the block.
  return BlockBytes(std::move(*bytes));
}

std::vector<Result<DeleteOutcome, DeleteError>> Backend::delete_objects(std::span<const ObjectName> names) const {
  std::vector<Result<DeleteOutcome, DeleteError>> outcomes;
  outcomes.reserve(names.size());
  // A failed delete is stored as that name's answer and the loop goes on, so later names are still
  // tried.
  for (const ObjectName& name : names) outcomes.push_back(delete_object(name));
  return outcomes;
}

// Succeeds with zero instead of refusing, so a caller can run the cleanup against any backend
// without checking for support.
Result<uint64_t, BackendError> Backend::remove_publish_leftovers(const ObjectPrefix&) const { return uint64_t{0}; }

// Paired with publish_link below: a backend that overrides one must override the other, or callers
// are told the wrong thing about links.
bool Backend::publishes_links() const { return false; }

Result<PublishOutcome, PublishError> Backend::publish_link(const ObjectName& name, const ObjectName&) const {
  // The error names the object to be published, not the source, as a failed publish of that object
  // would.
  return std::unexpected(PublishError(name, BackendError::unsupported(BackendCapability::DurablePublish),
                                      PublishFailureKind::Unsupported));
}

Result<BackendWriterGuard, BackendError> Backend::acquire_writer_lock(const ObjectName&) const {
  return std::unexpected(BackendError::unsupported(BackendCapability::SingleWriterLock));
}

Result<AppendOutcome, BackendError> Backend::append_object(const ObjectName&, ByteSpan) const {
  return std::unexpected(BackendError::unsupported(BackendCapability::AppendObject));
}

Result<void, BackendError> Backend::sync_object(const ObjectName&) const {
  return std::unexpected(BackendError::unsupported(BackendCapability::DurableSync));
}

// Unlike the append and read handles below, a missing sync handle is reported as an error and not
// as a null pointer, so callers must tell the two conventions apart.
Result<std::shared_ptr<const BackendSyncHandle>, BackendError> Backend::open_sync_handle(const ObjectName&) const {
  return std::unexpected(BackendError::unsupported(BackendCapability::DurableSync));
}

// False is a successful answer meaning no room was set aside; an error is left for overrides whose
// attempt fails.
Result<bool, BackendError> BackendAppendHandle::reserve(uint64_t) { return false; }

Result<std::unique_ptr<BackendAppendHandle>, BackendError> Backend::open_append_handle(const ObjectName&,
                                                                                      uint64_t) const {
  // A success holding null: callers must test the result first and then the pointer before using
  // the handle.
  return std::unique_ptr<BackendAppendHandle>();
}

Result<std::shared_ptr<const BackendReadHandle>, BackendError> Backend::open_read_handle(const ObjectName&) const {
  return std::shared_ptr<const BackendReadHandle>();
}

// Refuses without looking at the object, so an unsupported answer says nothing about whether the
// name exists.
Result<BackendMetadata, BackendError> Backend::conditional_create(const ObjectName&, ByteSpan) const {
  return std::unexpected(BackendError::unsupported(BackendCapability::ConditionalCreate));
}

Result<BackendMetadata, BackendError> Backend::conditional_update(const ObjectName&, ByteSpan,
                                                                  const BackendFence&) const {
  return std::unexpected(BackendError::unsupported(BackendCapability::ConditionalUpdate));
}

}  // namespace morvex::storage::backend
