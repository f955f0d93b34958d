// LifecycleError: the one error of the lifecycle layer (both runtimes, their
// maintenance framework, budget, admission and branch catalog), with
// LifecycleLowerLayer, the layer a wrapped failure came from, and the display
// of a capability list that capability refusals print.
//
// Every value renders a fixed lower-case message and maps to a stable code
// `<class>.lifecycle.<detail>` that callers branch on. Reasons are static
// phrases fixed where the error is raised (string literals, held as views);
// values that vary travel in typed fields. The lower layer's error, where
// there is one, is kept as a shared immutable source that the message never
// prints: a consumer walks the chain (`source()`, `find_source<E>()`).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/branch.h"
#include "core/layer_error.h"
#include "core/result.h"
#include "core/sha256.h"
#include "core/version.h"
#include "storage/backend/backend_capability.h"
#include "storage/commit/commit_error.h"
#include "storage/lifecycle/budget/storage_budget_pool.h"
#include "storage/lifecycle/budget/storage_pressure_verdict.h"
#include "storage/lifecycle/close_phase.h"
#include "storage/lifecycle/storage_mode.h"
#include "storage/object.h"

namespace morvex::storage::branch {
class BranchRuntimeError;
}

namespace morvex::storage::lifecycle {

enum class LifecycleLowerLayer : uint8_t {
  Backend,
  Layout,
  Format,
  Service,
  TableRuntime,
  BranchRuntime,
  CommitRuntime,
  // A core helper (SHA-256) that failed on no fault of the input.
  Core,
};

// Display: "backend", "layout", "format", "service", "table-runtime",
// "branch-runtime", "commit-runtime", "core".
std::string_view name(LifecycleLowerLayer layer);
inline std::string to_string(LifecycleLowerLayer layer) { return std::string(name(layer)); }
// Debug: the variant name ("CommitRuntime").
std::string_view variant_name(LifecycleLowerLayer layer);
inline std::string debug_string(LifecycleLowerLayer layer) { return std::string(variant_name(layer)); }

// "none" for an empty list; otherwise the capabilities' display names joined by ", ".
std::string display_capabilities(std::span<const backend::BackendCapability> capabilities);

// Immutable once made: the kind inline, every field in one shared block, so a
// copy is a reference-count increment (the source is shared, never
// duplicated) and a Result stays small. Any thread may use any value.
class LifecycleError : public core::ErrorSourceLookup<LifecycleError> {
 public:
  enum class Kind : uint8_t {
    InvalidConfig,
    InvalidLifecycleState,
    WriterLockHeld,
    InvalidOpenPlan,
    BranchAlreadyExists,
    BranchNotFound,
    BranchNotWritable,
    BranchHasRecoveryDependentChildren,
    BranchGenerationMismatch,
    BranchGenerationExhausted,
    BranchHistoryUnavailable,
    InsufficientTimestampHistory,
    PinnedViewReleaseBlocked,
    SourceHasUnflushedRows,
    BranchStateMismatch,
    CapabilityMismatch,
    RecoveryFailed,
    RecoveryCorruption,
    MaintenanceFailed,
    MaintenanceQueueFull,
    MaintenanceTaskFailed,
    StoragePressureRejected,
    StorageBudgetExceeded,
    FlushPublicationFailed,
    FlushPublicationUncertain,
    FlushPublicationOrphaned,
    RewritePublicationFailed,
    RewritePublicationUncertain,
    RewritePublicationOrphaned,
    TableManifestPublicationFailed,
    TableManifestPublicationUncertain,
    TableManifestRecoveryMismatch,
    TableManifestBranchInstallFailed,
    TableManifestCheckpointConflict,
    RewriteOutputRacedSweep,
    CheckpointPublicationFailed,
    CheckpointSnapshotOrphaned,
    RetentionBlocked,
    QuarantineProofBlocked,
    QuarantineInventoryMismatch,
    QuarantinePublicationFailed,
    QuarantinePublicationUncertain,
    PurgeProofBlocked,
    QuarantineRepairInconclusive,
    WalRetentionProofIncomplete,
    CloseFailed,
    CloseTimeout,
    TimelineRecoveryMismatch,
    WalTailRepairRejected,
    RecoveryVisibilityFailed,
    LowerLayer,
  };
  static constexpr size_t kKindCount = 51;

  // Any lower error, kept with its type (`core::make_error_source`).
  using Source = std::shared_ptr<const core::LowerLayerError>;

