/*
 * Turns a storage failure into an engine error by reading the same object three times and then
 * moving it once. details_for copies the variant's fields out as key and value texts, mapping_for
 * picks a default code, message and hint from the kind alone, and told adds what is known of the
 * cause and may replace the code. map_storage_error runs them in turn and gives the storage error
 * away last, so nothing may read it after that. No state is kept between calls.
 */
#include "engine/diagnostics/storage_error_mapping.h"

#include "core/branch.h"
#include "engine/diagnostics/error_codes.h"
#include "storage/api/backend_cause.h"
#include "storage/api/storage_api_error.h"
#include "storage/api/wal_damage_cause.h"

namespace morvex::engine::diagnostics {

namespace {

using storage::api::StorageApiError;
using Kind = StorageApiError::Kind;

constexpr std::string_view kNotReadyHint = "Wait for the database to become ready, then retry.";
// One code and message stand for three storage kinds in mapping_for; a caller tells them apart by
// the reason and other fields in the details.
constexpr std::string_view kNotReadyCode = engine_codes::kFailedPreconditionPersistence;
constexpr std::string_view kNotReadyMessage = "persistence is temporarily unable to accept the request";
constexpr std::string_view kHistoryCode = engine_codes::kHistoryUnavailablePersistenceHistory;
constexpr std::string_view kHistoryMessage = "requested persistence history is unavailable";
// This pair and the two after it are used by told alone, to replace the lower-layer code and
// message once the backend has named a cause.
constexpr std::string_view kAccessDeniedCode = engine_codes::kAccessDeniedPersistence;
constexpr std::string_view kAccessDeniedMessage = "persistence was denied access";
constexpr std::string_view kObjectMissingCode = engine_codes::kNotFoundPersistenceObject;
constexpr std::string_view kObjectMissingMessage = "persistence object was not found";
// The same code and text as ResourceExhausted has in mapping_for, so a full disk and a spent
// budget read alike up to the colon. Their details differ: the full disk carries a layer and a
// reason, the budget its byte counts.
constexpr std::string_view kNoSpaceCode = engine_codes::kResourceExhaustedPersistenceBudget;
constexpr std::string_view kNoSpaceMessage = "persistence resource budget is exhausted";

// Views of string constants only, so a Mapping can be copied freely and stays valid after the
// storage error has been moved.
struct Mapping {
  std::string_view code;
  std::string_view message;
  std::string_view hint;  // empty: none
};

// Looks at the kind alone, so two errors of one kind start from the same text; whatever depends on
// the single error is added by told. The switch has no default, which lets a compiler that checks
// enum switches point out a kind left without a case.
Mapping mapping_for(Kind kind) {
  switch (kind) {
    case Kind::InvalidArgument:
      return {engine_codes::kInvalidArgumentPersistence, "persistence request was invalid", {}};
    case Kind::UnsupportedCapability:
      return {engine_codes::kUnsupportedPersistenceCapability, "requested persistence capability is unavailable", {}};
    case Kind::InvalidRuntimeState:
    case Kind::MaintenanceRejected:
    case Kind::StoragePressure:
      return {kNotReadyCode, kNotReadyMessage, kNotReadyHint};
    case Kind::WriterLockHeld:
      return {engine_codes::kFailedPreconditionWriterLock, "the database is open by another process or handle", {}};
    case Kind::BranchNotFound:
      return {engine_codes::kNotFoundPersistence, "persistence target was not found",
              "Target an existing branch before retrying."};
    case Kind::BranchAlreadyExists:
      return {engine_codes::kAlreadyExistsPersistence, "persistence target already exists", {}};
    case Kind::BranchGenerationMismatch:
      return {engine_codes::kConflictBranchGeneration, "branch generation changed before the write could commit",
              "Reload the branch state before retrying this write."};
    case Kind::BranchHasDependentChildren:
      return {engine_codes::kFailedPreconditionBranchHasChildren,
              "branch is the source of a fork that still depends on it",
              {}};
    case Kind::Conflict:
      return {engine_codes::kConflictPersistence, "persistence target conflicted with existing state", {}};
    case Kind::RetainedHistoryUnavailable:
    case Kind::TimestampHistoryUnavailable:
      return {kHistoryCode, kHistoryMessage, {}};
    case Kind::DurableUncertain:
      return {
          engine_codes::kAmbiguousCommitPersistence, "persistence could not prove whether the commit succeeded", {}};
    case Kind::RecoveryDegraded:
      return {engine_codes::kCorruptionPersistenceRecovery, "persistence recovery reported degraded state", {}};
    case Kind::ResourceExhausted:
      return {engine_codes::kResourceExhaustedPersistenceBudget, "persistence resource budget is exhausted", {}};
    case Kind::IncompatibleLayout:
      return {engine_codes::kFailedPreconditionLayoutVersion,
              "this directory holds a database from a pre-V1 version of Morvex",
              {}};
    case Kind::LowerLayer: return {engine_codes::kUnavailablePersistence, "persistence lower layer is unavailable", {}};
  }
  // Reached only by a value that matches no case; it still yields a complete mapping, so the
  // callers need no failure path.
  return {engine_codes::kInternalPersistence, "persistence failed", {}};
}

// Copies every value into an owned string, so the details do not depend on the storage error. The
// order of the add calls is the order in the result, and numbers and flags become text: a limit of
// 4096 is stored as "4096".
std::vector<ErrorDetail> details_for(const StorageApiError& error) {
  std::vector<ErrorDetail> details;
  auto add = [&](std::string_view key, std::string value) { details.push_back({std::string(key), std::move(value)}); };
  auto branch = [&] { add("branch_id", core::to_string(error.branch_id())); };
  auto reason = [&] { add("reason", std::string(error.reason())); };
  switch (error.kind()) {
    case Kind::InvalidArgument:
      add("field", std::string(error.field()));
      reason();
      break;
    case Kind::UnsupportedCapability:
      add("capability", std::string(error.capability()));
      reason();
      break;
    case Kind::WriterLockHeld:
      // A fixed sentence in place of the error's own reason, under the same key that the other
      // kinds use.
      add("reason", "the database writer lock is held by another opener");
      break;
    case Kind::BranchNotFound:
    case Kind::BranchAlreadyExists:
    case Kind::BranchHasDependentChildren:
      branch();
      break;
    case Kind::BranchGenerationMismatch:
      branch();
      add("expected_generation", std::to_string(error.expected()));
      add("actual_generation", std::to_string(error.actual()));
      break;
    case Kind::Conflict:
      branch();
      // Space, fingerprint and key length are each optional; an absent one leaves its key out
      // instead of adding an empty or zero value that could pass for a real one.
      if (auto space = error.storage_space()) add("space_id", std::to_string(space->get()));
      if (auto fingerprint = error.key_fingerprint()) add("key_fingerprint", std::to_string(*fingerprint));
      if (auto length = error.user_key_len()) add("user_key_len", std::to_string(*length));
      reason();
      break;
    case Kind::StoragePressure:
      branch();
      add("severity", std::string(storage::api::name(error.severity())));
      add("pressure_reason", std::string(storage::api::name(error.pressure_reason())));
      reason();
      add("retryable", error.retryable() ? "true" : "false");
      break;
    case Kind::ResourceExhausted:
      add("resource", std::string(error.resource()));
      add("requested_bytes", std::to_string(error.requested_bytes()));
      add("used_bytes", std::to_string(error.used_bytes()));
      add("limit_bytes", std::to_string(error.limit_bytes()));
      reason();
      break;
    case Kind::IncompatibleLayout:
      break;
    case Kind::LowerLayer:
      add("layer", std::string(storage::api::name(*error.layer())));
      reason();
      break;
    case Kind::RecoveryDegraded:
      reason();
      // The damage is looked up separately and may be absent, which leaves the reason alone. The
      // offset is optional by itself, so a segment can appear without one.
      if (auto damage = storage::api::wal_damage_cause(error)) {
        add("segment", damage->segment);
        if (damage->offset) add("offset", std::to_string(*damage->offset));
      }
      break;
    case Kind::InvalidRuntimeState:
    case Kind::RetainedHistoryUnavailable:
    case Kind::TimestampHistoryUnavailable:
    case Kind::DurableUncertain:
    case Kind::MaintenanceRejected:
      reason();
      break;
  }
  return details;
}

// A caller reads the message, not the details: a refusal names its reason
// there, and a backend failure what the operating system said and on which
// object. A path the user may not access, or one that does not exist, is no
// failure a retry of the same request mends, so it leaves the retryable
// lower-layer code; nor is a full disk before room is freed, so a write
// refused for want of space has the code of an exhausted resource (the
// commit is then not made). A commit left in doubt keeps its code and says
// why it is.
struct Told {
  // Still a view, since it is always one of the code constants; the message is built per error and
  // has to be owned.
  std::string_view code;
  std::string message;
};

// With the message "disk full" and the object "wal-3" this gives "disk full on wal-3"; without an
// object the bare message stands, so no dangling "on" is left.
std::string cause_text(const storage::api::BackendCause& cause) {
  if (cause.object.empty()) return cause.message;
  return cause.message + " on " + cause.object;
}

// The sources of extra text are tried in a fixed order and the first that applies ends the
// function: the caller's stated text, the reason of an invalid argument, log damage, then the
// backend's cause. A stated text therefore also skips the switch below, and the code stays the one
// from the mapping.
Told told(const StorageApiError& error, const Mapping& mapping, std::string_view stated) {
  std::string message(mapping.message);
  // The reason must be non-empty as well, otherwise an invalid argument without one would end in a
  // bare colon.
  if (!stated.empty() || (error.kind() == Kind::InvalidArgument && !error.reason().empty())) {
    message += ": ";
    message += stated.empty() ? error.reason() : stated;
    return {mapping.code, std::move(message)};
  }
  if (error.kind() == Kind::RecoveryDegraded) {
    // A damaged log names the segment and the offset where the damage lies.
    if (auto damage = storage::api::wal_damage_cause(error)) message += ": " + damage->message;
    return {mapping.code, std::move(message)};
  }
  // The other kinds keep their plain message; their reason, where they have one, is found in the
  // details.
  if (error.kind() != Kind::LowerLayer && error.kind() != Kind::DurableUncertain) {
    return {mapping.code, std::move(message)};
  }
  const std::optional<storage::api::BackendCause> cause = storage::api::backend_cause(error);
  if (!cause) return {mapping.code, std::move(message)};
  // Has to come before the switch: a commit in doubt whose cause is a full disk would otherwise
  // take the exhausted-resource code and lose the news that its outcome is unknown.
  if (error.kind() == Kind::DurableUncertain) return {mapping.code, message + ": " + cause_text(*cause)};
  // The first three causes drop the mapping's code and message together. A denied path gives
  // "persistence was denied access: " and the cause text, while Other falls out of the switch and
  // keeps the lower-layer pair.
  switch (cause->kind) {
    case storage::api::BackendCauseKind::PermissionDenied:
      return {kAccessDeniedCode, std::string(kAccessDeniedMessage) + ": " + cause_text(*cause)};
    case storage::api::BackendCauseKind::NotFound:
      return {kObjectMissingCode, std::string(kObjectMissingMessage) + ": " + cause_text(*cause)};
    case storage::api::BackendCauseKind::NoSpace:
      return {kNoSpaceCode, std::string(kNoSpaceMessage) + ": " + cause_text(*cause)};
    case storage::api::BackendCauseKind::Other:
      break;
  }
  return {mapping.code, message + ": " + cause_text(*cause)};
}

}  // namespace

// The empty stated text makes told fall back on what the error itself carries.
EngineError map_storage_error(storage::api::StorageApiError error) { return map_storage_error(std::move(error), {}); }

EngineError map_storage_error(storage::api::StorageApiError error, std::string_view stated) {
  std::vector<ErrorDetail> details = details_for(error);
  const Mapping mapping = mapping_for(error.kind());
  Told text = told(error, mapping, stated);
  std::vector<std::string> hints;
  // An empty hint means none, so the list holds either one entry or nothing.
  if (!mapping.hint.empty()) hints.emplace_back(mapping.hint);
  // The error goes in by move only here, after the details and the text have been copied out of
  // it.
  return EngineError::with_context(text.code, std::move(text.message), std::move(details), std::move(hints),
                                   std::move(error));
}

}  // namespace morvex::engine::diagnostics
