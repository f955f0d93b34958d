// Construction rules of the open outcome.
#include "storage/lifecycle/storage_open_outcome.h"

namespace morvex::storage::lifecycle {

// Builds the open outcome in two steps: create() checks the cache-mode rules and fills the basic
// facts, then a durable open can attach its recovery report, which replaces the final visible
// version. The health test and the debug text work on the finished values.
LifecycleResult<StorageOpenOutcome> StorageOpenOutcome::create(
    bool durable, StorageMode storage_mode, std::optional<core::CommitVersion> recovery_visible_version,
    RecoveryHealth recovery_health, bool health_ok) {
  if (!durable) {
    if (recovery_visible_version.has_value()) {
      return std::unexpected(
          LifecycleError::invalid_open_plan("cache mode cannot report recovered durable visibility"));
    }
    if (!recovery_health.is_healthy()) {
      return std::unexpected(
          LifecycleError::invalid_open_plan("cache mode cannot report durable recovery degradation"));
    }
  }
  // From here nothing can fail, so a refused open never yields a partly filled outcome.
  StorageOpenOutcome outcome;
  outcome.durable_ = durable;
  outcome.storage_mode_ = storage_mode;
  outcome.recovery_visible_version_ = recovery_visible_version;
  // Without a recovered version the final version stays absent rather than becoming 0.
  if (recovery_visible_version) outcome.final_visible_version_ = recovery_visible_version->get();
  outcome.recovery_health_ = std::move(recovery_health);
  outcome.health_ok_ = health_ok;
  return outcome;
}

StorageOpenOutcome StorageOpenOutcome::with_durable_recovery_facts(DurableRecoveryReport report) && {
  // Overwrites what create() derived: with a recovered version of 42 and a report ending at 45,
  // the final version becomes 45 while recovery_visible_version_ stays 42.
  final_visible_version_ = report.final_visible_version;
  durable_recovery_ = std::move(report);
  // Inside the method *this is an lvalue, so the explicit move is what avoids copying the whole
  // report.
  return std::move(*this);
}

bool durable_health_ok(const RecoveryHealth& health) {
  // The level is read only after the tag is known to be Degraded.
  return health.is_healthy() ||
         (health.tag() == RecoveryHealth::Tag::Degraded && health.degradation_level() == 2);
}

std::string debug_string(const StorageOpenOutcome& o) {
  std::string out = "StorageOpenOutcome { durable: ";
  out += o.durable() ? "true" : "false";
  out += ", storage_mode: " + debug_string(o.storage_mode());
  out += ", recovery_visible_version: ";
  out += o.recovery_visible_version() ? "Some(" + std::to_string(o.recovery_visible_version()->get()) + ")" : "None";
  out += ", final_visible_version: ";
  out += o.final_visible_version() ? "Some(" + std::to_string(*o.final_visible_version()) + ")" : "None";
  out += ", recovery_health: " + debug_string(o.recovery_health());
  out += o.health_ok() ? ", health_ok: true" : ", health_ok: false";
  out += ", capability: ";
  out += o.capability ? "Some(" + debug_string(*o.capability) + ")" : "None";
  // Budget and recovery report show only their presence, which keeps the text short however many
  // rows a checkpoint holds.
  out += o.budget ? ", budget: Some(..)" : ", budget: None";
  out += o.durable_recovery() ? ", durable_recovery: Some(..) }" : ", durable_recovery: None }";
  return out;
}

}  // namespace morvex::storage::lifecycle
