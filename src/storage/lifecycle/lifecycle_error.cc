// Construction, messages, codes and debug forms of the lifecycle error.
#include "storage/lifecycle/lifecycle_error.h"

#include "storage/branch/branch_error.h"

namespace morvex::storage::lifecycle {

using Kind = LifecycleError::Kind;
using backend::BackendCapability;
using core::cat_text;
using core::set_field;

// The fields a variant carries, in the one order that every variant's
// declaration follows; the debug form prints them in this order.
enum Field : uint32_t {
  // Each field is one distinct bit, so a row of the kind table can combine them with |. The order
  // in which a row lists its bits does not matter; debug_string tests them in a fixed sequence.
  kField = 1u << 0,
  kLayer = 1u << 1,
  kBranchId = 1u << 2,
  kState = 1u << 3,
  // The expected and actual generations print under the same labels, "expected" and "actual", as
  // the two branch ids below. No kind sets both pairs, so a debug form never repeats a label.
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
  // One bit covers seven payload members, because only StorageBudgetExceeded carries them and it
  // carries them together.
  kBudget = 1u << 15,  // pool .. limit_count
  kObject = 1u << 16,
  kObjects = 1u << 17,
  // Apart from kObject because the payload member has another type, ObjectName instead of text;
  // both print under the label "object".
  kRacedObject = 1u << 18,
  kPhase = 1u << 19,
  kRecoveredVersion = 1u << 20,
  kReason = 1u << 21,
  kSource = 1u << 22,
};

namespace {

// What each kind is, stated once: its variant name, its stable code (the
// layer's code stands in for LowerLayer), the fields its debug form prints,
// and, for a kind whose message is a fixed phrase and its reason, that phrase.
struct LifecycleKindRow {
  // The key of the row. Rows stand in the order of the enum, and the assertion after the table
  // guards that.
  Kind kind;
  std::string_view name;
  // Each non-empty code reads class, "lifecycle", detail. The class separates outcomes that are
  // not known from plain failures: the kinds named Uncertain or Orphaned use ambiguous_commit, and
  // none of the kinds named Failed do.
  std::string_view code;
  // Steers debug_string only. The accessors and equality read the payload whatever the mask says,
  // so a factory that fills another member needs the matching bit here for it to be printed.
  uint32_t fields;
  // Includes the trailing colon and space, since to_string puts the reason directly behind it.
  // Left empty, it means that to_string must have its own case for the kind.
  std::string_view reason_prefix;
};

constexpr LifecycleKindRow kLifecycleKinds[] = {
    {Kind::InvalidConfig, "InvalidConfig", "invalid_argument.lifecycle.config", kField | kReason, ""},
    {Kind::InvalidLifecycleState, "InvalidLifecycleState", "failed_precondition.lifecycle.state", kReason,
     "invalid lifecycle state: "},
    {Kind::WriterLockHeld, "WriterLockHeld", "failed_precondition.lifecycle.writer_lock", 0, ""},
    {Kind::InvalidOpenPlan, "InvalidOpenPlan", "invalid_argument.lifecycle.open_plan", kReason,
     "invalid storage open plan: "},
    {Kind::BranchAlreadyExists, "BranchAlreadyExists", "already_exists.lifecycle.branch", kBranchId, ""},
    {Kind::BranchNotFound, "BranchNotFound", "not_found.lifecycle.branch", kBranchId, ""},
    {Kind::BranchNotWritable, "BranchNotWritable", "failed_precondition.lifecycle.branch", kBranchId | kState, ""},
    {Kind::BranchHasRecoveryDependentChildren, "BranchHasRecoveryDependentChildren",
     "failed_precondition.lifecycle.branch_dependent_children", kBranchId, ""},
    {Kind::BranchGenerationMismatch, "BranchGenerationMismatch", "failed_precondition.lifecycle.branch_generation",
     kBranchId | kExpectedGeneration | kActualGeneration, ""},
    {Kind::BranchGenerationExhausted, "BranchGenerationExhausted", "resource_exhausted.lifecycle.branch_generation",
     kBranchId | kGeneration, ""},
    {Kind::BranchHistoryUnavailable, "BranchHistoryUnavailable", "failed_precondition.lifecycle.branch_history",
     kBranchId | kReason, ""},
    {Kind::InsufficientTimestampHistory, "InsufficientTimestampHistory",
     "failed_precondition.lifecycle.timestamp_history", kBranchId | kReason, ""},
    {Kind::PinnedViewReleaseBlocked, "PinnedViewReleaseBlocked", "failed_precondition.lifecycle.pinned_view_release",
     kBranchId | kReason, ""},
    {Kind::SourceHasUnflushedRows, "SourceHasUnflushedRows", "failed_precondition.lifecycle.fork_source_unflushed",
     kBranchId, ""},
    {Kind::BranchStateMismatch, "BranchStateMismatch", "failed_precondition.lifecycle.branch_state",
     kExpectedBranch | kActualBranch, ""},
    {Kind::CapabilityMismatch, "CapabilityMismatch", "failed_precondition.lifecycle.capability",
     kStorageMode | kRequired | kMissing, ""},
    {Kind::RecoveryFailed, "RecoveryFailed", "corruption.lifecycle.recovery", kReason, "recovery failed: "},
    {Kind::RecoveryCorruption, "RecoveryCorruption", "corruption.lifecycle.recovery_corruption", kReason | kSource,
     "recovery found corrupt durable state: "},
    {Kind::MaintenanceFailed, "MaintenanceFailed", "failed_precondition.lifecycle.maintenance", kReason,
     "maintenance failed: "},
    {Kind::MaintenanceQueueFull, "MaintenanceQueueFull", "resource_exhausted.lifecycle.maintenance_queue", kReason,
     "maintenance queue is full: "},
    {Kind::MaintenanceTaskFailed, "MaintenanceTaskFailed", "failed_precondition.lifecycle.maintenance_task", kReason,
     "maintenance task failed: "},
    {Kind::StoragePressureRejected, "StoragePressureRejected", "failed_precondition.lifecycle.storage_pressure",
     kBranchId | kSeverity | kPressureReason | kRetryable | kReason, ""},
    {Kind::StorageBudgetExceeded, "StorageBudgetExceeded", "resource_exhausted.lifecycle.storage_budget",
     kBudget | kReason, ""},
    {Kind::FlushPublicationFailed, "FlushPublicationFailed", "failed_precondition.lifecycle.flush_publication", kReason,
     "flush publication failed: "},
    {Kind::FlushPublicationUncertain, "FlushPublicationUncertain", "ambiguous_commit.lifecycle.flush_publication",
     kReason | kSource, "flush publication uncertain: "},
    {Kind::FlushPublicationOrphaned, "FlushPublicationOrphaned", "ambiguous_commit.lifecycle.flush_publication_orphan",
     kObject | kReason | kSource, ""},
    {Kind::RewritePublicationFailed, "RewritePublicationFailed", "failed_precondition.lifecycle.rewrite_publication",
     kReason | kSource, "table rewrite publication failed: "},
    {Kind::RewritePublicationUncertain, "RewritePublicationUncertain", "ambiguous_commit.lifecycle.rewrite_publication",
     kObjects | kReason | kSource, ""},
    {Kind::RewritePublicationOrphaned, "RewritePublicationOrphaned",
     "ambiguous_commit.lifecycle.rewrite_publication_orphan", kObjects | kReason | kSource, ""},
    {Kind::TableManifestPublicationFailed, "TableManifestPublicationFailed",
     "failed_precondition.lifecycle.table_manifest_publication", kReason | kSource,
     "table manifest publication failed: "},
    {Kind::TableManifestPublicationUncertain, "TableManifestPublicationUncertain",
     "ambiguous_commit.lifecycle.table_manifest_publication", kReason | kSource,
     "table manifest publication uncertain: "},
    {Kind::TableManifestRecoveryMismatch, "TableManifestRecoveryMismatch", "corruption.lifecycle.table_manifest",
     kReason | kSource, "table manifest recovery mismatch: "},
    {Kind::TableManifestBranchInstallFailed, "TableManifestBranchInstallFailed",
     "failed_precondition.lifecycle.table_manifest_branch_install", kReason | kSource,
     "table manifest branch install failed: "},
    {Kind::TableManifestCheckpointConflict, "TableManifestCheckpointConflict",
     "failed_precondition.lifecycle.table_manifest_checkpoint_conflict", kReason,
     "table manifest conflicts with checkpoint: "},
    {Kind::RewriteOutputRacedSweep, "RewriteOutputRacedSweep", "unavailable.lifecycle.rewrite_output_sweep_race",
     kRacedObject, ""},
    {Kind::CheckpointPublicationFailed, "CheckpointPublicationFailed",
     "failed_precondition.lifecycle.checkpoint_publication", kReason, "checkpoint publication failed: "},
    {Kind::CheckpointSnapshotOrphaned, "CheckpointSnapshotOrphaned", "ambiguous_commit.lifecycle.checkpoint_snapshot",
     kObject | kReason, ""},
    {Kind::RetentionBlocked, "RetentionBlocked", "failed_precondition.lifecycle.retention", kReason,
     "retention blocked: "},
    {Kind::QuarantineProofBlocked, "QuarantineProofBlocked", "failed_precondition.lifecycle.quarantine", kReason,
     "quarantine proof blocked: "},
    {Kind::QuarantineInventoryMismatch, "QuarantineInventoryMismatch", "corruption.lifecycle.quarantine",
     kReason | kSource, "quarantine inventory mismatch: "},
    {Kind::QuarantinePublicationFailed, "QuarantinePublicationFailed",
     "failed_precondition.lifecycle.quarantine_publication", kReason | kSource, "quarantine publication failed: "},
    {Kind::QuarantinePublicationUncertain, "QuarantinePublicationUncertain",
     "ambiguous_commit.lifecycle.quarantine_publication", kReason | kSource, "quarantine publication uncertain: "},
    {Kind::PurgeProofBlocked, "PurgeProofBlocked", "failed_precondition.lifecycle.purge", kReason,
     "purge proof blocked: "},
    {Kind::QuarantineRepairInconclusive, "QuarantineRepairInconclusive",
     "failed_precondition.lifecycle.quarantine_repair", kReason | kSource, "quarantine repair inconclusive: "},
    {Kind::WalRetentionProofIncomplete, "WalRetentionProofIncomplete", "failed_precondition.lifecycle.wal_retention",
     kReason, "WAL retention proof incomplete: "},
    {Kind::CloseFailed, "CloseFailed", "failed_precondition.lifecycle.close", kReason, "close failed: "},
    {Kind::CloseTimeout, "CloseTimeout", "failed_precondition.lifecycle.close_timeout", kPhase | kReason, ""},
    {Kind::TimelineRecoveryMismatch, "TimelineRecoveryMismatch", "corruption.lifecycle.timeline", kReason,
     "timeline recovery mismatch: "},
    {Kind::WalTailRepairRejected, "WalTailRepairRejected", "failed_precondition.lifecycle.wal_tail_repair", kReason,
     "WAL tail repair rejected: "},
    {Kind::RecoveryVisibilityFailed, "RecoveryVisibilityFailed", "failed_precondition.lifecycle.recovery_visibility",
     kRecoveredVersion | kReason | kSource, ""},
    {Kind::LowerLayer, "LowerLayer", "", kLayer | kReason | kSource, ""},
};
// Checked at compile time against the number of kinds, so a kind added to the enum needs its row
// here as well.
static_assert(core::rows_follow_kinds(kLifecycleKinds, LifecycleError::kKindCount));

// The one way into the table: code, to_string, debug_string and name(Kind) all read their row
// through it.
const LifecycleKindRow& lifecycle_kind_row(Kind kind) { return core::kind_row(kLifecycleKinds, kind); }

// The same scheme for the layers below. `name` is the hyphenated word used in messages,
// `variant_name` the form used in debug output, for example "branch-runtime" and "BranchRuntime".
struct LifecycleLayerRow {
  LifecycleLowerLayer kind;
  std::string_view name;
  std::string_view variant_name;
  // Takes the place of the empty code in the LowerLayer row, so the class depends on the layer: a
  // backend failure is io, a format failure serialization.
  std::string_view code;
};

constexpr LifecycleLayerRow kLifecycleLayers[] = {
    {LifecycleLowerLayer::Backend, "backend", "Backend", "io.lifecycle.backend"},
    {LifecycleLowerLayer::Layout, "layout", "Layout", "internal.lifecycle.layout"},
    {LifecycleLowerLayer::Format, "format", "Format", "serialization.lifecycle.format"},
    {LifecycleLowerLayer::Service, "service", "Service", "failed_precondition.lifecycle.service"},
    {LifecycleLowerLayer::TableRuntime, "table-runtime", "TableRuntime", "failed_precondition.lifecycle.table_runtime"},
    {LifecycleLowerLayer::BranchRuntime, "branch-runtime", "BranchRuntime",
     "failed_precondition.lifecycle.branch_runtime"},
    {LifecycleLowerLayer::CommitRuntime, "commit-runtime", "CommitRuntime",
     "failed_precondition.lifecycle.commit_runtime"},
    {LifecycleLowerLayer::Core, "core", "Core", "internal.lifecycle.core"},
};
// The 8 is the number of layers, written out by hand; adding a layer means adding its row and
// raising this number.
static_assert(core::rows_follow_kinds(kLifecycleLayers, 8));

const LifecycleLayerRow& lifecycle_layer_row(LifecycleLowerLayer layer) {
  return core::kind_row(kLifecycleLayers, layer);
}
// The layer of LowerLayer; a value made without one reads as Backend.
const LifecycleLayerRow& lifecycle_layer_row(const std::optional<LifecycleLowerLayer>& layer) {
  return lifecycle_layer_row(layer.value_or(LifecycleLowerLayer::Backend));
}

}  // namespace

// One struct serves every kind. A factory fills the members of its kind and the rest keep their
// defaults, so a default read back does not tell whether the kind carries that member. The struct
// is completed here and not in the header, so members can be added without touching code that only
// uses the error.
struct LifecycleError::Payload {
  // These three are views and own nothing. The text given to a factory must outlive the error and
  // its copies, which string literals do; a string built at the call site would leave the error
  // pointing at freed memory.
  std::string_view field;
  std::string_view reason;
  std::string_view state;
  core::BranchId branch_id;
  // The expected and actual generations belong to BranchGenerationMismatch; `generation` below is
  // the value reported by BranchGenerationExhausted.
  uint64_t expected_generation = 0;
  uint64_t actual_generation = 0;
  uint64_t generation = 0;
  core::BranchId expected_branch;
  core::BranchId actual_branch;
  StorageMode storage_mode = StorageMode::Cache;
  // Unlike the text views above, the lists are owned, so a caller may build them on the spot and
  // move them in.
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
  // Empty when the pool has no limit by count; the message then ends its limit part after the
  // bytes.
  std::optional<uint64_t> limit_count;
  // Owned, because object names are built at run time. Empty when the name of the orphaned object
  // is not given.
  std::optional<std::string> object;
  std::vector<std::string> objects;
  std::optional<ObjectName> raced_object;
  ClosePhase phase = ClosePhase::QuiesceCommits;
  core::CommitVersion recovered_visible_version;
  // Set only by the factories for LowerLayer; empty for the other kinds.
  std::optional<LifecycleLowerLayer> layer;
  Source source;

