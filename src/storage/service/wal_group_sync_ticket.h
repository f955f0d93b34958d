// WalGroupSyncTicket: the one WAL sync that makes a whole commit group
// durable. The group-commit leader takes it under the runtime lock after the
// members appended (their frames are already written to the segment object)
// and runs it after releasing the lock. It syncs through the segment's held
// sync handle, shared with the service (by name through its own backend
// handle when the backend offers none), and never touches the service, so
// appends of the next group can proceed meanwhile; frames they add may become
// durable with it, which is harmless.
//
// Self-contained value; any one thread may run sync, concurrently with the
// service's owner.
#pragma once

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "storage/service/sync_ticket.h"
#include "storage/backend/backend_handle.h"
#include "storage/service/wal_error.h"

namespace morvex::storage::service {

class WalGroupSyncTicket final : public SyncTicket {
 public:
  WalGroupSyncTicket(backend::BackendHandle backend, ObjectName object, uint64_t segment_id, uint64_t unsynced_bytes,
                     uint64_t unsynced_records, uint64_t append_sequence,
                     std::shared_ptr<const backend::BackendSyncHandle> sync_handle = nullptr)
      : backend_(std::move(backend)), object_(std::move(object)), segment_id_(segment_id),
        unsynced_bytes_(unsynced_bytes), unsynced_records_(unsynced_records), append_sequence_(append_sequence),
        sync_handle_(std::move(sync_handle)) {}

  // One sync of the segment; a failure is Backend with operation Sync.
  Result<void, WalServiceError> sync() const override;

  const ObjectName& object() const { return object_; }
  uint64_t segment_id() const { return segment_id_; }
  // The service's counters when the ticket was taken.
  uint64_t unsynced_bytes() const { return unsynced_bytes_; }
  uint64_t unsynced_records() const { return unsynced_records_; }
  uint64_t append_sequence() const { return append_sequence_; }

 private:
  backend::BackendHandle backend_;
  ObjectName object_;
  uint64_t segment_id_;
  uint64_t unsynced_bytes_;
  uint64_t unsynced_records_;
  uint64_t append_sequence_;
  std::shared_ptr<const backend::BackendSyncHandle> sync_handle_;
};

}  // namespace morvex::storage::service
