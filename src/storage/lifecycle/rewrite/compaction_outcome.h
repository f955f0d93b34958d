// What one lifecycle compaction did: the branch's own outcome with the planned
// candidate, the objects published and the tables removed, how long it took
// and how many bytes it moved (LifecycleCompactionIoFacts), and any debt it
// left; its conversion into the maintenance framework's outcome, the turning
// of an installed outcome into manifest debt, and its diagnostic trace line.
//
// Plain values handed from the compaction's thread to its caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/branch/branch_compaction_outcome.h"
#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::lifecycle {

// The health debt of a rewrite installed without its branch table manifest.
inline constexpr std::string_view kRewriteManifestDebtFault = "table rewrite publication needs recovery";
// The maintenance reason of such a rewrite.
inline constexpr std::string_view kRewriteManifestDebtReason = "table rewrite manifest publication needs recovery";

// Saturating sum of the byte counts of the candidate's inputs and overlaps,
// counting only references that still name a table of the branch at their
// level and position with the same identity.
uint64_t compaction_candidate_table_bytes(const branch::BranchLocalState& state,
                                          const branch::BranchCompactionCandidate& candidate);

struct LifecycleCompactionIoFacts {
  uint64_t input_bytes = 0;     // the table bytes of a rewrite
  uint64_t rewrite_bytes = 0;   // the same
  uint64_t promoted_bytes = 0;  // the table bytes of a metadata promotion
  uint64_t estimated_rows = 0;  // the candidate's estimate, for a rewrite

  // All zero for a plan without candidate.
  static LifecycleCompactionIoFacts from_plan(const branch::BranchLocalState& state,
                                              const branch::BranchCompactionPlan& plan);
  bool operator==(const LifecycleCompactionIoFacts&) const = default;
};

// The byte values are stable; materialization shares 0 to 3.
enum class LifecycleCompactionStatus : uint8_t {
  Applied = 0,              // applied in place: an in-memory rewrite or a metadata promotion
  AppliedManifestDebt = 1,  // applied in memory for a request that reports manifest debt
  InstalledOutputs = 2,     // prepared outputs were installed
  ManifestDebt = 3,         // installed; the branch table manifest could not be published
  NoCandidate = 4,
};
std::string_view name(LifecycleCompactionStatus status);

struct LifecycleCompactionOutcome {
  // Carries the no-candidate reason when nothing was planned.
  branch::BranchCompactionOutcome branch_outcome;
  std::optional<branch::BranchCompactionCandidate> candidate;
  // Durable mode: the objects the rewrite published, in output order.
  std::vector<std::string> published_objects;
  // Identities of the tables the install removed.
  std::vector<std::string> removed_tables;
  std::chrono::nanoseconds elapsed{0};
  LifecycleCompactionIoFacts io_facts;
  std::optional<RecoveryHealth> health_debt;
  std::optional<LifecycleError> source_error;
  bool manifest_debt = false;
  LifecycleCompactionStatus status = LifecycleCompactionStatus::Applied;

  // The outcome of an install whose manifest could not be published: status
  // ManifestDebt, `error` as source (replacing an earlier one) and one
  // health-debt fault.
  static LifecycleCompactionOutcome manifest_debt_outcome(LifecycleCompactionOutcome outcome, LifecycleError error);

  // Completed with one install, or deferred ("compaction has no candidate
  // tables") when nothing was planned. The objects are the published objects
  // and the removed tables, or, when both lists are empty, the identities of
  // the branch outcome's outputs and removed tables.
  MaintenanceOutcome maintenance_outcome() const;
};

std::string debug_string(const LifecycleCompactionOutcome& outcome);

// The trace line of a compaction that had a candidate, without the "WT t=..."
// stem: "compact level=<output level> input=<n> overlap=<n> in_bytes=<n>
// ms=<n> promo=<bool>"; none without candidate.
std::optional<std::string> compaction_trace_message(const LifecycleCompactionOutcome& outcome);

// Writes that line to the storage debug trace when tracing is on.
void record_lifecycle_compaction_outcome(const LifecycleCompactionOutcome& outcome);

}  // namespace morvex::storage::lifecycle
