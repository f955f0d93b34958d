// Quarantine repair: per-branch reports folded into counts and one health verdict.
#include "storage/lifecycle/reclaim/quarantine_repair.h"

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "storage/lifecycle/reclaim/quarantine_move.h"

namespace morvex::storage::lifecycle {

namespace {

using service::QuarantineReconciliationKind;
using service::QuarantineReconciliationReport;

// Reconciles quarantine inventories with what the backend holds and folds the findings into
// counts, a health verdict and at most one error. repair_quarantine_inner checks the database id,
// then uses repair_branch for a single branch or repair_family, which discovers the branches by
// listing the quarantine prefix. A backend that cannot answer gives a single fault and a mismatch
// gives a level-1 degradation; maintenance_outcome reads that difference to choose between failed
// and completed. The functions here issue no delete or publish themselves.
constexpr std::string_view kMismatch = "quarantine inventory mismatch";
constexpr std::string_view kUnavailable = "quarantine backend unavailable";
constexpr std::string_view kInconclusive = "quarantine backend is unavailable";

// The single-fault form is what makes maintenance_outcome report a failed, retryable repair. The
// branch is empty when the verdict covers the whole family.
RecoveryHealth unavailable_health(std::optional<core::BranchId> branch) {
  return RecoveryHealth::single_fault(RecoveryFault{kUnavailable, branch, kFaultKindQuarantineInventory});
}

// Level 1 has an effect beyond this report: the move and purge proofs block on a degradation at a
// level other than 2, so a proof made from this health is HealthBlocked.
RecoveryHealth mismatch_health(std::optional<core::BranchId> branch) {
  return RecoveryHealth::degraded(1, {RecoveryFault{kMismatch, branch, kFaultKindQuarantineInventory}});
}

// Used when the service gives no report at all. No counts are added, and the single fault puts the
// result in the same failed group as an unavailable backend.
LifecycleQuarantineRepairOutcome service_failed(const service::QuarantineServiceError& error) {
  LifecycleQuarantineRepairOutcome outcome;
  outcome.error = quarantine_service_error(error);
  outcome.recovery_health = RecoveryHealth::single_fault(
      RecoveryFault{"quarantine reconciliation failed", std::nullopt, kFaultKindQuarantineInventory});
  return outcome;
}

// Looks at the attached backend error and not at the report's kind, so a report can yield this
// error alongside whichever health its kind gives.
std::optional<LifecycleError> inconclusive(const QuarantineReconciliationReport& report) {
  if (!report.backend_unavailable) return std::nullopt;
  return LifecycleError::quarantine_repair_inconclusive(kInconclusive,
                                                        core::make_error_source(report.backend_unavailable->error));
}

// Adds to the totals instead of setting them, so one branch and a whole family share it. Call it
// once per report, since each call counts one reconciled branch.
void add_counts(LifecycleQuarantineRepairOutcome& outcome, const QuarantineReconciliationReport& report) {
  outcome.reconciled_branches += 1;
  outcome.inventories_found += report.inventory_present ? 1 : 0;
  outcome.consistent_entries += report.present_objects.size();
  outcome.missing_objects += report.missing_objects.size();
  outcome.unlisted_objects += report.orphan_objects.size();
  outcome.malformed_objects += report.malformed_objects.size();
}

// Lower is more urgent: 2 corrupt, 5 malformed, 4 missing, 3 unlisted.
int urgency(QuarantineReconciliationKind kind) {
  switch (kind) {
    case QuarantineReconciliationKind::CorruptInventory: return 0;
    case QuarantineReconciliationKind::MalformedObjects: return 1;
    case QuarantineReconciliationKind::MissingObjects: return 2;
    case QuarantineReconciliationKind::OrphanObjects: return 3;
    // Kinds that are not a mismatch, BackendUnavailable among them, get 4; repair_family skips
    // them by testing for less than 4.
    default: return 4;
  }
}

LifecycleQuarantineRepairOutcome repair_branch(const service::QuarantineService& quarantine,
                                               const core::BranchId& branch,
                                               const service::QuarantineDatabaseId& database_id,
                                               std::string_view codec_id) {
  auto report = quarantine.reconcile_branch_quarantine(branch, database_id, codec_id);
  if (!report) return service_failed(report.error());
  LifecycleQuarantineRepairOutcome outcome;
  switch (report->kind) {
    case QuarantineReconciliationKind::BackendUnavailable: outcome.recovery_health = unavailable_health(branch); break;
    case QuarantineReconciliationKind::CorruptInventory:
    case QuarantineReconciliationKind::MalformedObjects:
    case QuarantineReconciliationKind::MissingObjects:
    case QuarantineReconciliationKind::OrphanObjects: outcome.recovery_health = mismatch_health(branch); break;
    // Other kinds leave recovery_health unset, which maintenance_outcome turns into a completed
    // result without a reason.
    default: break;
  }
  outcome.error = inconclusive(*report);
  add_counts(outcome, *report);
  return outcome;
}

LifecycleQuarantineRepairOutcome repair_family(const service::QuarantineService& quarantine,
                                               const service::QuarantineDatabaseId& database_id,
                                               std::string_view codec_id) {
  // The family's branches are known solely from the listing, so without ListPrefix there is
  // nothing to start from.
  if (!quarantine.backend().capabilities().contains(backend::BackendCapability::ListPrefix)) {
    return service_failed(
        service::QuarantineServiceError::unsupported_capability(backend::BackendCapability::ListPrefix));
  }
  auto prefix = object_prefix({family_word(ObjectFamily::Quarantine)});
  if (!prefix) return service_failed(service::QuarantineServiceError::layout(prefix.error()));
  auto listed = quarantine.backend().list_prefix(*prefix);
  if (!listed) {
    // The fault names no branch because none has been discovered yet, and the counts stay
    // untouched.
    LifecycleQuarantineRepairOutcome outcome;
    outcome.error =
        LifecycleError::quarantine_repair_inconclusive(kInconclusive, core::make_error_source(listed.error()));
    outcome.recovery_health = unavailable_health(std::nullopt);
    return outcome;
  }

  // Keyed by the branch's text form, the order the branches are reconciled in.
  std::map<std::string, core::BranchId> branches;
  uint64_t family_malformed = 0;
  for (const ObjectName& name : *listed) {
    auto parsed = service::parse_quarantine_object(name);
    if (!parsed) continue;
    if (const auto* good = std::get_if<service::QuarantineParsedName>(&*parsed)) {
      // emplace ignores a key that is already present, so a branch with many objects is reconciled
      // once.
      branches.emplace(core::to_string(good->branch_id), good->branch_id);
      continue;
    }
    const auto& malformed = std::get<service::QuarantineMalformedObject>(*parsed);
    // A malformed name belongs to its branch when the object id is the bad part and the branch
    // could be read. Counting it for the family as well would count it twice, since add_counts
    // takes it from the branch's report.
    if (malformed.reason == "object_id" && malformed.branch_id) {
      // Its branch's own reconciliation reports it.
      branches.emplace(core::to_string(*malformed.branch_id), *malformed.branch_id);
    } else {
      ++family_malformed;
    }
  }

  // Every report is collected before any is folded, so a service error on a later branch returns a
  // plain failure and not partial totals.
  std::vector<QuarantineReconciliationReport> reports;
  for (const auto& [text, branch] : branches) {
    auto report = quarantine.reconcile_branch_quarantine(branch, database_id, codec_id);
    if (!report) return service_failed(report.error());
    reports.push_back(std::move(*report));
  }

  LifecycleQuarantineRepairOutcome outcome;
  bool unavailable = false;
  std::optional<QuarantineReconciliationKind> combined;
  for (const QuarantineReconciliationReport& report : reports) {
    add_counts(outcome, report);
    if (report.kind == QuarantineReconciliationKind::BackendUnavailable) unavailable = true;
    // Keeps the most urgent mismatch seen: MissingObjects (2), then CorruptInventory (0), then
    // OrphanObjects (3) ends as CorruptInventory. A tie keeps the earlier one.
    if (urgency(report.kind) < 4 && (!combined || urgency(report.kind) < urgency(*combined))) combined = report.kind;
    // The first branch in text order that has a backend error supplies it; later ones do not
    // replace it.
    if (!outcome.error) outcome.error = inconclusive(report);
  }
  // Malformed names outside a branch's own report outrank missing and unlisted objects but not a
  // corrupt inventory. They also make a mismatch when every branch is consistent.
  if (family_malformed != 0 && combined != QuarantineReconciliationKind::CorruptInventory) {
    combined = QuarantineReconciliationKind::MalformedObjects;
  }
  outcome.family_malformed_objects = family_malformed;
  // The total includes the family's share: 3 malformed objects in branch reports and 2
  // family-level names give malformed_objects 5 and family_malformed_objects 2.
  outcome.malformed_objects += family_malformed;
  // One unavailable branch outweighs a mismatch found elsewhere, because the family was not fully
  // examined; the counts still show what the other branches reported.
  if (unavailable) {
    outcome.recovery_health = unavailable_health(std::nullopt);
  } else if (combined) {
    outcome.recovery_health = mismatch_health(std::nullopt);
  }
  return outcome;
}

}  // namespace

MaintenanceOutcome LifecycleQuarantineRepairOutcome::maintenance_outcome() const {
  constexpr MaintenanceTaskKind kKind = MaintenanceTaskKind::Repair;
  MaintenanceOutcome outcome;
  // unavailable_health and service_failed both build a single fault, so both end here as failed
  // and retryable with the same reason. The error, when set, tells them apart.
  if (recovery_health && recovery_health->tag() == RecoveryHealth::Tag::SingleFault) {
    outcome = MaintenanceOutcome::failed(kKind, "quarantine reconciliation backend unavailable");
    outcome.retryable = true;
  } else {
    outcome = MaintenanceOutcome::completed(kKind);
    if (recovery_health && recovery_health->tag() == RecoveryHealth::Tag::Degraded) {
      outcome.reason = "quarantine reconciliation reported health debt";
    }
  }
  // Counts the units examined, not the quarantined copies: 3 branches and 2 family-level malformed
  // names give 5.
  outcome.object_count = reconciled_branches + family_malformed_objects;
  if (recovery_health) outcome = std::move(outcome).with_recovery_health(*recovery_health);
  if (error) outcome.source_error = *error;
  return outcome;
}

std::string debug_string(const LifecycleQuarantineRepairOutcome& outcome) {
  std::string out = "LifecycleQuarantineRepairOutcome { reconciled_branches: " +
                    std::to_string(outcome.reconciled_branches);
  out += ", family_malformed_objects: " + std::to_string(outcome.family_malformed_objects);
  out += ", inventories_found: " + std::to_string(outcome.inventories_found);
  out += ", consistent_entries: " + std::to_string(outcome.consistent_entries);
  out += ", missing_objects: " + std::to_string(outcome.missing_objects);
  out += ", unlisted_objects: " + std::to_string(outcome.unlisted_objects);
  out += ", malformed_objects: " + std::to_string(outcome.malformed_objects);
  if (outcome.error) out += ", error: " + outcome.error->debug_string();
  if (outcome.recovery_health) out += ", recovery_health: " + debug_string(*outcome.recovery_health);
  return out + " }";
}

LifecycleResult<LifecycleQuarantineRepairOutcome> repair_quarantine_inner(
    const service::QuarantineService& quarantine, const LifecycleQuarantineRepairScope& scope,
    const service::QuarantineDatabaseId& database_id, std::string_view codec_id) {
  // A zero id is refused before the backend is used; failures after this point come back as
  // outcomes, not as errors.
  if (database_id == service::QuarantineDatabaseId{}) {
    return std::unexpected(LifecycleError::invalid_config("database_id", "must not be zero"));
  }
  // A tag other than Branch selects the whole family, and the scope's branch_id is then not read.
  if (scope.tag == LifecycleQuarantineRepairScope::Tag::Branch) {
    return repair_branch(quarantine, scope.branch_id, database_id, codec_id);
  }
  return repair_family(quarantine, database_id, codec_id);
}

}  // namespace morvex::storage::lifecycle
