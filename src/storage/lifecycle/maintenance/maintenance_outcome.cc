// Constructors and rendering of maintenance outcomes.
#include "storage/lifecycle/maintenance/maintenance_outcome.h"

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {

// Builds and prints the record that describes how a maintenance task ended. The deferred and
// failed constructors start from the completed one and then overwrite the status, reason and
// unfinished count, so the common fields are set in one place. The with_ methods then attach an
// error or recovery health and return the outcome, which lets calls be chained. The debug text
// covers the whole record, with absent optionals printed as None.
constexpr core::EnumName<MaintenanceOutcomeStatus> kMaintenanceOutcomeStatusNames[] = {
    {MaintenanceOutcomeStatus::Completed, "Completed"},
    {MaintenanceOutcomeStatus::Deferred, "Deferred"},
    {MaintenanceOutcomeStatus::Failed, "Failed"},
    {MaintenanceOutcomeStatus::Other, "Other"},
};
std::string_view name(MaintenanceOutcomeStatus status) {
  return core::enum_name(kMaintenanceOutcomeStatusNames, status, "Other");
}

std::string_view name(MaintenanceReasonClass reason_class) {
  return reason_class == MaintenanceReasonClass::Deferral ? "Deferral" : "Failure";
}

MaintenanceOutcome MaintenanceOutcome::completed(MaintenanceTaskKind kind) {
  MaintenanceOutcome outcome;
  outcome.kind = kind;
  // The field defaults to 0, so a single task must set 1 here for sums over several outcomes to
  // count it. Status needs no assignment because its default is Completed.
  outcome.task_count = 1;
  return outcome;
}

MaintenanceOutcome MaintenanceOutcome::deferred(MaintenanceTaskKind kind, std::string_view reason) {
  MaintenanceOutcome outcome = completed(kind);
  outcome.status = MaintenanceOutcomeStatus::Deferred;
  // The reason is a string_view, so only a pointer and length are kept: the text must outlive the
  // outcome and its copies, as a string literal does.
  outcome.reason = reason;
  outcome.reason_class = MaintenanceReasonClass::Deferral;
  outcome.unfinished_count = 1;
  return outcome;
}

// Differs from deferred in status and reason class alone; both leave blocked and retryable false
// for the caller to set.
MaintenanceOutcome MaintenanceOutcome::failed(MaintenanceTaskKind kind, std::string_view reason) {
  MaintenanceOutcome outcome = completed(kind);
  outcome.status = MaintenanceOutcomeStatus::Failed;
  outcome.reason = reason;
  outcome.reason_class = MaintenanceReasonClass::Failure;
  outcome.unfinished_count = 1;
  return outcome;
}

MaintenanceOutcome MaintenanceOutcome::with_source_error(LifecycleError error) && {
  source_error = std::move(error);
  // Inside the method *this is an lvalue, so without std::move the return would copy the object
  // list and the rest.
  return std::move(*this);
}

MaintenanceOutcome MaintenanceOutcome::with_source_error(LifecycleError error) const& {
  MaintenanceOutcome copy = *this;
  // The move selects the && overload; calling it on the plain lvalue would pick this overload
  // again and recurse without end.
  return std::move(copy).with_source_error(std::move(error));
}

MaintenanceOutcome MaintenanceOutcome::with_recovery_health(RecoveryHealth health) && {
  // The count is read before health is moved from on the next line; swapping the two would read a
  // moved-from object.
  fault_count = health.fault_count();
  recovery_health = std::move(health);
  return std::move(*this);
}

std::string debug_string(const MaintenanceOutcome& o) {
  std::string out = "MaintenanceOutcome { task_id: ";
  out += o.task_id ? "Some(" + std::to_string(*o.task_id) + ")" : "None";
  out += ", scope: ";
  out += o.scope ? "Some(" + debug_string(*o.scope) + ")" : "None";
  out += ", kind: " + debug_string(o.kind);
  out += ", status: " + std::string(name(o.status));
  out += ", reason: ";
  // The text goes between the quotes as it is, without escaping.
  out += o.reason ? "Some(\"" + std::string(*o.reason) + "\")" : "None";
  out += ", reason_class: ";
  out += o.reason_class ? "Some(" + std::string(name(*o.reason_class)) + ")" : "None";
  out += ", source_error: ";
  out += o.source_error ? "Some(" + o.source_error->debug_string() + ")" : "None";
  out += ", recovery_health: ";
  out += o.recovery_health ? "Some(" + debug_string(*o.recovery_health) + ")" : "None";
  out += ", objects: [";
  for (size_t i = 0; i < o.objects.size(); ++i) {
    if (i != 0) out += ", ";
    out += "\"" + o.objects[i] + "\"";
  }
  // Printed from its own field, not from objects.size(), so the two can differ when the name list
  // was not filled.
  out += "], object_count: " + std::to_string(o.object_count);
  out += ", byte_count: " + std::to_string(o.byte_count);
  out += ", unit_count: " + std::to_string(o.unit_count);
  out += ", failed_unit_count: " + std::to_string(o.failed_unit_count);
  out += ", fault_count: " + std::to_string(o.fault_count);
  out += ", task_count: " + std::to_string(o.task_count);
  out += ", unfinished_count: " + std::to_string(o.unfinished_count);
  out += o.blocked ? ", blocked: true" : ", blocked: false";
  out += o.retryable ? ", retryable: true" : ", retryable: false";
  out += o.manifest_debt ? ", manifest_debt: true }" : ", manifest_debt: false }";
  return out;
}

}  // namespace morvex::storage::lifecycle
