/*
 * Checks how map_wal_service_append_error turns a WAL service error into a commit error plus a
 * flag saying whether the append may have become durable. One table runs each error through the
 * mapping and compares message, flag and attached source. The results fall into three groups:
 * writer halted, durability uncertain, and failed before visibility.
 */
#include "storage/commit/commit_wal_appender.h"

#include <gtest/gtest.h>

#include "fixtures/object_names.h"

namespace morvex::storage::commit {
namespace commit_wal_appender_test {
namespace {

using service::WalOperation;
using service::WalServiceError;
using K = CommitRuntimeError::Kind;

constexpr std::string_view kHalted = "commit durability is unavailable: WAL writer is halted; reopen before appending";
constexpr std::string_view kUncertain = "commit lower layer wal service failed: WAL append durability is uncertain";
constexpr std::string_view kFailed = "commit lower layer wal service failed: WAL append failed before commit visibility";

// Only the operation varies between these errors, so differing results for Sync and Append come
// from the operation, not from the backend's kind or text.
WalServiceError backend_error(WalOperation operation) {
  return WalServiceError::backend(operation, morvex::testing::object_name("wal/0000000000000001"),
                                  backend::BackendError(backend::BackendErrorKind::Unavailable, "disk went away"));
}

TEST(CommitWalAppenderTest, WalServiceErrorsMapToCommitErrorsWithUncertainty) {
  const ObjectName segment = morvex::testing::object_name("wal/0000000000000001");
  struct Case {
    WalServiceError error;
    std::string_view message;
    bool uncertain;
    // When false, the mapped error must carry no WAL source and have kind DurabilityUnavailable.
    bool keeps_source;
  };
  // The flag follows the mapping, not the name: repair_uncertain maps to a halted writer with the
  // flag false. Sync and Flush failures are uncertain, while Append and CreateSegment failures
  // from the same backend are not.
  const std::vector<Case> cases = {
      {WalServiceError::repair_uncertain(1), kHalted, false, false},
      {WalServiceError::active_object_lost(1), kHalted, false, false},
      {WalServiceError::unexpected_append_offset(segment, 36, 40), kUncertain, true, true},
      {WalServiceError::unexpected_append_length(segment, 80, 79), kUncertain, true, true},
      {WalServiceError::unexpected_object_size(segment, 116, 120), kUncertain, true, true},
      {backend_error(WalOperation::Sync), kUncertain, true, true},
      {backend_error(WalOperation::Flush), kUncertain, true, true},
      {backend_error(WalOperation::Append), kFailed, false, true},
      {backend_error(WalOperation::CreateSegment), kFailed, false, true},
      {WalServiceError::record_too_large(5000, 1024), kFailed, false, true},
      {WalServiceError::invalid_config("codec_id"), kFailed, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.debug_string());
    const CommitWalAppendFailure mapped = map_wal_service_append_error(c.error);
    EXPECT_EQ(mapped.error.to_string(), c.message);
    EXPECT_EQ(mapped.durability_uncertain, c.uncertain);
    const WalServiceError* source = mapped.error.source_as<WalServiceError>();
    // The pointer is checked with ASSERT because the next line dereferences it.
    if (c.keeps_source) {
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(*source, c.error);
      EXPECT_EQ(mapped.error.layer(), CommitLowerLayer::WalService);
    } else {
      EXPECT_EQ(source, nullptr);
      EXPECT_EQ(mapped.error.kind(), K::DurabilityUnavailable);
    }
  }
}

}  // namespace
}  // namespace commit_wal_appender_test
}  // namespace morvex::storage::commit
