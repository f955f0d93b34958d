// CommitSummary: what a successful commit tells its caller (the version and
// timestamp it got, its mutation counts, how storage pressure treated its
// admission, whether it is visible and how durable), and map_commit_summary,
// which builds it from the commit runtime's outcome and the runtime's
// admission record. Plain values and a pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/api/commit_admission_pressure.h"
#include "storage/api/storage_api_error.h"
#include "storage/commit/commit_durability.h"

// Defined in storage/commit/commit_outcome.h and storage/lifecycle/budget/write_admission.h.
namespace morvex::storage::commit {
class CommitOutcome;
}
namespace morvex::storage::lifecycle {
struct LifecycleWriteAdmission;
}

namespace morvex::storage::api {

// The durability class of a commit outcome: the commit runtime's own claim,
// the one enumeration of a commit's durability from the batch upward (the
// engine's receipts carry it as it is).
using CommitSummaryDurability = storage::commit::CommitDurability;

// What a commit's summary takes from the runtime's admission record, copied
// out of it when the commit's response is made: the record itself carries a
// whole pressure measurement and is the runtime's to keep.
struct CommitAdmissionNote {
  bool urgent = false;
  bool inline_maintenance_ran = false;
  bool block_cleared = false;
  CommitAdmissionPressureSeverity severity = CommitAdmissionPressureSeverity::None;
  CommitAdmissionPressureReason reason = CommitAdmissionPressureReason::None;

  // None without a record.
  static std::optional<CommitAdmissionNote> of(const std::optional<lifecycle::LifecycleWriteAdmission>& admission);

  bool operator==(const CommitAdmissionNote&) const = default;
};

struct CommitSummary {
  std::optional<core::Timestamp> committed_at;
  core::BranchId branch_id;
  core::CommitVersion version;
  core::Timestamp timestamp;
  uint64_t put_count = 0;
  uint64_t delete_count = 0;
  // The commit runtime's own timeline rows written with the commit, passed through.
  uint64_t timeline_row_count = 0;
  // Admitted while the branch was under urgent storage pressure.
  bool admitted_under_pressure = false;
  // During that admission one maintenance task ran inline and succeeded.
  bool inline_maintenance_ran = false;
  // This admission lifted the block an earlier blocking refusal had placed.
  bool pressure_block_cleared = false;
  CommitAdmissionPressureSeverity admission_pressure_severity = CommitAdmissionPressureSeverity::None;
  CommitAdmissionPressureReason admission_pressure_reason = CommitAdmissionPressureReason::None;
  bool visible = false;
  // A cache commit reports NotDurable.
  CommitSummaryDurability durability = CommitSummaryDurability::NotDurable;

  // The claim as its class; a value past the last class reads as Uncertain.
  CommitSummaryDurability durability_class() const {
    return storage::commit::durability_byte(durability) <=
                   storage::commit::durability_byte(CommitSummaryDurability::Uncertain)
               ? durability
               : CommitSummaryDurability::Uncertain;
  }

  bool operator==(const CommitSummary&) const = default;
};

std::string debug_string(const CommitSummary& summary);

// InvalidRuntimeState "commit did not allocate a commit version" for an
// outcome without allocated facts; otherwise the summary, with the admission
// fields from `admission` (all None and false without one).
ApiResult<CommitSummary> map_commit_summary(const storage::commit::CommitOutcome& outcome,
                                            const std::optional<CommitAdmissionNote>& admission);

}  // namespace morvex::storage::api
