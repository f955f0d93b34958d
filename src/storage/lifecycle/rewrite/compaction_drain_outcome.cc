// Accumulating a compaction drain and converting it into a maintenance outcome.
#include "storage/lifecycle/rewrite/compaction_drain_outcome.h"

#include <algorithm>

#include "core/saturating.h"

namespace morvex::storage::lifecycle {

namespace {

// The linear search keeps the list in first-seen order, which a set or a sort would lose.
template <class T>
void add_distinct(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

void LifecycleCompactionDrainOutcome::record_install(const LifecycleCompactionOutcome& outcome) {
  core::saturating_add_to(installs, 1);
  // An outcome without a candidate still counts as an install but as neither a rewrite nor a
  // promotion, so installs can exceed the sum of those two.
  if (const auto& candidate = outcome.candidate) {
    core::saturating_add_to(
        candidate->operation == branch::BranchCompactionOperation::MetadataPromotion ? promotions : rewrites, 1);
    // Naming uint8_t explicitly fixes T, so a level of another integer type converts instead of
    // making deduction fail.
    for (const auto& ref : candidate->input_refs) add_distinct<uint8_t>(touched_levels, ref.level);
    for (const auto& ref : candidate->overlap_refs) add_distinct<uint8_t>(touched_levels, ref.level);
    // A rewrite with inputs in level 1, overlaps in level 2 and output to level 2 adds 1, then 2,
    // and nothing here.
    add_distinct<uint8_t>(touched_levels, candidate->output_level);
    // Overlap tables are not counted, although their levels were added above.
    core::saturating_add_to(input_tables, candidate->input_refs.size());
  }
  core::saturating_add_to(outcome_tables, outcome.branch_outcome.output_refs.size());
  const MaintenanceOutcome converted = outcome.maintenance_outcome();
  for (const auto& object : converted.objects) add_distinct(objects, object);
  // Both flags are sticky: once an install sets one, a later clean install does not clear it.
  manifest_debt = manifest_debt || converted.manifest_debt;
  retry = retry || converted.retryable;
  if (!health_debt && outcome.health_debt) health_debt = outcome.health_debt;
  if (!source_error && outcome.source_error) source_error = outcome.source_error;
}

// Leaves the counters alone, since the drain loop has already counted the deferred request in
// operations.
void LifecycleCompactionDrainOutcome::record_deferred(const MaintenanceOutcome& outcome) {
  // Overwrites any earlier reason, whereas the health debt and source error below keep the first
  // one met.
  deferral_reason = outcome.reason;
  retry = retry || outcome.retryable;
  if (!health_debt && outcome.recovery_health) health_debt = outcome.recovery_health;
  if (!source_error && outcome.source_error) source_error = outcome.source_error;
}

LifecycleCompactionDrainOutcome& LifecycleCompactionDrainOutcome::with_final_source_layout(
    branch::BranchSourceLayout layout) {
  final_source_layout = std::move(layout);
  return *this;
}

// A deferral takes precedence over installs: a drain that installs 3 compactions and is then
// deferred reports deferred, with unit_count 3.
MaintenanceOutcome LifecycleCompactionDrainOutcome::maintenance_outcome() const {
  MaintenanceOutcome out = MaintenanceOutcome::completed(MaintenanceTaskKind::Compaction);
  if (deferral_reason) {
    out = MaintenanceOutcome::deferred(MaintenanceTaskKind::Compaction, *deferral_reason);
  } else if (installs == 0) {
    out = MaintenanceOutcome::deferred(MaintenanceTaskKind::Compaction, "compaction drain has no candidate tables");
  }
  // Filled in for completed and deferred outcomes alike, so work done before a deferral is not
  // lost from the report.
  out.objects = objects;
  out.object_count = objects.size();
  out.unit_count = installs;
  out.task_count = operations;
  out.retryable = retry;
  out.manifest_debt = manifest_debt;
  out.source_error = source_error;
  // Comes last because the call consumes the filled outcome and its result takes that outcome's
  // place.
  if (health_debt) out = std::move(out).with_recovery_health(*health_debt);
  return out;
}

// Prints objects as a count only, and leaves out the health debt and the final layout.
std::string debug_string(const LifecycleCompactionDrainOutcome& d) {
  std::string levels = "[";
  for (size_t i = 0; i < d.touched_levels.size(); ++i) {
    if (i != 0) levels += ", ";
    levels += std::to_string(d.touched_levels[i]);
  }
  levels += "]";
  return "LifecycleCompactionDrainOutcome { touched_levels: " + levels +
         ", objects: " + std::to_string(d.objects.size()) + ", operations: " + std::to_string(d.operations) +
         ", installs: " + std::to_string(d.installs) + ", rewrites: " + std::to_string(d.rewrites) +
         ", promotions: " + std::to_string(d.promotions) + ", input_tables: " + std::to_string(d.input_tables) +
         ", outcome_tables: " + std::to_string(d.outcome_tables) +
         ", manifest_debt: " + (d.manifest_debt ? "true" : "false") + ", retry: " + (d.retry ? "true" : "false") +
         ", deferral_reason: " +
         (d.deferral_reason ? "Some(\"" + std::string(*d.deferral_reason) + "\")" : std::string("None")) +
         ", source_error: " + (d.source_error ? "Some(" + d.source_error->debug_string() + ")" : std::string("None")) +
         " }";
}

}  // namespace morvex::storage::lifecycle
