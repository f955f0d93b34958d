// Commit replay at recovery: re-applies one durable WAL record to its branch
// exactly once. The payload is checked to be one well-formed commit (user
// rows of one branch at the record's version and timestamp, no internal key
// twice, at most one commit-timeline row pair agreeing with the record); the
// branch is asked which rows it already holds, against a read view captured
// by recovery. All absent: the rows are applied. All identical: nothing is
// written. Any mix or any differing row: refused, nothing changed. Then the
// allocator and the visible version move past the commit and, when the
// unresolved-durable gate held exactly this commit, the gate is cleared.
//
// A record that is durable but cannot be applied or published is recorded in
// the gate, as the durable executor does, so no commit builds on it unseen.
//
// Runs on the thread that opens the database, before any commit, reader or
// background task can reach the runtime; it owns the allocator, the branch
// state and the visible-version publisher for the call; the gate locks itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_read_view.h"
#include "storage/branch/branch_replay_classification.h"
#include "storage/commit/commit_allocator.h"
#include "storage/commit/commit_config.h"
#include "storage/commit/commit_durable_gate.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_facts.h"
#include "storage/commit/commit_outcome.h"
#include "storage/commit/commit_visibility.h"
#include "storage/format/wal_record.h"
#include "storage/row.h"

namespace morvex::storage::commit {

// One WAL record as recovery hands it to replay.
struct CommitReplayRequest {
  std::optional<core::Timestamp> commit_instant;  // the record's committed_at
  std::vector<StorageRow> rows;                   // the record's payload, in payload order
  core::CommitVersion commit_version;
  core::BranchId branch_id;
  core::Timestamp commit_timestamp;
  CommitDurability durability = CommitDurability::Standard;  // the mode the record was written under

  // The record's facts and rows; `durability` as the WAL was opened with.
  static CommitReplayRequest from_wal_record(format::wal::WalRecord record, CommitDurability durability);

  bool operator==(const CommitReplayRequest&) const = default;
};

enum class CommitReplayDisposition : uint8_t {
  Applied = 0,           // every row was absent and has been appended
  AlreadyInstalled = 1,  // every row was already held, equal in every field
};

// "applied", "already_installed".
std::string_view name(CommitReplayDisposition disposition);

struct CommitReplayOutcome {
  CommitOutcome outcome;
  uint64_t payload_row_count = 0;  // every row of the request
  uint64_t applied_row_count = 0;  // payload_row_count when applied, else 0
  CommitReplayDisposition disposition = CommitReplayDisposition::Applied;
  bool resolved_unresolved = false;  // the gate's record of this very commit was cleared

  bool operator==(const CommitReplayOutcome&) const = default;
};

// Put, delete and timeline-row counts of a replayed payload (storage space 1
// is a timeline row, a tombstone a delete, anything else a put).
CommitResult<CommitMutationCounts> replay_mutation_counts(std::span<const StorageRow> rows);

// A view over parts recovery owns, assembled for one record.
struct CommitReplayRuntime {
  const CommitRuntimeConfig& config;
  CommitFactAllocator& allocator;
  branch::BranchLocalState& branch;
  CommitVisiblePublisher& visible;
  const std::shared_ptr<CommitUnresolvedDurableGate>& gate;

  // `view` is the branch's read view captured by recovery before the call;
  // rows appended to the branch after that capture are not seen through it.
  // The request stays intact.
  CommitResult<CommitReplayOutcome> replay_with_view(const CommitReplayRequest& request,
                                                     const branch::BranchReadView& view);
  // The same, classifying through `classifier`, which a caller replaying many
  // records against one view keeps from one record to the next.
  CommitResult<CommitReplayOutcome> replay_with_classifier(const CommitReplayRequest& request,
                                                           branch::OwnRowClassifier& classifier);

  // Appends the rows all or none and dates the commit in the branch's
  // timeline. A refused append is recorded in the gate as durable but not
  // applied (unless `tracked`, the gate's record of this very commit, already
  // stands for it) and fails with DurableButNotVisible.
  static CommitResult<void> apply_rows_or_record_gate(branch::BranchLocalState& branch,
                                                      CommitUnresolvedDurableGate& gate,
                                                      std::span<const StorageRow> rows, const CommitFacts& facts,
                                                      CommitDurability durability,
                                                      const std::optional<CommitUnresolvedDurable>& tracked);

  // Records (or updates `tracked` to) the applied-but-not-visible record of
  // the replayed commit after its publication failed.
  static CommitResult<void> record_applied_not_visible_if_needed(CommitUnresolvedDurableGate& gate,
                                                                 const std::optional<CommitUnresolvedDurable>& tracked,
                                                                 const CommitFacts& facts, CommitDurability durability);
};

}  // namespace morvex::storage::commit
