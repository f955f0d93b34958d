// SyncTicket: the one step of group commit that makes a group durable. The
// group's leader takes the ticket under the runtime lock, runs `sync` after
// releasing it and only then publishes the group, so the slow sync never
// holds back appends of the next group.
//
// Implementations are self-contained values; any one thread may run sync.
#pragma once

#include "core/result.h"
#include "storage/service/wal_error.h"

namespace morvex::storage::service {

class SyncTicket {
 public:
  virtual ~SyncTicket() = default;
  virtual Result<void, service::WalServiceError> sync() const = 0;

 protected:
  SyncTicket() = default;
  SyncTicket(const SyncTicket&) = default;
  SyncTicket& operator=(const SyncTicket&) = default;
  SyncTicket(SyncTicket&&) = default;
  SyncTicket& operator=(SyncTicket&&) = default;
};

}  // namespace morvex::storage::service
