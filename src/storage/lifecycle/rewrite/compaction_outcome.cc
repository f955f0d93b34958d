// IO facts, maintenance conversion and tracing of compaction outcomes.
#include "storage/lifecycle/rewrite/compaction_outcome.h"

#include "core/saturating.h"
#include "core/enum_names.h"
#include "storage/debug_trace.h"

namespace morvex::storage::lifecycle {

namespace {

// Turns the result of a compaction into byte counts, a maintenance outcome, manifest debt and text
// for tracing. The byte counts come from sizing a plan's candidate against the branch levels, so
// the state passed in must still hold the candidate's tables: references that no longer match add
// nothing. The status steers the maintenance conversion, and manifest_debt_outcome sets status,
// flag, error and health debt together, so it has to be applied before that conversion for the
// debt to show up there.
RecoveryHealth rewrite_manifest_debt_health() {
  auto debt = telemetry_health_debt(kRewriteManifestDebtFault);
  // The reason passed in is a non-empty constant, so a missing debt means a broken assumption; the
  // check stops before the dereference below.
  MORVEX_CHECK(debt.has_value(), "health debt of a non-empty reason");
  return std::move(*debt);
}

uint64_t bytes_of_refs(const branch::BranchLocalState& state, const std::vector<branch::BranchTableRef>& refs) {
  const auto& levels = state.levels();
  uint64_t sum = 0;
  for (const auto& ref : refs) {
    // Both bounds are tested before indexing, level first, because a reference may have been taken
    // from an older layout of the branch. A reference out of range is skipped and adds zero rather
    // than failing the sum.
    if (ref.level >= levels.size() || ref.index >= levels[ref.level].size()) continue;
    const auto& table = levels[ref.level][ref.index];
    // The position may exist but hold another table by now; comparing identities keeps that
    // table's size out of the sum.
    if (table.identity() != ref.table_identity) continue;
    sum = core::saturating_add(sum, table.facts().byte_count());
  }
  return sum;
}

std::string refs_text(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ", ";
    out += "\"" + texts[i] + "\"";
  }
  return out + "]";
}

}  // namespace

// Every status needs a row here: one without a row is printed as "Unknown".
constexpr core::EnumName<LifecycleCompactionStatus> kLifecycleCompactionStatusNames[] = {
    {LifecycleCompactionStatus::Applied, "Applied"},
    {LifecycleCompactionStatus::AppliedManifestDebt, "AppliedManifestDebt"},
    {LifecycleCompactionStatus::InstalledOutputs, "InstalledOutputs"},
    {LifecycleCompactionStatus::ManifestDebt, "ManifestDebt"},
    {LifecycleCompactionStatus::NoCandidate, "NoCandidate"},
};
std::string_view name(LifecycleCompactionStatus status) {
  return core::enum_name(kLifecycleCompactionStatusNames, status, "Unknown");
}

uint64_t compaction_candidate_table_bytes(const branch::BranchLocalState& state,
                                          const branch::BranchCompactionCandidate& candidate) {
  return core::saturating_add(bytes_of_refs(state, candidate.input_refs), bytes_of_refs(state, candidate.overlap_refs));
}

LifecycleCompactionIoFacts LifecycleCompactionIoFacts::from_plan(const branch::BranchLocalState& state,
                                                                 const branch::BranchCompactionPlan& plan) {
  LifecycleCompactionIoFacts facts;
  // Must come before the candidate is dereferenced below.
  if (!plan.candidate) return facts;
  const uint64_t bytes = compaction_candidate_table_bytes(state, *plan.candidate);
  // The whole sum goes to one side or the other. With inputs of 10 bytes and overlaps of 20, a
  // promotion gets promoted_bytes 30 and keeps zero elsewhere, while a rewrite gets input_bytes
  // and rewrite_bytes 30 each plus the row estimate.
  if (plan.candidate->operation == branch::BranchCompactionOperation::MetadataPromotion) {
    facts.promoted_bytes = bytes;
  } else {
    facts.input_bytes = bytes;
    facts.rewrite_bytes = bytes;
    facts.estimated_rows = plan.candidate->estimated_rows;
  }
  return facts;
}

// Works on its own copy of the outcome and overwrites four fields; the published objects, removed
// tables, timing and IO facts stay as the install left them.
LifecycleCompactionOutcome LifecycleCompactionOutcome::manifest_debt_outcome(LifecycleCompactionOutcome outcome,
                                                                             LifecycleError error) {
  outcome.status = LifecycleCompactionStatus::ManifestDebt;
  outcome.manifest_debt = true;
  outcome.source_error = std::move(error);
  outcome.health_debt = rewrite_manifest_debt_health();
  return outcome;
}