  // Memberwise, and views compare by their characters, so two errors made separately from equal
  // values compare equal here as long as their sources do too.
  bool operator==(const Payload&) const = default;
};

// Also called for kinds built without any values: to_string and debug_string fetch the payload
// before they look at the kind, so WriterLockHeld goes through here as well.
const LifecycleError::Payload& LifecycleError::payload() const { return error_.payload(); }

// `field` is the name the user sees, with a dot for nested members. From the compaction check it
// gives "invalid lifecycle config compaction_io_policy.max_bytes_per_task: must be nonzero".
LifecycleError LifecycleError::invalid_config(std::string_view field, std::string_view reason) {
  return LifecycleError(Shared::with(Kind::InvalidConfig,
      set_field(&Payload::field, field), set_field(&Payload::reason, reason)));
}
// Kinds that carry just a reason, or a reason and a source, are built by with_reason; those with
// further values list them through with and set_field.
LifecycleError LifecycleError::invalid_lifecycle_state(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::InvalidLifecycleState, reason));
}
// The only factory that sets no payload values: its message is a constant sentence.
LifecycleError LifecycleError::writer_lock_held() { return LifecycleError(Shared(Kind::WriterLockHeld)); }
LifecycleError LifecycleError::invalid_open_plan(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::InvalidOpenPlan, reason));
}
LifecycleError LifecycleError::branch_already_exists(core::BranchId branch_id) {
  return LifecycleError(Shared::with(Kind::BranchAlreadyExists, set_field(&Payload::branch_id, branch_id)));
}
LifecycleError LifecycleError::branch_not_found(core::BranchId branch_id) {
  return LifecycleError(Shared::with(Kind::BranchNotFound, set_field(&Payload::branch_id, branch_id)));
}
// `state` is the text shown after "is not writable: ", and it is kept as a view like a reason.
LifecycleError LifecycleError::branch_not_writable(core::BranchId branch_id, std::string_view state) {
  return LifecycleError(Shared::with(Kind::BranchNotWritable,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::state, state)));
}
LifecycleError LifecycleError::branch_has_recovery_dependent_children(core::BranchId branch_id) {
  return LifecycleError(Shared::with(Kind::BranchHasRecoveryDependentChildren,
      set_field(&Payload::branch_id, branch_id)));
}
// The two generations have the same type, so the compiler does not notice a swap. With 3 and 5 the
// message ends "expected 3, actual 5".
LifecycleError LifecycleError::branch_generation_mismatch(core::BranchId branch_id, uint64_t expected,
                                                          uint64_t actual) {
  return LifecycleError(Shared::with(Kind::BranchGenerationMismatch,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::expected_generation, expected),
      set_field(&Payload::actual_generation, actual)));
}
// Carries the one generation that was reached, not an expected and actual pair.
LifecycleError LifecycleError::branch_generation_exhausted(core::BranchId branch_id, uint64_t generation) {
  return LifecycleError(Shared::with(Kind::BranchGenerationExhausted,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::generation, generation)));
}
LifecycleError LifecycleError::branch_history_unavailable(core::BranchId branch_id, std::string_view reason) {
  return LifecycleError(Shared::with(Kind::BranchHistoryUnavailable,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::reason, reason)));
}
// Has the same shape as branch_history_unavailable but its own kind and code, so callers can tell
// missing timestamp history from missing branch history without parsing text.
LifecycleError LifecycleError::insufficient_timestamp_history(core::BranchId branch_id, std::string_view reason) {
  return LifecycleError(Shared::with(Kind::InsufficientTimestampHistory,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::reason, reason)));
}
LifecycleError LifecycleError::pinned_view_release_blocked(core::BranchId branch_id, std::string_view reason) {
  return LifecycleError(Shared::with(Kind::PinnedViewReleaseBlocked,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::reason, reason)));
}
LifecycleError LifecycleError::source_has_unflushed_rows(core::BranchId branch_id) {
  return LifecycleError(Shared::with(Kind::SourceHasUnflushedRows, set_field(&Payload::branch_id, branch_id)));
}
// Both arguments are branch ids, expected first; swapping them compiles and turns the message
// around.
LifecycleError LifecycleError::branch_state_mismatch(core::BranchId expected, core::BranchId actual) {
  return LifecycleError(Shared::with(Kind::BranchStateMismatch,
      set_field(&Payload::expected_branch, expected), set_field(&Payload::actual_branch, actual)));
}
// Both lists are taken by value and moved into the payload. validate_capabilities_for_open gives
// up its own vectors this way, without a copy of either.
LifecycleError LifecycleError::capability_mismatch(StorageMode storage_mode, std::vector<BackendCapability> required,
                                                   std::vector<BackendCapability> missing) {
  return LifecycleError(Shared::with(Kind::CapabilityMismatch,
      set_field(&Payload::storage_mode, storage_mode), set_field(&Payload::required, std::move(required)),
      set_field(&Payload::missing, std::move(missing))));
}
LifecycleError LifecycleError::recovery_failed(std::string_view reason, Source source) {
  return LifecycleError(Shared::with_reason(Kind::RecoveryFailed, reason, std::move(source)));
}
// The cause travels along as the source. It appears in the debug form but not in the message,
// which is just the fixed phrase and the reason.
LifecycleError LifecycleError::recovery_corruption(std::string_view reason, Source source) {
  return LifecycleError(Shared::with_reason(Kind::RecoveryCorruption, reason, std::move(source)));
}
LifecycleError LifecycleError::maintenance_failed(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::MaintenanceFailed, reason));
}
// Its code is in the resource_exhausted class, while maintenance_failed and
// maintenance_task_failed are failed_precondition, so a full queue can be told from failed work by
// class alone.
LifecycleError LifecycleError::maintenance_queue_full(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::MaintenanceQueueFull, reason));
}
LifecycleError LifecycleError::maintenance_task_failed(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::MaintenanceTaskFailed, reason));
}
// `retryable` is the caller's verdict and is not derived from the severity. When true it adds "
// (retryable after maintenance)" to the message.
LifecycleError LifecycleError::storage_pressure_rejected(core::BranchId branch_id,
                                                         LifecycleStoragePressureSeverity severity,
                                                         LifecycleStoragePressureReason pressure_reason, bool retryable,
                                                         std::string_view reason) {
  return LifecycleError(Shared::with(Kind::StoragePressureRejected,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::severity, severity),
      set_field(&Payload::pressure_reason, pressure_reason), set_field(&Payload::retryable, retryable),
      set_field(&Payload::reason, reason)));
}
// Five uint64_t arguments follow one another: requested, used and limit in bytes, then requested
// and used as counts. The compiler cannot catch a wrong order, so check calls against this list.
LifecycleError LifecycleError::storage_budget_exceeded(StorageBudgetPool pool, uint64_t requested_bytes,
                                                       uint64_t used_bytes, uint64_t limit_bytes,
                                                       uint64_t requested_count, uint64_t used_count,
                                                       std::optional<uint64_t> limit_count, std::string_view reason) {
  return LifecycleError(Shared::with(Kind::StorageBudgetExceeded,
      set_field(&Payload::pool, pool), set_field(&Payload::requested_bytes, requested_bytes),
      set_field(&Payload::used_bytes, used_bytes), set_field(&Payload::limit_bytes, limit_bytes),
      set_field(&Payload::requested_count, requested_count), set_field(&Payload::used_count, used_count),
      set_field(&Payload::limit_count, limit_count), set_field(&Payload::reason, reason)));
}
LifecycleError LifecycleError::flush_publication_failed(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::FlushPublicationFailed, reason));
}
// For a publication whose result is not known. The ambiguous_commit class of its code separates it
// from flush_publication_failed, which is a failed_precondition.
LifecycleError LifecycleError::flush_publication_uncertain(std::string_view reason, Source source) {
  return LifecycleError(Shared::with_reason(Kind::FlushPublicationUncertain, reason, std::move(source)));
}
// Names the object left behind when the caller knows it; with nullopt the message drops the " at "
// part.
LifecycleError LifecycleError::flush_publication_orphaned(std::optional<std::string> object, std::string_view reason,
                                                          Source source) {
  return LifecycleError(Shared::with(Kind::FlushPublicationOrphaned,
      set_field(&Payload::object, std::move(object)), set_field(&Payload::reason, reason),
      set_field(&Payload::source, std::move(source))));
}
// Shares its shape with the uncertain and orphaned forms below except for the object list: a plain
// failure names no objects.
LifecycleError LifecycleError::rewrite_publication_failed(std::string_view reason, Source source) {
  return LifecycleError(Shared::with_reason(Kind::RewritePublicationFailed, reason, std::move(source)));
}
// Takes a list where the flush form takes one optional name, since a rewrite can concern several
// objects. An empty list is allowed and leaves the names out of the message.
LifecycleError LifecycleError::rewrite_publication_uncertain(std::vector<std::string> objects, std::string_view reason,
                                                             Source source) {
  return LifecycleError(Shared::with(Kind::RewritePublicationUncertain,
      set_field(&Payload::objects, std::move(objects)), set_field(&Payload::reason, reason),
      set_field(&Payload::source, std::move(source))));
}
// The same arguments as the uncertain form, and to_string formats both in one case; the kind and
// the code are what tells them apart.
LifecycleError LifecycleError::rewrite_publication_orphaned(std::vector<std::string> objects, std::string_view reason,
                                                            Source source) {
  return LifecycleError(Shared::with(Kind::RewritePublicationOrphaned,
      set_field(&Payload::objects, std::move(objects)), set_field(&Payload::reason, reason),
      set_field(&Payload::source, std::move(source))));
}
LifecycleError LifecycleError::table_manifest_publication_failed(std::string_view reason, Source source) {
  return LifecycleError(Shared::with_reason(Kind::TableManifestPublicationFailed, reason, std::move(source)));
}
// Same arguments as the failed form above but an ambiguous_commit code, so choosing between the
// two factories decides how callers classify the outcome.
LifecycleError LifecycleError::table_manifest_publication_uncertain(std::string_view reason, Source source) {
  return LifecycleError(Shared::with_reason(Kind::TableManifestPublicationUncertain, reason, std::move(source)));
}
// Classed as corruption, unlike the publication and install errors around it.
LifecycleError LifecycleError::table_manifest_recovery_mismatch(std::string_view reason, Source source) {
  return LifecycleError(Shared::with_reason(Kind::TableManifestRecoveryMismatch, reason, std::move(source)));
}
LifecycleError LifecycleError::table_manifest_branch_install_failed(std::string_view reason, Source source) {
  return LifecycleError(Shared::with_reason(Kind::TableManifestBranchInstallFailed, reason, std::move(source)));
}
LifecycleError LifecycleError::table_manifest_checkpoint_conflict(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::TableManifestCheckpointConflict, reason));
}
// Carries only the object and no reason, and is the one kind whose code is in the unavailable
// class.
LifecycleError LifecycleError::rewrite_output_raced_sweep(ObjectName object) {
  return LifecycleError(Shared::with(Kind::RewriteOutputRacedSweep,
      set_field(&Payload::raced_object, std::move(object))));
}
LifecycleError LifecycleError::checkpoint_publication_failed(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::CheckpointPublicationFailed, reason));
}
// Like the flush form, but with no source parameter: only the object, if known, and the reason.
LifecycleError LifecycleError::checkpoint_snapshot_orphaned(std::optional<std::string> object,
                                                            std::string_view reason) {
  return LifecycleError(Shared::with(Kind::CheckpointSnapshotOrphaned,
      set_field(&Payload::object, std::move(object)), set_field(&Payload::reason, reason)));
}
LifecycleError LifecycleError::retention_blocked(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::RetentionBlocked, reason));
}
LifecycleError LifecycleError::quarantine_proof_blocked(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::QuarantineProofBlocked, reason));
}
// Classed as corruption, while the proof, publication-failed and repair kinds for quarantine are
// failed_precondition.
LifecycleError LifecycleError::quarantine_inventory_mismatch(std::string_view reason, Source source) {
  return LifecycleError(Shared::with_reason(Kind::QuarantineInventoryMismatch, reason, std::move(source)));
}
LifecycleError LifecycleError::quarantine_publication_failed(std::string_view reason, Source source) {
  return LifecycleError(Shared::with_reason(Kind::QuarantinePublicationFailed, reason, std::move(source)));
}
LifecycleError LifecycleError::quarantine_publication_uncertain(std::string_view reason, Source source) {
  return LifecycleError(Shared::with_reason(Kind::QuarantinePublicationUncertain, reason, std::move(source)));
}
LifecycleError LifecycleError::purge_proof_blocked(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::PurgeProofBlocked, reason));
}
LifecycleError LifecycleError::quarantine_repair_inconclusive(std::string_view reason, Source source) {
  return LifecycleError(Shared::with_reason(Kind::QuarantineRepairInconclusive, reason, std::move(source)));
}
LifecycleError LifecycleError::wal_retention_proof_incomplete(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::WalRetentionProofIncomplete, reason));
}
LifecycleError LifecycleError::close_failed(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::CloseFailed, reason));
}
// Records the phase in which the time ran out, so the message reads "close timed out during", the
// phase name and the reason. close_failed has no phase to report.
LifecycleError LifecycleError::close_timeout(ClosePhase phase, std::string_view reason) {
  return LifecycleError(Shared::with(Kind::CloseTimeout,
      set_field(&Payload::phase, phase), set_field(&Payload::reason, reason)));
}
LifecycleError LifecycleError::timeline_recovery_mismatch(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::TimelineRecoveryMismatch, reason));
}
LifecycleError LifecycleError::wal_tail_repair_rejected(std::string_view reason) {
  return LifecycleError(Shared::with_reason(Kind::WalTailRepairRejected, reason));
}
// The version is printed in both the message and the debug form, so a log line shows which
// recovered version could not be made visible.
LifecycleError LifecycleError::recovery_visibility_failed(core::CommitVersion recovered_visible_version,
                                                          std::string_view reason, Source source) {
  return LifecycleError(Shared::with(Kind::RecoveryVisibilityFailed,
      set_field(&Payload::recovered_visible_version, recovered_visible_version), set_field(&Payload::reason, reason),
      set_field(&Payload::source, std::move(source))));
}
// The general form, for callers that already hold a Source. The wrappers below fix the layer and
// the reason for errors of particular types.
LifecycleError LifecycleError::lower_layer(LifecycleLowerLayer layer, std::string_view reason, Source source) {
  return LifecycleError(Shared::with(Kind::LowerLayer,
      set_field(&Payload::layer, layer), set_field(&Payload::reason, reason),
      set_field(&Payload::source, std::move(source))));
}

