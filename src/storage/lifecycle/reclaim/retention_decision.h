// Retention decisions: one record per object decided on (retain, prune,
// quarantine, ignore or defer, with a reason code) and the outcome that
// gathers the decisions of one task in a fixed order and converts into a
// maintenance outcome. Snapshot retention and the table-object sweep both
// report through these types; the WAL and quarantine families only appear as
// one delegated record each, since their own truncation and purge decide them.
//
// Plain values, built and dropped per task on any thread; nothing locks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/reclaim/retention_proof.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/object.h"
#include "storage/service/snapshot_service.h"

namespace morvex::storage::lifecycle {

// The byte values are stable.
enum class LifecycleRetentionFamily : uint8_t {
  SnapshotObjects = 0,
  TableObjects = 1,
  WalObjects = 2,
  QuarantineObjects = 3,
};

enum class LifecycleRetentionDecision : uint8_t {
  Retain = 0,
  Prune = 1,
  Quarantine = 2,
  Ignore = 4,
  Defer = 5,
};

// Why an object was decided on; each reason belongs to one family and one decision.
enum class LifecycleRetentionReason : uint8_t {
  LiveSnapshot = 0,                 // snapshot, Retain: the manifest's live snapshot
  InsideKeepWindow = 1,             // snapshot, Retain
  OlderThanKeepWindow = 2,          // snapshot, Prune
  OwnLevel = 3,                     // table, Retain: a branch's own level references it
  InheritedLayer = 4,               // table, Retain: an inherited layer references it
  ProvenanceSource = 5,             // table, Retain: a provenance names its source branch
  Multiple = 6,                     // table, Retain: several references, or a protected in-flight output
  Unreachable = 7,                  // table, Quarantine: a table data object no reference reaches
  AlreadyQuarantined = 8,           // table, Defer: listed in a quarantine inventory already
  NotTableObject = 9,               // table, Ignore: the name does not classify as a table object
  SweepProofIncomplete = 10,        // table, Defer
  RecoveryHealthBlocksSweep = 11,   // table, Defer
  WalDelegated = 12,                // WAL, Defer: WAL truncation decides
  QuarantineDelegated = 13,         // quarantine, Defer: quarantine purge decides
};

std::string_view name(LifecycleRetentionFamily family);
std::string_view name(LifecycleRetentionDecision decision);
std::string_view name(LifecycleRetentionReason reason);

struct LifecycleRetentionDecisionRecord {
  // The object decided on; absent for a family-wide record.
  std::optional<ObjectName> object;
  LifecycleRetentionFamily family = LifecycleRetentionFamily::SnapshotObjects;
  LifecycleRetentionDecision decision = LifecycleRetentionDecision::Retain;
  LifecycleRetentionReason reason = LifecycleRetentionReason::LiveSnapshot;

  bool operator==(const LifecycleRetentionDecisionRecord&) const = default;
};

std::string debug_string(const LifecycleRetentionDecisionRecord& record);

// The order of decision lists: family, then the object (records without one
// first, names byte by byte), then the decision. The reason takes no part, so
// a stable sort keeps records equal in these three in production order.
using LifecycleRetentionDecisionSortKey = std::tuple<uint8_t, bool, std::string_view, uint8_t>;
LifecycleRetentionDecisionSortKey decision_sort_key(const LifecycleRetentionDecisionRecord& record);

// Stable sort by decision_sort_key.
void sort_retention_decisions(std::vector<LifecycleRetentionDecisionRecord>& decisions);

enum class LifecycleRetentionStatus : uint8_t {
  Proven = 0,
  ProofIncomplete = 2,
  ScopeNotSupported = 3,
  HealthBlocked = 4,
};

std::string_view name(LifecycleRetentionStatus status);

// The deferral reasons of retention outcomes.
inline constexpr std::string_view kRetentionProofIncompleteReason = "retention proof is incomplete";
inline constexpr std::string_view kRetentionScopeNotSupportedReason = "retention scope not supported by generic path";
inline constexpr std::string_view kRetentionHealthBlockedReason = "recovery health blocks retention";

struct LifecycleRetentionOutcome {
  LifecycleRetentionProof proof;
  // Sorted by decision_sort_key.
  std::vector<LifecycleRetentionDecisionRecord> decisions;
  // Absent when the proof is complete.
  std::optional<RecoveryHealth> recovery_health;
  // Quarantine and Ignore records are not counted.
  uint64_t prune_count = 0;
  uint64_t retain_count = 0;
  uint64_t defer_count = 0;
  uint64_t reclaimed_bytes = 0;
  LifecycleRetentionStatus status = LifecycleRetentionStatus::Proven;

  // Sorts and counts `decisions`; the status and health follow the proof: a
  // complete proof is Proven without health, an incomplete one is
  // ProofIncomplete with a level-2 health-debt fault "retention proof is
  // incomplete", a health-blocked one HealthBlocked with the proof's health.
  static LifecycleRetentionOutcome from_decisions(LifecycleRetentionProof proof,
                                                  std::vector<LifecycleRetentionDecisionRecord> decisions,
                                                  uint64_t reclaimed_bytes);

  // Kind Retention: every decided object's name, the prune count as the
  // task's units and the reclaimed bytes; any status but Proven defers it.
  MaintenanceOutcome maintenance_outcome() const;

  bool operator==(const LifecycleRetentionOutcome&) const = default;
};

std::string debug_string(const LifecycleRetentionOutcome& outcome);

// One record per listed snapshot under a complete proof (none otherwise),
// oldest first by snapshot id: the live snapshot is retained, the snapshots
// before the keep window of the newest max(keep_latest_snapshots, 1) are
// pruned, the others retained. The live snapshot keeps its position, so when
// it is among the oldest the window holds fewer other snapshots.
std::vector<LifecycleRetentionDecisionRecord> snapshot_retention_decisions(
    const LifecycleRetentionProof& proof, std::span<const service::SnapshotObject> snapshots,
    uint64_t keep_latest_snapshots);

// The outcome of the request's scope: Global gives the snapshot decisions and
// the two delegated records, SnapshotObjects the snapshot decisions, WalObjects
// and QuarantineObjects their delegated record; TableObjects is not decided on
// this path and gives ScopeNotSupported with no decisions.
LifecycleRetentionOutcome retention_outcome_for_scope(const LifecycleRetentionRequest& request,
                                                      LifecycleRetentionProof proof,
                                                      std::span<const service::SnapshotObject> snapshots);

// The WAL and quarantine delegated records alone, under `proof`.
LifecycleRetentionOutcome retention_outcome_for_delegated_families(LifecycleRetentionProof proof);

}  // namespace morvex::storage::lifecycle
