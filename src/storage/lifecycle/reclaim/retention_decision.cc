// Retention decision records, their order, snapshot decisions and the
// retention outcome with its maintenance outcome.
#include "storage/lifecycle/reclaim/retention_decision.h"

#include <algorithm>
#include <utility>

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {
namespace {

using Decision = LifecycleRetentionDecision;
using Family = LifecycleRetentionFamily;
using RetentionReason = LifecycleRetentionReason;
using Record = LifecycleRetentionDecisionRecord;

// Leaves the object empty because the record speaks for a whole family. An empty object sorts
// ahead of named ones in its family and adds no name to the maintenance outcome.
Record family_record(Family family, RetentionReason reason) {
  return Record{.object = std::nullopt, .family = family, .decision = Decision::Defer, .reason = reason};
}

Record wal_delegated_record() { return family_record(Family::WalObjects, RetentionReason::WalDelegated); }
Record quarantine_delegated_record() {
  return family_record(Family::QuarantineObjects, RetentionReason::QuarantineDelegated);
}

}  // namespace

// Lookup goes by explicit pairs, so a new enumerator needs its own row here for name() to find its
// text.
constexpr core::EnumName<LifecycleRetentionFamily> kLifecycleRetentionFamilyNames[] = {
    {Family::SnapshotObjects, "SnapshotObjects"},
    {Family::TableObjects, "TableObjects"},
    {Family::WalObjects, "WalObjects"},
    {Family::QuarantineObjects, "QuarantineObjects"},
};
std::string_view name(LifecycleRetentionFamily family) {
  return core::enum_name(kLifecycleRetentionFamilyNames, family, "SnapshotObjects");
}

// The enumerator values skip 3 (Ignore is 4), so a plain array indexed by value would return wrong
// names; each row therefore carries its own value.
constexpr core::EnumName<LifecycleRetentionDecision> kLifecycleRetentionDecisionNames[] = {
    {Decision::Retain, "Retain"}, {Decision::Prune, "Prune"}, {Decision::Quarantine, "Quarantine"},
    {Decision::Ignore, "Ignore"}, {Decision::Defer, "Defer"},
};
std::string_view name(LifecycleRetentionDecision decision) {
  return core::enum_name(kLifecycleRetentionDecisionNames, decision, "Retain");
}

constexpr core::EnumName<LifecycleRetentionReason> kLifecycleRetentionReasonNames[] = {
    {RetentionReason::LiveSnapshot, "LiveSnapshot"},
    {RetentionReason::InsideKeepWindow, "InsideKeepWindow"},
    {RetentionReason::OlderThanKeepWindow, "OlderThanKeepWindow"},
    {RetentionReason::OwnLevel, "OwnLevel"},
    {RetentionReason::InheritedLayer, "InheritedLayer"},
    {RetentionReason::ProvenanceSource, "ProvenanceSource"},
    {RetentionReason::Multiple, "Multiple"},
    {RetentionReason::Unreachable, "Unreachable"},
    {RetentionReason::AlreadyQuarantined, "AlreadyQuarantined"},
    {RetentionReason::NotTableObject, "NotTableObject"},
    {RetentionReason::SweepProofIncomplete, "SweepProofIncomplete"},
    {RetentionReason::RecoveryHealthBlocksSweep, "RecoveryHealthBlocksSweep"},
    {RetentionReason::WalDelegated, "WalDelegated"},
    {RetentionReason::QuarantineDelegated, "QuarantineDelegated"},
};
std::string_view name(LifecycleRetentionReason reason) {
  return core::enum_name(kLifecycleRetentionReasonNames, reason, "LiveSnapshot");
}

// Family, decision and reason are printed as numbers, not names: the delegated WAL record reads
// "object: None, family: 2, decision: 5, reason: 12".
std::string debug_string(const LifecycleRetentionDecisionRecord& record) {
  return "LifecycleRetentionDecisionRecord { object: " +
         (record.object ? "Some(" + debug_string(*record.object) + ")" : std::string("None")) +
         ", family: " + std::to_string(static_cast<unsigned>(record.family)) +
         ", decision: " + std::to_string(static_cast<unsigned>(record.decision)) +
         ", reason: " + std::to_string(static_cast<unsigned>(record.reason)) + " }";
}

// The presence flag comes before the name, and false orders before true, so family-wide records
// lead their family. The key holds a view of the name, not a copy, so it may be used only while
// the record stays in place.
LifecycleRetentionDecisionSortKey decision_sort_key(const LifecycleRetentionDecisionRecord& record) {
  // Object names are ASCII, so the view's comparison is the byte comparison.
  return {static_cast<uint8_t>(record.family), record.object.has_value(),
          record.object ? record.object->view() : std::string_view(), static_cast<uint8_t>(record.decision)};
}

// Keys are rebuilt for each comparison and dropped at once, because the sort moves records around
// and a stored key could outlast the name it views.
void sort_retention_decisions(std::vector<LifecycleRetentionDecisionRecord>& decisions) {
  std::stable_sort(decisions.begin(), decisions.end(),
                   [](const Record& a, const Record& b) { return decision_sort_key(a) < decision_sort_key(b); });
}

constexpr core::EnumName<LifecycleRetentionStatus> kLifecycleRetentionStatusNames[] = {
    {LifecycleRetentionStatus::Proven, "Proven"},
    {LifecycleRetentionStatus::ProofIncomplete, "ProofIncomplete"},
    {LifecycleRetentionStatus::ScopeNotSupported, "ScopeNotSupported"},
    {LifecycleRetentionStatus::HealthBlocked, "HealthBlocked"},
};
std::string_view name(LifecycleRetentionStatus status) {
  return core::enum_name(kLifecycleRetentionStatusNames, status, "Proven");
}

// Takes both arguments by value and moves them into the outcome at the end. ScopeNotSupported
// never comes from here, since the status is derived from the proof alone.
LifecycleRetentionOutcome LifecycleRetentionOutcome::from_decisions(
    LifecycleRetentionProof proof, std::vector<LifecycleRetentionDecisionRecord> decisions, uint64_t reclaimed_bytes) {
  LifecycleRetentionOutcome outcome;
  sort_retention_decisions(decisions);
  for (const Record& record : decisions) {
    switch (record.decision) {
      case Decision::Prune: ++outcome.prune_count; break;
      case Decision::Retain: ++outcome.retain_count; break;
      case Decision::Defer: ++outcome.defer_count; break;
      // Neither decision has a counter, so the three counts can add up to less than the number of
      // decisions.
      case Decision::Quarantine:
      case Decision::Ignore: break;
    }
  }
  switch (proof.status) {
    case LifecycleRetentionProofStatus::Complete: outcome.status = LifecycleRetentionStatus::Proven; break;
    case LifecycleRetentionProofStatus::Incomplete:
      outcome.status = LifecycleRetentionStatus::ProofIncomplete;
      // The health is built here because the proof's own health has passed the gate and may even
      // be Healthy; the missing component is what has to be reported.
      outcome.recovery_health = RecoveryHealth::degraded(
          2, {RecoveryFault{kRetentionProofIncompleteReason, std::nullopt, kFaultKindMaintenanceDebt}});
      break;
    case LifecycleRetentionProofStatus::HealthBlocked:
      outcome.status = LifecycleRetentionStatus::HealthBlocked;
      // Copied rather than moved, so the proof stored in the outcome keeps its health as well.
      outcome.recovery_health = proof.recovery_health;
      break;
  }
  // Moved only after the switch has read the status and health; moving the proof earlier would
  // leave the HealthBlocked case copying from a moved-from value.
  outcome.proof = std::move(proof);
  outcome.decisions = std::move(decisions);
  outcome.reclaimed_bytes = reclaimed_bytes;
  return outcome;
}

MaintenanceOutcome LifecycleRetentionOutcome::maintenance_outcome() const {
  // Stays empty only for Proven, and that emptiness selects completed over deferred below.
  std::optional<std::string_view> deferral;
  switch (status) {
    case LifecycleRetentionStatus::Proven: break;
    case LifecycleRetentionStatus::ProofIncomplete: deferral = kRetentionProofIncompleteReason; break;
    case LifecycleRetentionStatus::ScopeNotSupported: deferral = kRetentionScopeNotSupportedReason; break;
    case LifecycleRetentionStatus::HealthBlocked: deferral = kRetentionHealthBlockedReason; break;
  }
  MaintenanceOutcome outcome = deferral ? MaintenanceOutcome::deferred(MaintenanceTaskKind::Retention, *deferral)
                                        : MaintenanceOutcome::completed(MaintenanceTaskKind::Retention);
  // A missing component or a blocking health may clear for a later, fresh
  // proof; the generic path will never take a scope it does not support.
  outcome.blocked = status == LifecycleRetentionStatus::ProofIncomplete || status == LifecycleRetentionStatus::HealthBlocked;
  outcome.retryable = outcome.blocked;
  // Retained and deferred objects are listed along with pruned ones; records without an object are
  // skipped. A Global task over three snapshots has five decisions but gives three names.
  for (const Record& record : decisions) {
    if (record.object) outcome.objects.push_back(record.object->text());
  }
  outcome.object_count = outcome.objects.size();
  // Counts pruned records only, so it can be lower than the object count: three snapshots with one
  // pruned give 3 objects and 1 unit.
  outcome.unit_count = prune_count;
  outcome.byte_count = reclaimed_bytes;
  if (recovery_health) outcome = std::move(outcome).with_recovery_health(*recovery_health);
  return outcome;
}

std::string debug_string(const LifecycleRetentionOutcome& outcome) {
  std::string out = "LifecycleRetentionOutcome { proof: " + debug_string(outcome.proof) + ", decisions: [";
  for (size_t i = 0; i < outcome.decisions.size(); ++i) {
    if (i != 0) out += ", ";
    out += debug_string(outcome.decisions[i]);
  }
  out += "], recovery_health: ";
  out += outcome.recovery_health ? "Some(" + debug_string(*outcome.recovery_health) + ")" : "None";
  out += ", prune_count: " + std::to_string(outcome.prune_count) +
         ", retain_count: " + std::to_string(outcome.retain_count) +
         ", defer_count: " + std::to_string(outcome.defer_count) +
         ", reclaimed_bytes: " + std::to_string(outcome.reclaimed_bytes) +
         ", status: " + std::string(name(outcome.status)) + " }";
  return out;
}

// Decides by position in id order, with the live snapshot as the one exception. It only produces
// records and deletes nothing.
std::vector<LifecycleRetentionDecisionRecord> snapshot_retention_decisions(
    const LifecycleRetentionProof& proof, std::span<const service::SnapshotObject> snapshots,
    uint64_t keep_latest_snapshots) {
  std::vector<Record> records;
  // Without a complete proof the list is empty rather than filled with Retain records, so no Prune
  // decision can rest on missing facts.
  if (!proof.is_complete()) return records;
  // Sorts a copy because the span is a read-only view of the caller's list. Equal ids keep their
  // listed order.
  std::vector<service::SnapshotObject> ordered(snapshots.begin(), snapshots.end());
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return a.snapshot_id < b.snapshot_id;
  });
  // A request for 0 still keeps one snapshot, so the newest is never pruned.
  const uint64_t keep = std::max<uint64_t>(keep_latest_snapshots, 1);
  const uint64_t count = ordered.size();
  // The comparison guards the unsigned subtraction, which would wrap with fewer snapshots than the
  // window: 5 snapshots with keep 2 give 3, while 1 snapshot with keep 2 gives 0.
  const uint64_t prune_count = count > keep ? count - keep : 0;
  records.reserve(ordered.size());
  for (uint64_t i = 0; i < count; ++i) {
    const service::SnapshotObject& snapshot = ordered[i];
    Record record{.object = snapshot.object, .family = Family::SnapshotObjects};
    // Tested before the position, so the live snapshot survives however old it is. With ids 10,
    // 20, 30, 40, keep 2 and live 10, the prune range covers 10 and 20, but only 20 is pruned; the
    // range does not move on to 30 to make up for it.
    if (proof.manifest_snapshot && *proof.manifest_snapshot == snapshot.snapshot_id) {
      record.decision = Decision::Retain;
      record.reason = RetentionReason::LiveSnapshot;
    } else if (i < prune_count) {
      record.decision = Decision::Prune;
      record.reason = RetentionReason::OlderThanKeepWindow;
    } else {
      record.decision = Decision::Retain;
      record.reason = RetentionReason::InsideKeepWindow;
    }
    records.push_back(std::move(record));
  }
  return records;
}