// The reason is fixed, so the message is the same for every branch error: "lifecycle lower layer
// branch-runtime failed: branch runtime failed". What went wrong has to be read from the wrapped
// error.
LifecycleError LifecycleError::branch_runtime_failed(branch::BranchRuntimeError error) {
  return lower_layer_with(LifecycleLowerLayer::BranchRuntime, "branch runtime failed", std::move(error));
}

// Always yields the CommitRuntime layer; an error that may come from the commit timeline should go
// through commit_timeline_error, which sorts out the timeline kinds first.
LifecycleError LifecycleError::commit_runtime_failed(commit::CommitRuntimeError error) {
  return lower_layer_with(LifecycleLowerLayer::CommitRuntime, "commit runtime failed", std::move(error));
}

// Reported under Core, so its code is internal.lifecycle.core and not a precondition failure like
// the two wrappers above.
LifecycleError LifecycleError::digest_failed(core::Sha256Error error) {
  return lower_layer_with(LifecycleLowerLayer::Core, "sha-256 digest failed", error);
}

// Sorts a commit error by its kind: a bad or conflicting timeline fact becomes a corruption error
// of the lifecycle itself, and the rest is wrapped as a commit runtime failure.
LifecycleError LifecycleError::commit_timeline_error(commit::CommitRuntimeError error) {
  using CK = commit::CommitRuntimeError::Kind;
  // Only the reason text is carried over for these two kinds; the commit error is not attached. It
  // is destroyed on return while the reason is kept as a view, so commit reasons must be text that
  // outlives their error.
  if (error.kind() == CK::InvalidTimelineFact || error.kind() == CK::TimelineConflict)
    return timeline_recovery_mismatch(error.reason());
  // The move happens only on this path; the branch above has already returned after reading the
  // reason.
  return commit_runtime_failed(std::move(error));
}

