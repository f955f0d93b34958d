// Names, scope rules and the conversions of explicit maintenance: lifecycle
// outcomes and WAL-growth evaluations into summaries, and the requests an
// explicit flush and compaction run with.
#include "storage/api/storage_maintenance.h"

#include "core/enum_names.h"
#include "storage/api/map_lower_error.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::api {
namespace {

// Translates between explicit maintenance requests and the lifecycle layer. On the way in,
// scope_rule says which scopes a kind accepts, and the boundary helpers derive flush and
// compaction names from the branch id alone. On the way out, each summary builder starts from a
// default MaintenanceSummary, copies kind and scope from the request and fills in what its source
// knows. Errors pass through lifecycle_error_facts and health through health_state, so a missing
// error or health record stays absent instead of turning into a zero that would read as a real
// value.
std::optional<uint8_t> health_state(const std::optional<lifecycle::RecoveryHealth>& health) {
  if (!health) return std::nullopt;
  return static_cast<uint8_t>(health->tag());
}

}  // namespace

constexpr core::EnumName<StorageMaintenanceKind> kStorageMaintenanceKindNames[] = {
    {StorageMaintenanceKind::Checkpoint, "Checkpoint"}, {StorageMaintenanceKind::Flush, "Flush"},
    {StorageMaintenanceKind::Compaction, "Compaction"}, {StorageMaintenanceKind::Materialization, "Materialization"},
    {StorageMaintenanceKind::Retention, "Retention"},   {StorageMaintenanceKind::SnapshotPruning, "SnapshotPruning"},
    {StorageMaintenanceKind::Reclaim, "Reclaim"},       {StorageMaintenanceKind::Quarantine, "Quarantine"},
    {StorageMaintenanceKind::Purge, "Purge"},           {StorageMaintenanceKind::Repair, "Repair"},
    {StorageMaintenanceKind::WalGrowth, "WalGrowth"},
};
std::string_view name(StorageMaintenanceKind kind) {
  return core::enum_name(kStorageMaintenanceKindNames, kind, "Unknown");
}

// The switch lists every kind and has no default, so a compiler can warn when a new kind is added
// without a rule.
StorageMaintenanceScopeRule scope_rule(StorageMaintenanceKind kind) {
  switch (kind) {
    case StorageMaintenanceKind::Checkpoint:
    case StorageMaintenanceKind::Repair:
      return StorageMaintenanceScopeRule::Either;
    case StorageMaintenanceKind::Flush:
    case StorageMaintenanceKind::Compaction:
    case StorageMaintenanceKind::Materialization:
    case StorageMaintenanceKind::Reclaim:
    case StorageMaintenanceKind::Purge:
      return StorageMaintenanceScopeRule::Branch;
    case StorageMaintenanceKind::Retention:
    case StorageMaintenanceKind::SnapshotPruning:
    case StorageMaintenanceKind::Quarantine:
    case StorageMaintenanceKind::WalGrowth:
      return StorageMaintenanceScopeRule::None;
  }
  // Reached only by a value outside the enum, which is then treated as a kind that takes no
  // branch.
  return StorageMaintenanceScopeRule::None;
}

constexpr core::EnumName<MaintenanceWalGrowthAction> kMaintenanceWalGrowthActionNames[] = {
    {MaintenanceWalGrowthAction::Disabled, "Disabled"}, {MaintenanceWalGrowthAction::WithinLimits, "WithinLimits"},
    {MaintenanceWalGrowthAction::Enqueued, "Enqueued"}, {MaintenanceWalGrowthAction::Coalesced, "Coalesced"},
    {MaintenanceWalGrowthAction::Deferred, "Deferred"}, {MaintenanceWalGrowthAction::NotApplicable, "NotApplicable"},
};
std::string_view name(MaintenanceWalGrowthAction action) {
  return core::enum_name(kMaintenanceWalGrowthActionNames, action, "Unknown");
}

// Input and result use different numberings, so a cast would be wrong: lifecycle 4 is Deferred,
// while the API value 4 is Enqueued.
MaintenanceWalGrowthAction map_wal_growth_action(uint8_t lifecycle_action) {
  switch (lifecycle_action) {
    case 0: return MaintenanceWalGrowthAction::Disabled;
    case 1: return MaintenanceWalGrowthAction::WithinLimits;
    case 2: return MaintenanceWalGrowthAction::Enqueued;
    case 3: return MaintenanceWalGrowthAction::Coalesced;
    case 4: return MaintenanceWalGrowthAction::Deferred;
    // kWalGrowthActionNoWal lands here together with bytes that have no mapping, so the result
    // does not tell the two apart.
    default: return MaintenanceWalGrowthAction::NotApplicable;
  }
}

// Renders a selection of the fields. Object names, reason class, blocked, health, error class and
// the checkpoint values are left out, so two unequal summaries can print the same text.
std::string debug_string(const MaintenanceSummary& summary) {
  std::string text = "MaintenanceSummary { kind: " + std::string(name(summary.kind)) + ", scope: " +
                     (summary.scope ? core::to_string(*summary.scope) : std::string("None")) +
                     ", status: " + std::string(lifecycle::name(summary.status)) +
                     ", reason: " + (summary.reason ? "\"" + std::string(*summary.reason) + "\"" : std::string("None")) +
                     ", object_count: " + std::to_string(summary.object_count) +
                     ", byte_count: " + std::to_string(summary.byte_count) +
                     ", unit_count: " + std::to_string(summary.unit_count) +
                     ", retryable: " + (summary.retryable ? "true" : "false") +
                     ", error_code: " + summary.error_code.value_or("None");
  // Appended only when the section is present, and then by its action alone, without the WAL
  // figures.
  if (summary.wal_growth) text += ", wal_growth: " + std::string(name(summary.wal_growth->action));
  return text + " }";
}

