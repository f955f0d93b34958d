// How branch, commit and lifecycle failures become storage API errors.
// Source types are recognised by their run-time type, never by message text.
#include "storage/api/map_lower_error.h"

#include "storage/api/stored_damage.h"

#include "storage/branch/branch_error.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/service/wal_error.h"

namespace morvex::storage::api {

using branch::BranchRuntimeError;
using storage::commit::CommitLowerLayer;
using storage::commit::CommitRuntimeError;
using lifecycle::LifecycleError;
using lifecycle::LifecycleLowerLayer;
using service::WalServiceError;

namespace {

// Shared by the two routes to this refusal, MutationTooLarge and an oversized row met while
// appending to the WAL, so the caller reads the same text whichever layer noticed.
constexpr std::string_view kRowTooLarge = "a single committed row exceeds the maximum encodable size";

// Damaged stored bytes are corruption wherever they are met, whatever layer
// wrapped them on the way up: RecoveryDegraded with the damage's reason and
// the whole lower error as source.
std::optional<StorageApiError> stored_damage_error(const StorageApiError::Source& source) {
  // Looks through the whole chain of causes. An empty result means no damage was found, and the
  // calling mapper goes on with its ordinary mapping.
  const StoredDamage damage = stored_damage_in_chain(source.get());
  if (damage == StoredDamage::None) return std::nullopt;
  return StorageApiError::recovery_degraded(stored_damage_reason(damage), source);
}

// LowerLayer {Commit, inner_code, "commit runtime failed"} with the whole commit error as source.
StorageApiError commit_failure(std::string_view inner_code, CommitRuntimeError error) {
  // The callers pass literal codes, so moving the error into the source cannot invalidate
  // `inner_code`.
  return StorageApiError::lower_layer(StorageApiLowerLayer::Commit, inner_code, "commit runtime failed",
                                      core::make_error_source(std::move(error)));
}

// A row whose encoded length does not fit the WAL record's "row_len" field,
// refused while appending: the caller's row is too large, not a fault below.
bool is_oversized_row_append(const WalServiceError& wal) {
  // Each condition narrows the match: a format failure in another operation, without a format
  // source, or about another field returns false and stays a lower-layer failure.
  if (wal.kind() != WalServiceError::Kind::Format || wal.operation() != service::WalOperation::Append) return false;
  const format::FormatError* format = wal.format_source();
  return format != nullptr && format->kind() == format::FormatError::Kind::InvalidLength &&
         format->name() == "row_len";
}

// Maps a commit error whose cause lies in a layer below. Damage is tested before the layer is
// looked at, so damaged bytes give RecoveryDegraded whether they came through the branch, the
// budget or the WAL.
StorageApiError commit_lower_layer(CommitRuntimeError error) {
  // The check wraps a copy, because the error itself is still needed below when no damage is
  // found.
  if (auto damaged = stored_damage_error(core::make_error_source(error))) return *damaged;
  // An error that names no layer is reported as a branch runtime failure.
  switch (error.layer().value_or(CommitLowerLayer::BranchRuntime)) {
    case CommitLowerLayer::BranchRuntime: return commit_failure("internal.commit.branch_runtime", std::move(error));
    case CommitLowerLayer::StorageBudget:
      // A budget refusal keeps its figures (pool, requested, used and limit bytes) as
      // ResourceExhausted. A source of another type, or a lifecycle error of another kind, falls
      // through to the general form below.
      if (const auto* budget = error.source_as<LifecycleError>())
        if (auto exhausted = budget_exceeded_to_api(*budget)) return *exhausted;
      return StorageApiError::lower_layer(StorageApiLowerLayer::Commit, "internal.commit.storage_budget",
                                          error.reason(), error.source());
    case CommitLowerLayer::WalFormat: return commit_failure("internal.commit.wal_format", std::move(error));
    case CommitLowerLayer::WalService:
      if (const auto* wal = error.source_as<WalServiceError>(); wal != nullptr && is_oversized_row_append(*wal))
        return StorageApiError::invalid_argument("row", kRowTooLarge);
      // Passes on the reason and the direct source, as the budget case does, where commit_failure
      // would put a fixed message over the whole commit error.
      return StorageApiError::lower_layer(StorageApiLowerLayer::Commit, "internal.commit.wal_service",
                                          error.reason(), error.source());
  }
  // Reached only by a layer value outside the cases above; it gets the same code as an absent
  // layer.
  return commit_failure("internal.commit.branch_runtime", std::move(error));
}

// Picks out the WAL failures that lifecycle_fallback reports as lost or corrupt durable state.
// Kinds not listed here count as ordinary failures, so a new kind has to be added by hand to be
// treated as loss.
bool is_lost_wal_state(const WalServiceError& wal) {
  switch (wal.kind()) {
    case WalServiceError::Kind::Format:
    case WalServiceError::Kind::DatabaseMismatch:
    case WalServiceError::Kind::SegmentInventoryGap:
    case WalServiceError::Kind::ActiveObjectLost: return true;
    default: return false;
  }
}

// The general answer for lifecycle errors without a mapping of their own. It still searches the
// causes for lost WAL state, so even a kind sent here by name can come out as RecoveryDegraded.
StorageApiError lifecycle_fallback(LifecycleError error) {
  // The WAL error may sit several wrappers deep, so every link is tested rather than the direct
  // source alone.
  for (const core::LowerLayerError* link = error.source().get(); link != nullptr; link = link->next_in_chain())
    if (const auto* wal = core::error_source_as<WalServiceError>(link); wal != nullptr && is_lost_wal_state(*wal))
      return StorageApiError::recovery_degraded("WAL durable state is lost or corrupt");
  // Taken before the call because function arguments have no fixed order of evaluation: the move
  // into the source could otherwise run before code() is read.
  const std::string_view inner_code = error.code();
  return StorageApiError::lower_layer(StorageApiLowerLayer::Lifecycle, inner_code, "lifecycle runtime failed",
                                      core::make_error_source(std::move(error)));
}

// Unwraps a commit error that travelled through the lifecycle and maps it with commit_error, so
// the caller gets the same answer as from a direct commit. A BranchNotFound inside, for example,
// becomes branch_not_found and not a lifecycle failure.
StorageApiError lifecycle_commit_runtime(const LifecycleError& error) {
  if (const auto* commit_error_source = error.source_as<CommitRuntimeError>()) return commit_error(*commit_error_source);
  // The source is not a commit error, so it is wrapped afresh: the original source is kept, while
  // the code and reason come from the new wrapper.
  LifecycleError rewrapped =
      LifecycleError::lower_layer(LifecycleLowerLayer::CommitRuntime, "commit runtime failed", error.source());
  const std::string_view inner_code = rewrapped.code();
  return StorageApiError::lower_layer(StorageApiLowerLayer::Lifecycle, inner_code, "lifecycle commit runtime failed",
                                      core::make_error_source(std::move(rewrapped)));
}

}  // namespace

// Missing timestamp history is answered first, while `error` is intact: `history` points into it
// and must not be used after the move below.
StorageApiError branch_error(BranchRuntimeError error) {
  if (const auto* history = error.get_if<branch::branch_error::InsufficientTimestampHistory>())
    return StorageApiError::timestamp_history_unavailable(history->branch_id,
                                                          "timestamp is outside retained branch history");
  const std::string_view inner_code = error.code();
  // Built once and shared: the damage check only borrows it, and the fallback then takes it over.
  auto source = core::make_error_source(std::move(error));
  if (auto damaged = stored_damage_error(source)) return *damaged;
  return StorageApiError::lower_layer(StorageApiLowerLayer::Branch, inner_code, "branch read failed",
                                      std::move(source));
}

// Sorts commit failures by what the caller can do about them. Faults in the request become invalid
// arguments, branch and conflict failures keep their own API kinds, and the rest become
// lower-layer errors whose code prefix, such as `resource_exhausted.`, carries the class.
StorageApiError commit_error(CommitRuntimeError error) {
  using K = CommitRuntimeError::Kind;
  switch (error.kind()) {
    case K::InvalidConfig: return commit_failure("invalid_argument.commit.config", std::move(error));
    case K::InvalidCommitState: return commit_failure("failed_precondition.commit.state", std::move(error));
    case K::InvalidCommitPhase:
      // This one case is told apart by its reason text, so the literal has to match the commit
      // layer's wording exactly; with any other reason the error gets the phase code.
      if (error.reason() == "read-only diagnostics are disabled")
        return StorageApiError::unsupported_capability("read_only_diagnostics", error.reason());
      return commit_failure("failed_precondition.commit.phase", std::move(error));
    case K::InvalidVisibilityFacts:
      return commit_failure("failed_precondition.commit.visibility_facts", std::move(error));
    case K::InvalidBatch:
    case K::InvalidMutation:
    case K::InvalidValidationFacts:
    case K::InvalidTimestampPolicy: return StorageApiError::invalid_argument("commit", error.reason());
    case K::MutationTooLarge: return StorageApiError::invalid_argument("row", kRowTooLarge);
    case K::MutationKeyTooLarge:
      return StorageApiError::invalid_argument("key", "a committed key exceeds the maximum encodable size");
    case K::InvalidTimelineFact:
      // Has the same message as the timeline conflict below; only the code separates a failed
      // precondition from a conflict.
      return StorageApiError::lower_layer(StorageApiLowerLayer::Commit, "failed_precondition.commit.timeline_fact",
                                          "commit timeline facts are invalid",
                                          core::make_error_source(std::move(error)));
    case K::TimelineConflict:
      return StorageApiError::lower_layer(StorageApiLowerLayer::Commit, "conflict.commit.timeline",
                                          "commit timeline facts are invalid",
                                          core::make_error_source(std::move(error)));
    case K::DuplicateMutationKey:
      return StorageApiError::invalid_argument("mutations", "commit batch must not contain duplicate keys");
    case K::BranchMismatch: return commit_failure("invalid_argument.commit.branch_mismatch", std::move(error));
    case K::BranchAlreadyExists: return StorageApiError::branch_already_exists(error.branch_id());
    case K::BranchNotFound: return StorageApiError::branch_not_found(error.branch_id());
    case K::BranchNotWritable:
    case K::BranchGuardUnavailable:
    case K::CommitQuiesceUnavailable:
    case K::BranchUnavailable: return StorageApiError::invalid_runtime_state(error.reason());
    case K::BranchGenerationMismatch:
      // These take the places that map_lifecycle_error fills with the expected and the actual
      // generation, so the first number has to be the expected one.
      return StorageApiError::branch_generation_mismatch(error.branch_id(), error.first_number(),
                                                         error.second_number());
    case K::BranchGenerationExhausted:
      return commit_failure("resource_exhausted.commit.branch_generation", std::move(error));
    case K::CommitConflict: {
      // Dereferenced without a test, so an error of this kind has to carry its conflict. The key
      // is reported by fingerprint and length, not by its bytes.
      const storage::commit::CommitConflict& conflict = *error.conflict();
      return StorageApiError::conflict(conflict.branch_id, StorageSpaceId(conflict.storage_space_id),
                                       conflict.key_fingerprint, conflict.user_key_len,
                                       "commit condition was not satisfied");
    }
    // In these four kinds the commit may already be durable, so none may be reported as a plain
    // failure that invites a blind retry. The first two also hand on their source; the next two
    // give the reason alone.
    case K::DurabilityUncertain:
    case K::DurableButNotVisible: return StorageApiError::durable_uncertain(error.reason(), error.source());
    case K::UnresolvedDurableCommit:
    case K::AppliedButNotVisible: return StorageApiError::durable_uncertain(error.reason());
    case K::StorageOwnedMutationSpace:
      // Names the same argument as require_engine_space does, so the caller sees `storage_space`
      // whichever layer refuses.
      return StorageApiError::invalid_argument("storage_space",
                                               "storage-owned commit spaces are not accepted by the API");
    case K::DurabilityUnavailable: return StorageApiError::unsupported_capability("commit_durability", error.reason());
    case K::VersionAllocatorOverflow:
      return commit_failure("resource_exhausted.commit.version_allocator", std::move(error));
    case K::TimestampUnavailable: return commit_failure("unavailable.commit.timestamp", std::move(error));
    case K::LowerLayer: return commit_lower_layer(std::move(error));
  }
  // Reached only by a kind without a case. The switch has no default label, which lets a compiler
  // that warns about unhandled enumerators point out a new kind.
  return commit_failure("failed_precondition.commit.state", std::move(error));
}

// Serves both routes by which a budget refusal arrives: directly from the lifecycle, and as the
// source of a commit error. Any other kind gives an empty result, which leaves the choice to the
// caller.
std::optional<StorageApiError> budget_exceeded_to_api(const LifecycleError& error) {
  if (error.kind() != LifecycleError::Kind::StorageBudgetExceeded) return std::nullopt;
  return StorageApiError::resource_exhausted(lifecycle::name(error.pool()), error.requested_bytes(),
                                             error.used_bytes(), error.limit_bytes(), error.reason());
}

// Whether the caller must treat the work as maybe applied: the lifecycle's
// own code says so by its class. Such an error keeps its own mapping even when
// damage is what made the outcome uncertain.
bool publication_uncertain(const LifecycleError& error) { return error.code().starts_with("ambiguous_commit."); }

// Maps in three steps: damage in the chain, then the kind, then lifecycle_fallback for what has no
// API meaning of its own.
StorageApiError map_lifecycle_error(LifecycleError error) {
  using K = LifecycleError::Kind;
  // Runs ahead of the switch and so overrides the kind: a RetentionBlocked caused by damaged bytes
  // becomes RecoveryDegraded instead of a maintenance rejection, as long as its code is not an
  // ambiguous one.
  if (!publication_uncertain(error))
    if (auto damaged = stored_damage_error(core::make_error_source(error))) return *damaged;
  switch (error.kind()) {
    case K::InvalidConfig: return StorageApiError::invalid_argument(error.field(), error.reason());
    case K::InvalidLifecycleState:
    case K::PinnedViewReleaseBlocked: return StorageApiError::invalid_runtime_state(error.reason());
    case K::WriterLockHeld: return StorageApiError::writer_lock_held();
    case K::InvalidOpenPlan: return StorageApiError::invalid_argument("open_options", error.reason());
    case K::BranchAlreadyExists: return StorageApiError::branch_already_exists(error.branch_id());
    case K::BranchNotFound: return StorageApiError::branch_not_found(error.branch_id());
    // The branch's state serves as the message here, where the neighbouring cases use the reason.
    case K::BranchNotWritable: return StorageApiError::invalid_runtime_state(error.state());
    case K::BranchHasRecoveryDependentChildren:
      return StorageApiError::branch_has_dependent_children(error.branch_id());
    case K::BranchGenerationMismatch:
      return StorageApiError::branch_generation_mismatch(error.branch_id(), error.expected_generation(),
                                                         error.actual_generation());
    case K::BranchGenerationExhausted: return StorageApiError::invalid_runtime_state("branch generation is exhausted");
    case K::BranchHistoryUnavailable:
      return StorageApiError::retained_history_unavailable(error.branch_id(), error.reason());
    case K::InsufficientTimestampHistory:
      return StorageApiError::timestamp_history_unavailable(error.branch_id(), error.reason());
    case K::SourceHasUnflushedRows: return StorageApiError::invalid_runtime_state("source branch has unflushed rows");
    case K::CapabilityMismatch:
      return StorageApiError::unsupported_capability("backend", "backend capabilities do not satisfy storage mode");
    case K::RecoveryFailed:
    case K::RecoveryCorruption:
    case K::TimelineRecoveryMismatch:
      // The lower error rides along: it names the object that failed.
      return StorageApiError::recovery_degraded(error.reason(), core::make_error_source(error));
    // Background work that was refused or failed reaches the caller as one kind, with the reason
    // as the only detail.
    case K::MaintenanceFailed:
    case K::MaintenanceQueueFull:
    case K::MaintenanceTaskFailed:
    case K::FlushPublicationFailed:
    case K::CheckpointPublicationFailed:
    case K::CheckpointSnapshotOrphaned:
    case K::RetentionBlocked:
    case K::QuarantineProofBlocked:
    case K::PurgeProofBlocked:
    case K::WalRetentionProofIncomplete: return StorageApiError::maintenance_rejected(error.reason());
    case K::StoragePressureRejected:
      // Severity and pressure reason are translated into the API's own enumerations, and the
      // retryable flag goes along so that the caller can tell whether trying again makes sense.
      return StorageApiError::storage_pressure(error.branch_id(), to_api(error.severity()),
                                               to_api(error.pressure_reason()), error.reason(), error.retryable());
    // The dereference holds because budget_exceeded_to_api comes back empty only for other kinds,
    // and this case has just matched the kind.
    case K::StorageBudgetExceeded: return *budget_exceeded_to_api(error);
    // These are kept apart from the failed publications below: here the outcome is reported as
    // uncertain, there as a lower-layer failure under the lifecycle's own code.
    case K::FlushPublicationUncertain:
    case K::TableManifestPublicationUncertain:
    case K::FlushPublicationOrphaned:
    case K::RewritePublicationUncertain:
    case K::RewritePublicationOrphaned: return StorageApiError::durable_uncertain(error.reason(), error.source());
    case K::RewritePublicationFailed:
    case K::TableManifestPublicationFailed:
      return StorageApiError::lower_layer(StorageApiLowerLayer::Lifecycle, error.code(), error.reason(),
                                          error.source());
    case K::LowerLayer:
      // Without a source there is no commit error to unwrap, so such an error goes to the
      // fallback, which keeps the lifecycle error whole.
      if (error.layer() == LifecycleLowerLayer::CommitRuntime && error.source() != nullptr)
        return lifecycle_commit_runtime(error);
      return lifecycle_fallback(std::move(error));
    // Listed by name although the final return gives the same result, so that a kind left out of
    // the switch stands out from one sent to the fallback on purpose.
    case K::BranchStateMismatch:
    case K::TableManifestRecoveryMismatch:
    case K::TableManifestBranchInstallFailed:
    case K::TableManifestCheckpointConflict:
    case K::RewriteOutputRacedSweep:
    case K::QuarantineInventoryMismatch:
    case K::QuarantinePublicationFailed:
    case K::QuarantinePublicationUncertain:
    case K::QuarantineRepairInconclusive:
    case K::CloseFailed:
    case K::CloseTimeout:
    case K::WalTailRepairRejected:
    case K::RecoveryVisibilityFailed: return lifecycle_fallback(std::move(error));
  }
  return lifecycle_fallback(std::move(error));
}

}  // namespace morvex::storage::api
