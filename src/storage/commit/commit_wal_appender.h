// CommitWalAppender: the write-ahead log as the durable commit executor sees
// it, the mapping of WAL service failures into commit errors (with whether the
// record may nevertheless have reached stable storage), and the adapter that
// lets the runtime's WalService serve as the appender.
//
// The executor calls an appender only under the durable runtime lock, so
// implementations need no lock of their own.
#pragma once

#include "core/result.h"
#include "core/version.h"
#include "storage/commit/commit_error.h"
#include "storage/format/wal_record.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::commit {

// A failed commit-record append. When durability_uncertain is set the record
// may have been written (and even synced) although the append failed, so the
// caller must not treat the commit as absent.
struct CommitWalAppendFailure {
  CommitRuntimeError error;
  bool durability_uncertain = false;
};

template <class T>
using CommitWalAppendResult = Result<T, CommitWalAppendFailure>;

class CommitWalAppender {
 public:
  virtual ~CommitWalAppender() = default;

  // The policy the log appends with when durability is not deferred.
  virtual service::WalDurabilityPolicy durability_policy() const = 0;
  // Appends with the log's own policy; true when the append was forced to
  // stable storage before returning.
  virtual CommitWalAppendResult<bool> append_commit_record(const format::wal::WalRecord& record) = 0;
  // Appends without syncing; the commit group's covering sync makes it durable.
  virtual CommitWalAppendResult<void> append_commit_record_deferring_durability(
      const format::wal::WalRecord& record) = 0;
};

// A halted writer is unavailable (its error dropped); a write the backend may
// have half-done, or a failed sync or buffer flush, leaves durability
// uncertain; anything else failed before the record could become durable.
CommitWalAppendFailure map_wal_service_append_error(const service::WalServiceError& error);

// The runtime's WalService as the executor's appender. Borrows the service;
// used under the durable runtime lock only, like the service itself.
class WalServiceCommitAppender final : public CommitWalAppender {
 public:
  explicit WalServiceCommitAppender(service::WalService& wal) : wal_(wal) {}

  service::WalDurabilityPolicy durability_policy() const override { return wal_.durability_policy(); }
  CommitWalAppendResult<bool> append_commit_record(const format::wal::WalRecord& record) override;
  CommitWalAppendResult<void> append_commit_record_deferring_durability(const format::wal::WalRecord& record) override;

 private:
  service::WalService& wal_;
};

}  // namespace morvex::storage::commit
