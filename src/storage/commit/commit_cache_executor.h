// The cache commit executor: runs one mutating batch against one branch of an
// in-memory database (no WAL). Validate, admit (unresolved-durable gate, then
// branch registry and commit guard), check read and compare-and-set facts
// against the branch's current read view, allocate version and timestamp,
// stamp, apply all rows or none, record the commit instant, publish the new
// visible version. Rows applied but not made visible are recorded in the gate
// so that no later commit builds on a state readers cannot see.
//
// The caller (the in-memory lifecycle runtime) holds its runtime lock for the
// whole call, so the allocator, branch and visible-version publisher are used
// exclusively; the gate and the guard set lock themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "storage/commit/commit_allocator.h"
#include "storage/commit/commit_apply_target.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_branch_registry.h"
#include "storage/commit/commit_config.h"
#include "storage/commit/commit_durable_gate.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_guard.h"
#include "storage/commit/commit_outcome.h"
#include "storage/commit/commit_visibility.h"

namespace morvex::storage::commit {

struct PreparedCommitRows {
  std::vector<StorageRow> rows;  // one per mutation, in mutation order
  CommitMutationCounts counts;   // timeline_row_count is always 0
};

// Stamps the batch's rows with the allocated facts and counts them; shared
// with the durable executor. The rows are written into `room`'s storage.
CommitResult<PreparedCommitRows> prepare_commit_rows(ValidatedCommitBatch&& batch, const CommitFacts& facts,
                                                     const CommitRuntimeConfig& config,
                                                     std::vector<StorageRow> room = {});

// Step shared with the durable executor: checks the batch's read and
// compare-and-set facts against the branch's current read view at `visible`.
// Nothing to check (and no view captured) for read-only, unconditional or
// fact-free batches.
CommitResult<void> validate_commit_conflicts_for_batch(const CommitBranchApplyTarget& branch,
                                                       const ValidatedCommitBatch& batch,
                                                       core::CommitVersion visible);

// A short-lived view over parts the runtime owns, assembled for one call.
struct CommitCacheRuntime {
  const CommitRuntimeConfig& config;
  const CommitBranchRegistry& registry;
  const std::shared_ptr<CommitBranchGuardSet>& guards;
  CommitFactAllocator& allocator;
  CommitBranchApplyTarget& branch;
  CommitVisiblePublisher& visible;
  const std::shared_ptr<CommitUnresolvedDurableGate>& gate;
  // A row list the runtime keeps from one commit to the next, emptied, so
  // that a commit of a few rows allocates none; none: each commit has its own.
  std::vector<StorageRow>* row_room = nullptr;

  // `expected_generation` is the branch generation the caller pinned, if any.
  // Takes `batch` over where it lies: the caller is left no batch to use.
  CommitResult<CommitOutcome> execute(CommitBatch&& batch, std::optional<uint64_t> expected_generation);
};

}  // namespace morvex::storage::commit