// ---- accessors ----

std::string_view LifecycleError::field() const { return payload().field; }
// The accessors do not check the kind. For a kind that lacks the member they return its default,
// here an empty view, so test kind() first wherever a default could pass for a real value.
std::string_view LifecycleError::reason() const { return payload().reason; }
std::string_view LifecycleError::state() const { return payload().state; }
// A default BranchId for kinds that name no branch, and also for BranchStateMismatch, which fills
// the expected and actual branches instead.
core::BranchId LifecycleError::branch_id() const { return payload().branch_id; }
uint64_t LifecycleError::expected_generation() const { return payload().expected_generation; }
uint64_t LifecycleError::actual_generation() const { return payload().actual_generation; }
uint64_t LifecycleError::generation() const { return payload().generation; }
core::BranchId LifecycleError::expected_branch() const { return payload().expected_branch; }
core::BranchId LifecycleError::actual_branch() const { return payload().actual_branch; }
StorageMode LifecycleError::storage_mode() const { return payload().storage_mode; }
// This span, like the one below, points into the payload. It must not be kept after the payload is
// gone, for example when taken from a temporary error.
std::span<const BackendCapability> LifecycleError::required_capabilities() const { return payload().required; }
std::span<const BackendCapability> LifecycleError::missing_capabilities() const { return payload().missing; }
LifecycleStoragePressureSeverity LifecycleError::severity() const { return payload().severity; }
LifecycleStoragePressureReason LifecycleError::pressure_reason() const { return payload().pressure_reason; }
// Set only for StoragePressureRejected. False from another kind, such as MaintenanceQueueFull,
// means the question was not answered, not that a retry is pointless.
bool LifecycleError::retryable() const { return payload().retryable; }
StorageBudgetPool LifecycleError::pool() const { return payload().pool; }
uint64_t LifecycleError::requested_bytes() const { return payload().requested_bytes; }
uint64_t LifecycleError::used_bytes() const { return payload().used_bytes; }
uint64_t LifecycleError::limit_bytes() const { return payload().limit_bytes; }
uint64_t LifecycleError::requested_count() const { return payload().requested_count; }
uint64_t LifecycleError::used_count() const { return payload().used_count; }
// Empty has two meanings: a budget error without a count limit, or a kind that is no budget error
// at all.
std::optional<uint64_t> LifecycleError::limit_count() const { return payload().limit_count; }
// Filled for an orphaned flush or checkpoint snapshot. The rewrite kinds use objects() for a list,
// and a raced sweep uses raced_object().
const std::optional<std::string>& LifecycleError::object() const { return payload().object; }
std::span<const std::string> LifecycleError::objects() const { return payload().objects; }
const std::optional<ObjectName>& LifecycleError::raced_object() const { return payload().raced_object; }
// Reads QuiesceCommits for kinds other than CloseTimeout, which looks like a real phase, so check
// the kind before using it.
ClosePhase LifecycleError::phase() const { return payload().phase; }
core::CommitVersion LifecycleError::recovered_visible_version() const { return payload().recovered_visible_version; }
// Returns the raw optional, without the fallback to Backend that the code, the message and the
// debug form apply.
std::optional<LifecycleLowerLayer> LifecycleError::layer() const { return payload().layer; }
const LifecycleError::Source& LifecycleError::source() const { return payload().source; }

