/*
 * Checks maintenance task requests from two sides: what the named constructors put into a request,
 * and what validate accepts. Validation is tested in two layers, first the pairing of kind and
 * scope, then the rules for optional fields such as checkpoint options, watermark candidates,
 * snapshot ids and materialization bindings. The tests share validation_message, which turns a
 * validate result into "ok" or the exact reason text, so each table row needs just one string.
 */
#include "storage/lifecycle/maintenance/maintenance_task.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvex::storage::lifecycle {
namespace maintenance_task_test {
namespace {

using Kind = MaintenanceTaskKind;
using Scope = MaintenanceTaskScope;
using Request = MaintenanceTaskRequest;

// Fills the whole id with one byte, so equal fills name the same branch and different fills, such
// as 5 and 6, name different ones.
core::BranchId branch(uint8_t fill) {
  core::BranchId::Bytes bytes;
  bytes.fill(fill);
  return core::BranchId(bytes);
}

// Besides returning the reason, this checks that a rejection carries the same error kind and code
// whichever rule was broken. It uses EXPECT because the fatal ASSERT macros cannot be used in a
// function that returns a value.
std::string validation_message(const Request& request) {
  auto result = request.validate();
  if (result.has_value()) return "ok";
  EXPECT_EQ(result.error().kind(), LifecycleError::Kind::MaintenanceTaskFailed);
  EXPECT_EQ(result.error().code(), "failed_precondition.lifecycle.maintenance_task");
  return std::string(result.error().reason());
}

// Each row holds a constructor's result beside the values it must have set. FlushWatermark and
// Reserved have no row here; their scope rules are covered in the next test.
TEST(MaintenanceTaskRequestTest, ConstructorsBuildTheirKindScopeAndPriority) {
  const core::BranchId b = branch(7);
  struct Case {
    Request request;
    Kind kind;
    Scope scope;
    uint8_t priority_class;
    // Lane and priority class are separate: flush and compaction are both class 2, yet use lanes 0
    // and 1. The lane is computed from the kind, not stored in the request.
    uint8_t lane;
    // Only the snapshot_pruning and retention rows carry an id. The table-object form is also of
    // kind Retention, but it is scoped to a branch and leaves the id empty.
    std::optional<uint64_t> live_snapshot_id;
  } cases[] = {
      {Request::flush(b), Kind::Flush, Scope::branch(b), 2, 0, {}},
      {Request::checkpoint_with_options({}), Kind::Checkpoint, Scope::checkpoint(), 1, 2, {}},
      {Request::wal_truncation(), Kind::WalTruncation, Scope::wal(), 3, 3, {}},
      {Request::compaction(b, 4), Kind::Compaction, Scope::table_level(b, 4), 2, 1, {}},
      {Request::materialization_layer(b, 9), Kind::Materialization, Scope::inherited_layer(b, 9), 2, 1, {}},
      {Request::snapshot_pruning(12), Kind::SnapshotPruning, Scope::retention(), 3, 4, 12},
      {Request::retention(13), Kind::Retention, Scope::retention(), 3, 4, 13},
      {Request::table_object_retention(b), Kind::Retention, Scope::branch(b), 3, 4, {}},
      {Request::quarantine(), Kind::Quarantine, Scope::quarantine(), 3, 5, {}},
      {Request::purge_quarantine(b), Kind::Purge, Scope::branch(b), 3, 5, {}},
      {Request::repair_quarantine(b), Kind::Repair, Scope::branch(b), 3, 5, {}},
      {Request::repair_quarantine_family(), Kind::Repair, Scope::global(), 3, 5, {}},
      {Request::cache_preheat(), Kind::CachePreheat, Scope::global(), 3, 7, {}},
  };
  for (const auto& c : cases) {
    // The expectations below print bare field values, so the trace is what tells which row failed.
    SCOPED_TRACE(debug_string(c.request));
    EXPECT_EQ(c.request.kind, c.kind);
    EXPECT_EQ(c.request.scope, c.scope);
    EXPECT_EQ(c.request.priority_class, c.priority_class);
    EXPECT_EQ(lane(c.request.kind), c.lane);
    EXPECT_TRUE(c.request.coalescible);
    EXPECT_FALSE(c.request.drain_on_close);
    EXPECT_EQ(c.request.live_snapshot_id, c.live_snapshot_id);
    EXPECT_EQ(c.request.flush_watermark_candidate, std::nullopt);
    EXPECT_EQ(c.request.materialization_binding, std::nullopt);
    // A constructor's output must pass validate without further changes, which ties this table to
    // the scope rules tested below.
    EXPECT_EQ(validation_message(c.request), "ok");
  }
  // The checkpoint row above passes empty options and never looks at them, so this compares a
  // struct with both flags set to show that the constructor carries them through.
  CheckpointTaskOptions wal_growth{.snapshot_id = std::nullopt, .truncate_wal = true, .skip_artifact_budget_check = true};
  EXPECT_EQ(Request::checkpoint_with_options(wal_growth).checkpoint_options, wal_growth);
  // Pins the numbers of two enumerators, so a renumbering that shifts either of them fails here.
  EXPECT_EQ(static_cast<uint8_t>(Kind::CachePreheat), 12);
  EXPECT_EQ(static_cast<uint8_t>(Scope::Tag::InheritedLayer), 7);
}

// Every kind against every scope: exactly the legal pairs pass.
TEST(MaintenanceTaskRequestTest, ScopeMustBeLegalForTheKind) {
  const core::BranchId b = branch(3);
  // One scope for each tag used in the table below. With 13 kinds this gives 104 pairs, of which
  // 19 are legal. A new kind or tag is not picked up by itself and has to be added by hand.
  const std::vector<Scope> scopes = {Scope::global(),     Scope::branch(b),    Scope::wal(),
                                     Scope::checkpoint(), Scope::quarantine(), Scope::retention(),
                                     Scope::table_level(b, 1), Scope::inherited_layer(b, 0)};
  struct Case {
    Kind kind;
    std::vector<Scope::Tag> legal;
  } cases[] = {
      {Kind::Flush, {Scope::Tag::Global, Scope::Tag::Branch}},
      {Kind::Checkpoint, {Scope::Tag::Global, Scope::Tag::Checkpoint}},
      {Kind::FlushWatermark, {Scope::Tag::Wal}},
      {Kind::WalTruncation, {Scope::Tag::Wal}},
      {Kind::Compaction, {Scope::Tag::TableLevel}},
      {Kind::Materialization, {Scope::Tag::InheritedLayer}},
      {Kind::SnapshotPruning, {Scope::Tag::Retention}},
      {Kind::Retention, {Scope::Tag::Branch, Scope::Tag::Retention}},
      {Kind::Quarantine, {Scope::Tag::Quarantine}},
      {Kind::Purge, {Scope::Tag::Branch, Scope::Tag::Quarantine}},
      {Kind::Repair, {Scope::Tag::Global, Scope::Tag::Branch, Scope::Tag::Quarantine}},
      {Kind::Reserved, {Scope::Tag::Global}},
      {Kind::CachePreheat, {Scope::Tag::Global}},
  };
  for (const auto& c : cases) {
    for (const Scope& scope : scopes) {
      // Built field by field because the named constructors yield only legal pairs, and most pairs
      // tried here must be rejected.
      Request request;
      request.kind = c.kind;
      request.scope = scope;
      // Without a nonzero candidate, the legal pair of FlushWatermark and the wal scope would be
      // refused by the candidate rule, and the "ok" expected here would not come back.
      if (c.kind == Kind::FlushWatermark) request.flush_watermark_candidate = 5;
      // Only the tag decides. For Purge, the branch scope is found in the list and expects "ok",
      // while the wal scope is not found and expects the mismatch message.
      bool legal = std::find(c.legal.begin(), c.legal.end(), scope.tag) != c.legal.end();
      EXPECT_EQ(validation_message(request), legal ? "ok" : "maintenance task scope does not match task kind")
          << variant_name(c.kind) << " / " << debug_string(scope);
    }
  }
}

TEST(MaintenanceTaskRequestTest, OptionRulesInOrder) {
  const core::BranchId b = branch(5);
  // Takes the request by value and returns the changed copy, so watermark and bound_layer can
  // serve as the base for several rows without one row affecting the next.
  auto with = [](Request r, auto change) {
    change(r);
    return r;
  };
  Request watermark;
  watermark.kind = Kind::FlushWatermark;
  watermark.scope = Scope::wal();
  watermark.flush_watermark_candidate = 41;
  // A binding has to agree with this scope on both branch and layer: {b, 0} passes, while {b, 1}
  // and {branch(6), 0} each differ in one part and are refused.
  Request bound_layer = Request::materialization_layer(b, 0);

  // Most rows start from a valid request and change one thing, so the message points to a single
  // rule. Absence and 0 are treated alike for the watermark candidate, whereas a snapshot id is
  // optional for pruning and refused on a purge.
  struct Case {
    const char* label;
    Request request;
    std::string message;
  } cases[] = {
      {"branch flush drained on close", with(Request::flush(b), [](Request& r) { r.drain_on_close = true; }), "ok"},
      {"global flush drained on close",
       with(Request::flush(b), [](Request& r) { r.scope = Scope::global(); r.drain_on_close = true; }),
       "global flush tasks cannot be drained during close"},
      {"global checkpoint without options",
       with(Request::checkpoint_with_options({}), [](Request& r) { r.scope = Scope::global(); r.checkpoint_options.reset(); }),
       "ok"},
      {"checkpoint options elsewhere",
       with(Request::wal_truncation(), [](Request& r) { r.checkpoint_options = CheckpointTaskOptions{}; }),
       "checkpoint options require a checkpoint task"},
      {"watermark", watermark, "ok"},
      {"watermark without candidate", with(watermark, [](Request& r) { r.flush_watermark_candidate.reset(); }),
       "flush watermark task requires a nonzero candidate"},
      {"watermark with candidate 0", with(watermark, [](Request& r) { r.flush_watermark_candidate = 0; }),
       "flush watermark task requires a nonzero candidate"},
      {"candidate on wal truncation",
       with(Request::wal_truncation(), [](Request& r) { r.flush_watermark_candidate = 3; }),
       "flush watermark candidate requires a flush watermark task"},
      {"table-object retention with snapshot id",
       with(Request::table_object_retention(b), [](Request& r) { r.live_snapshot_id = 4; }), "ok"},
      {"snapshot pruning without snapshot id",
       with(Request::snapshot_pruning(1), [](Request& r) { r.live_snapshot_id.reset(); }), "ok"},
      {"snapshot id on a purge", with(Request::purge_quarantine(b), [](Request& r) { r.live_snapshot_id = 4; }),
       "retention options require a retention task"},
      {"bound materialization",
       with(bound_layer, [&](Request& r) { r.materialization_binding = MaterializationBinding{b, 0, {}}; }), "ok"},
      {"binding on a compaction",
       with(Request::compaction(b, 2), [&](Request& r) { r.materialization_binding = MaterializationBinding{b, 0, {}}; }),
       "materialization handle requires an inherited layer scope"},
      {"binding naming another layer",
       with(bound_layer, [&](Request& r) { r.materialization_binding = MaterializationBinding{b, 1, {}}; }),
       "materialization handle must match task scope"},
      {"binding naming another branch",
       with(bound_layer, [&](Request& r) { r.materialization_binding = MaterializationBinding{branch(6), 0, {}}; }),
       "materialization handle must match task scope"},
      // A scope mismatch is reported before any option rule.
      {"purge of global scope with options",
       with(Request::purge_quarantine(b), [](Request& r) { r.scope = Scope::global(); r.checkpoint_options = CheckpointTaskOptions{}; }),
       "maintenance task scope does not match task kind"},
  };
  // Several rows expect the same message, so the label is needed to tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(validation_message(c.request), c.message) << c.label;
}

}  // namespace
}  // namespace maintenance_task_test
}  // namespace morvex::storage::lifecycle
