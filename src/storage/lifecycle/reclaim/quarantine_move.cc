// The move of one object into quarantine, and how service results and errors
// become quarantine outcomes.
#include "storage/lifecycle/reclaim/quarantine_move.h"

#include <array>

#include "core/enum_names.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "storage/layout.h"

namespace morvex::storage::lifecycle {

namespace {

using service::QuarantineObjectReport;
using service::QuarantineServiceError;
using MoveStatus = LifecycleQuarantineStatus;
using ReportKind = service::QuarantineObjectReportKind;
using ServiceKind = QuarantineServiceError::Kind;

constexpr std::string_view kHealthDebt = "quarantine operation has health debt";
// This text and kProofNotSafe each serve twice, as the reason of a recovery fault and as the
// message of a LifecycleError, so an edit shows in both places.
constexpr std::string_view kInventoryMismatch = "quarantine inventory mismatch";
constexpr std::string_view kProofNotSafe = "quarantine proof is not safe";

// Sorts service errors by what they say about the move: refused requests and unmet requirements
// are Rejected, trouble reading state is ReadFailed, and an inventory that cannot be decoded or
// disagrees with the request is InventoryConflict. The status picked here also decides the
// recovery health, through health_for_quarantine_status. quarantine_service_error switches over
// the same kinds to build the error, so a new kind needs a place in both.
MoveStatus status_for_service_error(ServiceKind kind) {
  switch (kind) {
    case ServiceKind::UnsupportedCapability:
    case ServiceKind::Layout:
    case ServiceKind::Encode:
    case ServiceKind::Digest:
    case ServiceKind::InvalidPublishMetadata:
    case ServiceKind::InvalidRequest:
    case ServiceKind::UnsafeGate:
      return MoveStatus::Rejected;
    case ServiceKind::Missing:
    case ServiceKind::Read:
    case ServiceKind::Metadata:
    case ServiceKind::BackendState:
      return MoveStatus::ReadFailed;
    case ServiceKind::Decode:
    case ServiceKind::DatabaseMismatch:
    case ServiceKind::BranchMismatch:
    case ServiceKind::CodecMismatch:
    case ServiceKind::InventoryMismatch:
    case ServiceKind::InventoryTokenMismatch:
      return MoveStatus::InventoryConflict;
    case ServiceKind::Publish:
      return MoveStatus::ObjectPublicationFailed;
  }
  // Reached only by a value that no case names; it counts as a refusal.
  return MoveStatus::Rejected;
}

// Reports come from moves that ran far enough for the service to describe the result, including
// partial ones. SourceAlreadyAbsent becomes SourceMissing, which gets neither an error nor a
// health fault further down, so it is not handled as a failure.
MoveStatus status_for_report(ReportKind kind) {
  switch (kind) {
    case ReportKind::Moved:
      return MoveStatus::Quarantined;
    case ReportKind::AlreadyComplete:
      return MoveStatus::AlreadyQuarantined;
    case ReportKind::Completed:
      return MoveStatus::Resumed;
    case ReportKind::SourceAlreadyAbsent:
      return MoveStatus::SourceMissing;
    case ReportKind::SourceDeleteFailed:
      return MoveStatus::SourceDeleteFailed;
    case ReportKind::InventoryPublishFailed:
      return MoveStatus::InventoryPublicationFailed;
    case ReportKind::InventoryPublishUncertain:
      return MoveStatus::InventoryPublicationUncertain;
    case ReportKind::ObjectPublishFailed:
      return MoveStatus::ObjectPublicationFailed;
    case ReportKind::ObjectPublishUncertain:
      return MoveStatus::ObjectPublicationUncertain;
  }
  return MoveStatus::ObjectPublicationFailed;
}

// Expects the status that status_for_report gave for this same report. The detail is optional even
// for a failed status: without it the result is nullopt, so a caller has to judge failure by the
// status and not by the presence of an error.
std::optional<LifecycleError> error_for_report(const QuarantineObjectReport& report, MoveStatus status) {
  switch (status) {
    case MoveStatus::SourceDeleteFailed:
      if (report.source_delete && report.source_delete->error) {
        return LifecycleError::lower_layer_with(LifecycleLowerLayer::Backend, "quarantine source delete failed",
                                                *report.source_delete->error);
      }
      return std::nullopt;
    case MoveStatus::InventoryPublicationFailed:
    case MoveStatus::InventoryPublicationUncertain:
      // Failed and uncertain publications share one detail field; only the kind of LifecycleError
      // differs, which keeps a publication of unknown result apart from one known to have failed.
      if (!report.inventory_publish_failure) return std::nullopt;
      if (status == MoveStatus::InventoryPublicationFailed) {
        return LifecycleError::quarantine_publication_failed(
            "quarantine inventory publication failed", core::make_error_source(*report.inventory_publish_failure));
      }
      return LifecycleError::quarantine_publication_uncertain(
          "quarantine inventory publication uncertain", core::make_error_source(*report.inventory_publish_failure));
    case MoveStatus::ObjectPublicationFailed:
    case MoveStatus::ObjectPublicationUncertain:
      if (!report.object_publish_failure) return std::nullopt;
      if (status == MoveStatus::ObjectPublicationFailed) {
        return LifecycleError::quarantine_publication_failed(
            "quarantine object publication failed", core::make_error_source(*report.object_publish_failure));
      }
      return LifecycleError::quarantine_publication_uncertain(
          "quarantine object publication uncertain", core::make_error_source(*report.object_publish_failure));
    default: return std::nullopt;
  }
}

// The common start of every outcome: source, branch and status are known, the optional parts are
// empty and both counts are zero. The initializer is positional, so it has to follow the member
// order of LifecycleQuarantineOutcome.
LifecycleQuarantineOutcome empty_outcome(const LifecycleQuarantineRequest& request, MoveStatus status) {
  return LifecycleQuarantineOutcome{std::nullopt, request.source_object, std::nullopt, std::nullopt,
                                    std::nullopt, request.branch_id,     0,            0,
                                    status};
}

LifecycleQuarantineOutcome from_report(const LifecycleQuarantineRequest& request, QuarantineObjectReport report) {
  // The status comes first because the error and the recovery health below are both derived from
  // it.
  LifecycleQuarantineOutcome outcome = empty_outcome(request, status_for_report(report.kind));
  outcome.error = error_for_report(report, outcome.status);
  outcome.quarantined_object = report.quarantine_object;
  if (report.inventory_write) outcome.published_inventory = report.inventory_write->inventory_object;
  outcome.recovery_health = health_for_quarantine_status(outcome.status, request.branch_id);
  outcome.byte_count = report.byte_count;
  outcome.inventory_entry_count = report.inventory_entry_count;
  return outcome;
}

// Used when run_move ends in a service error. No report exists then, so the counts stay 0 and no
// quarantined object or inventory is named. For example, an empty object id arrives as
// InvalidRequest and leaves as Rejected, with an invalid_config error for "object_id" and health
// degraded at 2.
LifecycleQuarantineOutcome from_service_error(const LifecycleQuarantineRequest& request,
                                              const QuarantineServiceError& error) {
  LifecycleQuarantineOutcome outcome = empty_outcome(request, status_for_service_error(error.kind()));
  outcome.error = quarantine_service_error(error);
  outcome.recovery_health = health_for_quarantine_status(outcome.status, request.branch_id);
  return outcome;
}

// A move after its request was built: the request and backend capabilities
// checked, the inventory loaded, then an entry already listed resumed or a new
// one copied, listed and its source deleted; a service error ends it.
Result<QuarantineObjectReport, QuarantineServiceError> run_move(const service::QuarantineService& quarantine,
                                                                const LifecycleQuarantineRequest& request) {
  using backend::BackendCapability;
  // These checks partly repeat from_source_object, because a request filled in field by field can
  // reach this point without passing through it. They run before the backend is asked for
  // anything, and the string given to invalid_request becomes the field name in the final
  // LifecycleError.
  if (request.quarantine_object_id.empty() || request.quarantine_object_id == "manifest") {
    return std::unexpected(QuarantineServiceError::invalid_request("object_id"));
  }
  MORVEX_ASSIGN_OR_RETURN(ObjectName copy_name,
                          service::quarantine_object_name(request.branch_id, request.quarantine_object_id));
  if (request.quarantine_timestamp == 0) return std::unexpected(QuarantineServiceError::invalid_request("quarantined_at"));
  // A name of no known family is refused, and so is one already in the quarantine family, which
  // keeps a quarantined object from being quarantined again.
  const auto family = family_from_object_name(request.source_object);
  if (!family || *family == ObjectFamily::Quarantine) {
    return std::unexpected(QuarantineServiceError::invalid_request("source_object"));
  }
  // All five capabilities are required up front, whichever path the move takes later, so a backend
  // that cannot delete is turned away before a copy is published. The first one lacking in list
  // order is reported: without DurableSync and DeleteObject, the error names DurableSync.
  const backend::BackendCapabilities capabilities = quarantine.backend().capabilities();
  for (BackendCapability needed :
       {BackendCapability::ReadObject, BackendCapability::ObjectMetadata, BackendCapability::DurablePublish,
        BackendCapability::DurableSync, BackendCapability::DeleteObject}) {
    if (!capabilities.contains(needed)) return std::unexpected(QuarantineServiceError::unsupported_capability(needed));
  }

  MORVEX_ASSIGN_OR_RETURN(service::QuarantineInventoryLoad loaded,
                          quarantine.load_inventory(request.branch_id, request.database_id, request.codec_id));
  const service::QuarantineMoveRequest move{request.codec_id,           request.branch_id,
                                            request.database_id,        request.quarantine_object_id,
                                            request.source_object,      request.quarantine_timestamp};
  const auto& entries = loaded.inventory.entries();
  // The id is derived from the source name, so a repeated move of the same source finds its own
  // entry here. The first match settles the move and the new-entry paths below are not reached.
  for (const service::QuarantineEntry& entry : entries) {
    if (entry.object_id() != request.quarantine_object_id) continue;
    // An earlier move of this source got at least as far as its inventory.
    MORVEX_ASSIGN_OR_RETURN(std::optional<format::Bytes> copy, quarantine.read_object_optional(copy_name));
    MORVEX_ASSIGN_OR_RETURN(std::optional<format::Bytes> source,
                            quarantine.read_object_optional(request.source_object));
    // An empty optional means the object is absent, while an object of zero bytes gives a present
    // span of length 0. The spans only view the buffers in copy and source, which therefore have
    // to outlive the handler call.
    std::optional<format::ByteSpan> copy_span, source_span;
    if (copy) copy_span = format::ByteSpan(*copy);
    if (source) source_span = format::ByteSpan(*source);
    return quarantine.handle_existing_quarantine_entry(move, copy_name, entry, copy_span, source_span, entries.size());
  }
  // A copy nobody listed is not ours to adopt: it may hold anything.
  MORVEX_ASSIGN_OR_RETURN(bool copy_exists, quarantine.object_exists(copy_name));
  if (copy_exists) {
    return std::unexpected(QuarantineServiceError::inventory_mismatch(
        request.quarantine_object_id, copy_name, request.source_object, kQuarantineObjectUnlisted));
  }
  // A backend that links objects moves a table without reading its bytes.
  if (quarantine.backend().publishes_links())
    return quarantine.handle_new_quarantine_entry_linked(move, copy_name, entries);
  // An absent source is not an error at this point; it is passed on as an empty optional for the
  // handler to report.
  MORVEX_ASSIGN_OR_RETURN(std::optional<format::Bytes> source, quarantine.read_object_optional(request.source_object));
  std::optional<format::ByteSpan> source_span;
  if (source) source_span = format::ByteSpan(*source);
  return quarantine.handle_new_quarantine_entry(move, copy_name, entries, source_span);
}

}  // namespace

// Lookup table for name(); a status without a row here prints as "Unknown".
constexpr core::EnumName<LifecycleQuarantineStatus> kLifecycleQuarantineStatusNames[] = {
    {MoveStatus::Quarantined, "Quarantined"},
    {MoveStatus::AlreadyQuarantined, "AlreadyQuarantined"},
    {MoveStatus::Resumed, "Resumed"},
    {MoveStatus::SourceMissing, "SourceMissing"},
    {MoveStatus::SourceDeleteFailed, "SourceDeleteFailed"},
    {MoveStatus::ProofStale, "ProofStale"},
    {MoveStatus::ProofIncomplete, "ProofIncomplete"},
    {MoveStatus::HealthBlocked, "HealthBlocked"},
    {MoveStatus::InventoryPublicationFailed, "InventoryPublicationFailed"},
    {MoveStatus::InventoryPublicationUncertain, "InventoryPublicationUncertain"},
    {MoveStatus::ObjectPublicationFailed, "ObjectPublicationFailed"},
    {MoveStatus::ObjectPublicationUncertain, "ObjectPublicationUncertain"},
    {MoveStatus::InventoryConflict, "InventoryConflict"},
    {MoveStatus::Rejected, "Rejected"},
    {MoveStatus::ReadFailed, "ReadFailed"},
};
std::string_view name(LifecycleQuarantineStatus status) {
  return core::enum_name(kLifecycleQuarantineStatusNames, status, "Unknown");
}

// Hashes the object's name, not its contents, so the id is the same on every attempt and run_move
// can recognise an earlier one. Only the first 16 bytes of the SHA-256 digest are used. The
// "object-" prefix means the id can be neither empty nor "manifest", the two values run_move
// refuses. Changing this scheme would stop retries from matching entries already listed.
LifecycleResult<std::string> quarantine_object_id(const ObjectName& source_object) {
  auto digest = core::sha256(source_object.text());
  if (!digest) return std::unexpected(LifecycleError::digest_failed(digest.error()));
  return "object-" + core::hex_bytes(std::span<const uint8_t>(*digest).first(16));
}

LifecycleResult<LifecycleQuarantineRequest> LifecycleQuarantineRequest::from_source_object(
    std::string codec_id, ObjectName source_object, core::BranchId branch_id,
    service::QuarantineDatabaseId database_id, uint64_t quarantine_timestamp, LifecycleQuarantineProof proof) {
  // Unlike the source and timestamp rules, this one is not repeated in run_move, so a request
  // built field by field skips it there.
  if (database_id == service::QuarantineDatabaseId{}) {
    return std::unexpected(LifecycleError::invalid_config("database_id", "must not be zero"));
  }
  const auto family = family_from_object_name(source_object);
  if (!family || *family == ObjectFamily::Quarantine) {
    return std::unexpected(
        LifecycleError::invalid_config("source_object", "must name a non-quarantine storage object"));
  }
  if (quarantine_timestamp == 0) {
    return std::unexpected(LifecycleError::invalid_config("quarantine_timestamp", "must not be epoch"));
  }
  // The id has to be computed before source_object is moved from below. The lifecycle:: qualifier
  // is needed because the request's own quarantine_object_id member hides the function inside this
  // scope.
  MORVEX_ASSIGN_OR_RETURN(std::string object_id, lifecycle::quarantine_object_id(source_object));
  return LifecycleQuarantineRequest{std::move(codec_id), std::move(object_id), std::move(source_object),
                                    std::move(proof),    branch_id,            database_id,
                                    quarantine_timestamp};
}

// The outcome of a move that was not attempted because its proof did not allow it. It carries no
// error; the reason is in the status and the recovery health.
LifecycleQuarantineOutcome LifecycleQuarantineOutcome::deferred(const LifecycleQuarantineRequest& request,
                                                                LifecycleQuarantineStatus status) {
  LifecycleQuarantineOutcome outcome = empty_outcome(request, status);
  // A block caused by health passes on the health recorded in the proof, so the original faults
  // stay visible. A stale or incomplete proof has no such cause to show and gets a
  // maintenance-debt fault instead.
  if (status == MoveStatus::HealthBlocked) {
    outcome.recovery_health = request.proof.recovery_health;
  } else {
    outcome.recovery_health = RecoveryHealth::degraded(2, {RecoveryFault{kProofNotSafe, std::nullopt,
                                                                         kFaultKindMaintenanceDebt}});
  }
  return outcome;
}

// Optional parts are printed only when present, so a move deferred for a stale proof shows status,
// source_object, both counts as 0 and recovery_health, with no error or quarantined_object.
std::string debug_string(const LifecycleQuarantineOutcome& outcome) {
  std::string out = "LifecycleQuarantineOutcome { status: " + std::string(name(outcome.status));
  out += ", source_object: " + outcome.source_object.text();
  if (outcome.quarantined_object) out += ", quarantined_object: " + outcome.quarantined_object->text();
  if (outcome.published_inventory) out += ", published_inventory: " + outcome.published_inventory->text();
  out += ", byte_count: " + std::to_string(outcome.byte_count);
  out += ", inventory_entry_count: " + std::to_string(outcome.inventory_entry_count);
  if (outcome.error) out += ", error: " + outcome.error->debug_string();
  if (outcome.recovery_health) out += ", recovery_health: " + debug_string(*outcome.recovery_health);
  return out + " }";
}

// Turns a service error into the lifecycle error stored in the outcome. The six kinds grouped as a
// mismatch are the ones status_for_service_error maps to InventoryConflict; keep the two lists in
// step, or the status and the error would tell different stories.
LifecycleError quarantine_service_error(const QuarantineServiceError& error) {
  switch (error.kind()) {
    case ServiceKind::InvalidRequest:
      // The field name is read only for this kind; run_move sets it, for example to
      // "source_object".
      return LifecycleError::invalid_config(error.field(), "quarantine request is invalid");
    case ServiceKind::UnsafeGate: return LifecycleError::quarantine_proof_blocked(kProofNotSafe);
    case ServiceKind::Decode:
    case ServiceKind::DatabaseMismatch:
    case ServiceKind::BranchMismatch:
    case ServiceKind::CodecMismatch:
    case ServiceKind::InventoryMismatch:
    case ServiceKind::InventoryTokenMismatch:
      return LifecycleError::quarantine_inventory_mismatch(kInventoryMismatch, core::make_error_source(error));
    case ServiceKind::Publish:
      return LifecycleError::quarantine_publication_failed("quarantine publication failed",
                                                           core::make_error_source(error));
    // Read failures, missing objects, unsupported capabilities and the remaining kinds keep the
    // service error as their cause under the Service layer.
    default:
      return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "quarantine service failed", error);
  }
}

