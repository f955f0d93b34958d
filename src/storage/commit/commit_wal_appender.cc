/*
 * Forwards commit records to the WAL service and turns its failures into commit errors. Both
 * append paths send a failure through the same mapping, so the caller learns in one form what went
 * wrong and whether the record may still be durable. The adapter keeps no state beyond its
 * reference to the service.
 */
#include "storage/commit/commit_wal_appender.h"

namespace morvex::storage::commit {

namespace {

using service::WalOperation;
using WalKind = service::WalServiceError::Kind;

constexpr std::string_view kUncertain = "WAL append durability is uncertain";

}  // namespace

CommitWalAppendFailure map_wal_service_append_error(const service::WalServiceError& error) {
  switch (error.kind()) {
    case WalKind::RepairUncertain:
    case WalKind::ActiveObjectLost:
      return {CommitRuntimeError::durability_unavailable("WAL writer is halted; reopen before appending"), false};
    // These kinds keep the service error as the source and set the flag, so the caller has to
    // treat the outcome as open.
    case WalKind::UnexpectedAppendOffset:
    case WalKind::UnexpectedAppendLength:
    case WalKind::UnexpectedObjectSize:
      return {CommitRuntimeError::lower_layer(CommitLowerLayer::WalService, kUncertain, core::make_error_source(error)),
              true};
    case WalKind::Backend:
      // A failed sync or buffer flush may still have put the bytes on disk.
      if (error.operation() == WalOperation::Sync || error.operation() == WalOperation::Flush)
        return {CommitRuntimeError::lower_layer(CommitLowerLayer::WalService, kUncertain, core::make_error_source(error)),
                true};
      // Failures of other backend operations leave the switch and share the definite failure at
      // the end.
      break;
    default: break;
  }
  return {CommitRuntimeError::lower_layer(CommitLowerLayer::WalService, "WAL append failed before commit visibility",
                                          core::make_error_source(error)),
          false};
}

CommitWalAppendResult<bool> WalServiceCommitAppender::append_commit_record(const format::wal::WalRecord& record) {
  auto appended = wal_.append_commit_record(record);
  if (!appended.has_value()) return std::unexpected(map_wal_service_append_error(appended.error()));
  // False is a success too: the record was appended but not forced to stable storage, so having a
  // value does not mean durable.
  return appended->durable;
}

CommitWalAppendResult<void> WalServiceCommitAppender::append_commit_record_deferring_durability(
    const format::wal::WalRecord& record) {
  auto appended = wal_.append_commit_record_deferring_durability(record);
  if (!appended.has_value()) return std::unexpected(map_wal_service_append_error(appended.error()));
  return {};
}

}  // namespace morvex::storage::commit
