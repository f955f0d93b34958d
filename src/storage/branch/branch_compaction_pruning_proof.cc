// The checks of a pruning proof. A proof is evidence taken at one moment; a
// build re-checks it against the state copy it runs on and refuses it as
// soon as anything it rests on has moved.
#include "storage/branch/branch_compaction_pruning_proof.h"

#include <memory>
#include <vector>

#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_compaction_pruning_fingerprint.h"
#include "storage/branch/branch_local_state.h"
#include "storage/table/merge_table_cursor.h"

namespace morvex::storage::branch {

namespace {

using Kind = BranchCompactionInvalidity::Kind;

// Every refusal leaves through here wrapped as InvalidCompaction. BranchRuntimeError::code()
// unwraps that payload again, so the caller gets the code of this exact kind and not a general
// compaction one.
std::unexpected<BranchRuntimeError> refuse(Kind kind) {
  return std::unexpected(BranchRuntimeError(branch_error::InvalidCompaction{BranchCompactionInvalidity(kind)}));
}

// Both bounds are exclusive and both must hold. With a version floor of 10 and a timestamp floor
// of 500, version 9 at 499 is below, while version 10 at 499 and version 9 at 500 are not. This
// has to stay the same test as BranchCompactionPruningPolicy::is_below_floors, or the scan would
// judge other tombstones than the ones the policy drops.
bool below_floors(const BranchCompactionPruningProof& proof, const StorageRow& row) {
  if (row.commit_version.get() >= proof.retained_version_floor) return false;
  return !proof.retained_timestamp_floor.has_value() || row.timestamp.get() < *proof.retained_timestamp_floor;
}

// Walks every row of the candidate's tables in internal-key order. Dropping
// a tombstone is safe only when no older value of its key is left to show
// through. An expired older value counts as well: reads bounded by version do
// not apply expiry, so it would reappear for them.
Result<void, BranchRuntimeError> scan_for_resurrection(const BranchLevels& levels,
                                                       const BranchCompactionCandidate& candidate,
                                                       const BranchCompactionPruningProof& proof) {
  std::vector<table::TableCursorPtr> cursors;
  for (const auto* refs : {&candidate.input_refs, &candidate.overlap_refs}) {
    for (const BranchTableRef& ref : *refs) {
      // Both positions are checked before the lookup, since the candidate only names tables by
      // level and index and may not fit these levels.
      if (ref.level >= levels.size()) return refuse(Kind::CandidateMissingLevel);
      if (ref.index >= levels[ref.level].size()) return refuse(Kind::CandidateMissingTable);
      cursors.push_back(std::make_unique<table::ImmutableTableCursor>(
          levels[ref.level][ref.index].reader().table_rows().cursor(std::nullopt, /*fill_cache=*/false)));
    }
  }
  table::MergeTableCursor walk(std::move(cursors));
  MORVEX_TRY(walk.seek_to_first());
  std::optional<format::Bytes> current_key;
  bool elidable_tombstone_seen = false;
  // Within a key the walk meets newer rows first, so one flag is enough. With a version floor of
  // 10 and no timestamp floor, a tombstone at 9 followed by a value at 5 is refused. A tombstone
  // at 12 over the same value passes, because that tombstone stays, and so does a value at 9 over
  // a tombstone at 5.
  while (const table::TableRow* row = walk.current()) {
    const std::span<const uint8_t> key = row->internal_key().span();
    // The last 8 bytes are cut off so that all versions of one key compare equal. A key of 8 bytes
    // or fewer yields an empty physical key, just as in decide_row.
    const std::span<const uint8_t> physical = key.size() > 8 ? key.first(key.size() - 8) : std::span<const uint8_t>();
    if (!current_key.has_value() || !std::ranges::equal(*current_key, physical)) {
      // The bytes are copied because the comparison with the next row happens after the walk has
      // advanced.
      current_key = format::Bytes(physical.begin(), physical.end());
      elidable_tombstone_seen = false;
    }
    const StorageRow& stored = row->row();
    if (stored.is_tombstone) {
      if (below_floors(proof, stored)) elidable_tombstone_seen = true;
    } else if (elidable_tombstone_seen) {
      return refuse(Kind::TombstoneResurrectionRisk);
    }
    MORVEX_TRY(walk.advance());
  }
  return {};
}

// The candidate's own flag is not enough; its output must also be the last level present. With 7
// levels only output level 6 passes. The cast comes before the addition, so the sum is formed in
// size_t.
bool at_final_bottom(const BranchLevels& levels, const BranchCompactionCandidate& candidate) {
  return candidate.bottommost && !levels.empty() && static_cast<size_t>(candidate.output_level) + 1 == levels.size();
}

}  // namespace

// The first failing check decides the kind reported, so reordering them changes what callers see
// for a proof with several faults.
Result<void, BranchRuntimeError> validate_pruning_proof_intrinsic(const BranchCompactionPruningProof& proof) {
  if (proof.proof_epoch == 0) return refuse(Kind::ProofEpochInvalid);
  if (proof.recovery_health_epoch == 0) return refuse(Kind::ProofUnsafeRecoveryHealth);
  if (proof.branch_state_fingerprint == 0) return refuse(Kind::ProofFingerprintInvalid);
  // Equality passes: a floor of 20 goes with a visible version of 20, and a floor of 21 is
  // refused.
  if (proof.visible_version < proof.retained_version_floor) return refuse(Kind::RetainedFloorAboveVisible);
  // A pin at the floor itself is accepted. A pin at 8 under a floor of 10 is refused: with rows at
  // 9 and 7, version pruning could keep 9 and drop 7, the row that the pinned view reads.
  if (proof.oldest_pinned_version.has_value() && *proof.oldest_pinned_version < proof.retained_version_floor) {
    return refuse(Kind::PinnedViewBelowFloor);
  }
  if (proof.retained_version_floor < proof.table_manifest_coverage) {
    return refuse(Kind::TableManifestCoverageBeyondFloor);
  }
  // Compared only when both are set; a cutoff equal to the floor passes.
  if (proof.retained_timestamp_floor.has_value() && proof.ttl_cutoff.has_value() &&
      *proof.retained_timestamp_floor < *proof.ttl_cutoff) {
    return refuse(Kind::TtlCutoffExceedsTimestampFloor);
  }
  return {};
}

// The proof is taken by value, so a refusal leaves the caller's copy as it was. The epochs,
// fingerprint and floors must already be filled in: a default-made proof is refused here with
// ProofEpochInvalid. Any health value is stored, but validate_for_branch accepts only 1 for a
// pruning mode.
Result<BranchCompactionPruningProof, BranchRuntimeError> BranchCompactionPruningProof::with_recovery_health(
    BranchCompactionPruningProof proof, uint8_t value) {
  proof.recovery_health = value;
  MORVEX_TRY(validate_pruning_proof_intrinsic(proof));
  return proof;
}

// Records the caller's statement; no table is looked at here.
Result<BranchCompactionPruningProof, BranchRuntimeError> BranchCompactionPruningProof::with_candidate_tables_not_shared(
    BranchCompactionPruningProof proof) {
  proof.candidate_tables_not_shared = true;
  MORVEX_TRY(validate_pruning_proof_intrinsic(proof));
  return proof;
}

// Also only a statement, but validate_for_branch checks it against the state's actual list of
// inherited layers.
Result<BranchCompactionPruningProof, BranchRuntimeError>
BranchCompactionPruningProof::with_no_readable_inherited_layers(BranchCompactionPruningProof proof) {
  proof.no_readable_inherited_layers = true;
  MORVEX_TRY(validate_pruning_proof_intrinsic(proof));
  return proof;
}

Result<void, BranchRuntimeError> BranchCompactionPruningProof::validate_for_branch(
    const BranchCompactionPruningProof& proof, const BranchLocalState& state,
    const BranchCompactionCandidate& candidate, BranchCompactionRowPolicy mode) {
  // Runs before the KeepAll return, so even a request that drops nothing is refused when its proof
  // is malformed.
  MORVEX_TRY(validate_pruning_proof_intrinsic(proof));
  if (mode == BranchCompactionRowPolicy::KeepAll) return {};
  // Comes before the fingerprint, so a proof for another branch is reported as a mismatch, not as
  // stale, and the state's rows need not be hashed for it.
  if (proof.branch_id != state.branch_id()) return refuse(Kind::ProofBranchMismatch);
  if (proof.branch_state_fingerprint != branch_pruning_fingerprint(state)) return refuse(Kind::ProofStale);
  // A state without any commit version has nothing to compare and passes.
  if (const auto highest = state.max_commit_version(); highest && proof.visible_version < highest->get()) {
    return refuse(Kind::ProofVisibleVersionBelowState);
  }
  // The policy reads a missing timestamp floor as no time limit at all, so pruning without one has
  // to stop here. The dereference further down relies on this check too.
  if (!proof.retained_timestamp_floor.has_value()) return refuse(Kind::RetainedTimestampFloorMissing);
  const BranchTimestampCoverage& coverage = state.history().timestamp_coverage();
  switch (coverage.kind()) {
    case BranchTimestampCoverage::Kind::Unknown:
      return refuse(Kind::TimestampFloorWithoutCoverage);
    case BranchTimestampCoverage::Kind::CompleteFromBirth:
      break;
    case BranchTimestampCoverage::Kind::RetainedFrom:
      // With history retained from 500, a floor of 500 passes and a floor of 499 is refused.
      if (*proof.retained_timestamp_floor < coverage.retained_from_timestamp()->get()) {
        return refuse(Kind::TimestampFloorWithoutCoverage);
      }
      break;
  }
  if (!proof.no_readable_inherited_layers) return refuse(Kind::InheritedLayerUnknown);
  if (!state.inherited().empty()) return refuse(Kind::InheritedLayerUnsafe);
  if (!proof.candidate_tables_not_shared) return refuse(Kind::SharedTableSafetyUnknown);
  if (proof.recovery_health != 1) return refuse(Kind::ProofUnsafeRecoveryHealth);
  // Left to the end because tombstone elision reads every row of the candidate's tables.
  return validate_policy_specific_safety(state.levels(), candidate, mode, proof);
}

Result<void, BranchRuntimeError> validate_policy_specific_safety(const BranchLevels& levels,
                                                                 const BranchCompactionCandidate& candidate,
                                                                 BranchCompactionRowPolicy mode,
                                                                 const BranchCompactionPruningProof& proof) {
  switch (mode) {
    case BranchCompactionRowPolicy::PruneVersions:
      // Needs no bottom level: the policy drops a version only behind a newer value of the same
      // key that was kept below the floors.
      return {};
    case BranchCompactionRowPolicy::ElideTombstones:
      if (!proof.bottommost_proof) return refuse(Kind::TombstoneElisionMissing);
      if (!at_final_bottom(levels, candidate)) return refuse(Kind::TombstoneElisionNotBottommost);
      return scan_for_resurrection(levels, candidate, proof);
    case BranchCompactionRowPolicy::ExpireTtl:
    case BranchCompactionRowPolicy::KeepAll:
    default:
      if (!proof.ttl_cutoff.has_value()) return refuse(Kind::TtlElisionMissing);
      if (!at_final_bottom(levels, candidate)) return refuse(Kind::TtlElisionNotBottommost);
      return {};
  }
}

}  // namespace morvex::storage::branch