  // Factories, one per variant, with the fields in declaration order. Every
  // text parameter named `reason`, `field` or `state` must be a static text.
  static LifecycleError invalid_config(std::string_view field, std::string_view reason);
  static LifecycleError invalid_lifecycle_state(std::string_view reason);
  static LifecycleError writer_lock_held();
  static LifecycleError invalid_open_plan(std::string_view reason);
  static LifecycleError branch_already_exists(core::BranchId branch_id);
  static LifecycleError branch_not_found(core::BranchId branch_id);
  static LifecycleError branch_not_writable(core::BranchId branch_id, std::string_view state);
  static LifecycleError branch_has_recovery_dependent_children(core::BranchId branch_id);
  static LifecycleError branch_generation_mismatch(core::BranchId branch_id, uint64_t expected, uint64_t actual);
  static LifecycleError branch_generation_exhausted(core::BranchId branch_id, uint64_t generation);
  static LifecycleError branch_history_unavailable(core::BranchId branch_id, std::string_view reason);
  static LifecycleError insufficient_timestamp_history(core::BranchId branch_id, std::string_view reason);
  static LifecycleError pinned_view_release_blocked(core::BranchId branch_id, std::string_view reason);
  static LifecycleError source_has_unflushed_rows(core::BranchId branch_id);
  static LifecycleError branch_state_mismatch(core::BranchId expected, core::BranchId actual);
  static LifecycleError capability_mismatch(StorageMode storage_mode,
                                            std::vector<backend::BackendCapability> required,
                                            std::vector<backend::BackendCapability> missing);
  static LifecycleError recovery_failed(std::string_view reason, Source source = nullptr);
  static LifecycleError recovery_corruption(std::string_view reason, Source source = nullptr);
  static LifecycleError maintenance_failed(std::string_view reason);
  static LifecycleError maintenance_queue_full(std::string_view reason);
  static LifecycleError maintenance_task_failed(std::string_view reason);
  static LifecycleError storage_pressure_rejected(core::BranchId branch_id, LifecycleStoragePressureSeverity severity,
                                                  LifecycleStoragePressureReason pressure_reason, bool retryable,
                                                  std::string_view reason);
  static LifecycleError storage_budget_exceeded(StorageBudgetPool pool, uint64_t requested_bytes, uint64_t used_bytes,
                                                uint64_t limit_bytes, uint64_t requested_count, uint64_t used_count,
                                                std::optional<uint64_t> limit_count, std::string_view reason);
  static LifecycleError flush_publication_failed(std::string_view reason);
  static LifecycleError flush_publication_uncertain(std::string_view reason, Source source = nullptr);
  static LifecycleError flush_publication_orphaned(std::optional<std::string> object, std::string_view reason,
                                                   Source source = nullptr);
  static LifecycleError rewrite_publication_failed(std::string_view reason, Source source = nullptr);
  static LifecycleError rewrite_publication_uncertain(std::vector<std::string> objects, std::string_view reason,
                                                      Source source = nullptr);
  static LifecycleError rewrite_publication_orphaned(std::vector<std::string> objects, std::string_view reason,
                                                     Source source = nullptr);
  static LifecycleError table_manifest_publication_failed(std::string_view reason, Source source = nullptr);
  static LifecycleError table_manifest_publication_uncertain(std::string_view reason, Source source = nullptr);
  static LifecycleError table_manifest_recovery_mismatch(std::string_view reason, Source source = nullptr);
  static LifecycleError table_manifest_branch_install_failed(std::string_view reason, Source source = nullptr);
  static LifecycleError table_manifest_checkpoint_conflict(std::string_view reason);
  static LifecycleError rewrite_output_raced_sweep(ObjectName object);
  static LifecycleError checkpoint_publication_failed(std::string_view reason);
  static LifecycleError checkpoint_snapshot_orphaned(std::optional<std::string> object, std::string_view reason);
  static LifecycleError retention_blocked(std::string_view reason);
  static LifecycleError quarantine_proof_blocked(std::string_view reason);
  static LifecycleError quarantine_inventory_mismatch(std::string_view reason, Source source = nullptr);
  static LifecycleError quarantine_publication_failed(std::string_view reason, Source source = nullptr);
  static LifecycleError quarantine_publication_uncertain(std::string_view reason, Source source = nullptr);
  static LifecycleError purge_proof_blocked(std::string_view reason);
  static LifecycleError quarantine_repair_inconclusive(std::string_view reason, Source source = nullptr);
  static LifecycleError wal_retention_proof_incomplete(std::string_view reason);
  static LifecycleError close_failed(std::string_view reason);
  static LifecycleError close_timeout(ClosePhase phase, std::string_view reason);
  static LifecycleError timeline_recovery_mismatch(std::string_view reason);
  static LifecycleError wal_tail_repair_rejected(std::string_view reason);
  static LifecycleError recovery_visibility_failed(core::CommitVersion recovered_visible_version,
                                                   std::string_view reason, Source source = nullptr);
  static LifecycleError lower_layer(LifecycleLowerLayer layer, std::string_view reason, Source source = nullptr);

