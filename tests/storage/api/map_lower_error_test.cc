/*
 * Pins how errors of the commit, branch and lifecycle layers turn into StorageApiError: its kind,
 * stable code, inner code, message and source. Three entry points are driven, commit_error,
 * branch_error and map_lifecycle_error, mostly from tables of one lower error and its expected
 * result. The commit and lifecycle tables also collect the kinds they met, so a variant without a
 * row fails the test. The later tests bury a cause several wraps deep, because lost WAL state and
 * damaged table bytes must be found along the source chain and can override the mapping of the
 * outer error.
 */
#include "storage/api/map_lower_error.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "fixtures/rows.h"
#include "storage/backend/backend_error.h"
#include "storage/branch/branch_error.h"
#include "storage/lifecycle/budget/budgeted_commit_branch.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/service/manifest_service_error.h"
#include "storage/service/table_object_byte_source.h"
#include "storage/service/wal_error.h"

namespace morvex::storage::api {
namespace map_lower_error_test {
namespace {

// A budget refusal that is not a lifecycle error: mapped as a plain lower-layer failure.
struct ForeignBudgetSource {
  // These two text methods are all the type has, and make_error_source accepts it with them. It
  // stands in the chain where a lifecycle budget error is expected.
  std::string to_string() const { return "over"; }
  std::string debug_string() const { return "ForeignBudgetSource"; }
};

using K = StorageApiError::Kind;
using CE = storage::commit::CommitRuntimeError;
using CK = storage::commit::CommitRuntimeError::Kind;
using LE = lifecycle::LifecycleError;
using LK = lifecycle::LifecycleError::Kind;
using branch::BranchRuntimeError;
using test::branch;

const core::BranchId kA = branch(0xab);
// Used as the object name wherever an error wants one. The expected messages never contain it.
const ObjectName kSegment = ObjectName::create("wal/000001.wal").value();

// Every field gets its own value, so a mapping that dropped or swapped one would be noticed. Tests
// that need the same conflict twice call this again and compare the results.
storage::commit::CommitConflict sample_conflict() {
  storage::commit::CommitConflict conflict;
  conflict.kind = storage::commit::CommitConflictKind::Cas;
  conflict.branch_id = kA;
  conflict.storage_space_id = 0x21;
  conflict.key_fingerprint = 0xfeedULL;
  conflict.user_key_len = 12;
  return conflict;
}

// Puts a WAL error under a commit error, as its source. The reason is always "wal append failed",
// whatever operation the WAL error names, so that text also ends the expected messages of the sync
// case.
CE wal_lower(service::WalServiceError wal) {
  return CE::lower_layer(storage::commit::CommitLowerLayer::WalService, "wal append failed",
                         core::make_error_source(std::move(wal)));
}

// Builds the WAL error that may mean an oversized row. It is read that way only when three things
// meet: the operation is Append, the format error is an invalid length, and the field is
// "row_len". The commit table changes one of the three at a time and expects a plain lower-layer
// failure for each.
service::WalServiceError row_len_format(service::WalOperation operation) {
  return service::WalServiceError::format(operation, kSegment, format::FormatError::invalid_length("row_len"));
}

// What one commit runtime error becomes at the API.
struct CommitCase {
  CE error;
  K kind;
  std::string code;
  std::string inner_code;  // LowerLayer only
  // The full to_string() text. For a lower-layer failure it shows the API's own reason, which
  // often hides the wording of the lower error.
  std::string message;
};

// Codes are what callers can match on, so they are pinned for every commit variant along with the
// text. A new variant of the commit error needs a row here.
TEST(CommitErrorMappingTest, EveryCommitVariantHasItsStableApiCode) {
  // The version goes into the durability errors, but no expected message shows it.
  const core::CommitVersion v7(7);
  // A request for 100 bytes with 900 used makes 1'000, over the limit of 950. Those three numbers
  // must reach the API message; the 1 and the 3 after them do not appear in it.
  const auto budget = LE::storage_budget_exceeded(lifecycle::StorageBudgetPool::ActiveMutable, 100, 900, 950, 1, 3,
                                                  std::nullopt, "active memtable budget exhausted");
  const std::string at = core::to_string(kA);
  // Some rows depend on more than the kind. The phase error becomes an unsupported capability only
  // for the exact text "read-only diagnostics are disabled"; with a capital R it stays a
  // lower-layer failure, so rewording it below changes the API kind. A budget refusal becomes
  // ResourceExhausted only if its source is a lifecycle budget error. Lower-layer failures show
  // the fixed "commit runtime failed", except timeline errors, which have their own fixed text,
  // and budget and WAL service failures, which show the lower reason.
  const std::vector<CommitCase> cases = {
      {CE::invalid_config("max_mutations_per_batch", "must be nonzero"), K::LowerLayer, "internal.storage_api.commit",
       "invalid_argument.commit.config", "storage lower layer Commit failed: commit runtime failed"},
      {CE::invalid_commit_state("x"), K::LowerLayer, "internal.storage_api.commit", "failed_precondition.commit.state",
       "storage lower layer Commit failed: commit runtime failed"},
      {CE::invalid_commit_phase("read-only diagnostics are disabled"), K::UnsupportedCapability,
       "unsupported.storage_api.capability", "",
       "unsupported storage capability read_only_diagnostics: read-only diagnostics are disabled"},
      {CE::invalid_commit_phase("Read-only diagnostics are disabled"), K::LowerLayer, "internal.storage_api.commit",
       "failed_precondition.commit.phase", "storage lower layer Commit failed: commit runtime failed"},
      {CE::invalid_visibility_facts("x"), K::LowerLayer, "internal.storage_api.commit",
       "failed_precondition.commit.visibility_facts", "storage lower layer Commit failed: commit runtime failed"},
      {CE::invalid_batch("batch has no mutations"), K::InvalidArgument, "invalid_argument.storage_api.argument", "",
       "invalid storage API argument commit: batch has no mutations"},
      {CE::invalid_mutation("m"), K::InvalidArgument, "invalid_argument.storage_api.argument", "",
       "invalid storage API argument commit: m"},
      {CE::invalid_validation_facts("v"), K::InvalidArgument, "invalid_argument.storage_api.argument", "",
       "invalid storage API argument commit: v"},
      {CE::invalid_timestamp_policy("t"), K::InvalidArgument, "invalid_argument.storage_api.argument", "",
       "invalid storage API argument commit: t"},
      {CE::mutation_too_large(70000, 65536), K::InvalidArgument, "invalid_argument.storage_api.argument", "",
       "invalid storage API argument row: a single committed row exceeds the maximum encodable size"},
      {CE::mutation_key_too_large(70000, 65536), K::InvalidArgument, "invalid_argument.storage_api.argument", "",
       "invalid storage API argument key: a committed key exceeds the maximum encodable size"},
      {CE::invalid_timeline_fact("x"), K::LowerLayer, "internal.storage_api.commit",
       "failed_precondition.commit.timeline_fact", "storage lower layer Commit failed: commit timeline facts are invalid"},
      {CE::timeline_conflict("x"), K::LowerLayer, "internal.storage_api.commit", "conflict.commit.timeline",
       "storage lower layer Commit failed: commit timeline facts are invalid"},
      {CE::duplicate_mutation_key(0x20), K::InvalidArgument, "invalid_argument.storage_api.argument", "",
       "invalid storage API argument mutations: commit batch must not contain duplicate keys"},
      {CE::branch_mismatch(kA, branch(0x01)), K::LowerLayer, "internal.storage_api.commit",
       "invalid_argument.commit.branch_mismatch", "storage lower layer Commit failed: commit runtime failed"},
      {CE::branch_already_exists(kA), K::BranchAlreadyExists, "already_exists.storage_api.branch", "",
       "branch " + at + " already exists"},
      {CE::branch_not_found(kA), K::BranchNotFound, "not_found.storage_api.branch", "", "branch " + at + " not found"},
      {CE::branch_not_writable(kA, "branch is deleted"), K::InvalidRuntimeState,
       "failed_precondition.storage_api.state", "", "invalid storage runtime state: branch is deleted"},
      {CE::branch_generation_mismatch(kA, 3, 4), K::BranchGenerationMismatch,
       "failed_precondition.storage_api.branch_generation", "",
       "branch " + at + " generation mismatch: expected 3, actual 4"},
      {CE::branch_generation_exhausted(kA, UINT64_MAX), K::LowerLayer, "internal.storage_api.commit",
       "resource_exhausted.commit.branch_generation", "storage lower layer Commit failed: commit runtime failed"},
      {CE::branch_guard_unavailable(kA, "branch commit guard is already active"), K::InvalidRuntimeState,
       "failed_precondition.storage_api.state", "",
       "invalid storage runtime state: branch commit guard is already active"},
      {CE::commit_quiesce_unavailable("commit quiesce is active"), K::InvalidRuntimeState,
       "failed_precondition.storage_api.state", "", "invalid storage runtime state: commit quiesce is active"},
      {CE::commit_conflict(sample_conflict()), K::Conflict, "conflict.storage_api.conflict", "",
       "branch " + at + " commit conflict: commit condition was not satisfied"},
      {CE::durability_uncertain(kA, v7, "wal sync failed"), K::DurableUncertain,
       "ambiguous_commit.storage_api.durable_uncertain", "", "storage durability is uncertain: wal sync failed"},
      {CE::durable_but_not_visible(kA, v7, "apply failed"), K::DurableUncertain,
       "ambiguous_commit.storage_api.durable_uncertain", "", "storage durability is uncertain: apply failed"},
      {CE::unresolved_durable_commit(kA, v7, "durable commit must be replayed or reconciled first"),
       K::DurableUncertain, "ambiguous_commit.storage_api.durable_uncertain", "",
       "storage durability is uncertain: durable commit must be replayed or reconciled first"},
      {CE::applied_but_not_visible(kA, v7, "p"), K::DurableUncertain,
       "ambiguous_commit.storage_api.durable_uncertain", "", "storage durability is uncertain: p"},
      {CE::storage_owned_mutation_space(0x01), K::InvalidArgument, "invalid_argument.storage_api.argument", "",
       "invalid storage API argument storage_space: storage-owned commit spaces are not accepted by the API"},
      {CE::branch_unavailable("checked out"), K::InvalidRuntimeState, "failed_precondition.storage_api.state", "",
       "invalid storage runtime state: checked out"},
      {CE::durability_unavailable("cache commit executor requires cache durability mode"), K::UnsupportedCapability,
       "unsupported.storage_api.capability", "",
       "unsupported storage capability commit_durability: cache commit executor requires cache durability mode"},
      {CE::version_allocator_overflow(core::CommitVersion(UINT64_MAX)), K::LowerLayer, "internal.storage_api.commit",
       "resource_exhausted.commit.version_allocator", "storage lower layer Commit failed: commit runtime failed"},
      {CE::timestamp_unavailable("clock"), K::LowerLayer, "internal.storage_api.commit",
       "unavailable.commit.timestamp", "storage lower layer Commit failed: commit runtime failed"},
      // Lower layers of the commit runtime, by layer and source.
      {CE::lower_layer(storage::commit::CommitLowerLayer::BranchRuntime, "branch read view capture failed"), K::LowerLayer,
       "internal.storage_api.commit", "internal.commit.branch_runtime",
       "storage lower layer Commit failed: commit runtime failed"},
      {CE::lower_layer(storage::commit::CommitLowerLayer::StorageBudget, "storage budget rejected commit rows",
                       core::make_error_source(budget)),
       K::ResourceExhausted, "resource_exhausted.storage_api.memory_budget", "",
       "storage resource active_mutable exhausted: active memtable budget exhausted (requested 100 bytes, used 900, "
       "limit 950)"},
      {CE::lower_layer(storage::commit::CommitLowerLayer::StorageBudget, "storage budget rejected commit rows",
                       core::make_error_source(ForeignBudgetSource{})),
       K::LowerLayer, "internal.storage_api.commit", "internal.commit.storage_budget",
       "storage lower layer Commit failed: storage budget rejected commit rows"},
      {CE::lower_layer(storage::commit::CommitLowerLayer::WalFormat, "wal record encode failed"), K::LowerLayer,
       "internal.storage_api.commit", "internal.commit.wal_format",
       "storage lower layer Commit failed: commit runtime failed"},
      {wal_lower(row_len_format(service::WalOperation::Append)), K::InvalidArgument,
       "invalid_argument.storage_api.argument", "",
       "invalid storage API argument row: a single committed row exceeds the maximum encodable size"},
      {wal_lower(row_len_format(service::WalOperation::Sync)), K::LowerLayer, "internal.storage_api.commit",
       "internal.commit.wal_service", "storage lower layer Commit failed: wal append failed"},
      {wal_lower(service::WalServiceError::format(service::WalOperation::Append, kSegment,
                                                  format::FormatError::invalid_length("key_len"))),
       K::LowerLayer, "internal.storage_api.commit", "internal.commit.wal_service",
       "storage lower layer Commit failed: wal append failed"},
      {wal_lower(service::WalServiceError::format(service::WalOperation::Append, kSegment,
                                                  format::FormatError::invalid_value("row_len"))),
       K::LowerLayer, "internal.storage_api.commit", "internal.commit.wal_service",
       "storage lower layer Commit failed: wal append failed"},
  };
  // A set, because several rows share a kind: LowerLayer alone has many, told apart by layer and
  // source.
  std::set<CK> seen;
  for (const CommitCase& c : cases) {
    // Names the failing row, since the checks below do not stop the loop.
    SCOPED_TRACE(c.error.debug_string());
    seen.insert(c.error.kind());
    const StorageApiError api = commit_error(c.error);
    EXPECT_EQ(api.kind(), c.kind);
    EXPECT_EQ(api.code(), c.code);
    // Empty for any result that is not a lower-layer failure, so the comparison also proves that
    // no inner code leaks into those.
    EXPECT_EQ(api.inner_code(), c.inner_code);
    EXPECT_EQ(api.to_string(), c.message);
  }
  // This counts on the kinds being numbered from zero without gaps and on LowerLayer being the
  // last. A kind added before it raises the expected size, and the test fails until the table has
  // a row for it. A kind added after it would not be counted.
  EXPECT_EQ(seen.size(), static_cast<size_t>(CK::LowerLayer) + 1);  // every variant
}

// The source is what a caller can still inspect once the text has been made generic. Which error
// is kept depends on the mapping: the commit error itself, the source below it, or nothing.
TEST(CommitErrorMappingTest, SourcesThatCrossTheApi) {
  // A commit failure keeps the whole commit error.
  const StorageApiError state = commit_error(CE::invalid_commit_state("x"));
  // The text says just "commit runtime failed", so the original kind can be recovered only through
  // this source.
  ASSERT_NE(state.source_as<CE>(), nullptr);
  EXPECT_EQ(state.source_as<CE>()->kind(), CK::InvalidCommitState);

  // Durability uncertainty keeps the commit error's own source, or none.
  const auto backend = core::make_error_source(backend::BackendError(backend::BackendErrorKind::Unavailable, "x"));
  // The backend error is handed over as the commit error's source, so the mapped error can be
  // checked for holding the same object.
  const StorageApiError uncertain =
      commit_error(CE::durability_uncertain(kA, core::CommitVersion(3), "wal sync failed", backend));
  // Pointers are compared, not values: the source is passed on as it is, neither copied nor
  // wrapped again.
  EXPECT_EQ(uncertain.source().get(), backend.get());
  EXPECT_EQ(commit_error(CE::applied_but_not_visible(kA, core::CommitVersion(3), "p")).source(), nullptr);

  // The "otherwise" rows keep the error below the commit layer, not the commit error.
  const StorageApiError wal = commit_error(wal_lower(row_len_format(service::WalOperation::Sync)));
  // Sync, not Append, so the row-length rule does not apply and the error falls through to the
  // lower-layer mapping. The WAL error sits directly below the API error, and a search for the
  // commit error finds nothing.
  ASSERT_NE(wal.source_as<service::WalServiceError>(), nullptr);
  EXPECT_EQ(wal.source_as<CE>(), nullptr);

  // A conflict carries its key's identity, never key bytes.
  const StorageApiError conflict = commit_error(CE::commit_conflict(sample_conflict()));
  EXPECT_EQ(conflict.branch_id(), kA);
  // The conflict holds the space as a plain number, and the API error gives it back as a
  // StorageSpaceId.
  EXPECT_EQ(conflict.storage_space(), StorageSpaceId(0x21));
  EXPECT_EQ(conflict.key_fingerprint(), 0xfeedULL);
  EXPECT_EQ(conflict.user_key_len(), 12u);
  // With no source attached, the fields above are all a caller learns about the conflict.
  EXPECT_EQ(conflict.source(), nullptr);

  const StorageApiError generation = commit_error(CE::branch_generation_mismatch(kA, 3, 4));
  // Both generations are available as numbers, so a caller need not take them out of the message.
  EXPECT_EQ(generation.expected(), 3u);
  EXPECT_EQ(generation.actual(), 4u);
}

// Unlike commit errors, these branch errors all map to one kind, one code and one message. Only
// the inner code and the source tell them apart.
TEST(BranchErrorMappingTest, ReadPathFailuresBecomeBranchLowerLayerErrors) {
  namespace be = branch::branch_error;
  struct Case {
    BranchRuntimeError error;
    std::string inner_code;
  };
  // TableRuntime is given a cache failure because that is not damage; a checksum failure in its
  // place would become RecoveryDegraded. Missing timestamp history is left out since it has a kind
  // of its own, tested further down. The generic compaction refusal yields "invalid_compaction",
  // while the specific ones have their own names in the next test.
  const std::vector<Case> cases = {
      {be::InvalidConfig{"max_level_count", "r"}, "failed_precondition.branch.config"},
      {be::InvalidBranchState{"r"}, "failed_precondition.branch.state"},
      {be::BranchNotFound{kA}, "not_found.branch.branch_id"},
      {be::BranchAlreadyExists{kA}, "already_exists.branch.branch_id"},
      {be::InvalidBranchRow{"r"}, "failed_precondition.branch.row"},
      {be::InvalidReadBound{"r"}, "failed_precondition.branch.read_bound"},
      {be::InvalidInheritedLayer{"r"}, "failed_precondition.branch.inherited_layer"},
      {be::InvalidReachability{"r"}, "failed_precondition.branch.reachability"},
      {be::InvalidCompaction{branch::BranchCompactionInvalidity::generic("r")},
       "failed_precondition.branch.invalid_compaction"},
      {be::InvalidSnapshotInstall{"r"}, "failed_precondition.branch.snapshot_install"},
      {be::TableRuntime{table::TableRuntimeError::cache("r")}, "failed_precondition.branch.table_runtime"},
      {be::Publish{"r", nullptr}, "failed_precondition.branch.publish"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.debug_string());
    const StorageApiError api = branch_error(c.error);
    EXPECT_EQ(api.kind(), K::LowerLayer);
    EXPECT_EQ(api.layer(), StorageApiLowerLayer::Branch);
    EXPECT_EQ(api.code(), "internal.storage_api.branch");
    EXPECT_EQ(api.inner_code(), c.inner_code);
    EXPECT_EQ(api.to_string(), "storage lower layer Branch failed: branch read failed");
    ASSERT_NE(api.source_as<BranchRuntimeError>(), nullptr);
    // Compared by value, so the details the message leaves out, such as the reason or the branch
    // id, must survive in the source.
    EXPECT_EQ(*api.source_as<BranchRuntimeError>(), c.error);
  }
}

// A refused compaction has many possible causes under one branch error variant. The inner code is
// the only text that separates them, so its last part follows the refusal's kind.
TEST(BranchErrorMappingTest, CompactionRefusalsKeepTheirKindInTheInnerCode) {
  using IK = branch::BranchCompactionInvalidity::Kind;
  // Only the last part of the code is listed. IK::StaleCandidate, for example, must give
  // "failed_precondition.branch.compaction_candidate_stale". The list is kept by hand and nothing
  // here counts the kinds, so a new kind needs its row added with it.
  const std::pair<IK, const char*> kinds[] = {
      {IK::StaleCandidate, "compaction_candidate_stale"},
      {IK::ProofMissing, "row_pruning_proof_missing"},
      {IK::ProofStale, "row_pruning_proof_stale"},
      {IK::ProofBranchMismatch, "row_pruning_proof_branch_mismatch"},
      {IK::ProofUnsafeRecoveryHealth, "row_pruning_proof_unsafe_recovery_health"},
      {IK::ProofVisibleVersionBelowState, "row_pruning_proof_visible_version_below_state"},
      {IK::RetainedFloorAboveVisible, "row_pruning_retained_floor_above_visible"},
      {IK::TimestampFloorWithoutCoverage, "row_pruning_timestamp_floor_without_coverage"},
      {IK::PinnedViewBelowFloor, "row_pruning_pinned_view_below_floor"},
      {IK::InheritedLayerUnknown, "row_pruning_inherited_layer_unknown"},
      {IK::InheritedLayerUnsafe, "row_pruning_inherited_layer_unsafe"},
      {IK::SharedTableSafetyUnknown, "row_pruning_shared_table_safety_unknown"},
      {IK::TombstoneElisionMissing, "row_pruning_tombstone_elision_missing"},
      {IK::TombstoneElisionNotBottommost, "row_pruning_tombstone_elision_not_bottommost"},
      {IK::TombstoneResurrectionRisk, "row_pruning_tombstone_resurrection_risk"},
      {IK::TtlElisionMissing, "row_pruning_ttl_elision_missing"},
      {IK::TtlElisionNotBottommost, "row_pruning_ttl_elision_not_bottommost"},
      {IK::TtlCutoffExceedsTimestampFloor, "row_pruning_ttl_cutoff_exceeds_timestamp_floor"},
      {IK::ProofEpochInvalid, "row_pruning_proof_epoch_invalid"},
      {IK::ProofFingerprintInvalid, "row_pruning_proof_fingerprint_invalid"},
      {IK::TableManifestCoverageBeyondFloor, "row_pruning_table_manifest_coverage_beyond_floor"},
      {IK::RetainedTimestampFloorMissing, "row_pruning_retained_timestamp_floor_missing"},
      {IK::CandidateMissingLevel, "compaction_candidate_missing_level"},
      {IK::CandidateMissingTable, "compaction_candidate_missing_table"},
  };
  for (const auto& [kind, detail] : kinds) {
    const StorageApiError api = branch_error(BranchRuntimeError(branch::branch_error::InvalidCompaction{kind}));
    EXPECT_EQ(api.inner_code(), std::string("failed_precondition.branch.") + detail);
  }
}

// This is the branch error that is not a lower-layer failure: the caller asked for a time the
// branch no longer covers. The text is fixed and shows neither the two timestamps nor where the
// history was missing.
TEST(BranchErrorMappingTest, MissingTimestampHistoryIsAHistoryError) {
  const StorageApiError api = branch_error(branch::branch_error::InsufficientTimestampHistory{
      kA, core::Timestamp(5), core::Timestamp(9), branch::BranchTimestampHistorySource::OwnState});
  EXPECT_EQ(api.kind(), K::TimestampHistoryUnavailable);
  EXPECT_EQ(api.code(), "history_unavailable.storage_api.timestamp");
  EXPECT_EQ(api.to_string(),
            "branch " + core::to_string(kA) + " timestamp history unavailable: timestamp is outside retained branch "
                                              "history");
  // The branch error is not kept as a source here, in contrast to the read failures above.
  EXPECT_EQ(api.source(), nullptr);
}

// What one lifecycle error becomes at the API.
struct LifecycleCase {
  // The table has no column for the API code. It is checked in the loop for lower-layer failures,
  // where it is the same for every row.
  LE error;
  K kind;
  std::string message;
  std::string inner_code;  // LowerLayer only
};

// Walks every lifecycle variant with plain reasons, mostly "r", so a message that ends in "r"
// shows that the reason is passed through, and any other ending shows a fixed text.
TEST(LifecycleErrorMappingTest, EveryLifecycleVariantMapsToItsApiError) {
  const std::string at = core::to_string(kA);
  // The source has to be harmless. An unavailable backend is neither lost WAL state nor table
  // damage, so the result depends on the lifecycle variant alone. A corruption here would turn
  // many rows into RecoveryDegraded.
  const auto src = core::make_error_source(backend::BackendError(backend::BackendErrorKind::Unavailable, "x"));
  // Neighbouring variants can map differently. An uncertain flush, rewrite or table manifest
  // publication is DurableUncertain, but an uncertain quarantine publication is a lower-layer
  // failure. A failed flush is MaintenanceRejected, while a failed rewrite is a lower-layer
  // failure that still shows its reason. An exhausted branch generation is InvalidRuntimeState
  // here, though the commit error of that name is a lower-layer failure. A table manifest mismatch
  // replaces its reason with a fixed text.
  const std::vector<LifecycleCase> cases = {
      {LE::invalid_config("budget.total_bytes", "must be nonzero"), K::InvalidArgument,
       "invalid storage API argument budget.total_bytes: must be nonzero", ""},
      {LE::invalid_lifecycle_state("operation is not admitted in current lifecycle state"), K::InvalidRuntimeState,
       "invalid storage runtime state: operation is not admitted in current lifecycle state", ""},
      {LE::writer_lock_held(), K::WriterLockHeld, "the database writer lock is held by another opener", ""},
      {LE::invalid_open_plan("r"), K::InvalidArgument, "invalid storage API argument open_options: r", ""},
      {LE::branch_already_exists(kA), K::BranchAlreadyExists, "branch " + at + " already exists", ""},
      {LE::branch_not_found(kA), K::BranchNotFound, "branch " + at + " not found", ""},
      {LE::branch_not_writable(kA, "deleting"), K::InvalidRuntimeState, "invalid storage runtime state: deleting", ""},
      {LE::branch_has_recovery_dependent_children(kA), K::BranchHasDependentChildren,
       "branch " + at + " is the source of a live fork whose recovery depends on it", ""},
      {LE::branch_generation_mismatch(kA, 2, 5), K::BranchGenerationMismatch,
       "branch " + at + " generation mismatch: expected 2, actual 5", ""},
      {LE::branch_generation_exhausted(kA, 9), K::InvalidRuntimeState,
       "invalid storage runtime state: branch generation is exhausted", ""},
      {LE::branch_history_unavailable(kA, "r"), K::RetainedHistoryUnavailable,
       "branch " + at + " retained history unavailable: r", ""},
      {LE::insufficient_timestamp_history(kA, "r"), K::TimestampHistoryUnavailable,
       "branch " + at + " timestamp history unavailable: r", ""},
      {LE::pinned_view_release_blocked(kA, "r"), K::InvalidRuntimeState, "invalid storage runtime state: r", ""},
      {LE::source_has_unflushed_rows(kA), K::InvalidRuntimeState,
       "invalid storage runtime state: source branch has unflushed rows", ""},
      {LE::branch_state_mismatch(kA, branch(1)), K::LowerLayer,
       "storage lower layer Lifecycle failed: lifecycle runtime failed", "failed_precondition.lifecycle.branch_state"},
      {LE::capability_mismatch(lifecycle::StorageMode::Cache, {}, {}), K::UnsupportedCapability,
       "unsupported storage capability backend: backend capabilities do not satisfy storage mode", ""},
      {LE::recovery_failed("r"), K::RecoveryDegraded, "storage recovery is degraded: r", ""},
      {LE::recovery_corruption("r", src), K::RecoveryDegraded, "storage recovery is degraded: r", ""},
      {LE::maintenance_failed("r"), K::MaintenanceRejected, "storage maintenance rejected: r", ""},
      {LE::maintenance_queue_full("r"), K::MaintenanceRejected, "storage maintenance rejected: r", ""},
      {LE::maintenance_task_failed("r"), K::MaintenanceRejected, "storage maintenance rejected: r", ""},
      {LE::storage_pressure_rejected(kA, lifecycle::LifecycleStoragePressureSeverity::BlockMutatingAdmission,
                                     lifecycle::LifecycleStoragePressureReason::InheritedLayerBacklog, true, "r"),
       K::StoragePressure,
       "branch " + at +
           " commit rejected by Blocking storage pressure from InheritedLayerBacklog: r (retryable after maintenance)",
       ""},
      {LE::storage_budget_exceeded(lifecycle::StorageBudgetPool::FrozenMutable, 10, 20, 25, 1, 2, 3, "r"),
       K::ResourceExhausted, "storage resource frozen_mutable exhausted: r (requested 10 bytes, used 20, limit 25)",
       ""},
      {LE::flush_publication_failed("r"), K::MaintenanceRejected, "storage maintenance rejected: r", ""},
      {LE::flush_publication_uncertain("r", src), K::DurableUncertain, "storage durability is uncertain: r", ""},
      {LE::flush_publication_orphaned(std::nullopt, "r", src), K::DurableUncertain,
       "storage durability is uncertain: r", ""},
      {LE::rewrite_publication_failed("r", src), K::LowerLayer, "storage lower layer Lifecycle failed: r",
       "failed_precondition.lifecycle.rewrite_publication"},
      {LE::rewrite_publication_uncertain({"a"}, "r", src), K::DurableUncertain, "storage durability is uncertain: r",
       ""},
      {LE::rewrite_publication_orphaned({"a"}, "r", src), K::DurableUncertain, "storage durability is uncertain: r",
       ""},
      {LE::table_manifest_publication_failed("r", src), K::LowerLayer, "storage lower layer Lifecycle failed: r",
       "failed_precondition.lifecycle.table_manifest_publication"},
      {LE::table_manifest_publication_uncertain("r", src), K::DurableUncertain, "storage durability is uncertain: r",
       ""},
      {LE::table_manifest_recovery_mismatch("r", src), K::RecoveryDegraded,
       "storage recovery is degraded: stored table manifest is corrupt", ""},
      {LE::table_manifest_branch_install_failed("r"), K::LowerLayer,
       "storage lower layer Lifecycle failed: lifecycle runtime failed",
       "failed_precondition.lifecycle.table_manifest_branch_install"},
      {LE::table_manifest_checkpoint_conflict("r"), K::LowerLayer,
       "storage lower layer Lifecycle failed: lifecycle runtime failed",
       "failed_precondition.lifecycle.table_manifest_checkpoint_conflict"},
      {LE::rewrite_output_raced_sweep(kSegment), K::LowerLayer,
       "storage lower layer Lifecycle failed: lifecycle runtime failed",
       "unavailable.lifecycle.rewrite_output_sweep_race"},
      {LE::checkpoint_publication_failed("r"), K::MaintenanceRejected, "storage maintenance rejected: r", ""},
      {LE::checkpoint_snapshot_orphaned(std::nullopt, "r"), K::MaintenanceRejected, "storage maintenance rejected: r",
       ""},
      {LE::retention_blocked("r"), K::MaintenanceRejected, "storage maintenance rejected: r", ""},
      {LE::quarantine_proof_blocked("r"), K::MaintenanceRejected, "storage maintenance rejected: r", ""},
      {LE::quarantine_inventory_mismatch("r"), K::LowerLayer,
       "storage lower layer Lifecycle failed: lifecycle runtime failed", "corruption.lifecycle.quarantine"},
      {LE::quarantine_publication_failed("r"), K::LowerLayer,
       "storage lower layer Lifecycle failed: lifecycle runtime failed",
       "failed_precondition.lifecycle.quarantine_publication"},
      {LE::quarantine_publication_uncertain("r"), K::LowerLayer,
       "storage lower layer Lifecycle failed: lifecycle runtime failed",
       "ambiguous_commit.lifecycle.quarantine_publication"},
      {LE::purge_proof_blocked("r"), K::MaintenanceRejected, "storage maintenance rejected: r", ""},
      {LE::quarantine_repair_inconclusive("r"), K::LowerLayer,
       "storage lower layer Lifecycle failed: lifecycle runtime failed",
       "failed_precondition.lifecycle.quarantine_repair"},
      {LE::wal_retention_proof_incomplete("r"), K::MaintenanceRejected, "storage maintenance rejected: r", ""},
      {LE::close_failed("r"), K::LowerLayer, "storage lower layer Lifecycle failed: lifecycle runtime failed",
       "failed_precondition.lifecycle.close"},
      {LE::close_timeout(lifecycle::ClosePhase::StopMaintenance, "r"), K::LowerLayer,
       "storage lower layer Lifecycle failed: lifecycle runtime failed", "failed_precondition.lifecycle.close_timeout"},
      {LE::timeline_recovery_mismatch("r"), K::RecoveryDegraded, "storage recovery is degraded: r", ""},
      {LE::wal_tail_repair_rejected("r"), K::LowerLayer,
       "storage lower layer Lifecycle failed: lifecycle runtime failed", "failed_precondition.lifecycle.wal_tail_repair"},
      {LE::recovery_visibility_failed(core::CommitVersion(4), "r"), K::LowerLayer,
       "storage lower layer Lifecycle failed: lifecycle runtime failed",
       "failed_precondition.lifecycle.recovery_visibility"},
      {LE::lower_layer(lifecycle::LifecycleLowerLayer::Format, "manifest decode failed", src), K::LowerLayer,
       "storage lower layer Lifecycle failed: lifecycle runtime failed", "serialization.lifecycle.format"},
  };
  // Collects the kinds met, for the completeness check after the loop.
  std::set<LK> seen;
  for (const LifecycleCase& c : cases) {
    SCOPED_TRACE(c.error.debug_string());
    seen.insert(c.error.kind());
    const StorageApiError api = map_lifecycle_error(c.error);
    EXPECT_EQ(api.kind(), c.kind);
    EXPECT_EQ(api.to_string(), c.message);
    // Must be empty for every kind but LowerLayer, as the table leaves it.
    EXPECT_EQ(api.inner_code(), c.inner_code);
    // Inside the lifecycle layer the outer code stays the same, and the inner code carries the
    // difference.
    if (api.kind() == K::LowerLayer) {
      EXPECT_EQ(api.code(), "internal.storage_api.lifecycle");
    }
  }
  // kKindCount belongs to the lifecycle error, so a variant added there fails this line until the
  // table covers it.
  EXPECT_EQ(seen.size(), LE::kKindCount);
}

TEST(LifecycleErrorMappingTest, SourcesAndFieldsCarriedAcross) {
  // One shared source object, so the checks below can ask for the very same pointer.
  const auto src = core::make_error_source(backend::BackendError(backend::BackendErrorKind::Unavailable, "x"));
  // Uncertain publications and failed publications keep the lifecycle error's source.
  EXPECT_EQ(map_lifecycle_error(LE::flush_publication_uncertain("r", src)).source().get(), src.get());
  // The failed rewrite keeps the lifecycle error's source and not the lifecycle error, even though
  // it is a lower-layer failure like the fallback below.
  EXPECT_EQ(map_lifecycle_error(LE::rewrite_publication_failed("r", src)).source().get(), src.get());
  // The fallback keeps the whole lifecycle error.
  const StorageApiError fallback = map_lifecycle_error(LE::close_timeout(lifecycle::ClosePhase::ReleaseGuards, "r"));
  ASSERT_NE(fallback.source_as<LE>(), nullptr);
  // The close phase appears neither in the message nor in the code; it can be read only from the
  // kept lifecycle error.
  EXPECT_EQ(fallback.source_as<LE>()->phase(), lifecycle::ClosePhase::ReleaseGuards);

  // The numbers 1 to 6 are all different, so a field taken from the wrong place would show.
  // Requested, used and limit cross to the API as 1, 2 and 3, and the pool becomes the resource
  // name "table_reader".
  const StorageApiError budget = map_lifecycle_error(
      LE::storage_budget_exceeded(lifecycle::StorageBudgetPool::TableReader, 1, 2, 3, 4, 5, 6, "reader budget"));
  EXPECT_EQ(budget.resource(), "table_reader");
  EXPECT_EQ(budget.requested_bytes(), 1u);
  EXPECT_EQ(budget.used_bytes(), 2u);
  EXPECT_EQ(budget.limit_bytes(), 3u);

  // budget_exceeded_to_api answers with nothing for any error that is not a budget refusal, and
  // the caller then goes on with its other rules. A full maintenance queue is also a limit that
  // was reached, but it must not count as a memory budget.
  EXPECT_FALSE(budget_exceeded_to_api(LE::maintenance_queue_full("r")).has_value());
  EXPECT_FALSE(budget_exceeded_to_api(LE::writer_lock_held()).has_value());
  // The last budget argument is left empty here, and the refusal must still be recognised without
  // it.
  ASSERT_TRUE(budget_exceeded_to_api(
                  LE::storage_budget_exceeded(lifecycle::StorageBudgetPool::BlockCache, 1, 2, 3, 0, 0, {}, "r"))
                  .has_value());
}

// A commit error that reaches the API through the lifecycle layer must look exactly as if it had
// come straight from the commit path. Otherwise a caller would see two codes for one failure.
TEST(LifecycleErrorMappingTest, CommitRuntimeLowerLayerMapsAsTheCommitErrorWould) {
  const LE wrapped = LE::commit_runtime_failed(CE::commit_conflict(sample_conflict()));
  const StorageApiError api = map_lifecycle_error(wrapped);
  // The whole errors are compared, so kind, text and fields must agree, not just the code.
  EXPECT_EQ(api, commit_error(CE::commit_conflict(sample_conflict())));
  EXPECT_EQ(api.kind(), K::Conflict);
  EXPECT_EQ(api.code(), "conflict.storage_api.conflict");

  EXPECT_EQ(map_lifecycle_error(LE::commit_runtime_failed(CE::branch_not_found(kA))).code(),
            "not_found.storage_api.branch");
}

// The lifecycle error says its lower layer is the commit runtime, but the source is a backend
// error, so there is no commit error to map. A new lifecycle error is built around that source
// instead.
TEST(LifecycleErrorMappingTest, CommitRuntimeLayerWithAnotherSourceIsRewrapped) {
  const auto src = core::make_error_source(backend::BackendError(backend::BackendErrorKind::Unavailable, "x"));
  const StorageApiError api =
      map_lifecycle_error(LE::lower_layer(lifecycle::LifecycleLowerLayer::CommitRuntime, "odd wrap", src));
  EXPECT_EQ(api.kind(), K::LowerLayer);
  EXPECT_EQ(api.layer(), StorageApiLowerLayer::Lifecycle);
  EXPECT_EQ(api.inner_code(), "failed_precondition.lifecycle.commit_runtime");
  // This reason tells the rewrap from the fallback, which says "lifecycle runtime failed". The
  // inner code is the same in both cases and cannot tell them apart.
  EXPECT_EQ(api.reason(), "lifecycle commit runtime failed");
  // The lifecycle error found here is not the one passed in: its reason is the fixed "commit
  // runtime failed" in place of "odd wrap".
  const LE* rewrapped = api.source_as<LE>();
  ASSERT_NE(rewrapped, nullptr);
  EXPECT_EQ(rewrapped->reason(), "commit runtime failed");
  // The original cause is carried over as the same object, so the rewrap loses only the outer
  // reason.
  EXPECT_EQ(rewrapped->source().get(), src.get());

  // Without a source the commit-runtime layer takes the fallback.
  const StorageApiError bare =
      map_lifecycle_error(LE::lower_layer(lifecycle::LifecycleLowerLayer::CommitRuntime, "commit runtime failed"));
  // The reason passed in equals the rewrap's fixed text, yet the result is the fallback, so the
  // choice is made by the source and not by the wording.
  EXPECT_EQ(bare.reason(), "lifecycle runtime failed");
  EXPECT_EQ(bare.inner_code(), "failed_precondition.lifecycle.commit_runtime");
}

// Lost or corrupt WAL state must reach the caller as RecoveryDegraded, however many layers have
// wrapped it and whatever the outermost error says about itself.
TEST(LifecycleErrorMappingTest, LostWalStateAnywhereInTheChainIsRecoveryDegraded) {
  using W = service::WalServiceError;
  struct Case {
    W wal;
    // True when the WAL error shows that durable state is gone or unreadable. The WAL error kind
    // alone is not a reason to degrade, as the false rows show.
    bool lost;
  };
  // A wrong database, a gap in the segments, a lost active object and an undecodable record on
  // read all count as lost. An uncertain repair leaves the state unknown, and a record that is too
  // large (10 against a limit of 5) says nothing about stored bytes.
  const std::vector<Case> cases = {
      {W::database_mismatch(kSegment, 3), true},
      {W::segment_inventory_gap(4), true},
      {W::active_object_lost(5), true},
      {W::format(service::WalOperation::Read, kSegment, format::FormatError::invalid_value("crc")), true},
      {W::repair_uncertain(6), false},
      {W::record_too_large(10, 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wal.debug_string());
    // Two levels down: lifecycle -> commit runtime error -> WAL service error.
    const CE commit = wal_lower(c.wal);
    // This variant is a useful outer error because by itself it maps to a lower-layer failure. A
    // RecoveryDegraded result can therefore come only from the search down the chain.
    const LE error = LE::quarantine_publication_failed("quarantine publish failed", core::make_error_source(commit));
    const StorageApiError api = map_lifecycle_error(error);
    if (c.lost) {
      EXPECT_EQ(api.kind(), K::RecoveryDegraded);
      EXPECT_EQ(api.to_string(), "storage recovery is degraded: WAL durable state is lost or corrupt");
    } else {
      // Without lost state the outer error decides again, and the result is the ordinary lifecycle
      // fallback.
      EXPECT_EQ(api.kind(), K::LowerLayer);
      EXPECT_EQ(api.code(), "internal.storage_api.lifecycle");
      EXPECT_EQ(api.reason(), "lifecycle runtime failed");
    }
  }
  // A backend-layer wrap whose source is the WAL error itself.
  const StorageApiError direct = map_lifecycle_error(LE::lower_layer_with(
      lifecycle::LifecycleLowerLayer::Backend, "wal open failed", W::database_mismatch(kSegment, 1)));
  // No commit error lies between here and the layer named is Backend, so the search goes by the
  // type of the source and not by the layer label.
  EXPECT_EQ(direct.kind(), K::RecoveryDegraded);
}

// Damaged stored bytes are corruption wherever they surface and whatever
// wrapped them: a read (branch error), a commit, an open or maintenance
// (lifecycle error). The lower error stays the source.
TEST(StoredDamageMappingTest, DamageAnywhereInTheChainIsCorruptionWithItsSource) {
  using TE = table::TableRuntimeError;
  using RE = service::TableObjectReadError;
  // The name itself plays no part in the results; the read errors just need an object to refer to.
  const ObjectName object = ObjectName::create("tables/t/l0000/x").value();
  // A checksum mismatch is the plainest damage: the bytes were read, but they are not what was
  // written. The 1 and 2 are simply two different checksums.
  const TE checksum = TE::decode_format(format::FormatError::checksum_mismatch("table_block_frame", 1, 2));
  // Wraps a table object read error the way a table reader would report it. The outer text is the
  // same for every case, so the mapping has to look at the inner read error to tell damage from a
  // passing failure.
  auto read_source = [](RE read) { return TE::source_read("table object range read failed",
                                                          std::make_shared<const RE>(std::move(read))); };
  struct Case {
    const char* name;
    TE table;
    // Says whether the case must be reported as corrupt table data on every route below.
    bool damage;
  };
  // Damage is more than bad bytes: an object that is shorter than recorded, cut off under the
  // reader or missing altogether cannot supply its rows either. A short read counts even with no
  // cause attached. A busy backend and a cache failure tell nothing about the stored bytes, so
  // reporting those as corruption would be a false alarm.
  const std::vector<Case> cases = {
      {"block checksum", checksum, true},
      {"short read without a cause", TE::source_read("short table data block read"), true},
      {"object shorter than its facts", read_source(RE::fact_mismatch(object, "byte_count")), true},
      {"object truncated under the reader", read_source(RE::source(object, "short table object range read")), true},
      {"object gone", read_source(RE::backend(object, backend::BackendError(backend::BackendErrorKind::NotFound, "gone"))),
       true},
      {"backend reports corruption",
       read_source(RE::backend(object, backend::BackendError(backend::BackendErrorKind::Corruption, "bad"))), true},
      {"backend unavailable",
       read_source(RE::backend(object, backend::BackendError(backend::BackendErrorKind::Unavailable, "busy"))), false},
      {"cache failure", TE::cache("r"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The chain is built from the inside out: table error, then branch error, then commit error.
    // The routes below enter it at different depths.
    const BranchRuntimeError read_failure = branch::branch_error::TableRuntime{c.table};
    const CE commit_failure =
        CE::lower_layer(storage::commit::CommitLowerLayer::BranchRuntime, "r", core::make_error_source(read_failure));
    // Six routes for one cause: a read, a commit, the commit error inside a lifecycle error, the
    // branch error inside one, a recovery whose source is the bare table error, and a manifest
    // install whose source is the branch error. The third is the deepest, with the table error
    // under three wraps.
    const StorageApiError mapped[] = {
        branch_error(read_failure),
        commit_error(commit_failure),
        map_lifecycle_error(LE::lower_layer_with(lifecycle::LifecycleLowerLayer::CommitRuntime, "r", commit_failure)),
        map_lifecycle_error(LE::branch_runtime_failed(read_failure)),
        map_lifecycle_error(LE::recovery_failed("checkpoint delta cursor scan failed", core::make_error_source(c.table))),
        map_lifecycle_error(LE::table_manifest_branch_install_failed("r", core::make_error_source(read_failure))),
    };
    for (const StorageApiError& api : mapped) {
      SCOPED_TRACE(api.debug_string());
      if (!c.damage) {
        // Only the corruption text is ruled out, since the kind cannot be compared here. The
        // recovery_failed route is RecoveryDegraded even without damage, with its own reason in
        // the message.
        EXPECT_NE(api.to_string(), "storage recovery is degraded: stored table data is corrupt");
        continue;
      }
      EXPECT_EQ(api.kind(), K::RecoveryDegraded);
      EXPECT_EQ(api.code(), "failed_precondition.storage_api.recovery_degraded");
      EXPECT_EQ(api.to_string(), "storage recovery is degraded: stored table data is corrupt");
      // The type of the source differs between the routes, so the loop asks only that one is
      // present.
      EXPECT_NE(api.source(), nullptr);
    }
  }
  // The read path keeps the branch error, with the table error inside it.
  const StorageApiError read = branch_error(branch::branch_error::TableRuntime{checksum});
  // The API text no longer says which table check failed, so the branch error is kept to answer
  // that.
  ASSERT_NE(read.source_as<BranchRuntimeError>(), nullptr);
  // table_source() reaches the table error inside the branch error, and it must equal the checksum
  // failure that was put in.
  EXPECT_EQ(*read.source_as<BranchRuntimeError>()->table_source(), checksum);

  // A damaged manifest, and an open that finds a listed table damaged.
  const StorageApiError manifest = map_lifecycle_error(LE::table_manifest_recovery_mismatch(
      "table manifest decode failed",
      core::make_error_source(service::ManifestServiceError::decode(
          service::ManifestRole::Table, object, format::FormatError::checksum_mismatch("table_manifest", 1, 2)))));
  // The manifest's own bytes failed their checksum, and the message names the manifest and not
  // table data.
  EXPECT_EQ(manifest.to_string(), "storage recovery is degraded: stored table manifest is corrupt");
  // The same lifecycle variant as above, but its source is a read error that holds a damaged
  // table. The table damage found in the chain takes precedence over the variant's fixed manifest
  // text, so the message points at the object that is really broken.
  const StorageApiError listed = map_lifecycle_error(LE::table_manifest_recovery_mismatch(
      "table manifest listed table object failed validation", core::make_error_source(RE::table(object, checksum))));
  EXPECT_EQ(listed.to_string(), "storage recovery is degraded: stored table data is corrupt");

  // A publication whose outcome is unknown stays uncertain: the caller must
  // still treat it as maybe applied. One that surely failed is the damage.
  const LE::Source damaged = core::make_error_source(read_source(RE::fact_mismatch(object, "byte_count")));
  // The same damaged source goes under every publication error, so only the outcome differs. The
  // five uncertain or orphaned flush, rewrite and table manifest results keep DurableUncertain. An
  // uncertain quarantine publication also ignores the damage, but stays the lower-layer failure it
  // is without it. The three that surely failed become RecoveryDegraded, although without damage
  // they are lower-layer failures.
  const std::pair<LE, K> publications[] = {
      {LE::flush_publication_uncertain("r", damaged), K::DurableUncertain},
      {LE::flush_publication_orphaned("tables/x", "r", damaged), K::DurableUncertain},
      {LE::rewrite_publication_uncertain({"tables/x"}, "r", damaged), K::DurableUncertain},
      {LE::rewrite_publication_orphaned({"tables/x"}, "r", damaged), K::DurableUncertain},
      {LE::table_manifest_publication_uncertain("r", damaged), K::DurableUncertain},
      {LE::quarantine_publication_uncertain("r", damaged), K::LowerLayer},
      {LE::rewrite_publication_failed("r", damaged), K::RecoveryDegraded},
      {LE::table_manifest_publication_failed("r", damaged), K::RecoveryDegraded},
      {LE::quarantine_publication_failed("r", damaged), K::RecoveryDegraded},
  };
  for (const auto& [publication, expected] : publications) {
    SCOPED_TRACE(publication.debug_string());
    // Only the kind is checked, since it is what tells a caller whether the publication may have
    // taken effect.
    EXPECT_EQ(map_lifecycle_error(publication).kind(), expected);
  }
}

}  // namespace
}  // namespace map_lower_error_test
}  // namespace morvex::storage::api
