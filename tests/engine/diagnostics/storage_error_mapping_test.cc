/*
 * Checks how a storage error becomes an engine error with a registered code, a message, details,
 * hints and the original error as its source. A table runs each kind of storage error through
 * map_storage_error and compares the result with the registry. Further tests follow the source
 * chain downwards, where a backend failure or a damaged log segment adds its own words to the
 * message. Details keep the values of the outermost storage error, and for a damaged log they also
 * gain the segment and, if known, the offset.
 */
#include "engine/diagnostics/storage_error_mapping.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/diagnostics/error_registry.h"
#include "storage/api/storage_api_error.h"
#include "storage/backend/backend_error.h"
#include "storage/format/format_error.h"
#include "storage/service/wal_error.h"

namespace morvex::engine::diagnostics {
namespace {

using storage::StorageSpaceId;
using storage::api::CommitAdmissionPressureReason;
using storage::api::CommitAdmissionPressureSeverity;
using storage::api::StorageApiError;
using storage::api::StorageApiLowerLayer;

// Must stay the same id as kBranchText, because the details are expected to carry the branch id in
// this written form. The result is dereferenced unchecked, so the text has to be a valid id.
const core::BranchId kBranch = *core::BranchId::parse_str("00112233-4455-6677-8899-aabbccddeeff");
constexpr const char* kBranchText = "00112233-4455-6677-8899-aabbccddeeff";
// Hint expected for the rows that end in failed_precondition.engine.persistence: a wrong runtime
// state, rejected maintenance and storage pressure.
constexpr const char* kNotReady = "Wait for the database to become ready, then retry.";

// One storage error and what the mapping must make of it. Class, policy and fix are missing on
// purpose, since the test takes them from the registry by code.
struct MappingCase {
  StorageApiError error;
  std::string_view code;
  std::string_view message;
  std::vector<ErrorDetail> details;
  std::vector<std::string> hints;
};

// Builds at least one error of each kind. Conflict and storage pressure appear twice, to cover
// absent optional values and the None enumerators. A new storage kind needs a row here, or the
// coverage check at the end of the test fails.
std::vector<MappingCase> every_variant() {
  // A source that is neither a backend nor a log error. The rows using it must keep their plain
  // message, which shows that not every source adds text.
  auto lower = core::make_error_source(StorageApiError::recovery_degraded("deep"));
  // Several rules show in the rows. Absent optional values leave no detail, so the first conflict
  // has two details and the second five. Numbers are written as unsigned decimals: space id 0x2A
  // becomes "42", and the largest 64-bit value appears in full. A None severity is still written
  // out. The history rows give the reason but not the branch, and the old layout row drops even
  // its reason. The invalid argument row is the one that repeats its reason in the message.
  return {
      {StorageApiError::invalid_argument("storage_space", "storage space must use an engine-owned id"),
       "invalid_argument.engine.persistence",
       "persistence request was invalid: storage space must use an engine-owned id",
       {{"field", "storage_space"}, {"reason", "storage space must use an engine-owned id"}}, {}},
      {StorageApiError::unsupported_capability("snapshots", "not here"), "unsupported.engine.persistence_capability",
       "requested persistence capability is unavailable", {{"capability", "snapshots"}, {"reason", "not here"}}, {}},
      {StorageApiError::invalid_runtime_state("closing"), "failed_precondition.engine.persistence",
       "persistence is temporarily unable to accept the request", {{"reason", "closing"}}, {kNotReady}},
      {StorageApiError::writer_lock_held(), "failed_precondition.engine.writer_lock",
       "the database is open by another process or handle",
       {{"reason", "the database writer lock is held by another opener"}}, {}},
      {StorageApiError::branch_not_found(kBranch), "not_found.engine.persistence", "persistence target was not found",
       {{"branch_id", kBranchText}}, {"Target an existing branch before retrying."}},
      {StorageApiError::branch_already_exists(kBranch), "already_exists.engine.persistence",
       "persistence target already exists", {{"branch_id", kBranchText}}, {}},
      {StorageApiError::branch_generation_mismatch(kBranch, 7, 9), "conflict.engine.branch_generation",
       "branch generation changed before the write could commit",
       {{"branch_id", kBranchText}, {"expected_generation", "7"}, {"actual_generation", "9"}},
       {"Reload the branch state before retrying this write."}},
      {StorageApiError::branch_has_dependent_children(kBranch), "failed_precondition.engine.branch_has_children",
       "branch is the source of a fork that still depends on it", {{"branch_id", kBranchText}}, {}},
      {StorageApiError::conflict(kBranch, std::nullopt, std::nullopt, std::nullopt, "write-write"),
       "conflict.engine.persistence", "persistence target conflicted with existing state",
       {{"branch_id", kBranchText}, {"reason", "write-write"}}, {}},
      {StorageApiError::conflict(kBranch, StorageSpaceId(0x2A), 18446744073709551615ull, 12, "write-write"),
       "conflict.engine.persistence", "persistence target conflicted with existing state",
       {{"branch_id", kBranchText},
        {"space_id", "42"},
        {"key_fingerprint", "18446744073709551615"},
        {"user_key_len", "12"},
        {"reason", "write-write"}},
       {}},
      {StorageApiError::retained_history_unavailable(kBranch, "pruned"),
       "history_unavailable.engine.persistence_history", "requested persistence history is unavailable",
       {{"reason", "pruned"}}, {}},
      {StorageApiError::timestamp_history_unavailable(kBranch, "before first"),
       "history_unavailable.engine.persistence_history", "requested persistence history is unavailable",
       {{"reason", "before first"}}, {}},
      {StorageApiError::durable_uncertain("sync failed", lower), "ambiguous_commit.engine.persistence",
       "persistence could not prove whether the commit succeeded", {{"reason", "sync failed"}}, {}},
      {StorageApiError::recovery_degraded("lossy"), "corruption.engine.persistence_recovery",
       "persistence recovery reported degraded state", {{"reason", "lossy"}}, {}},
      {StorageApiError::maintenance_rejected("busy"), "failed_precondition.engine.persistence",
       "persistence is temporarily unable to accept the request", {{"reason", "busy"}}, {kNotReady}},
      {StorageApiError::storage_pressure(kBranch, CommitAdmissionPressureSeverity::Urgent,
                                         CommitAdmissionPressureReason::FrozenBacklog, "too many frozen", true),
       "failed_precondition.engine.persistence", "persistence is temporarily unable to accept the request",
       {{"branch_id", kBranchText},
        {"severity", "Urgent"},
        {"pressure_reason", "FrozenBacklog"},
        {"reason", "too many frozen"},
        {"retryable", "true"}},
       {kNotReady}},
      {StorageApiError::storage_pressure(kBranch, CommitAdmissionPressureSeverity::None,
                                         CommitAdmissionPressureReason::None, "quiet", false),
       "failed_precondition.engine.persistence", "persistence is temporarily unable to accept the request",
       {{"branch_id", kBranchText},
        {"severity", "None"},
        {"pressure_reason", "None"},
        {"reason", "quiet"},
        {"retryable", "false"}},
       {kNotReady}},
      {StorageApiError::resource_exhausted("memory", 10, 20, 25, "budget"),
       "resource_exhausted.engine.persistence_budget", "persistence resource budget is exhausted",
       {{"resource", "memory"},
        {"requested_bytes", "10"},
        {"used_bytes", "20"},
        {"limit_bytes", "25"},
        {"reason", "budget"}},
       {}},
      {StorageApiError::incompatible_layout("directory holds a pre-V1 database layout"),
       "failed_precondition.engine.layout_version", "this directory holds a database from a pre-V1 version of Morvex",
       {}, {}},
      {StorageApiError::lower_layer(StorageApiLowerLayer::Service, "wal.io", "WAL service failed", lower),
       "unavailable.engine.persistence", "persistence lower layer is unavailable",
       {{"layer", "Service"}, {"reason", "WAL service failed"}}, {}},
  };
}

TEST(StorageErrorMappingTest, EveryStorageVariantMapsToItsRegisteredCode) {
  // A set, because two rows of the same kind must count once.
  std::set<StorageApiError::Kind> covered;
  for (const MappingCase& c : every_variant()) {
    SCOPED_TRACE(c.error.debug_string());
    // Records the kind before any check can end the test, for the comparison with kKindCount after
    // the loop.
    covered.insert(c.error.kind());
    // Reference text of the unmapped error, compared below with what the kept source prints.
    const std::string storage_text = c.error.to_string();
    EngineError mapped = map_storage_error(c.error);
    EXPECT_EQ(mapped.code(), c.code);
    EXPECT_EQ(mapped.message(), c.message);
    EXPECT_EQ(mapped.to_string(), std::string(c.code) + ": " + std::string(c.message));
    // Vectors compare element by element, so the order of the details is part of the expectation,
    // not just their content.
    EXPECT_EQ(mapped.details(), c.details);
    EXPECT_EQ(mapped.hints(), c.hints);

    // Every code is registered, and the error carries its registry entry.
    auto entry = error_code_registry_entry(c.code);
    // A code missing from the registry ends the test here, before entry is read.
    ASSERT_TRUE(entry.has_value());
    // class_for_code returns the profile, so this ties the error's profile to the listed one.
    EXPECT_EQ(class_for_code(c.code), mapped.profile());
    EXPECT_EQ(mapped.error_class(), entry->error_class);
    EXPECT_EQ(mapped.retry_policy(), entry->retry_policy);
    EXPECT_EQ(mapped.commit_outcome(), entry->commit_outcome);
    EXPECT_EQ(mapped.suggested_fix(), entry->suggested_fix);

    // The storage error is kept whole, own source included.
    ASSERT_NE(mapped.source(), nullptr);
    // Text equality alone could hide a lost field, which is why the typed error is compared as
    // well.
    EXPECT_EQ(mapped.source()->to_string(), storage_text);
    const StorageApiError* kept = mapped.source_as<StorageApiError>();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, c.error);
    // Pointer equality: the lower source must be the very same object, shared and not copied. For
    // errors without a source both sides are null.
    EXPECT_EQ(mapped.source()->next_in_chain(), c.error.source().get());
  }
  // Compares the number of distinct kinds with the number that exists, so a kind without a row is
  // noticed even though all rows pass.
  EXPECT_EQ(covered.size(), StorageApiError::kKindCount);
}

// The table test above trusts the registry for these values; here they are literals, so a wrong
// registry entry is caught too.
TEST(StorageErrorMappingTest, ClassificationOfThePersistenceCodes) {
  struct Expect {
    StorageApiError error;
    ErrorProfile profile;
    RetryPolicy policy;
    CommitOutcomeStatus outcome;
  };
  // The first three rows share the Unavailable profile and still differ: rejected maintenance is
  // DefinitelyNotCommitted, the writer lock is NotApplicable, and a failed lower layer is the one
  // that allows SameRequest.
  const Expect cases[] = {
      {StorageApiError::maintenance_rejected("r"), ErrorProfile::Unavailable, RetryPolicy::AfterStateChange,
       CommitOutcomeStatus::DefinitelyNotCommitted},
      {StorageApiError::writer_lock_held(), ErrorProfile::Unavailable, RetryPolicy::AfterStateChange,
       CommitOutcomeStatus::NotApplicable},
      {StorageApiError::lower_layer(StorageApiLowerLayer::Backend, "x", "r"), ErrorProfile::Unavailable,
       RetryPolicy::SameRequest, CommitOutcomeStatus::NotApplicable},
      {StorageApiError::conflict(kBranch, std::nullopt, std::nullopt, std::nullopt, "r"), ErrorProfile::Conflict,
       RetryPolicy::AfterStateChange, CommitOutcomeStatus::DefinitelyNotCommitted},
      {StorageApiError::durable_uncertain("r"), ErrorProfile::AmbiguousCommit, RetryPolicy::Unknown,
       CommitOutcomeStatus::MaybeCommitted},
      {StorageApiError::recovery_degraded("r"), ErrorProfile::DataFailedValidation, RetryPolicy::Never,
       CommitOutcomeStatus::NotApplicable},
      {StorageApiError::incompatible_layout("r"), ErrorProfile::LayoutIncompatible, RetryPolicy::Never,
       CommitOutcomeStatus::NotApplicable},
  };
  for (const Expect& c : cases) {
    EngineError mapped = map_storage_error(c.error);
    // The storage error is not printed here, so the mapped text serves to identify the failing
    // row.
    SCOPED_TRACE(mapped.to_string());
    EXPECT_EQ(mapped.profile(), c.profile);
    EXPECT_EQ(mapped.retry_policy(), c.policy);
    EXPECT_EQ(mapped.commit_outcome(), c.outcome);
  }
  // The general layout advice speaks of a migration, which does not exist for pre-V1 databases, so
  // this error must carry its own fix.
  EXPECT_EQ(map_storage_error(StorageApiError::incompatible_layout("r")).suggested_fix(),
            "Point Morvex at an empty directory or an existing V1 database; pre-V1 databases are not migrated.");
}

// A backend error at the bottom of the chain, however deep, gives the message
// its own words; access refused and a missing object are final, the rest keep
// the retryable lower-layer code. The details stay the storage variant's.
TEST(StorageErrorMappingTest, ABackendFailureNamesTheOperatingSystemsReason) {
  using storage::backend::BackendError;
  using storage::backend::BackendErrorKind;
  // The expected message is written out in full and not joined from os_text, so the lead-in chosen
  // for each kind is checked too.
  struct Case {
    BackendErrorKind kind;
    std::string_view os_text;
    std::string_view code;
    std::string_view message;
    RetryPolicy policy;
  };
  // A refused access and a missing object get codes of their own with policy Never. A full disk
  // keeps unavailable.engine.persistence and SameRequest, since space can be freed and the request
  // repeated.
  const Case cases[] = {
      {BackendErrorKind::PermissionDenied, "failed to create /db/LOCK: Permission denied (os error 13)",
       "access_denied.engine.persistence",
       "persistence was denied access: failed to create /db/LOCK: Permission denied (os error 13)", RetryPolicy::Never},
      {BackendErrorKind::NotFound, "No such file or directory (os error 2)", "not_found.engine.persistence_object",
       "persistence object was not found: No such file or directory (os error 2)", RetryPolicy::Never},
      {BackendErrorKind::NoSpace, "No space left on device (os error 28)", "unavailable.engine.persistence",
       "persistence lower layer is unavailable: No space left on device (os error 28)", RetryPolicy::SameRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os_text);
    // The backend error two links down: a wrapping lower error in between.
    auto backend = core::make_error_source(BackendError(c.kind, std::string(c.os_text)));
    auto middle = core::make_error_source(
        StorageApiError::lower_layer(StorageApiLowerLayer::Lifecycle, "x", "backend failed", backend));
    // The finished chain is the outer lower-layer error, then middle, then the backend error. The
    // mapping has to walk past middle to find the text of the operating system.
    EngineError mapped = map_storage_error(
        StorageApiError::lower_layer(StorageApiLowerLayer::Lifecycle, "x", "lifecycle runtime failed", middle));
    EXPECT_EQ(mapped.code(), c.code);
    // The wrappers' phrases "backend failed" and "lifecycle runtime failed" must not appear in the
    // message; the backend's own text follows the lead-in directly.
    EXPECT_EQ(mapped.message(), c.message);
    EXPECT_EQ(mapped.retry_policy(), c.policy);
    // The outer reason is kept in the details, so nothing is lost when the message quotes the
    // backend instead. Layer and reason come from the outermost error, not from middle.
    EXPECT_EQ(mapped.details(), (std::vector<ErrorDetail>{{"layer", "Lifecycle"}, {"reason", "lifecycle runtime failed"}}));
    ASSERT_NE(mapped.source(), nullptr);
  }
  // A refusal whose figures the caller knows states them instead of the reason.
  EngineError stated = map_storage_error(
      StorageApiError::invalid_argument("commit", "mutation count exceeds configured limit"),
      "a commit of 4097 row mutations exceeds the bound of 4096");
  // The second argument replaces the reason in the message, here with the figures 4097 and 4096,
  // while code and lead-in stay as they were.
  EXPECT_EQ(stated.to_string(), "invalid_argument.engine.persistence: persistence request was invalid: a commit of "
                                "4097 row mutations exceeds the bound of 4096");
  // The details still hold the original reason, so a reader of the details sees the same values
  // with or without the stated text.
  EXPECT_EQ(stated.details(),
            (std::vector<ErrorDetail>{{"field", "commit"}, {"reason", "mutation count exceeds configured limit"}}));
}

// A refused open over a damaged log says in its message and details which
// segment is damaged and where; a refusal from anything else keeps the bare text.
TEST(StorageErrorMappingTest, ADamagedLogNamesTheSegmentAndTheOffset) {
  using storage::service::WalOperation;
  using storage::service::WalServiceError;
  // The name must be valid, because the result of create is dereferenced without a check. It is
  // expected again word for word in message and details.
  const storage::ObjectName segment = *storage::ObjectName::create("wal/0000000000000001");
  const auto damage = storage::format::FormatError::checksum_mismatch("wal_record", 0x56af3af1, 0xbd37b936);
  // format_at records the segment and the offset 115735 along with the format error, which is
  // where the two extra details come from.
  auto wal = core::make_error_source(WalServiceError::format_at(WalOperation::Read, segment, 115735, damage));
  // A storage error sits between the log error and the recovery error, so the search must go
  // deeper than the first source.
  auto middle = core::make_error_source(
      StorageApiError::lower_layer(StorageApiLowerLayer::Lifecycle, "x", "recovery failed", wal));
  EngineError mapped =
      map_storage_error(StorageApiError::recovery_degraded("WAL segment failed to decode during recovery", middle));
  EXPECT_EQ(mapped.code(), "corruption.engine.persistence_recovery");
  // The message joins the usual lead-in with the text of the log error. The damage part is taken
  // from to_string, so the test does not depend on how a checksum mismatch is worded.
  EXPECT_EQ(mapped.message(), "persistence recovery reported degraded state: failed to read WAL segment bytes at "
                              "wal/0000000000000001 offset 115735: " + damage.to_string());
  // The new details follow the reason, in the order segment and then offset, with the offset as
  // decimal text.
  EXPECT_EQ(mapped.details(), (std::vector<ErrorDetail>{{"reason", "WAL segment failed to decode during recovery"},
                                                        {"segment", "wal/0000000000000001"},
                                                        {"offset", "115735"}}));
  // Without an offset the segment is still named.
  auto unplaced = core::make_error_source(WalServiceError::format(WalOperation::Read, segment, damage));
  // Here the log error is the direct source, without a wrapper, and must be found just the same.
  EngineError named = map_storage_error(StorageApiError::recovery_degraded("r", unplaced));
  // An unknown offset leaves the detail out; it is not reported as zero or as an empty text.
  EXPECT_EQ(named.details(), (std::vector<ErrorDetail>{{"reason", "r"}, {"segment", "wal/0000000000000001"}}));
  // With no source there is nothing to name, so the message ends after the lead-in, without a
  // colon. The reason "lossy" does not fill the gap.
  EXPECT_EQ(map_storage_error(StorageApiError::recovery_degraded("lossy")).message(),
            "persistence recovery reported degraded state");
}

}  // namespace
}  // namespace morvex::engine::diagnostics