// Forwards to the comparison of the shared part, which relies on the memberwise Payload comparison
// above.
bool LifecycleError::operator==(const LifecycleError& other) const { return error_ == other.error_; }

// ---- codes ----

std::string_view LifecycleError::code() const {
  // The LowerLayer row holds an empty code, so this case has to be answered before the table
  // lookup.
  if (kind() == Kind::LowerLayer) return lifecycle_layer_row(payload().layer).code;
  return lifecycle_kind_row(kind()).code;
}

// ---- messages ----

namespace {

// Joins with a bare comma, so two objects a and b read "a,b"; one name gives no comma and an empty
// list gives an empty string.
std::string joined_objects(std::span<const std::string> objects) {
  std::string out;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (i > 0) out += ',';
    out += objects[i];
  }
  return out;
}

}  // namespace

std::string LifecycleError::to_string() const {
  const Payload& p = payload();
  const std::string_view prefix = lifecycle_kind_row(kind()).reason_prefix;
  // Answers the kinds with a fixed phrase in one place: CloseFailed with the reason "x" gives
  // "close failed: x". The kinds that go on to the switch are those with an empty prefix.
  if (!prefix.empty()) return cat_text({prefix, p.reason});
  // Rendered once for the many cases that name a branch; kinds without one produce the text of a
  // default id and ignore it.
  const std::string branch = core::to_string(p.branch_id);
  switch (kind()) {
    case Kind::InvalidConfig: return cat_text({"invalid lifecycle config ", p.field, ": ", p.reason});
    case Kind::WriterLockHeld: return "the database writer lock is held by another opener";
    case Kind::BranchAlreadyExists: return "branch already exists: " + branch;
    case Kind::BranchNotFound: return "branch not found: " + branch;
    case Kind::BranchNotWritable: return cat_text({"branch ", branch, " is not writable: ", p.state});
    case Kind::BranchHasRecoveryDependentChildren:
      return "branch " + branch + " is the source of a live fork whose recovery depends on it";
    case Kind::BranchGenerationMismatch:
      return "branch generation mismatch for " + branch + ": expected " + std::to_string(p.expected_generation) +
             ", actual " + std::to_string(p.actual_generation);
    case Kind::BranchGenerationExhausted:
      return "branch generation exhausted for " + branch + ": " + std::to_string(p.generation);
    case Kind::BranchHistoryUnavailable:
      return cat_text({"branch retained history unavailable for ", branch, ": ", p.reason});
    case Kind::InsufficientTimestampHistory:
      return cat_text({"branch timestamp history insufficient for ", branch, ": ", p.reason});
    case Kind::PinnedViewReleaseBlocked: return cat_text({"pinned view release blocked for ", branch, ": ", p.reason});
    case Kind::SourceHasUnflushedRows: return "fork source " + branch + " contains unflushed rows";
    case Kind::BranchStateMismatch:
      return "branch state mismatch: expected " + core::to_string(p.expected_branch) + ", actual " +
             core::to_string(p.actual_branch);
    case Kind::CapabilityMismatch:
      // Both lists are printed in full, so the reader sees the whole requirement beside the part
      // that is missing. An empty list shows as "none".
      return cat_text({"storage capability mismatch for ", name(p.storage_mode), ": required ",
                       display_capabilities(p.required), "; missing ", display_capabilities(p.missing)});
    case Kind::StoragePressureRejected: {
      std::string out = cat_text({"branch ", branch, " commit rejected by ", name(p.severity),
                                  " storage pressure from ", name(p.pressure_reason), ": ", p.reason});
      // Only the true case is spelled out; a rejection that is not retryable gets no remark.
      if (p.retryable) out += " (retryable after maintenance)";
      return out;
    }
    case Kind::StorageBudgetExceeded: {
      // Bytes and counts are paired. Requesting 100 bytes and 1 item with 950 and 9 used against
      // limits of 1000 and 10 reads "requested 100 bytes/1 count, used 950 bytes/9 count, limit
      // 1000 bytes/10 count".
      std::string out = cat_text({"storage budget exceeded for ", name(p.pool), ": requested "}) +
                        std::to_string(p.requested_bytes) + " bytes/" + std::to_string(p.requested_count) +
                        " count, used " + std::to_string(p.used_bytes) + " bytes/" + std::to_string(p.used_count) +
                        " count, limit " + std::to_string(p.limit_bytes) + " bytes";
      // Tests that a limit is present, not its value, so a count limit of 0 is still printed.
      if (p.limit_count) out += "/" + std::to_string(*p.limit_count) + " count";
      return out + cat_text({": ", p.reason});
    }
    case Kind::FlushPublicationOrphaned:
      // The word " at " and the name depend on the same test, so they appear or vanish together
      // and the colon follows directly when no object is known.
      return cat_text({"flush publication orphaned", p.object ? " at " : "", p.object ? *p.object : "", ": ",
                       p.reason});
    case Kind::RewritePublicationUncertain:
    case Kind::RewritePublicationOrphaned: {
      // The two kinds differ only in this opening phrase; the object list and the reason are added
      // the same way for both.
      std::string out = kind() == Kind::RewritePublicationUncertain ? "table rewrite publication uncertain"
                                                                    : "table rewrite publication orphaned";
      if (!p.objects.empty()) out += " at " + joined_objects(p.objects);
      return out + cat_text({": ", p.reason});
    }
    case Kind::RewriteOutputRacedSweep:
      // Without an object the name is simply empty, which avoids reading an empty optional.
      return cat_text({"table rewrite output raced a table-object sweep: ",
                  p.raced_object ? p.raced_object->view() : std::string_view()});
    case Kind::CheckpointSnapshotOrphaned:
      return cat_text({"checkpoint snapshot orphaned", p.object ? " at " : "", p.object ? *p.object : "", ": ",
                       p.reason});
    case Kind::CloseTimeout: return cat_text({"close timed out during ", name(p.phase), ": ", p.reason});
    case Kind::RecoveryVisibilityFailed:
      return "recovery visibility failed at " + std::to_string(p.recovered_visible_version.get()) +
             cat_text({": ", p.reason});
    case Kind::LowerLayer:
      // Uses the hyphenated layer name; a payload without a layer is described as "backend", in
      // line with code().
      return cat_text({"lifecycle lower layer ", lifecycle_layer_row(p.layer).name, " failed: ", p.reason});
    // Because of this default the compiler does not point out a missing case: a new kind with an
    // empty reason_prefix and no case above would get an empty message.
    default: break;  // the kinds of a fixed phrase and a reason, answered above
  }
  return {};
}