std::pair<std::optional<std::string>, std::optional<StorageApiErrorClass>> lifecycle_error_facts(
    const std::optional<lifecycle::LifecycleError>& error) {
  if (!error) return {std::nullopt, std::nullopt};
  const StorageApiError mapped = map_lifecycle_error(*error);
  // The code goes into an owned string because mapped is destroyed on return. Both halves come
  // from one mapping, so code and class are either both present or both absent.
  return {std::string(mapped.code()), mapped.error_class()};
}

MaintenanceSummary map_maintenance_summary(const StorageMaintenanceRequest& request,
                                           const lifecycle::MaintenanceOutcome& outcome) {
  // The checkpoint fields and wal_growth are not set in this function and keep their defaults.
  MaintenanceSummary summary;
  summary.kind = request.kind;
  summary.scope = request.scope;
  summary.status = outcome.status;
  summary.reason = outcome.reason;
  // Converted only when present; an absent class must not become 0, which means deferral.
  if (outcome.reason_class) summary.reason_class = static_cast<uint8_t>(*outcome.reason_class);
  summary.objects = outcome.objects;
  summary.object_count = outcome.object_count;
  summary.byte_count = outcome.byte_count;
  summary.unit_count = outcome.unit_count;
  summary.retryable = outcome.retryable;
  summary.blocked = outcome.blocked;
  summary.recovery_health_state = health_state(outcome.recovery_health);
  std::tie(summary.error_code, summary.error_class) = lifecycle_error_facts(outcome.source_error);
  return summary;
}

// For work put off without a lifecycle outcome to report: no error, no health record, and
// retryable and blocked stay false.
MaintenanceSummary deferred_maintenance_summary(const StorageMaintenanceRequest& request, std::string_view reason) {
  MaintenanceSummary summary;
  summary.kind = request.kind;
  summary.scope = request.scope;
  summary.status = lifecycle::MaintenanceOutcomeStatus::Deferred;
  // The summary stores the view, not a copy, so the text behind it must outlive the summary, as a
  // string literal does.
  summary.reason = reason;
  summary.reason_class = static_cast<uint8_t>(lifecycle::MaintenanceReasonClass::Deferral);
  return summary;
}

MaintenanceSummary wal_growth_maintenance_summary(const StorageMaintenanceRequest& request,
                                                  const lifecycle::LifecycleWalGrowthOutcome& outcome) {
  MaintenanceWalGrowthSummary section;
  section.action = map_wal_growth_action(outcome.action);
  // The lifecycle layer marks "no trigger" with a reserved value; here it becomes an absent
  // optional, so callers never see that value.
  if (outcome.trigger != lifecycle::kNoWalGrowthTrigger) section.trigger = outcome.trigger;
  // Taken from the receipt rather than from the action.
  section.enqueued = outcome.enqueue_receipt.has_value();
  section.retained_wal_bytes = outcome.growth_facts.retained_bytes;
  section.retained_wal_segments = outcome.growth_facts.segment_count;
  section.commits_since_watermark = outcome.commits_since_flush_watermark;
  section.recovery_health_state = health_state(outcome.health);
  std::tie(section.error_code, section.error_class) = lifecycle_error_facts(outcome.error);

  MaintenanceSummary summary;
  summary.kind = request.kind;
  summary.scope = request.scope;
  // Compares in the lifecycle numbering, so section.action cannot be used in its place. The action
  // alone decides the status: an error in the outcome leaves it unchanged and shows in error_code
  // and error_class.
  summary.status = outcome.action == lifecycle::action_byte(lifecycle::LifecycleWalGrowthAction::Deferred)
                       ? lifecycle::MaintenanceOutcomeStatus::Deferred
                       : lifecycle::MaintenanceOutcomeStatus::Completed;
  summary.error_code = section.error_code;
  summary.error_class = section.error_class;
  summary.recovery_health_state = section.recovery_health_state;
  // Must stay last, because the lines above still read the section's error and health, and the
  // move may empty its strings.
  summary.wal_growth = std::move(section);
  return summary;
}

// Both names depend only on the branch id, so repeated flush requests for one branch carry the
// same seed and object id.
ApiResult<lifecycle::FlushFrozenRequest> flush_request_for_boundary(const core::BranchId& branch_id) {
  const std::string seed = "storage-boundary-flush-" + core::to_string(branch_id);
  const std::string object_id = "storage-boundary-flush-" + core::to_string(branch_id);
  // The seed is checked first. While both texts are identical, a refusal names the seed field; the
  // second check starts to matter once the two are built differently.
  for (const auto& [field, value] : {std::pair<std::string_view, const std::string&>{"table identity seed", seed},
                                     std::pair<std::string_view, const std::string&>{"table object id", object_id}}) {
    if (auto valid = lifecycle::validate_single_component(field, value); !valid) {
      return std::unexpected(StorageApiError::invalid_argument(field, valid.error().reason()));
    }
  }
  // An empty frozen_index selects the oldest frozen memtable instead of a particular one.
  return lifecycle::FlushFrozenRequest{
      .frozen_index = std::nullopt, .table_identity_seed = seed, .table_object_id = object_id,
      .branch_id = branch_id, .level = 0};
}

// The same branch gives the same identity each time, and the prefix keeps it distinct from that
// branch's flush names.
std::string compaction_identity_for_boundary(const core::BranchId& branch_id) {
  return "storage-boundary-compaction-" + core::to_string(branch_id);
}

}  // namespace morvex::storage::api
