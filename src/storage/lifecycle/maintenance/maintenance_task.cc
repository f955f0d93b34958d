// Kind table, constructors and legality rules of maintenance task requests.
#include "storage/lifecycle/maintenance/maintenance_task.h"

#include "core/enum_names.h"
#include "core/optional_text.h"

namespace morvex::storage::lifecycle {
namespace {

using Tag = MaintenanceTaskScope::Tag;

// The table of kind and scope pairs that validate accepts. Only the tag is examined, so a branch
// id, level or layer index is not checked here.
bool scope_is_legal(MaintenanceTaskKind kind, Tag tag) {
  switch (kind) {
    case MaintenanceTaskKind::Flush: return tag == Tag::Global || tag == Tag::Branch;
    // Both scopes are legal, though checkpoint_with_options builds the Checkpoint one.
    case MaintenanceTaskKind::Checkpoint: return tag == Tag::Global || tag == Tag::Checkpoint;
    case MaintenanceTaskKind::FlushWatermark:
    case MaintenanceTaskKind::WalTruncation: return tag == Tag::Wal;
    case MaintenanceTaskKind::Compaction: return tag == Tag::TableLevel;
    case MaintenanceTaskKind::Materialization: return tag == Tag::InheritedLayer;
    case MaintenanceTaskKind::SnapshotPruning: return tag == Tag::Retention;
    // Two jobs share this kind: table_object_retention builds the Branch form and retention builds
    // the Retention form.
    case MaintenanceTaskKind::Retention: return tag == Tag::Branch || tag == Tag::Retention;
    case MaintenanceTaskKind::Quarantine: return tag == Tag::Quarantine;
    case MaintenanceTaskKind::Purge: return tag == Tag::Branch || tag == Tag::Quarantine;
    // The Branch form comes from repair_quarantine and the Global form from
    // repair_quarantine_family.
    case MaintenanceTaskKind::Repair: return tag == Tag::Global || tag == Tag::Branch || tag == Tag::Quarantine;
    case MaintenanceTaskKind::Reserved:
    case MaintenanceTaskKind::CachePreheat: return tag == Tag::Global;
  }
  // Reached only by a kind value that no case lists, which makes such a request illegal under any
  // scope.
  return false;
}

// The common start of the request factories below. It does not check that kind and scope fit
// together; that is left to validate, so a new factory needs a pair that scope_is_legal accepts.
MaintenanceTaskRequest make(MaintenanceTaskKind kind, MaintenanceTaskScope scope) {
  MaintenanceTaskRequest request;
  request.kind = kind;
  request.scope = scope;
  // Derived from the kind so that the factories cannot disagree about it: a flush gets 2, a WAL
  // truncation 3.
  request.priority_class = priority_class(kind);
  request.coalescible = true;
  // Off for each request built here. The field can be set afterwards, which is why validate looks
  // at it for global flushes.
  request.drain_on_close = false;
  return request;
}

}  // namespace

constexpr core::EnumName<MaintenanceTaskKind> kMaintenanceTaskKindNames[] = {
    {MaintenanceTaskKind::Flush, "flush"},
    {MaintenanceTaskKind::Checkpoint, "checkpoint"},
    {MaintenanceTaskKind::FlushWatermark, "flush_watermark"},
    {MaintenanceTaskKind::WalTruncation, "wal_truncation"},
    {MaintenanceTaskKind::Compaction, "compaction"},
    {MaintenanceTaskKind::Materialization, "materialization"},
    {MaintenanceTaskKind::SnapshotPruning, "snapshot_pruning"},
    {MaintenanceTaskKind::Retention, "retention"},
    {MaintenanceTaskKind::Quarantine, "quarantine"},
    {MaintenanceTaskKind::Purge, "purge"},
    {MaintenanceTaskKind::Repair, "repair"},
    {MaintenanceTaskKind::Reserved, "reserved"},
    {MaintenanceTaskKind::CachePreheat, "cache_preheat"},
};
// The lower-case spelling; the debug text uses variant_name instead. A new kind needs an entry in
// both tables.
std::string_view name(MaintenanceTaskKind kind) { return core::enum_name(kMaintenanceTaskKindNames, kind, "reserved"); }

constexpr core::EnumName<MaintenanceTaskKind> kMaintenanceTaskKindVariantNames[] = {
    {MaintenanceTaskKind::Flush, "Flush"},
    {MaintenanceTaskKind::Checkpoint, "Checkpoint"},
    {MaintenanceTaskKind::FlushWatermark, "FlushWatermark"},
    {MaintenanceTaskKind::WalTruncation, "WalTruncation"},
    {MaintenanceTaskKind::Compaction, "Compaction"},
    {MaintenanceTaskKind::Materialization, "Materialization"},
    {MaintenanceTaskKind::SnapshotPruning, "SnapshotPruning"},
    {MaintenanceTaskKind::Retention, "Retention"},
    {MaintenanceTaskKind::Quarantine, "Quarantine"},
    {MaintenanceTaskKind::Purge, "Purge"},
    {MaintenanceTaskKind::Repair, "Repair"},
    {MaintenanceTaskKind::Reserved, "Reserved"},
    {MaintenanceTaskKind::CachePreheat, "CachePreheat"},
};
std::string_view variant_name(MaintenanceTaskKind kind) {
  return core::enum_name(kMaintenanceTaskKindVariantNames, kind, "Reserved");
}

// Gives the class that make stores in the request. Kinds not named here share class 3 through the
// default, so a newly added kind lands there without a compiler reminder.
uint8_t priority_class(MaintenanceTaskKind kind) {
  switch (kind) {
    case MaintenanceTaskKind::Checkpoint: return 1;
    case MaintenanceTaskKind::Flush:
    case MaintenanceTaskKind::Compaction:
    case MaintenanceTaskKind::Materialization: return 2;
    default: return 3;
  }
}

// Groups kinds into numbered lanes, independently of priority_class: a checkpoint is class 1 but
// lane 2, and a flush is class 2 but lane 0. Compaction and materialization share lane 1.
uint8_t lane(MaintenanceTaskKind kind) {
  switch (kind) {
    case MaintenanceTaskKind::Flush: return 0;
    case MaintenanceTaskKind::Compaction:
    case MaintenanceTaskKind::Materialization: return 1;
    case MaintenanceTaskKind::Checkpoint: return 2;
    case MaintenanceTaskKind::FlushWatermark:
    case MaintenanceTaskKind::WalTruncation: return 3;
    case MaintenanceTaskKind::SnapshotPruning:
    case MaintenanceTaskKind::Retention: return 4;
    case MaintenanceTaskKind::Quarantine:
    case MaintenanceTaskKind::Purge:
    case MaintenanceTaskKind::Repair: return 5;
    case MaintenanceTaskKind::Reserved: return 6;
    case MaintenanceTaskKind::CachePreheat: return 7;
  }
  // A value outside the listed kinds gets the same lane as Reserved.
  return 6;
}

constexpr core::EnumName<MaintenanceTaskScope::Tag> kMaintenanceTaskScopeTagVariantNames[] = {
    {Tag::Global, "Global"},
    {Tag::Branch, "Branch"},
    {Tag::Wal, "Wal"},
    {Tag::Checkpoint, "Checkpoint"},
    {Tag::Quarantine, "Quarantine"},
    {Tag::Retention, "Retention"},
    {Tag::TableLevel, "TableLevel"},
    {Tag::InheritedLayer, "InheritedLayer"},
};
std::string_view variant_name(MaintenanceTaskScope::Tag tag) {
  return core::enum_name(kMaintenanceTaskScopeTagVariantNames, tag, "Global");
}

// Prints just the fields that belong to the tag, so a scope's other members never show up as if
// they had meaning. A table level scope at level 2 ends in "level: 2 }", while a WAL scope is the
// bare word "Wal".
std::string debug_string(const MaintenanceTaskScope& scope) {
  std::string out(variant_name(scope.tag));
  switch (scope.tag) {
    case Tag::Branch: return out + "(" + core::debug_string(scope.branch_id) + ")";
    case Tag::TableLevel:
      return out + " { branch_id: " + core::debug_string(scope.branch_id) +
             ", level: " + std::to_string(scope.level) + " }";
    case Tag::InheritedLayer:
      return out + " { branch_id: " + core::debug_string(scope.branch_id) +
             ", layer_index: " + std::to_string(scope.layer_index) + " }";
    default: return out;
  }
}

// Prints the request whether or not it is valid, so a request that validate rejects can still be
// shown. An absent binding or options block appears as None.
std::string debug_string(const MaintenanceTaskRequest& r) {
  std::string out =
      "MaintenanceTaskRequest { kind: " + std::string(variant_name(r.kind)) + ", scope: " + debug_string(r.scope) +
      ", priority_class: " + std::to_string(r.priority_class) + ", coalescible: " + (r.coalescible ? "true" : "false") +
      ", drain_on_close: " + (r.drain_on_close ? "true" : "false") +
      ", flush_watermark_candidate: " + core::optional_u64_text(r.flush_watermark_candidate) +
      ", live_snapshot_id: " + core::optional_u64_text(r.live_snapshot_id) + ", materialization_binding: ";
  // The binding is printed apart from the scope even though validate requires them to agree, so a
  // mismatch is visible in the text.
  if (r.materialization_binding.has_value()) {
    out += "Some(MaterializationBinding { branch_id: " + core::debug_string(r.materialization_binding->branch_id) +
           ", layer_index: " + std::to_string(r.materialization_binding->layer_index) + " })";
  } else {
    out += "None";
  }
  out += ", checkpoint_options: ";
  if (r.checkpoint_options.has_value()) {
    out += "Some(CheckpointTaskOptions { snapshot_id: " + core::optional_u64_text(r.checkpoint_options->snapshot_id) +
           ", truncate_wal: " + (r.checkpoint_options->truncate_wal ? "true" : "false") +
           ", skip_artifact_budget_check: " + (r.checkpoint_options->skip_artifact_budget_check ? "true" : "false") +
           " })";
  } else {
    out += "None";
  }
  return out + " }";
}

// Flushes one branch. The kind also accepts a Global scope, but this factory does not build it.
MaintenanceTaskRequest MaintenanceTaskRequest::flush(core::BranchId branch) {
  return make(MaintenanceTaskKind::Flush, MaintenanceTaskScope::branch(branch));
}

MaintenanceTaskRequest MaintenanceTaskRequest::checkpoint_with_options(CheckpointTaskOptions options) {
  MaintenanceTaskRequest request = make(MaintenanceTaskKind::Checkpoint, MaintenanceTaskScope::checkpoint());
  // Options may accompany only a Checkpoint request; validate rejects them on any other kind.
  request.checkpoint_options = options;
  return request;
}

MaintenanceTaskRequest MaintenanceTaskRequest::wal_truncation() {
  return make(MaintenanceTaskKind::WalTruncation, MaintenanceTaskScope::wal());
}

// The level is stored as given; neither this factory nor validate checks its range.
MaintenanceTaskRequest MaintenanceTaskRequest::compaction(core::BranchId branch, uint8_t level) {
  return make(MaintenanceTaskKind::Compaction, MaintenanceTaskScope::table_level(branch, level));
}

// Leaves materialization_binding unset, which validate accepts. A caller that adds one must use
// this same branch and layer index.
MaintenanceTaskRequest MaintenanceTaskRequest::materialization_layer(core::BranchId branch, uint64_t layer_index) {
  return make(MaintenanceTaskKind::Materialization, MaintenanceTaskScope::inherited_layer(branch, layer_index));
}

// Has the same scope, priority class and lane as retention; the kind alone tells the two requests
// apart.
MaintenanceTaskRequest MaintenanceTaskRequest::snapshot_pruning(uint64_t live_snapshot_id) {
  MaintenanceTaskRequest request = make(MaintenanceTaskKind::SnapshotPruning, MaintenanceTaskScope::retention());
  request.live_snapshot_id = live_snapshot_id;
  return request;
}

MaintenanceTaskRequest MaintenanceTaskRequest::retention(uint64_t live_snapshot_id) {
  MaintenanceTaskRequest request = make(MaintenanceTaskKind::Retention, MaintenanceTaskScope::retention());
  // Allowed because validate accepts a live snapshot id on the Retention and SnapshotPruning kinds
  // only.
  request.live_snapshot_id = live_snapshot_id;
  return request;
}

// Shares its kind with retention but is scoped to a branch and carries no live snapshot id;
// validate does not demand one.
MaintenanceTaskRequest MaintenanceTaskRequest::table_object_retention(core::BranchId branch) {
  return make(MaintenanceTaskKind::Retention, MaintenanceTaskScope::branch(branch));
}

MaintenanceTaskRequest MaintenanceTaskRequest::quarantine() {
  return make(MaintenanceTaskKind::Quarantine, MaintenanceTaskScope::quarantine());
}

// Uses the Branch scope to name whose quarantine is purged; a Quarantine scope is legal for this
// kind too, but has no branch-specific factory here.
MaintenanceTaskRequest MaintenanceTaskRequest::purge_quarantine(core::BranchId branch) {
  return make(MaintenanceTaskKind::Purge, MaintenanceTaskScope::branch(branch));
}

MaintenanceTaskRequest MaintenanceTaskRequest::repair_quarantine(core::BranchId branch) {
  return make(MaintenanceTaskKind::Repair, MaintenanceTaskScope::branch(branch));
}

// Names no branch, in contrast to repair_quarantine, so the Global scope is what tells the two
// repair requests apart.
MaintenanceTaskRequest MaintenanceTaskRequest::repair_quarantine_family() {
  return make(MaintenanceTaskKind::Repair, MaintenanceTaskScope::global());
}

MaintenanceTaskRequest MaintenanceTaskRequest::cache_preheat() {
  return make(MaintenanceTaskKind::CachePreheat, MaintenanceTaskScope::global());
}

// Checks the request without changing it and stops at the first broken rule, so a request that
// breaks several reports just the earliest. Factories do not call it, and fields can be changed
// after construction, so the result holds only for the request as it stands at the call.
LifecycleResult<void> MaintenanceTaskRequest::validate() const {
  auto fail = [](std::string_view reason) { return std::unexpected(LifecycleError::maintenance_task_failed(reason)); };
  // Runs first so that the later rules can take a legal kind and scope pair for granted.
  if (!scope_is_legal(kind, scope.tag)) return fail("maintenance task scope does not match task kind");
  // Only the Global form is refused; a flush of one branch may have drain_on_close set.
  if (kind == MaintenanceTaskKind::Flush && scope.tag == Tag::Global && drain_on_close) {
    return fail("global flush tasks cannot be drained during close");
  }
  if (checkpoint_options.has_value() && kind != MaintenanceTaskKind::Checkpoint) {
    return fail("checkpoint options require a checkpoint task");
  }
  // The candidate is tied to the kind in both directions: this kind must have one, and the else
  // branch refuses it on the others. A candidate of 0 counts as missing, so 0 fails and 1 passes.
  if (kind == MaintenanceTaskKind::FlushWatermark) {
    if (!flush_watermark_candidate.has_value() || *flush_watermark_candidate == 0) {
      return fail("flush watermark task requires a nonzero candidate");
    }
  } else if (flush_watermark_candidate.has_value()) {
    return fail("flush watermark candidate requires a flush watermark task");
  }
  // A one-way rule: the id is refused on other kinds, but its absence on these two is not an
  // error.
  if (live_snapshot_id.has_value() && kind != MaintenanceTaskKind::SnapshotPruning &&
      kind != MaintenanceTaskKind::Retention) {
    return fail("retention options require a retention task");
  }
  if (materialization_binding.has_value()) {
    // Tested before the comparison below because layer_index has meaning only for an inherited
    // layer scope.
    if (scope.tag != Tag::InheritedLayer) return fail("materialization handle requires an inherited layer scope");
    // The binding repeats what the scope says, and both parts must be equal: a binding for layer 3
    // under a scope for layer 2 fails even when the branch is the same.
    if (kind != MaintenanceTaskKind::Materialization || materialization_binding->branch_id != scope.branch_id ||
        materialization_binding->layer_index != scope.layer_index) {
      return fail("materialization handle must match task scope");
    }
  }
  return {};
}

}  // namespace morvex::storage::lifecycle