// ---- debug ----

std::string LifecycleError::debug_string() const {
  const Payload& p = payload();
  // The mask alone decides what is printed. A new field needs its bit, a line below in the right
  // place, and the bit in the row of each kind that carries it.
  const uint32_t fields = lifecycle_kind_row(kind()).fields;
  core::DebugFields out(name(kind()));
  // Free text goes through add_quoted, numbers through add_number, and values that are already
  // rendered, such as enum names and lists, through add.
  if (fields & kField) out.add_quoted("field", p.field);
  if (fields & kLayer) out.add("layer", lifecycle_layer_row(p.layer).variant_name);
  if (fields & kBranchId) out.add("branch_id", core::debug_string(p.branch_id));
  if (fields & kState) out.add_quoted("state", p.state);
  if (fields & kExpectedGeneration) out.add_number("expected", p.expected_generation);
  if (fields & kActualGeneration) out.add_number("actual", p.actual_generation);
  if (fields & kGeneration) out.add_number("generation", p.generation);
  // Shares its label with the expected generation above; the type of the value shows which one is
  // meant.
  if (fields & kExpectedBranch) out.add("expected", core::debug_string(p.expected_branch));
  if (fields & kActualBranch) out.add("actual", core::debug_string(p.actual_branch));
  // The debug form uses variant_name where the message uses name, here and for the pressure and
  // budget enums and the layer.
  if (fields & kStorageMode) out.add("storage_mode", variant_name(p.storage_mode));
  if (fields & kRequired) out.add("required", backend::debug_string(std::span<const BackendCapability>(p.required)));
  if (fields & kMissing) out.add("missing", backend::debug_string(std::span<const BackendCapability>(p.missing)));
  if (fields & kSeverity) out.add("severity", variant_name(p.severity));
  if (fields & kPressureReason) out.add("pressure_reason", variant_name(p.pressure_reason));
  if (fields & kRetryable) out.add("retryable", p.retryable ? "true" : "false");
  // Prints the whole budget group, in the order in which the factory takes its arguments.
  if (fields & kBudget) {
    out.add("pool", variant_name(p.pool));
    out.add_number("requested_bytes", p.requested_bytes);
    out.add_number("used_bytes", p.used_bytes);
    out.add_number("limit_bytes", p.limit_bytes);
    out.add_number("requested_count", p.requested_count);
    out.add_number("used_count", p.used_count);
    // Goes through add_optional so that an absent limit stays distinct from a limit of zero.
    out.add_optional("limit_count", p.limit_count, [](uint64_t count) { return std::to_string(count); });
  }
  if (fields & kObject) out.add_optional("object", p.object, core::quoted_text);
  if (fields & kObjects) {
    // Separated by a comma and a space and quoted one by one, unlike the bare list in the message;
    // no objects gives "[]".
    std::string list = "[";
    for (size_t i = 0; i < p.objects.size(); ++i) list += (i > 0 ? ", " : "") + core::quoted_text(p.objects[i]);
    out.add("objects", list + "]");
  }
  // Printed as a plain quoted name, empty if none is set, where the kObject line above shows an
  // optional.
  if (fields & kRacedObject)
    out.add_quoted("object", p.raced_object ? p.raced_object->view() : std::string_view());
  if (fields & kPhase) out.add("phase", name(p.phase));
  if (fields & kRecoveredVersion) out.add_number("recovered_visible_version", p.recovered_visible_version.get());
  if (fields & kReason) out.add_quoted("reason", p.reason);
  // Last, so the nested cause comes after the error's own fields.
  if (fields & kSource) out.add_source("source", p.source);
  return out.finish();
}

// ---- names ----

std::string_view name(LifecycleLowerLayer layer) { return lifecycle_layer_row(layer).name; }
// The debug spelling, such as "TableRuntime"; name above gives "table-runtime" for messages.
std::string_view variant_name(LifecycleLowerLayer layer) { return lifecycle_layer_row(layer).variant_name; }

// Lists names in the order given, joined by a comma and a space. The word "none" for an empty list
// keeps a message such as "missing none" readable.
std::string display_capabilities(std::span<const BackendCapability> capabilities) {
  if (capabilities.empty()) return "none";
  std::string out;
  for (size_t i = 0; i < capabilities.size(); ++i) {
    if (i > 0) out += ", ";
    out += backend::name(capabilities[i]);
  }
  return out;
}

// Gives the spelling of the enumerator, such as "CloseTimeout", with which debug_string also
// opens; for stable identification by callers there is code().
std::string_view name(LifecycleError::Kind kind) { return lifecycle_kind_row(kind).name; }

// The error rides on the commit path's Result: a kind and one shared block.
static_assert(sizeof(LifecycleError) <= 3 * sizeof(void*));

}  // namespace morvex::storage::lifecycle
