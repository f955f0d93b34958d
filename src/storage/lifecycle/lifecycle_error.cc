// Construction, messages, codes and debug forms of the lifecycle error.
#include "storage/lifecycle/lifecycle_error.h"

#include "core/enum_names.h"
#include "storage/branch/branch_error.h"

namespace morvex::storage::lifecycle {

using Kind = LifecycleError::Kind;
using backend::BackendCapability;

// The fields a variant carries, in the one order that every variant's
// declaration follows; the debug form prints them in this order.
enum Field : uint32_t {
  kField = 1u << 0,
  kLayer = 1u << 1,
  kBranchId = 1u << 2,
  kState = 1u << 3,
  kExpectedGeneration = 1u << 4,
  kActualGeneration = 1u << 5,
  kGeneration = 1u << 6,
  kExpectedBranch = 1u << 7,
  kActualBranch = 1u << 8,
  kStorageMode = 1u << 9,
  kRequired = 1u << 10,
  kMissing = 1u << 11,
  kSeverity = 1u << 12,
  kPressureReason = 1u << 13,
  kRetryable = 1u << 14,
  kBudget = 1u << 15,  // pool .. limit_count
  kObject = 1u << 16,
  kObjects = 1u << 17,
  kRacedObject = 1u << 18,
  kPhase = 1u << 19,
  kRecoveredVersion = 1u << 20,
  kReason = 1u << 21,
  kSource = 1u << 22,
};

namespace {

uint32_t fields_of(Kind kind) {
  switch (kind) {
    case Kind::InvalidConfig: return kField | kReason;
    case Kind::WriterLockHeld: return 0;
    case Kind::BranchAlreadyExists:
    case Kind::BranchNotFound:
    case Kind::BranchHasRecoveryDependentChildren:
    case Kind::SourceHasUnflushedRows: return kBranchId;
    case Kind::BranchNotWritable: return kBranchId | kState;
    case Kind::BranchGenerationMismatch: return kBranchId | kExpectedGeneration | kActualGeneration;
    case Kind::BranchGenerationExhausted: return kBranchId | kGeneration;
    case Kind::BranchHistoryUnavailable:
    case Kind::InsufficientTimestampHistory:
    case Kind::PinnedViewReleaseBlocked: return kBranchId | kReason;
    case Kind::BranchStateMismatch: return kExpectedBranch | kActualBranch;
    case Kind::CapabilityMismatch: return kStorageMode | kRequired | kMissing;
    case Kind::StoragePressureRejected: return kBranchId | kSeverity | kPressureReason | kRetryable | kReason;
    case Kind::StorageBudgetExceeded: return kBudget | kReason;
    case Kind::FlushPublicationOrphaned: return kObject | kReason | kSource;
    case Kind::CheckpointSnapshotOrphaned: return kObject | kReason;
    case Kind::RewritePublicationUncertain:
    case Kind::RewritePublicationOrphaned: return kObjects | kReason | kSource;
    case Kind::RewriteOutputRacedSweep: return kRacedObject;
    case Kind::CloseTimeout: return kPhase | kReason;
    case Kind::RecoveryVisibilityFailed: return kRecoveredVersion | kReason | kSource;
    case Kind::LowerLayer: return kLayer | kReason | kSource;
    case Kind::RecoveryCorruption:
    case Kind::FlushPublicationUncertain:
    case Kind::RewritePublicationFailed:
    case Kind::TableManifestPublicationFailed:
    case Kind::TableManifestPublicationUncertain:
    case Kind::TableManifestRecoveryMismatch:
    case Kind::TableManifestBranchInstallFailed:
    case Kind::QuarantineInventoryMismatch:
    case Kind::QuarantinePublicationFailed:
    case Kind::QuarantinePublicationUncertain:
    case Kind::QuarantineRepairInconclusive: return kReason | kSource;
    case Kind::InvalidLifecycleState:
    case Kind::InvalidOpenPlan:
    case Kind::RecoveryFailed:
    case Kind::MaintenanceFailed:
    case Kind::MaintenanceQueueFull:
    case Kind::MaintenanceTaskFailed:
    case Kind::FlushPublicationFailed:
    case Kind::TableManifestCheckpointConflict:
    case Kind::CheckpointPublicationFailed:
    case Kind::RetentionBlocked:
    case Kind::QuarantineProofBlocked:
    case Kind::PurgeProofBlocked:
    case Kind::WalRetentionProofIncomplete:
    case Kind::CloseFailed:
    case Kind::TimelineRecoveryMismatch:
    case Kind::WalTailRepairRejected: return kReason;
  }
  return 0;
}

}  // namespace

struct LifecycleError::Payload {
  std::string_view field;
  std::string_view reason;
  std::string_view state;
  core::BranchId branch_id;
  uint64_t expected_generation = 0;
  uint64_t actual_generation = 0;
  uint64_t generation = 0;
  core::BranchId expected_branch;
  core::BranchId actual_branch;
  StorageMode storage_mode = StorageMode::Cache;
  std::vector<BackendCapability> required;
  std::vector<BackendCapability> missing;
  LifecycleStoragePressureSeverity severity = LifecycleStoragePressureSeverity::None;
  LifecycleStoragePressureReason pressure_reason = LifecycleStoragePressureReason::None;
  bool retryable = false;
  StorageBudgetPool pool = StorageBudgetPool::BlockCache;
  uint64_t requested_bytes = 0;
  uint64_t used_bytes = 0;
  uint64_t limit_bytes = 0;
  uint64_t requested_count = 0;
  uint64_t used_count = 0;
  std::optional<uint64_t> limit_count;
  std::optional<std::string> object;
  std::vector<std::string> objects;
  std::optional<ObjectName> raced_object;
  ClosePhase phase = ClosePhase::QuiesceCommits;
  core::CommitVersion recovered_visible_version;
  std::optional<LifecycleLowerLayer> layer;
  Source source;

