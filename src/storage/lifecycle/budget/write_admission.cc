// Storage-pressure admission of a mutating commit.
#include "storage/lifecycle/budget/write_admission.h"

namespace morvex::storage::lifecycle {

std::string debug_string(const LifecycleWriteAdmission& a) {
  return "LifecycleWriteAdmission { pressure: " + debug_string(a.pressure) +
         ", urgent: " + (a.urgent ? "true" : "false") + ", block_cleared: " + (a.block_cleared ? "true" : "false") +
         ", inline_maintenance_ran: " + (a.inline_maintenance_ran ? "true" : "false") + " }";
}

LifecycleResult<LifecycleWriteAdmission> evaluate_mutating_write_admission(const LifecycleStoragePressure& pressure,
                                                                          AdmissionMarks& marks) {
  if (pressure.severity == LifecycleStoragePressureSeverity::BlockMutatingAdmission) {
    marks.insert(pressure.branch_id);
    const bool retryable =
        pressure.reason == LifecycleStoragePressureReason::MaintenanceQueueBacklog || pressure.task.has_value();
    return std::unexpected(LifecycleError::storage_pressure_rejected(
        pressure.branch_id, LifecycleStoragePressureSeverity::BlockMutatingAdmission, pressure.reason, retryable,
        "mutating commit admission requires maintenance progress"));
  }
  const bool block_cleared = marks.erase(pressure.branch_id) > 0;
  return LifecycleWriteAdmission{
      .pressure = pressure,
      .urgent = pressure.severity == LifecycleStoragePressureSeverity::Urgent,
      .block_cleared = block_cleared,
      .inline_maintenance_ran = false,
  };
}

}  // namespace morvex::storage::lifecycle
