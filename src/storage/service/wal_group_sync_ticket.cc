// The group's covering sync.
#include "storage/service/wal_group_sync_ticket.h"

namespace morvex::storage::service {

// A null sync_handle_ means the sync goes by object name through backend_; either path reports
// failure as Backend with operation Sync and this object.
Result<void, WalServiceError> WalGroupSyncTicket::sync() const {
  auto synced = sync_handle_ != nullptr ? sync_handle_->sync() : backend_.sync_object(object_);
  if (!synced.has_value()) {
    return std::unexpected(WalServiceError::backend(WalOperation::Sync, object_, std::move(synced).error()));
  }
  return {};
}

}  // namespace morvex::storage::service
