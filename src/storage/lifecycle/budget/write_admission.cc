// Storage-pressure admission of a mutating commit.
#include "storage/lifecycle/budget/write_admission.h"

#include <utility>

namespace morvex::storage::lifecycle {

std::string debug_string(const LifecycleWriteAdmission& a) {
  return "LifecycleWriteAdmission { pressure: " + debug_string(a.pressure) +
         ", urgent: " + (a.urgent ? "true" : "false") + ", block_cleared: " + (a.block_cleared ? "true" : "false") +
         ", inline_maintenance_ran: " + (a.inline_maintenance_ran ? "true" : "false") + " }";
}

LifecycleResult<AdmissionVerdict> admit_mutating_write(const LifecycleStoragePressure& pressure, AdmissionMarks& marks) {
  if (pressure.severity == LifecycleStoragePressureSeverity::BlockMutatingAdmission) {
    // The mark is set before the refusal is returned, so that a later admission can report the
    // block as cleared. The marks are a set, so repeated refusals of one branch leave a single
    // entry.
    marks.insert(pressure.branch_id);
    // Any other reason without a task gives a final refusal, as no queued work would relieve the
    // pressure.
    const bool retryable =
        pressure.reason == LifecycleStoragePressureReason::MaintenanceQueueBacklog || pressure.task.has_value();
    return std::unexpected(LifecycleError::storage_pressure_rejected(
        pressure.branch_id, LifecycleStoragePressureSeverity::BlockMutatingAdmission, pressure.reason, retryable,
        "mutating commit admission requires maintenance progress"));
  }
  // Nothing is marked while no branch has been refused: skip the lookup.
  const bool block_cleared = !marks.empty() && marks.erase(pressure.branch_id) > 0;
  // Urgent pressure does not refuse the commit; it only raises the flag for the caller. Since the
  // mark was erased above, block_cleared is true for just the first passing admission after a
  // refusal.
  return AdmissionVerdict{.urgent = pressure.severity == LifecycleStoragePressureSeverity::Urgent,
                          .block_cleared = block_cleared};
}

LifecycleResult<LifecycleWriteAdmission> evaluate_mutating_write_admission(LifecycleStoragePressure pressure,
                                                                           AdmissionMarks& marks) {
  // The pressure is only lent here and moved into the decision afterwards, so this call must stay
  // ahead of the move. A refusal returns from this line.
  MORVEX_ASSIGN_OR_RETURN(const AdmissionVerdict verdict, admit_mutating_write(pressure, marks));
  return LifecycleWriteAdmission{
      .pressure = std::move(pressure),
      .urgent = verdict.urgent,
      .block_cleared = verdict.block_cleared,
      .inline_maintenance_ran = false,
  };
}

}  // namespace morvex::storage::lifecycle
