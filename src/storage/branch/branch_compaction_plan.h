// What a branch compaction is asked to do and what planning decided: the
// request (target, output settings, row policy and its proof), the candidate
// (which own tables are read, which level is written, rewrite or metadata
// promotion), the plan that holds at most one candidate, and the compact
// pointer update a successful level compaction leaves behind. Also the
// request checks and the reference rules that planning, the off-lock builds
// and both installs share, so each of them refuses a request the same way.
//
// Plain values: made under the runtime lock or on a private copy of a branch
// state, then handed between threads by value.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "storage/branch/branch_compaction_pruning_proof.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/branch/branch_reachability.h"
#include "storage/branch/branch_runtime_config.h"
#include "storage/table/table_key.h"

namespace morvex::storage::branch {

enum class BranchCompactionTargetKind : uint8_t {
  MergeL0 = 0,               // all level-0 tables into level 0
  CompactL0 = 1,             // the oldest level-0 tables into level 1
  CompactLevel = 2,          // one table of level N (widened to a clean cut) into N + 1
  CompactBottommostRun = 3,  // a run of final-level tables, rewritten in place
};
std::string_view name(BranchCompactionTargetKind kind);

// Kind, level and two numbers whose meaning depends on the kind: the table
// index for CompactLevel; the run's start and length for CompactBottommostRun.
struct BranchCompactionTarget {
  BranchCompactionTargetKind kind = BranchCompactionTargetKind::MergeL0;
  uint8_t level = 0;
  uint64_t first = 0;
  uint64_t second = 0;

  static BranchCompactionTarget merge_l0() { return {BranchCompactionTargetKind::MergeL0, 0, 0, 0}; }
  static BranchCompactionTarget compact_l0() { return {BranchCompactionTargetKind::CompactL0, 0, 0, 0}; }
  static BranchCompactionTarget compact_level(uint8_t level, uint64_t table_index) {
    return {BranchCompactionTargetKind::CompactLevel, level, table_index, 0};
  }
  static BranchCompactionTarget compact_bottommost_run(uint8_t level, uint64_t start, uint64_t length) {
    return {BranchCompactionTargetKind::CompactBottommostRun, level, start, length};
  }
  bool operator==(const BranchCompactionTarget&) const = default;
};
std::string debug_string(const BranchCompactionTarget& target);

struct BranchCompactionRequest {
  core::BranchId branch_id;
  BranchCompactionTarget target;
  // Outputs are cut at this size; also the promotion threshold. Nonzero.
  uint64_t target_output_bytes = 0;
  // Nonzero; enforced by the builds.
  uint64_t max_output_tables = 0;
  uint32_t target_data_block_size = 0;  // nonzero
  bool compress_data_blocks = false;
  uint64_t rows_per_block = 0;  // nonzero
  std::optional<uint64_t> filter_bits_per_key;  // nonzero when present
  // Bounds, in level-1 bytes, how many level-0 tables a CompactL0 takes.
  std::optional<uint64_t> level_zero_overlap_budget;
  // When present, outputs are also cut at key boundaries of the level below the output level.
  std::optional<uint64_t> grandparent_overlap_limit;
  std::string output_identity_prefix;
  BranchCompactionRowPolicy row_policy = BranchCompactionRowPolicy::KeepAll;
  // Present exactly when row_policy is not KeepAll.
  std::optional<BranchCompactionPruningProof> pruning_proof;
  // A stop requested here abandons the build between two rows
  // (stoppable_compaction_policy.h); planning ignores it.
  std::stop_token stop;
  // Off when the outputs are published and read back lazily: they then carry
  // no copy of their rows.
  bool keep_output_rows = true;
};

enum class BranchCompactionOperation : uint8_t {
  Rewrite = 0,            // rows are merged into new tables
  MetadataPromotion = 1,  // the one input table moves one level down unchanged
};
std::string_view name(BranchCompactionOperation operation);

// Why a rewrite was chosen over a promotion.
enum class BranchCompactionRewriteReason : uint8_t {
  MultipleInputs = 0,
  OverlappingTables = 1,
  GrandparentOverlap = 2,
  RowPolicy = 3,
};
std::string_view name(BranchCompactionRewriteReason reason);

struct BranchCompactionCandidate {
  std::vector<BranchTableRef> input_refs;    // source-level tables, in level order
  std::vector<BranchTableRef> overlap_refs;  // output-level tables meeting the inputs, in level order
  core::BranchId branch_id;
  uint64_t table_count = 0;     // inputs plus overlaps
  uint64_t estimated_rows = 0;  // saturating row sum of inputs and overlaps
  BranchCompactionOperation operation = BranchCompactionOperation::Rewrite;
  bool bottommost = false;  // no level below the output level holds a table
  std::optional<BranchCompactionRewriteReason> rewrite_reason;
  BranchLevel output_level = 0;