// Failures that leave work behind are reported as maintenance debt at 2, an inventory conflict as
// a quarantine inventory fault at 1. Both name the branch.
std::optional<RecoveryHealth> health_for_quarantine_status(LifecycleQuarantineStatus status,
                                                           const core::BranchId& branch_id) {
  switch (status) {
    case MoveStatus::SourceDeleteFailed:
    case MoveStatus::InventoryPublicationFailed:
    case MoveStatus::InventoryPublicationUncertain:
    case MoveStatus::ObjectPublicationFailed:
    case MoveStatus::ObjectPublicationUncertain:
    case MoveStatus::Rejected:
    case MoveStatus::ReadFailed:
      return RecoveryHealth::degraded(2, {RecoveryFault{kHealthDebt, branch_id, kFaultKindMaintenanceDebt}});
    case MoveStatus::InventoryConflict:
      return RecoveryHealth::degraded(1, {RecoveryFault{kInventoryMismatch, branch_id, kFaultKindQuarantineInventory}});
    // Completed, resumed and source-missing moves add no fault. The proof statuses also land here,
    // since deferred fills in their health itself.
    default: return std::nullopt;
  }
}

// Entry point of a move. It returns an outcome in every case instead of an error, so callers read
// the status to learn what happened.
LifecycleQuarantineOutcome quarantine_object(const service::QuarantineService& quarantine,
                                             const LifecycleQuarantineRequest& request) {
  // The proof is checked before the service is touched: with a stale, incomplete or health-blocked
  // proof nothing is read, copied or deleted. Only a Fresh proof goes on to run_move.
  switch (request.proof.status) {
    case LifecycleProofStatus::Stale:
      return LifecycleQuarantineOutcome::deferred(request, MoveStatus::ProofStale);
    case LifecycleProofStatus::Incomplete:
      return LifecycleQuarantineOutcome::deferred(request, MoveStatus::ProofIncomplete);
    case LifecycleProofStatus::HealthBlocked:
      return LifecycleQuarantineOutcome::deferred(request, MoveStatus::HealthBlocked);
    case LifecycleProofStatus::Fresh: break;
  }
  auto report = run_move(quarantine, request);
  if (!report) return from_service_error(request, report.error());
  return from_report(request, std::move(*report));
}

}  // namespace morvex::storage::lifecycle