MaintenanceOutcome LifecycleCompactionOutcome::maintenance_outcome() const {
  MaintenanceOutcome out = MaintenanceOutcome::completed(MaintenanceTaskKind::Compaction);
  if (status == LifecycleCompactionStatus::NoCandidate) {
    // Replaces the whole outcome, so the fields filled in below have to be set after this point or
    // they would be lost.
    out = MaintenanceOutcome::deferred(MaintenanceTaskKind::Compaction, "compaction has no candidate tables");
  } else if (status == LifecycleCompactionStatus::ManifestDebt) {
    // Only the reason changes: the outcome stays completed, since the rewrite itself is installed.
    out.reason = kRewriteManifestDebtReason;
  }
  // One non-empty list is enough to choose this branch, and the references of the branch outcome
  // are then ignored, so no table is listed from both sources. Two published objects and one
  // removed table give three entries, published ones first.
  if (!published_objects.empty() || !removed_tables.empty()) {
    out.objects = published_objects;
    out.objects.insert(out.objects.end(), removed_tables.begin(), removed_tables.end());
  } else {
    for (const auto& ref : branch_outcome.output_refs) out.objects.push_back(ref.table_identity);
    for (const auto& ref : branch_outcome.removed_refs) out.objects.push_back(ref.table_identity);
  }
  // Taken after either branch has filled the list, so the count matches it.
  out.object_count = out.objects.size();
  out.unit_count = status == LifecycleCompactionStatus::NoCandidate ? 0 : 1;
  out.source_error = source_error;
  out.manifest_debt = manifest_debt;
  // The outcome is moved through the call and assigned back; the debt is passed from a const
  // member and so stays in this object.
  if (health_debt) out = std::move(out).with_recovery_health(*health_debt);
  return out;
}

std::optional<std::string> compaction_trace_message(const LifecycleCompactionOutcome& outcome) {
  if (!outcome.candidate) return std::nullopt;
  const auto& c = *outcome.candidate;
  // The cast truncates toward zero: 1,999,999 ns is shown as 1 ms.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.elapsed).count();
  return "compact level=" + std::to_string(c.output_level) + " input=" + std::to_string(c.input_refs.size()) +
         " overlap=" + std::to_string(c.overlap_refs.size()) + " in_bytes=" +
         std::to_string(outcome.io_facts.input_bytes) + " ms=" + std::to_string(ms) +
         " promo=" + (c.operation == branch::BranchCompactionOperation::MetadataPromotion ? "true" : "false");
}

void record_lifecycle_compaction_outcome(const LifecycleCompactionOutcome& outcome) {
  // Tested first so that no message is built while tracing is off.
  if (!debug_trace::enabled()) return;
  if (auto message = compaction_trace_message(outcome)) debug_trace::trace(*message);
}

// Prints the elapsed time in nanoseconds, unlike the trace line, and absent optionals as "None".
std::string debug_string(const LifecycleCompactionOutcome& o) {
  return "LifecycleCompactionOutcome { branch_outcome: " + branch::debug_string(o.branch_outcome) +
         ", candidate: " + (o.candidate ? "Some(" + branch::debug_string(*o.candidate) + ")" : std::string("None")) +
         ", published_objects: " + refs_text(o.published_objects) +
         ", removed_tables: " + refs_text(o.removed_tables) + ", elapsed_ns: " + std::to_string(o.elapsed.count()) +
         ", io_facts: { input_bytes: " + std::to_string(o.io_facts.input_bytes) +
         ", rewrite_bytes: " + std::to_string(o.io_facts.rewrite_bytes) +
         ", promoted_bytes: " + std::to_string(o.io_facts.promoted_bytes) +
         ", estimated_rows: " + std::to_string(o.io_facts.estimated_rows) + " }, health_debt: " +
         (o.health_debt ? "Some(" + debug_string(*o.health_debt) + ")" : std::string("None")) +
         ", source_error: " + (o.source_error ? "Some(" + o.source_error->debug_string() + ")" : std::string("None")) +
         ", manifest_debt: " + (o.manifest_debt ? "true" : "false") + ", status: " + std::string(name(o.status)) +
         " }";
}

}  // namespace morvex::storage::lifecycle
