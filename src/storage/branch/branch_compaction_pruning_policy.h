// The row policy of a branch compaction that may prune: drops superseded
// versions, elided tombstones or expired rows of its own branch that lie
// below the proof's retained floors. It remembers the current physical key
// and how many of its versions were kept, so it must see one run's rows in
// walk order, each once; every subcompaction gets its own policy.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/branch/branch_compaction_pruning_proof.h"
#include "storage/format/byte_codec.h"
#include "storage/table/compaction_policy.h"

namespace morvex::storage::branch {

// Owned by one compaction run on one thread.
class BranchCompactionPruningPolicy final : public table::TableCompactionPolicy {
 public:
  BranchCompactionPruningPolicy(BranchCompactionPruningProof proof, BranchCompactionRowPolicy mode)
      : proof_(std::move(proof)), mode_(mode) {}

  // Ignores the context; never fails.
  Result<table::TableCompactionDecision, table::TableRuntimeError> decide(
      const table::TableCompactionRowContext& context, const table::TableRow& row) override;

  // The decision for the next row in walk order.
  table::TableCompactionDecision decide_row(const table::TableRow& row);

  const BranchCompactionPruningProof& proof() const { return proof_; }
  BranchCompactionRowPolicy mode() const { return mode_; }

 private:
  bool is_below_floors(const StorageRow& row) const;
  table::TableCompactionDecision decide_below_floors(const StorageRow& row) const;

  BranchCompactionPruningProof proof_;
  BranchCompactionRowPolicy mode_;
  std::optional<format::Bytes> current_key_;
  // Non-tombstone rows of the current key kept so far.
  uint64_t kept_count_ = 0;
  // A kept non-tombstone row of the current key lies below the floors.
  bool below_floor_kept_ = false;
};

}  // namespace morvex::storage::branch
