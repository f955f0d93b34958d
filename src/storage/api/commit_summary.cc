// Building a commit summary from the commit outcome and the admission record.
#include "storage/api/commit_summary.h"

#include <string>

#include "storage/commit/commit_outcome.h"
#include "storage/lifecycle/budget/write_admission.h"

namespace morvex::storage::api {

// Writes each field in one fixed order on a single line. An absent committed_at prints as None, so
// a missing instant can't be mistaken for a zero one; the other fields have no such case.
std::string debug_string(const CommitSummary& s) {
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  return "CommitSummary { branch_id: " + core::to_string(s.branch_id) + ", version: " +
         std::to_string(s.version.get()) + ", timestamp: " + std::to_string(s.timestamp.get()) +
         ", committed_at: " + (s.committed_at ? std::to_string(s.committed_at->get()) : std::string("None")) +
         ", put_count: " + std::to_string(s.put_count) + ", delete_count: " + std::to_string(s.delete_count) +
         ", timeline_row_count: " + std::to_string(s.timeline_row_count) +
         ", admitted_under_pressure: " + flag(s.admitted_under_pressure) +
         ", inline_maintenance_ran: " + flag(s.inline_maintenance_ran) +
         ", pressure_block_cleared: " + flag(s.pressure_block_cleared) +
         ", admission_pressure_severity: " + to_string(s.admission_pressure_severity) +
         ", admission_pressure_reason: " + to_string(s.admission_pressure_reason) + ", visible: " + flag(s.visible) +
         ", durability: " + storage::commit::to_string(s.durability) + " }";
}

// Copies the admission's flags as they are and converts only severity and reason to the API's
// enums. How urgent bears on the other fields is settled later, in map_commit_summary, so a note
// can hold inline_maintenance_ran set with urgent clear.
std::optional<CommitAdmissionNote> CommitAdmissionNote::of(
    const std::optional<lifecycle::LifecycleWriteAdmission>& admission) {
  if (!admission) return std::nullopt;
  return CommitAdmissionNote{.urgent = admission->urgent,
                             .inline_maintenance_ran = admission->inline_maintenance_ran,
                             .block_cleared = admission->block_cleared,
                             .severity = to_api(admission->pressure.severity),
                             .reason = to_api(admission->pressure.reason)};
}

ApiResult<CommitSummary> map_commit_summary(const storage::commit::CommitOutcome& outcome,
                                            const std::optional<CommitAdmissionNote>& admission) {
  // Version and timestamp are allocated together; a read-only outcome has neither.
  if (!outcome.facts()) {
    return std::unexpected(StorageApiError::invalid_runtime_state("commit did not allocate a commit version"));
  }
  // The dereference relies on the check above having returned for an outcome without facts.
  const storage::commit::CommitFacts& facts = *outcome.facts();
  CommitSummary summary;
  summary.committed_at = facts.commit_instant;
  summary.branch_id = outcome.branch_id();
  summary.version = facts.commit_version;
  summary.timestamp = facts.timestamp;
  summary.put_count = outcome.mutation_counts().put_count;
  summary.delete_count = outcome.mutation_counts().delete_count;
  summary.timeline_row_count = outcome.mutation_counts().timeline_row_count;
  // Without a note, the five admission fields keep the values a fresh CommitSummary gives them.
  if (admission) {
    summary.admitted_under_pressure = admission->urgent;
    // Inline maintenance is reported only for an urgent admission: urgent false with
    // inline_maintenance_ran true yields false here. The cleared block below is copied whatever
    // urgent says.
    summary.inline_maintenance_ran = admission->urgent && admission->inline_maintenance_ran;
    summary.pressure_block_cleared = admission->block_cleared;
    // Urgent overrides the recorded severity, so admitted_under_pressure true comes with severity
    // Urgent, even if the note holds a lower one. The reason is still the recorded one.
    summary.admission_pressure_severity =
        admission->urgent ? CommitAdmissionPressureSeverity::Urgent : admission->severity;
    summary.admission_pressure_reason = admission->reason;
  }
  // A commit that has its facts but is of another kind is still mapped successfully, with visible
  // false, so callers must read this flag and not take success as visibility.
  summary.visible = outcome.kind() == storage::commit::CommitOutcomeKind::Visible;
  summary.durability = outcome.durability_claim();
  return summary;
}

}  // namespace morvex::storage::api
