// Converting flush and drain results into maintenance outcomes.
#include "storage/lifecycle/rewrite/flush_drain_outcome.h"

#include "core/saturating.h"
#include "storage/lifecycle/rewrite/flush_errors.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"

namespace morvex::storage::lifecycle {

namespace {

// The recorded health debt of a drain that moved some frozen state but not all.
RecoveryHealth partial_progress_debt() {
  // The helper gives an optional; the reason is a non-empty constant, so the check documents that
  // a value is expected before it is dereferenced.
  auto debt = telemetry_health_debt("flush drain made partial progress");
  MORVEX_CHECK(debt.has_value(), "health debt of a non-empty reason");
  return std::move(*debt);
}

// Sets the status together with the fields that depend on it, clearing the class first so that
// none survives from an earlier status. unfinished_count is 1 for any status but Completed,
// however many memtables are left.
void set_status(MaintenanceOutcome& outcome, MaintenanceOutcomeStatus status, std::optional<std::string_view> reason) {
  outcome.status = status;
  outcome.reason = reason;
  outcome.reason_class.reset();
  if (reason && status == MaintenanceOutcomeStatus::Deferred) outcome.reason_class = MaintenanceReasonClass::Deferral;
  if (reason && status == MaintenanceOutcomeStatus::Failed) outcome.reason_class = MaintenanceReasonClass::Failure;
  outcome.unfinished_count = status == MaintenanceOutcomeStatus::Completed ? 0 : 1;
}

// One drain's, or the summed drains', conversion. `folded`: the reason for
// "nothing to flush" needs every branch to have had nothing.
MaintenanceOutcome drain_outcome(const FlushDrainOutcome& d, bool folded) {
  MaintenanceOutcome outcome;
  outcome.kind = MaintenanceTaskKind::Flush;
  MaintenanceOutcomeStatus status = MaintenanceOutcomeStatus::Completed;
  // A failure outranks a deferral: completed 2, failed 1, remaining 1 is Failed. Without a
  // failure, a drain that completed nothing or left something frozen is Deferred, which covers an
  // empty branch too.
  if (d.failed > 0) {
    status = MaintenanceOutcomeStatus::Failed;
  } else if (d.completed == 0 || d.remaining_frozen > 0) {
    status = MaintenanceOutcomeStatus::Deferred;
  }
  std::optional<std::string_view> reason;
  // Take two branches, one with nothing to flush and one that completed 1. The sum has
  // nothing_to_flush 1 and completed 1, so the folded test is false and no reason is given, where
  // the single-drain test would claim there was nothing to publish.
  const bool nothing = folded ? d.nothing_to_flush > 0 && d.failed == 0 && d.completed == 0 : d.nothing_to_flush > 0;
  if (nothing) {
    reason = "flush drain has no frozen state to publish";
  } else if (d.failed > 0 || d.remaining_frozen > 0) {
    // Leftover state decides the wording even when the status is Failed: failed 1 with remaining 2
    // gives the first text, failed 1 with remaining 0 the second.
    reason = d.remaining_frozen > 0 ? "flush drain left deferred frozen state"
                                    : "flush drain failed before all frozen state was drained";
  }
  set_status(outcome, status, reason);
  outcome.objects = d.published_objects;
  outcome.object_count = d.published_object_count;
  outcome.byte_count = d.published_bytes;
  outcome.unit_count = d.installed_count;
  outcome.retryable = d.retryable;
  // Tasks are all attempts, whatever their end, while unit_count holds installs only: completed 2
  // and deferred 1 give 3 tasks.
  core::saturating_add_to(outcome.task_count, d.completed);
  core::saturating_add_to(outcome.task_count, d.deferred);
  core::saturating_add_to(outcome.task_count, d.failed);
  core::saturating_add_to(outcome.task_count, d.nothing_to_flush);
  outcome.source_error = d.first_error;
  // Debt reported by a flush is kept in preference to the general one. The general debt is added
  // when something is still frozen, even if nothing completed, or when completions and failures
  // are mixed.
  if (d.health) {
    outcome = std::move(outcome).with_recovery_health(*d.health);
  } else if (d.remaining_frozen > 0 || (d.completed > 0 && d.failed > 0)) {
    outcome = std::move(outcome).with_recovery_health(partial_progress_debt());
  }
  return outcome;
}

}  // namespace

MaintenanceOutcome FlushFrozenOutcome::maintenance_outcome() const {
  const bool installed = install_report.has_value();
  MaintenanceOutcome outcome;
  outcome.kind = MaintenanceTaskKind::Flush;
  uint64_t named = 0;
  for (const auto& table : tables) {
    // Tables of an in-memory flush carry no object, so they add no name and leave `named` at 0.
    if (!table.object) continue;
    ++named;
    outcome.objects.push_back(table.object->text());
  }
  outcome.object_count = named;
  // Bytes count only once installed, while object names are listed either way, so objects
  // published before a refused install can still be seen in the outcome.
  if (installed) {
    for (const auto& table : tables) core::saturating_add_to(outcome.byte_count, table.facts.byte_count());
  }
  outcome.unit_count = installed ? 1 : 0;
  outcome.task_count = 1;
  // All four must hold: an error before any object was published, or after the install, is not
  // marked retryable here.
  outcome.retryable = !installed && error && named > 0 && published_not_installed_retryable(*error);

  // Failed is the starting point, so an outcome that is not installed but has tables or an error
  // stays Failed; only one with no report, no error and no tables is Deferred.
  MaintenanceOutcomeStatus status = MaintenanceOutcomeStatus::Failed;
  if (installed) {
    status = MaintenanceOutcomeStatus::Completed;
  } else if (!error && tables.empty()) {
    status = MaintenanceOutcomeStatus::Deferred;
  }
  std::optional<std::string_view> reason;
  if (!installed && !error && tables.empty()) reason = "flush has no frozen state to publish";
  // An installed flush with named objects gets no reason even when it has an error; the error
  // itself still travels in source_error.
  if (error) {
    if (named == 0) {
      reason = "flush failed before table object publication";
    } else if (!installed) {
      reason = "flush published table object before install failed";
    }
  }
  set_status(outcome, status, reason);
  outcome.source_error = error;
  return outcome;
}

// Adds one flush's outcome to the running totals and tells the caller whether to go on with the
// next memtable.
bool FlushDrainOutcome::record_maintenance_outcome(const MaintenanceOutcome& outcome) {
  switch (outcome.status) {
    case MaintenanceOutcomeStatus::Completed:
      core::saturating_add_to(completed, 1);
      break;
    case MaintenanceOutcomeStatus::Failed:
      core::saturating_add_to(failed, 1);
      break;
    // Any status other than Completed and Failed counts as a deferral.
    default:
      core::saturating_add_to(deferred, 1);
      break;
  }
  core::saturating_add_to(published_object_count, outcome.object_count);
  core::saturating_add_to(published_bytes, outcome.byte_count);
  core::saturating_add_to(installed_count, outcome.unit_count);
  published_objects.insert(published_objects.end(), outcome.objects.begin(), outcome.objects.end());
  retryable = retryable || outcome.retryable;
  // The first error and the first health debt are kept; later ones do not replace them, so the
  // outcome points at what went wrong first.
  if (!first_error && outcome.source_error) first_error = outcome.source_error;
  if (!health && outcome.recovery_health) health = outcome.recovery_health;
  // Completed alone isn't enough: a flush that was installed but carries an error or health debt
  // is counted as completed and still ends the drain.
  return outcome.status == MaintenanceOutcomeStatus::Completed && !outcome.source_error && !outcome.recovery_health;
}

void FlushDrainOutcome::record_step_error(const LifecycleError& error) {
  // Losing a race with the table-object sweep counts as a deferral, not a failure, so that alone
  // does not turn the drain's status to Failed. Either way the drain is marked retryable.
  core::saturating_add_to(raced_table_object_sweep(error) ? deferred : failed, 1);
  retryable = true;
  if (!first_error) first_error = error;
}

MaintenanceOutcome FlushDrainOutcome::maintenance_outcome() const { return drain_outcome(*this, false); }

MaintenanceOutcome flush_drain_maintenance_outcome_for_scope(std::span<const FlushDrainOutcome> outcomes) {
  // Only the fields drain_outcome reads are summed; branch_id, initial_frozen_count and
  // extra_flushes are left alone. One branch with completed 2 and another with failed 1 fold to
  // Failed with partial-progress debt, although neither has that mix by itself.
  FlushDrainOutcome sum;
  for (const auto& d : outcomes) {
    core::saturating_add_to(sum.completed, d.completed);
    core::saturating_add_to(sum.deferred, d.deferred);
    core::saturating_add_to(sum.failed, d.failed);
    core::saturating_add_to(sum.nothing_to_flush, d.nothing_to_flush);
    core::saturating_add_to(sum.remaining_frozen, d.remaining_frozen);
    core::saturating_add_to(sum.published_object_count, d.published_object_count);
    core::saturating_add_to(sum.published_bytes, d.published_bytes);
    core::saturating_add_to(sum.installed_count, d.installed_count);
    sum.retryable = sum.retryable || d.retryable;
    sum.published_objects.insert(sum.published_objects.end(), d.published_objects.begin(), d.published_objects.end());
    // The span's order decides which branch's error and health debt are reported.
    if (!sum.first_error && d.first_error) sum.first_error = d.first_error;
    if (!sum.health && d.health) sum.health = d.health;
  }
  return drain_outcome(sum, true);
}

// The object names and the health debt are left out of the text; the published count stands in for
// the names.
std::string debug_string(const FlushDrainOutcome& d) {
  return "FlushDrainOutcome { branch_id: " + core::to_string(d.branch_id) +
         ", initial_frozen_count: " + std::to_string(d.initial_frozen_count) +
         ", completed: " + std::to_string(d.completed) + ", deferred: " + std::to_string(d.deferred) +
         ", failed: " + std::to_string(d.failed) + ", nothing_to_flush: " + std::to_string(d.nothing_to_flush) +
         ", extra_flushes: " + std::to_string(d.extra_flushes) +
         ", remaining_frozen: " + std::to_string(d.remaining_frozen) +
         ", published_object_count: " + std::to_string(d.published_object_count) +
         ", published_bytes: " + std::to_string(d.published_bytes) +
         ", installed_count: " + std::to_string(d.installed_count) + ", retryable: " + (d.retryable ? "true" : "false") +
         ", first_error: " + (d.first_error ? d.first_error->debug_string() : std::string("None")) + " }";
}

}  // namespace morvex::storage::lifecycle