  bool operator==(const Payload&) const = default;
};

const LifecycleError::Payload& LifecycleError::payload() const { return error_.payload(); }

// Each factory fills a fresh payload with its fields.
LifecycleError LifecycleError::invalid_config(std::string_view field, std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::InvalidConfig, [&](Payload& p) {
    p.field = field;
    p.reason = reason;
  }));
}
LifecycleError LifecycleError::invalid_lifecycle_state(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::InvalidLifecycleState, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::writer_lock_held() { return LifecycleError(Shared(Kind::WriterLockHeld)); }
LifecycleError LifecycleError::invalid_open_plan(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::InvalidOpenPlan, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::branch_already_exists(core::BranchId branch_id) {
  return LifecycleError(Shared::filled(Kind::BranchAlreadyExists, [&](Payload& p) { p.branch_id = branch_id; }));
}
LifecycleError LifecycleError::branch_not_found(core::BranchId branch_id) {
  return LifecycleError(Shared::filled(Kind::BranchNotFound, [&](Payload& p) { p.branch_id = branch_id; }));
}
LifecycleError LifecycleError::branch_not_writable(core::BranchId branch_id, std::string_view state) {
  return LifecycleError(Shared::filled(Kind::BranchNotWritable, [&](Payload& p) {
    p.branch_id = branch_id;
    p.state = state;
  }));
}
LifecycleError LifecycleError::branch_has_recovery_dependent_children(core::BranchId branch_id) {
  return LifecycleError(
      Shared::filled(Kind::BranchHasRecoveryDependentChildren, [&](Payload& p) { p.branch_id = branch_id; }));
}
LifecycleError LifecycleError::branch_generation_mismatch(core::BranchId branch_id, uint64_t expected,
                                                          uint64_t actual) {
  return LifecycleError(Shared::filled(Kind::BranchGenerationMismatch, [&](Payload& p) {
    p.branch_id = branch_id;
    p.expected_generation = expected;
    p.actual_generation = actual;
  }));
}
LifecycleError LifecycleError::branch_generation_exhausted(core::BranchId branch_id, uint64_t generation) {
  return LifecycleError(Shared::filled(Kind::BranchGenerationExhausted, [&](Payload& p) {
    p.branch_id = branch_id;
    p.generation = generation;
  }));
}
LifecycleError LifecycleError::branch_history_unavailable(core::BranchId branch_id, std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::BranchHistoryUnavailable, [&](Payload& p) {
    p.branch_id = branch_id;
    p.reason = reason;
  }));
}
LifecycleError LifecycleError::insufficient_timestamp_history(core::BranchId branch_id, std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::InsufficientTimestampHistory, [&](Payload& p) {
    p.branch_id = branch_id;
    p.reason = reason;
  }));
}
LifecycleError LifecycleError::pinned_view_release_blocked(core::BranchId branch_id, std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::PinnedViewReleaseBlocked, [&](Payload& p) {
    p.branch_id = branch_id;
    p.reason = reason;
  }));
}
LifecycleError LifecycleError::source_has_unflushed_rows(core::BranchId branch_id) {
  return LifecycleError(Shared::filled(Kind::SourceHasUnflushedRows, [&](Payload& p) { p.branch_id = branch_id; }));
}
LifecycleError LifecycleError::branch_state_mismatch(core::BranchId expected, core::BranchId actual) {
  return LifecycleError(Shared::filled(Kind::BranchStateMismatch, [&](Payload& p) {
    p.expected_branch = expected;
    p.actual_branch = actual;
  }));
}
LifecycleError LifecycleError::capability_mismatch(StorageMode storage_mode, std::vector<BackendCapability> required,
                                                   std::vector<BackendCapability> missing) {
  return LifecycleError(Shared::filled(Kind::CapabilityMismatch, [&](Payload& p) {
    p.storage_mode = storage_mode;
    p.required = std::move(required);
    p.missing = std::move(missing);
  }));
}
LifecycleError LifecycleError::recovery_failed(std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::RecoveryFailed, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::recovery_corruption(std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::RecoveryCorruption, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::maintenance_failed(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::MaintenanceFailed, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::maintenance_queue_full(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::MaintenanceQueueFull, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::maintenance_task_failed(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::MaintenanceTaskFailed, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::storage_pressure_rejected(core::BranchId branch_id,
                                                         LifecycleStoragePressureSeverity severity,
                                                         LifecycleStoragePressureReason pressure_reason,
                                                         bool retryable, std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::StoragePressureRejected, [&](Payload& p) {
    p.branch_id = branch_id;
    p.severity = severity;
    p.pressure_reason = pressure_reason;
    p.retryable = retryable;
    p.reason = reason;
  }));
}
LifecycleError LifecycleError::storage_budget_exceeded(StorageBudgetPool pool, uint64_t requested_bytes,
                                                       uint64_t used_bytes, uint64_t limit_bytes,
                                                       uint64_t requested_count, uint64_t used_count,
                                                       std::optional<uint64_t> limit_count, std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::StorageBudgetExceeded, [&](Payload& p) {
    p.pool = pool;
    p.requested_bytes = requested_bytes;
    p.used_bytes = used_bytes;
    p.limit_bytes = limit_bytes;
    p.requested_count = requested_count;
    p.used_count = used_count;
    p.limit_count = limit_count;
    p.reason = reason;
  }));
}
LifecycleError LifecycleError::flush_publication_failed(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::FlushPublicationFailed, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::flush_publication_uncertain(std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::FlushPublicationUncertain, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::flush_publication_orphaned(std::optional<std::string> object, std::string_view reason,
                                                          Source source) {
  return LifecycleError(Shared::filled(Kind::FlushPublicationOrphaned, [&](Payload& p) {
    p.object = std::move(object);
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::rewrite_publication_failed(std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::RewritePublicationFailed, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::rewrite_publication_uncertain(std::vector<std::string> objects,
                                                             std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::RewritePublicationUncertain, [&](Payload& p) {
    p.objects = std::move(objects);
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::rewrite_publication_orphaned(std::vector<std::string> objects, std::string_view reason,
                                                            Source source) {
  return LifecycleError(Shared::filled(Kind::RewritePublicationOrphaned, [&](Payload& p) {
    p.objects = std::move(objects);
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::table_manifest_publication_failed(std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::TableManifestPublicationFailed, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::table_manifest_publication_uncertain(std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::TableManifestPublicationUncertain, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::table_manifest_recovery_mismatch(std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::TableManifestRecoveryMismatch, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::table_manifest_branch_install_failed(std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::TableManifestBranchInstallFailed, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::table_manifest_checkpoint_conflict(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::TableManifestCheckpointConflict, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::rewrite_output_raced_sweep(ObjectName object) {
  return LifecycleError(
      Shared::filled(Kind::RewriteOutputRacedSweep, [&](Payload& p) { p.raced_object = std::move(object); }));
}
LifecycleError LifecycleError::checkpoint_publication_failed(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::CheckpointPublicationFailed, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::checkpoint_snapshot_orphaned(std::optional<std::string> object,
                                                            std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::CheckpointSnapshotOrphaned, [&](Payload& p) {
    p.object = std::move(object);
    p.reason = reason;
  }));
}
LifecycleError LifecycleError::retention_blocked(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::RetentionBlocked, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::quarantine_proof_blocked(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::QuarantineProofBlocked, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::quarantine_inventory_mismatch(std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::QuarantineInventoryMismatch, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::quarantine_publication_failed(std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::QuarantinePublicationFailed, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::quarantine_publication_uncertain(std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::QuarantinePublicationUncertain, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::purge_proof_blocked(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::PurgeProofBlocked, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::quarantine_repair_inconclusive(std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::QuarantineRepairInconclusive, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::wal_retention_proof_incomplete(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::WalRetentionProofIncomplete, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::close_failed(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::CloseFailed, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::close_timeout(ClosePhase phase, std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::CloseTimeout, [&](Payload& p) {
    p.phase = phase;
    p.reason = reason;
  }));
}
LifecycleError LifecycleError::timeline_recovery_mismatch(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::TimelineRecoveryMismatch, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::wal_tail_repair_rejected(std::string_view reason) {
  return LifecycleError(Shared::filled(Kind::WalTailRepairRejected, [&](Payload& p) { p.reason = reason; }));
}
LifecycleError LifecycleError::recovery_visibility_failed(core::CommitVersion recovered_visible_version,
                                                          std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::RecoveryVisibilityFailed, [&](Payload& p) {
    p.recovered_visible_version = recovered_visible_version;
    p.reason = reason;
    p.source = std::move(source);
  }));
}
LifecycleError LifecycleError::lower_layer(LifecycleLowerLayer layer, std::string_view reason, Source source) {
  return LifecycleError(Shared::filled(Kind::LowerLayer, [&](Payload& p) {
    p.layer = layer;
    p.reason = reason;
    p.source = std::move(source);
  }));
}


LifecycleError LifecycleError::branch_runtime_failed(branch::BranchRuntimeError error) {
  return lower_layer_with(LifecycleLowerLayer::BranchRuntime, "branch runtime failed", std::move(error));
}

LifecycleError LifecycleError::commit_runtime_failed(commit::CommitRuntimeError error) {
  return lower_layer_with(LifecycleLowerLayer::CommitRuntime, "commit runtime failed", std::move(error));
}

LifecycleError LifecycleError::digest_failed(core::Sha256Error error) {
  return lower_layer_with(LifecycleLowerLayer::Core, "sha-256 digest failed", error);
}

LifecycleError LifecycleError::commit_timeline_error(commit::CommitRuntimeError error) {
  using CK = commit::CommitRuntimeError::Kind;
  if (error.kind() == CK::InvalidTimelineFact || error.kind() == CK::TimelineConflict)
    return timeline_recovery_mismatch(error.reason());
  return commit_runtime_failed(std::move(error));
}

// ---- accessors ----

std::string_view LifecycleError::field() const { return payload().field; }
std::string_view LifecycleError::reason() const { return payload().reason; }
std::string_view LifecycleError::state() const { return payload().state; }
core::BranchId LifecycleError::branch_id() const { return payload().branch_id; }
uint64_t LifecycleError::expected_generation() const { return payload().expected_generation; }
uint64_t LifecycleError::actual_generation() const { return payload().actual_generation; }
uint64_t LifecycleError::generation() const { return payload().generation; }
core::BranchId LifecycleError::expected_branch() const { return payload().expected_branch; }
core::BranchId LifecycleError::actual_branch() const { return payload().actual_branch; }
StorageMode LifecycleError::storage_mode() const { return payload().storage_mode; }
std::span<const BackendCapability> LifecycleError::required_capabilities() const { return payload().required; }
std::span<const BackendCapability> LifecycleError::missing_capabilities() const { return payload().missing; }
LifecycleStoragePressureSeverity LifecycleError::severity() const { return payload().severity; }
LifecycleStoragePressureReason LifecycleError::pressure_reason() const { return payload().pressure_reason; }
bool LifecycleError::retryable() const { return payload().retryable; }
StorageBudgetPool LifecycleError::pool() const { return payload().pool; }
uint64_t LifecycleError::requested_bytes() const { return payload().requested_bytes; }
uint64_t LifecycleError::used_bytes() const { return payload().used_bytes; }
uint64_t LifecycleError::limit_bytes() const { return payload().limit_bytes; }
uint64_t LifecycleError::requested_count() const { return payload().requested_count; }
uint64_t LifecycleError::used_count() const { return payload().used_count; }
std::optional<uint64_t> LifecycleError::limit_count() const { return payload().limit_count; }
const std::optional<std::string>& LifecycleError::object() const { return payload().object; }
std::span<const std::string> LifecycleError::objects() const { return payload().objects; }
const std::optional<ObjectName>& LifecycleError::raced_object() const { return payload().raced_object; }
ClosePhase LifecycleError::phase() const { return payload().phase; }
core::CommitVersion LifecycleError::recovered_visible_version() const { return payload().recovered_visible_version; }
std::optional<LifecycleLowerLayer> LifecycleError::layer() const { return payload().layer; }
const LifecycleError::Source& LifecycleError::source() const { return payload().source; }

bool LifecycleError::operator==(const LifecycleError& other) const { return error_ == other.error_; }

// ---- codes ----

std::string_view LifecycleError::code() const {
  switch (kind()) {
    case Kind::InvalidConfig: return "invalid_argument.lifecycle.config";
    case Kind::InvalidLifecycleState: return "failed_precondition.lifecycle.state";
    case Kind::WriterLockHeld: return "failed_precondition.lifecycle.writer_lock";
    case Kind::InvalidOpenPlan: return "invalid_argument.lifecycle.open_plan";
    case Kind::BranchAlreadyExists: return "already_exists.lifecycle.branch";
    case Kind::BranchNotFound: return "not_found.lifecycle.branch";
    case Kind::BranchNotWritable: return "failed_precondition.lifecycle.branch";
    case Kind::BranchHasRecoveryDependentChildren: return "failed_precondition.lifecycle.branch_dependent_children";
    case Kind::BranchGenerationMismatch: return "failed_precondition.lifecycle.branch_generation";
    case Kind::BranchGenerationExhausted: return "resource_exhausted.lifecycle.branch_generation";
    case Kind::BranchHistoryUnavailable: return "failed_precondition.lifecycle.branch_history";
    case Kind::InsufficientTimestampHistory: return "failed_precondition.lifecycle.timestamp_history";
    case Kind::PinnedViewReleaseBlocked: return "failed_precondition.lifecycle.pinned_view_release";
    case Kind::SourceHasUnflushedRows: return "failed_precondition.lifecycle.fork_source_unflushed";
    case Kind::BranchStateMismatch: return "failed_precondition.lifecycle.branch_state";
    case Kind::CapabilityMismatch: return "failed_precondition.lifecycle.capability";
    case Kind::RecoveryFailed: return "corruption.lifecycle.recovery";
    case Kind::RecoveryCorruption: return "corruption.lifecycle.recovery_corruption";
    case Kind::MaintenanceFailed: return "failed_precondition.lifecycle.maintenance";
    case Kind::MaintenanceQueueFull: return "resource_exhausted.lifecycle.maintenance_queue";
    case Kind::MaintenanceTaskFailed: return "failed_precondition.lifecycle.maintenance_task";
    case Kind::StoragePressureRejected: return "failed_precondition.lifecycle.storage_pressure";
    case Kind::StorageBudgetExceeded: return "resource_exhausted.lifecycle.storage_budget";
    case Kind::FlushPublicationFailed: return "failed_precondition.lifecycle.flush_publication";
    case Kind::FlushPublicationUncertain: return "ambiguous_commit.lifecycle.flush_publication";
    case Kind::FlushPublicationOrphaned: return "ambiguous_commit.lifecycle.flush_publication_orphan";
    case Kind::RewritePublicationFailed: return "failed_precondition.lifecycle.rewrite_publication";
    case Kind::RewritePublicationUncertain: return "ambiguous_commit.lifecycle.rewrite_publication";
    case Kind::RewritePublicationOrphaned: return "ambiguous_commit.lifecycle.rewrite_publication_orphan";
    case Kind::TableManifestPublicationFailed: return "failed_precondition.lifecycle.table_manifest_publication";
    case Kind::TableManifestPublicationUncertain: return "ambiguous_commit.lifecycle.table_manifest_publication";
    case Kind::TableManifestRecoveryMismatch: return "corruption.lifecycle.table_manifest";
    case Kind::TableManifestBranchInstallFailed: return "failed_precondition.lifecycle.table_manifest_branch_install";
    case Kind::TableManifestCheckpointConflict:
      return "failed_precondition.lifecycle.table_manifest_checkpoint_conflict";
    case Kind::RewriteOutputRacedSweep: return "unavailable.lifecycle.rewrite_output_sweep_race";
    case Kind::CheckpointPublicationFailed: return "failed_precondition.lifecycle.checkpoint_publication";
    case Kind::CheckpointSnapshotOrphaned: return "ambiguous_commit.lifecycle.checkpoint_snapshot";
    case Kind::RetentionBlocked: return "failed_precondition.lifecycle.retention";
    case Kind::QuarantineProofBlocked: return "failed_precondition.lifecycle.quarantine";
    case Kind::QuarantineInventoryMismatch: return "corruption.lifecycle.quarantine";
    case Kind::QuarantinePublicationFailed: return "failed_precondition.lifecycle.quarantine_publication";
    case Kind::QuarantinePublicationUncertain: return "ambiguous_commit.lifecycle.quarantine_publication";
    case Kind::PurgeProofBlocked: return "failed_precondition.lifecycle.purge";
    case Kind::QuarantineRepairInconclusive: return "failed_precondition.lifecycle.quarantine_repair";
    case Kind::WalRetentionProofIncomplete: return "failed_precondition.lifecycle.wal_retention";
    case Kind::CloseFailed: return "failed_precondition.lifecycle.close";
    case Kind::CloseTimeout: return "failed_precondition.lifecycle.close_timeout";
    case Kind::TimelineRecoveryMismatch: return "corruption.lifecycle.timeline";
    case Kind::WalTailRepairRejected: return "failed_precondition.lifecycle.wal_tail_repair";
    case Kind::RecoveryVisibilityFailed: return "failed_precondition.lifecycle.recovery_visibility";
    case Kind::LowerLayer:
      switch (payload().layer.value_or(LifecycleLowerLayer::Backend)) {
        case LifecycleLowerLayer::Backend: return "io.lifecycle.backend";
        case LifecycleLowerLayer::Layout: return "internal.lifecycle.layout";
        case LifecycleLowerLayer::Format: return "serialization.lifecycle.format";
        case LifecycleLowerLayer::Service: return "failed_precondition.lifecycle.service";
        case LifecycleLowerLayer::TableRuntime: return "failed_precondition.lifecycle.table_runtime";
        case LifecycleLowerLayer::BranchRuntime: return "failed_precondition.lifecycle.branch_runtime";
        case LifecycleLowerLayer::CommitRuntime: return "failed_precondition.lifecycle.commit_runtime";
        case LifecycleLowerLayer::Core: return "internal.lifecycle.core";
      }
      return "io.lifecycle.backend";
  }
  return "failed_precondition.lifecycle.state";
}

// ---- messages ----

namespace {

std::string joined_objects(std::span<const std::string> objects) {
  std::string out;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (i > 0) out += ',';
    out += objects[i];
  }
  return out;
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

}  // namespace

std::string LifecycleError::to_string() const {
  const Payload& p = payload();
  const std::string branch = core::to_string(p.branch_id);
  switch (kind()) {
    case Kind::InvalidConfig: return cat({"invalid lifecycle config ", p.field, ": ", p.reason});
    case Kind::InvalidLifecycleState: return cat({"invalid lifecycle state: ", p.reason});
    case Kind::WriterLockHeld: return "the database writer lock is held by another opener";
    case Kind::InvalidOpenPlan: return cat({"invalid storage open plan: ", p.reason});
    case Kind::BranchAlreadyExists: return "branch already exists: " + branch;
    case Kind::BranchNotFound: return "branch not found: " + branch;
    case Kind::BranchNotWritable: return cat({"branch ", branch, " is not writable: ", p.state});
    case Kind::BranchHasRecoveryDependentChildren:
      return "branch " + branch + " is the source of a live fork whose recovery depends on it";
    case Kind::BranchGenerationMismatch:
      return "branch generation mismatch for " + branch + ": expected " + std::to_string(p.expected_generation) +
             ", actual " + std::to_string(p.actual_generation);
    case Kind::BranchGenerationExhausted:
      return "branch generation exhausted for " + branch + ": " + std::to_string(p.generation);
    case Kind::BranchHistoryUnavailable: return cat({"branch retained history unavailable for ", branch, ": ", p.reason});
    case Kind::InsufficientTimestampHistory:
      return cat({"branch timestamp history insufficient for ", branch, ": ", p.reason});
    case Kind::PinnedViewReleaseBlocked: return cat({"pinned view release blocked for ", branch, ": ", p.reason});
    case Kind::SourceHasUnflushedRows: return "fork source " + branch + " contains unflushed rows";
    case Kind::BranchStateMismatch:
      return "branch state mismatch: expected " + core::to_string(p.expected_branch) + ", actual " +
             core::to_string(p.actual_branch);
    case Kind::CapabilityMismatch:
      return cat({"storage capability mismatch for ", name(p.storage_mode), ": required ",
                  display_capabilities(p.required), "; missing ", display_capabilities(p.missing)});
    case Kind::RecoveryFailed: return cat({"recovery failed: ", p.reason});
    case Kind::RecoveryCorruption: return cat({"recovery found corrupt durable state: ", p.reason});
    case Kind::MaintenanceFailed: return cat({"maintenance failed: ", p.reason});
    case Kind::MaintenanceQueueFull: return cat({"maintenance queue is full: ", p.reason});
    case Kind::MaintenanceTaskFailed: return cat({"maintenance task failed: ", p.reason});
    case Kind::StoragePressureRejected: {
      std::string out = cat({"branch ", branch, " commit rejected by ", name(p.severity), " storage pressure from ",
                             name(p.pressure_reason), ": ", p.reason});
      if (p.retryable) out += " (retryable after maintenance)";
      return out;
    }
    case Kind::StorageBudgetExceeded: {
      std::string out = cat({"storage budget exceeded for ", name(p.pool), ": requested "}) +
                        std::to_string(p.requested_bytes) + " bytes/" + std::to_string(p.requested_count) +
                        " count, used " + std::to_string(p.used_bytes) + " bytes/" + std::to_string(p.used_count) +
                        " count, limit " + std::to_string(p.limit_bytes) + " bytes";
      if (p.limit_count) out += "/" + std::to_string(*p.limit_count) + " count";
      return out + cat({": ", p.reason});
    }
    case Kind::FlushPublicationFailed: return cat({"flush publication failed: ", p.reason});
    case Kind::FlushPublicationUncertain: return cat({"flush publication uncertain: ", p.reason});
    case Kind::FlushPublicationOrphaned:
      return cat({"flush publication orphaned", p.object ? " at " : "", p.object ? *p.object : "", ": ", p.reason});
    case Kind::RewritePublicationFailed: return cat({"table rewrite publication failed: ", p.reason});
    case Kind::RewritePublicationUncertain:
    case Kind::RewritePublicationOrphaned: {
      std::string out = kind() == Kind::RewritePublicationUncertain ? "table rewrite publication uncertain"
                                                                    : "table rewrite publication orphaned";
      if (!p.objects.empty()) out += " at " + joined_objects(p.objects);
      return out + cat({": ", p.reason});
    }
    case Kind::TableManifestPublicationFailed: return cat({"table manifest publication failed: ", p.reason});
    case Kind::TableManifestPublicationUncertain: return cat({"table manifest publication uncertain: ", p.reason});
    case Kind::TableManifestRecoveryMismatch: return cat({"table manifest recovery mismatch: ", p.reason});
    case Kind::TableManifestBranchInstallFailed: return cat({"table manifest branch install failed: ", p.reason});
    case Kind::TableManifestCheckpointConflict: return cat({"table manifest conflicts with checkpoint: ", p.reason});
    case Kind::RewriteOutputRacedSweep:
      return cat({"table rewrite output raced a table-object sweep: ",
                  p.raced_object ? p.raced_object->view() : std::string_view()});
    case Kind::CheckpointPublicationFailed: return cat({"checkpoint publication failed: ", p.reason});
    case Kind::CheckpointSnapshotOrphaned:
      return cat({"checkpoint snapshot orphaned", p.object ? " at " : "", p.object ? *p.object : "", ": ", p.reason});
    case Kind::RetentionBlocked: return cat({"retention blocked: ", p.reason});
    case Kind::QuarantineProofBlocked: return cat({"quarantine proof blocked: ", p.reason});
    case Kind::QuarantineInventoryMismatch: return cat({"quarantine inventory mismatch: ", p.reason});
    case Kind::QuarantinePublicationFailed: return cat({"quarantine publication failed: ", p.reason});
    case Kind::QuarantinePublicationUncertain: return cat({"quarantine publication uncertain: ", p.reason});
    case Kind::PurgeProofBlocked: return cat({"purge proof blocked: ", p.reason});
    case Kind::QuarantineRepairInconclusive: return cat({"quarantine repair inconclusive: ", p.reason});
    case Kind::WalRetentionProofIncomplete: return cat({"WAL retention proof incomplete: ", p.reason});
    case Kind::CloseFailed: return cat({"close failed: ", p.reason});
    case Kind::CloseTimeout: return cat({"close timed out during ", name(p.phase), ": ", p.reason});
    case Kind::TimelineRecoveryMismatch: return cat({"timeline recovery mismatch: ", p.reason});
    case Kind::WalTailRepairRejected: return cat({"WAL tail repair rejected: ", p.reason});
    case Kind::RecoveryVisibilityFailed:
      return "recovery visibility failed at " + std::to_string(p.recovered_visible_version.get()) +
             cat({": ", p.reason});
    case Kind::LowerLayer:
      return cat({"lifecycle lower layer ", name(p.layer.value_or(LifecycleLowerLayer::Backend)), " failed: ",
                  p.reason});
  }
  return {};
}

// ---- debug ----

namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string LifecycleError::debug_string() const {
  const Payload& p = payload();
  const uint32_t fields = fields_of(kind());
  std::string out(name(kind()));
  if (fields == 0) return out;
  std::string body;
  auto add = [&](std::string_view field_name, const std::string& value) {
    if (!body.empty()) body += ", ";
    body += field_name;
    body += ": ";
    body += value;
  };
  if (fields & kField) add("field", quoted(p.field));
  if (fields & kLayer) add("layer", std::string(variant_name(p.layer.value_or(LifecycleLowerLayer::Backend))));
  if (fields & kBranchId) add("branch_id", core::debug_string(p.branch_id));
  if (fields & kState) add("state", quoted(p.state));
  if (fields & kExpectedGeneration) add("expected", std::to_string(p.expected_generation));
  if (fields & kActualGeneration) add("actual", std::to_string(p.actual_generation));
  if (fields & kGeneration) add("generation", std::to_string(p.generation));
  if (fields & kExpectedBranch) add("expected", core::debug_string(p.expected_branch));
  if (fields & kActualBranch) add("actual", core::debug_string(p.actual_branch));
  if (fields & kStorageMode) add("storage_mode", std::string(variant_name(p.storage_mode)));
  if (fields & kRequired) add("required", backend::debug_string(std::span<const BackendCapability>(p.required)));
  if (fields & kMissing) add("missing", backend::debug_string(std::span<const BackendCapability>(p.missing)));
  if (fields & kSeverity) add("severity", std::string(variant_name(p.severity)));
  if (fields & kPressureReason) add("pressure_reason", std::string(variant_name(p.pressure_reason)));
  if (fields & kRetryable) add("retryable", p.retryable ? "true" : "false");
  if (fields & kBudget) {
    add("pool", std::string(variant_name(p.pool)));
    add("requested_bytes", std::to_string(p.requested_bytes));
    add("used_bytes", std::to_string(p.used_bytes));
    add("limit_bytes", std::to_string(p.limit_bytes));
    add("requested_count", std::to_string(p.requested_count));
    add("used_count", std::to_string(p.used_count));
    add("limit_count", p.limit_count ? "Some(" + std::to_string(*p.limit_count) + ")" : "None");
  }
  if (fields & kObject) add("object", p.object ? "Some(" + quoted(*p.object) + ")" : "None");
  if (fields & kObjects) {
    std::string list = "[";
    for (size_t i = 0; i < p.objects.size(); ++i) list += (i > 0 ? ", " : "") + quoted(p.objects[i]);
    add("objects", list + "]");
  }
  if (fields & kRacedObject) add("object", quoted(p.raced_object ? p.raced_object->view() : std::string_view()));
  if (fields & kPhase) add("phase", std::string(name(p.phase)));
  if (fields & kRecoveredVersion)
    add("recovered_visible_version", std::to_string(p.recovered_visible_version.get()));
  if (fields & kReason) add("reason", quoted(p.reason));
  if (fields & kSource) add("source", p.source ? "Some(" + p.source->debug_string() + ")" : "None");
  return out + " { " + body + " }";
}

// ---- names ----

constexpr core::EnumName<LifecycleLowerLayer> kLifecycleLowerLayerNames[] = {
    {LifecycleLowerLayer::Backend, "backend"},
    {LifecycleLowerLayer::Layout, "layout"},
    {LifecycleLowerLayer::Format, "format"},
    {LifecycleLowerLayer::Service, "service"},
    {LifecycleLowerLayer::TableRuntime, "table-runtime"},
    {LifecycleLowerLayer::BranchRuntime, "branch-runtime"},
    {LifecycleLowerLayer::CommitRuntime, "commit-runtime"},
    {LifecycleLowerLayer::Core, "core"},
};
std::string_view name(LifecycleLowerLayer layer) {
  return core::enum_name(kLifecycleLowerLayerNames, layer, "backend");
}

constexpr core::EnumName<LifecycleLowerLayer> kLifecycleLowerLayerVariantNames[] = {
    {LifecycleLowerLayer::Backend, "Backend"},
    {LifecycleLowerLayer::Layout, "Layout"},
    {LifecycleLowerLayer::Format, "Format"},
    {LifecycleLowerLayer::Service, "Service"},
    {LifecycleLowerLayer::TableRuntime, "TableRuntime"},
    {LifecycleLowerLayer::BranchRuntime, "BranchRuntime"},
    {LifecycleLowerLayer::CommitRuntime, "CommitRuntime"},
    {LifecycleLowerLayer::Core, "Core"},
};
std::string_view variant_name(LifecycleLowerLayer layer) {
  return core::enum_name(kLifecycleLowerLayerVariantNames, layer, "Backend");
}

std::string display_capabilities(std::span<const BackendCapability> capabilities) {
  if (capabilities.empty()) return "none";
  std::string out;
  for (size_t i = 0; i < capabilities.size(); ++i) {
    if (i > 0) out += ", ";
    out += backend::name(capabilities[i]);
  }
  return out;
}

constexpr core::EnumName<LifecycleError::Kind> kLifecycleErrorKindNames[] = {
    {Kind::InvalidConfig, "InvalidConfig"},
    {Kind::InvalidLifecycleState, "InvalidLifecycleState"},
    {Kind::WriterLockHeld, "WriterLockHeld"},
    {Kind::InvalidOpenPlan, "InvalidOpenPlan"},
    {Kind::BranchAlreadyExists, "BranchAlreadyExists"},
    {Kind::BranchNotFound, "BranchNotFound"},
    {Kind::BranchNotWritable, "BranchNotWritable"},
    {Kind::BranchHasRecoveryDependentChildren, "BranchHasRecoveryDependentChildren"},
    {Kind::BranchGenerationMismatch, "BranchGenerationMismatch"},
    {Kind::BranchGenerationExhausted, "BranchGenerationExhausted"},
    {Kind::BranchHistoryUnavailable, "BranchHistoryUnavailable"},
    {Kind::InsufficientTimestampHistory, "InsufficientTimestampHistory"},
    {Kind::PinnedViewReleaseBlocked, "PinnedViewReleaseBlocked"},
    {Kind::SourceHasUnflushedRows, "SourceHasUnflushedRows"},
    {Kind::BranchStateMismatch, "BranchStateMismatch"},
    {Kind::CapabilityMismatch, "CapabilityMismatch"},
    {Kind::RecoveryFailed, "RecoveryFailed"},
    {Kind::RecoveryCorruption, "RecoveryCorruption"},
    {Kind::MaintenanceFailed, "MaintenanceFailed"},
    {Kind::MaintenanceQueueFull, "MaintenanceQueueFull"},
    {Kind::MaintenanceTaskFailed, "MaintenanceTaskFailed"},
    {Kind::StoragePressureRejected, "StoragePressureRejected"},
    {Kind::StorageBudgetExceeded, "StorageBudgetExceeded"},
    {Kind::FlushPublicationFailed, "FlushPublicationFailed"},
    {Kind::FlushPublicationUncertain, "FlushPublicationUncertain"},
    {Kind::FlushPublicationOrphaned, "FlushPublicationOrphaned"},
    {Kind::RewritePublicationFailed, "RewritePublicationFailed"},
    {Kind::RewritePublicationUncertain, "RewritePublicationUncertain"},
    {Kind::RewritePublicationOrphaned, "RewritePublicationOrphaned"},
    {Kind::TableManifestPublicationFailed, "TableManifestPublicationFailed"},
    {Kind::TableManifestPublicationUncertain, "TableManifestPublicationUncertain"},
    {Kind::TableManifestRecoveryMismatch, "TableManifestRecoveryMismatch"},
    {Kind::TableManifestBranchInstallFailed, "TableManifestBranchInstallFailed"},
    {Kind::TableManifestCheckpointConflict, "TableManifestCheckpointConflict"},
    {Kind::RewriteOutputRacedSweep, "RewriteOutputRacedSweep"},
    {Kind::CheckpointPublicationFailed, "CheckpointPublicationFailed"},
    {Kind::CheckpointSnapshotOrphaned, "CheckpointSnapshotOrphaned"},
    {Kind::RetentionBlocked, "RetentionBlocked"},
    {Kind::QuarantineProofBlocked, "QuarantineProofBlocked"},
    {Kind::QuarantineInventoryMismatch, "QuarantineInventoryMismatch"},
    {Kind::QuarantinePublicationFailed, "QuarantinePublicationFailed"},
    {Kind::QuarantinePublicationUncertain, "QuarantinePublicationUncertain"},
    {Kind::PurgeProofBlocked, "PurgeProofBlocked"},
    {Kind::QuarantineRepairInconclusive, "QuarantineRepairInconclusive"},
    {Kind::WalRetentionProofIncomplete, "WalRetentionProofIncomplete"},
    {Kind::CloseFailed, "CloseFailed"},
    {Kind::CloseTimeout, "CloseTimeout"},
    {Kind::TimelineRecoveryMismatch, "TimelineRecoveryMismatch"},
    {Kind::WalTailRepairRejected, "WalTailRepairRejected"},
    {Kind::RecoveryVisibilityFailed, "RecoveryVisibilityFailed"},
    {Kind::LowerLayer, "LowerLayer"},
};
std::string_view name(LifecycleError::Kind kind) {
  return core::enum_name(kLifecycleErrorKindNames, kind, "LowerLayer");
}

static_assert(static_cast<size_t>(Kind::LowerLayer) + 1 == LifecycleError::kKindCount);

}  // namespace morvex::storage::lifecycle