  // RecoveryCorruption with `error`, of any error type, moved into a new shared source.
  template <class E>
  static LifecycleError recovery_corruption_with(std::string_view reason, E error) {
    return recovery_corruption(reason, core::make_error_source(std::move(error)));
  }
  // LowerLayer with `error`, of any error type, moved into a new shared source.
  template <class E>
  static LifecycleError lower_layer_with(LifecycleLowerLayer layer, std::string_view reason, E error) {
    return lower_layer(layer, reason, core::make_error_source(std::move(error)));
  }

  // The usual wrappings of the runtimes below, with their fixed reasons:
  // LowerLayer {TableRuntime, "table runtime failed"} and its kin.
  template <class E>
  static LifecycleError table_runtime_failed(E error) {
    return lower_layer_with(LifecycleLowerLayer::TableRuntime, "table runtime failed", std::move(error));
  }
  static LifecycleError branch_runtime_failed(branch::BranchRuntimeError error);
  static LifecycleError commit_runtime_failed(commit::CommitRuntimeError error);
  // LowerLayer {Core, "sha-256 digest failed"}: OpenSSL could not digest.
  static LifecycleError digest_failed(core::Sha256Error error);
  // For sites that rebuild the commit timeline: the commit runtime's invalid
  // timeline fact and timeline conflict become TimelineRecoveryMismatch with
  // the commit error's own reason and no source; any other commit error is
  // wrapped as `commit_runtime_failed` does.
  static LifecycleError commit_timeline_error(commit::CommitRuntimeError error);

  Kind kind() const { return error_.kind(); }

  // The stable reason code; depends only on the kind (and the layer of LowerLayer).
  std::string_view code() const;

  // Field accessors; each gives a neutral value for variants without the field.
  std::string_view field() const;   // InvalidConfig
  std::string_view reason() const;  // every variant that carries a reason
  std::string_view state() const;   // BranchNotWritable
  // The branch variants and StoragePressureRejected.
  core::BranchId branch_id() const;
  // BranchGenerationMismatch.
  uint64_t expected_generation() const;
  uint64_t actual_generation() const;
  // BranchGenerationExhausted.
  uint64_t generation() const;
  // BranchStateMismatch.
  core::BranchId expected_branch() const;
  core::BranchId actual_branch() const;
  // CapabilityMismatch.
  StorageMode storage_mode() const;
  std::span<const backend::BackendCapability> required_capabilities() const;
  std::span<const backend::BackendCapability> missing_capabilities() const;
  // StoragePressureRejected.
  LifecycleStoragePressureSeverity severity() const;
  LifecycleStoragePressureReason pressure_reason() const;
  bool retryable() const;
  // StorageBudgetExceeded.
  StorageBudgetPool pool() const;
  uint64_t requested_bytes() const;
  uint64_t used_bytes() const;
  uint64_t limit_bytes() const;
  uint64_t requested_count() const;
  uint64_t used_count() const;
  std::optional<uint64_t> limit_count() const;
  // FlushPublicationOrphaned, CheckpointSnapshotOrphaned.
  const std::optional<std::string>& object() const;
  // RewritePublicationUncertain, RewritePublicationOrphaned.
  std::span<const std::string> objects() const;
  // RewriteOutputRacedSweep.
  const std::optional<ObjectName>& raced_object() const;
  // CloseTimeout.
  ClosePhase phase() const;
  // RecoveryVisibilityFailed.
  core::CommitVersion recovered_visible_version() const;
  // LowerLayer.
  std::optional<LifecycleLowerLayer> layer() const;

  // The wrapped lower error of the variants that carry one, when present.
  const Source& source() const;
  // The source as its concrete type (`source_as<E>()`) and the first error of
  // type E along the chain below this error (`find_source<E>()`) come from
  // core::ErrorSourceLookup.

  // The message; never includes the source.
  std::string to_string() const;
  // The variant name with its named fields.
  std::string debug_string() const;

  // Field-wise; sources compare by identity.
  bool operator==(const LifecycleError& other) const;

 private:
  struct Payload;
  using Shared = core::SharedErrorPayload<Kind, Payload>;
  explicit LifecycleError(Shared error) : error_(std::move(error)) {}
  const Payload& payload() const;

  Shared error_;
};

// The variant name ("StorageBudgetExceeded").
std::string_view name(LifecycleError::Kind kind);
inline std::string to_string(const LifecycleError& e) { return e.to_string(); }
inline std::string debug_string(const LifecycleError& e) { return e.debug_string(); }

template <class T>
using LifecycleResult = Result<T, LifecycleError>;

}  // namespace morvex::storage::lifecycle
