// CommitOutcome: what an executor reports for one batch, checked on
// construction against its facts, phase and durability claim so that no
// executor can report, say, a visible commit that never published its version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/branch.h"
#include "core/version.h"
#include "storage/commit/commit_durability.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_facts.h"
#include "storage/commit/commit_visibility.h"

namespace morvex::storage::commit {

enum class CommitOutcomeKind : uint8_t {
  ReadOnly = 0,
  Visible = 1,
  NotVisible = 2,
  DurableButNotVisible = 3,
  Replay = 4,
};

enum class CommitPhase : uint8_t {
  RejectedBeforeAllocation = 0,
  Allocated = 1,
  Durable = 2,
  Applied = 3,
  Visible = 4,
  Replay = 5,
};

// The claim of an outcome that is not durable.
inline constexpr CommitDurability kClaimNone = CommitDurability::NotDurable;

// Row counts as the executor counted them.
struct CommitMutationCounts {
  uint64_t put_count = 0;
  uint64_t delete_count = 0;
  uint64_t timeline_row_count = 0;
  bool operator==(const CommitMutationCounts&) const = default;
};

// The branch and version a read-only batch was checked against.
struct CommitReadSnapshot {
  core::BranchId branch_id;
  core::CommitVersion version;
  bool operator==(const CommitReadSnapshot&) const = default;
};

class CommitOutcome {
 public:
  static CommitResult<CommitOutcome> create(core::BranchId branch_id, CommitOutcomeKind kind, CommitPhase phase,
                                            CommitDurability durability_claim, std::optional<CommitFacts> facts,
                                            CommitMutationCounts mutation_counts, CommitVisibilityFacts visibility,
                                            std::optional<CommitReadSnapshot> read_snapshot);

  const core::BranchId& branch_id() const { return branch_id_; }
  CommitOutcomeKind kind() const { return kind_; }
  CommitPhase phase() const { return phase_; }
  CommitDurability durability_claim() const { return durability_claim_; }
  const std::optional<CommitFacts>& facts() const { return facts_; }
  const CommitMutationCounts& mutation_counts() const { return mutation_counts_; }
  const CommitVisibilityFacts& visibility() const { return visibility_; }
  const std::optional<CommitReadSnapshot>& read_snapshot() const { return read_snapshot_; }

  bool operator==(const CommitOutcome&) const = default;

 private:
  CommitOutcome() = default;
  core::BranchId branch_id_;
  CommitOutcomeKind kind_ = CommitOutcomeKind::ReadOnly;
  CommitPhase phase_ = CommitPhase::RejectedBeforeAllocation;
  CommitDurability durability_claim_ = kClaimNone;
  std::optional<CommitFacts> facts_;
  CommitMutationCounts mutation_counts_;
  CommitVisibilityFacts visibility_;
  std::optional<CommitReadSnapshot> read_snapshot_;
};

}  // namespace morvex::storage::commit