// Picks the records for the scope and leaves sorting, counting and status to from_decisions,
// except for table objects.
LifecycleRetentionOutcome retention_outcome_for_scope(const LifecycleRetentionRequest& request,
                                                      LifecycleRetentionProof proof,
                                                      std::span<const service::SnapshotObject> snapshots) {
  using Tag = LifecycleRetentionScope::Tag;
  std::vector<Record> decisions;
  switch (request.scope.tag) {
    case Tag::Global:
      // Under an incomplete or blocked proof this gives no records, so the outcome then holds just
      // the two delegated ones, with a defer count of 2.
      decisions = snapshot_retention_decisions(proof, snapshots, request.keep_latest_snapshots);
      decisions.push_back(wal_delegated_record());
      decisions.push_back(quarantine_delegated_record());
      break;
    case Tag::SnapshotObjects:
      decisions = snapshot_retention_decisions(proof, snapshots, request.keep_latest_snapshots);
      break;
    // A proof built for this scope by build_retention_proof_from_facts is never complete, so with
    // such a proof the outcome is ProofIncomplete or HealthBlocked, not Proven.
    case Tag::WalObjects: decisions.push_back(wal_delegated_record()); break;
    case Tag::QuarantineObjects: decisions.push_back(quarantine_delegated_record()); break;
    case Tag::TableObjects: {
      // Bypasses from_decisions, which would take the status from the proof. The health stays
      // absent even if the proof is health-blocked; that health can still be read in the stored
      // proof.
      LifecycleRetentionOutcome outcome;
      outcome.proof = std::move(proof);
      outcome.status = LifecycleRetentionStatus::ScopeNotSupported;
      return outcome;
    }
  }
  // Reclaimed bytes are 0 because this step only decides and frees nothing.
  return LifecycleRetentionOutcome::from_decisions(std::move(proof), std::move(decisions), 0);
}

// The status still follows the proof: a complete one gives Proven with a defer count of 2, which
// converts into a completed task although both records are Defer.
LifecycleRetentionOutcome retention_outcome_for_delegated_families(LifecycleRetentionProof proof) {
  return LifecycleRetentionOutcome::from_decisions(std::move(proof), {wal_delegated_record(), quarantine_delegated_record()},
                                                   0);
}

}  // namespace morvex::storage::lifecycle