  // The inputs followed by the overlaps: the tables an install removes.
  std::vector<BranchTableRef> removed_refs() const;
  BranchCompactionCandidate clone() const { return *this; }
  bool operator==(const BranchCompactionCandidate&) const = default;
};
std::string debug_string(const BranchCompactionCandidate& candidate);

enum class BranchCompactionNoCandidate : uint8_t {
  SourceLevelEmpty = 0,
  TooFewTables = 1,
  NoTargetLevel = 2,
};
std::string_view name(BranchCompactionNoCandidate reason);

// A candidate, or the reason there is none (never both).
struct BranchCompactionPlan {
  std::optional<BranchCompactionCandidate> candidate;
  BranchCompactionTarget target;
  core::BranchId branch_id;
  std::optional<BranchCompactionNoCandidate> no_candidate_reason;
  bool operator==(const BranchCompactionPlan&) const = default;
};
std::string debug_string(const BranchCompactionPlan& plan);

// The compact pointer a successful CompactLevel leaves at its source level.
struct BranchCompactPointerUpdate {
  BranchLevel level = 0;
  table::TablePhysicalKeyBytes key;
  bool operator==(const BranchCompactPointerUpdate&) const = default;
};

// One optional physical key per configured level.
using BranchCompactPointers = std::vector<std::optional<table::TablePhysicalKeyBytes>>;

// Stores the key as the entry of its level; an update past the entries is dropped.
void advance_compact_pointer(BranchCompactPointers& pointers, const std::optional<BranchCompactPointerUpdate>& update);

// InvalidCompaction(Generic) with the fixed reason text.
BranchRuntimeError invalid_compaction(std::string_view reason);

// The request checks every compaction step opens with, in order: branch id,
// keep-all without proof, pruning with a proof (ProofMissing), then the
// nonzero settings (TableRuntime InvalidConfig "must be nonzero").
Result<void, BranchRuntimeError> validate_branch_compaction_request(const BranchCompactionRequest& request,
                                                                    const core::BranchId& state_branch_id);

// The plan was made for this request on this branch: same branch, same
// target kind, and the target's numbers that the kind uses.
Result<void, BranchRuntimeError> require_plan_matches_request(const BranchCompactionRequest& request,
                                                              const BranchCompactionPlan& plan,
                                                              const core::BranchId& state_branch_id);

// A reference to an own table of `branch_id` at (level, index): OwnedMaterialized
// with the tag's values when the table carries a materialization tag, else
// Owned. An empty identity is refused.
Result<BranchTableRef, BranchRuntimeError> branch_table_ref_for_owned(const core::BranchId& branch_id,
                                                                      const BranchOwnedTable& table,
                                                                      BranchLevel level, uint64_t index);

// Whether the table is the one the reference names, apart from its position:
// same identity, rows of `branch_id`, level byte equal to `level`, and an
// agreeing source (Owned: no tag; OwnedMaterialized: the same tag). References
// of the inherited kinds match nothing.
bool owned_table_matches_ref(const BranchOwnedTable& table, const BranchTableRef& ref, const core::BranchId& branch_id,
                             BranchLevel level);

// A level-0 reference of a candidate writing level 1 that is one of its inputs
// may be found at another level-0 position: flushes that land while a
// CompactL0 is built push the older tables back.
bool candidate_ref_allows_l0_index_rebase(const BranchCompactionCandidate& candidate, const BranchTableRef& ref);

// The materialization tag every input and overlap reference shares, when all
// are OwnedMaterialized with the same source and fork version; outputs built
// from such a candidate still hold that layer's rows. None otherwise, and for
// a candidate without references.
std::optional<BranchMaterializationLayerTag> compaction_output_materialization_source(
    const BranchCompactionCandidate& candidate);

}  // namespace morvex::storage::branch
