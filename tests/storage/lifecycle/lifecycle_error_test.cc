/*
 * Checks the outward form of LifecycleError: its message, its code, its debug text and the source
 * error attached to it. A helper builds a table of sample errors, which one test reads to compare
 * message and code, and another reads to find the kinds that must have no source. The other tests
 * build their errors directly, to cover what the table leaves out: optional message parts, codes
 * that depend on the layer, source lookup by type, and factories that wrap errors from the
 * runtimes below. Expected texts are mostly literals, so a change of wording or code has to be
 * repeated here.
 */
#include "storage/lifecycle/lifecycle_error.h"

#include <gtest/gtest.h>

#include <set>

#include "fixtures/rows.h"
#include "storage/backend/backend_error.h"
#include "storage/branch/branch_error.h"
#include "storage/service/wal_error.h"

namespace morvex::storage::lifecycle {
namespace {

using E = LifecycleError;
using K = LifecycleError::Kind;
using backend::BackendCapability;
using test::branch;

// One branch id serves nearly all rows and tests that need a branch. The state mismatch row adds a
// second id, 0x01, so that swapping the expected and the actual id would change the message and be
// noticed.
const core::BranchId kA = branch(0xab);
// Must stay below kA: namespace-scope objects in one file are initialised in the order they are
// declared, and this text is computed from that id at startup.
const std::string kAt = core::to_string(kA);

// The text "disk gone" is chosen to occur in no expected message, so a later test can search for
// it and prove that source text does not leak into to_string(). Each call builds a new
// BackendError, so a test that compares source addresses has to keep the result of a single call.
E::Source backend_source() {
  return core::make_error_source(backend::BackendError(backend::BackendErrorKind::Unavailable, "disk gone"));
}

// One row of the variant table: an error together with the exact text that to_string() and code()
// must give for it. The expected strings are spelled out by hand rather than taken from the error,
// apart from branch ids, which go through core::to_string.
struct Case {
  E error;
  std::string message;
  std::string code;
};

// Every variant once, with its exact message and code.
std::vector<Case> all_variants() {
  // The result of create is unwrapped without a check, so the literal must be a name that
  // ObjectName accepts. The same text then has to appear unchanged at the end of the sweep race
  // message.
  const ObjectName swept = ObjectName::create("tables/b/t-1.sst").value();
  // A code reads as class, then "lifecycle", then detail. The class matters as much as the detail:
  // a failed flush publication and an uncertain one share the detail flush_publication and differ
  // only in failed_precondition against ambiguous_commit. The rewrite, table manifest and
  // quarantine publications follow the same split. The reason "r" is kept short because it is only
  // copied to the end of the message. Row order has no effect, since rows are checked one by one,
  // but a new kind needs a row of its own.
  return {
      {E::invalid_config("budget.total_bytes", "must be nonzero"),
       "invalid lifecycle config budget.total_bytes: must be nonzero", "invalid_argument.lifecycle.config"},
      {E::invalid_lifecycle_state("operation is not admitted in current lifecycle state"),
       "invalid lifecycle state: operation is not admitted in current lifecycle state",
       "failed_precondition.lifecycle.state"},
      {E::writer_lock_held(), "the database writer lock is held by another opener",
       "failed_precondition.lifecycle.writer_lock"},
      {E::invalid_open_plan("r"), "invalid storage open plan: r", "invalid_argument.lifecycle.open_plan"},
      {E::branch_already_exists(kA), "branch already exists: " + kAt, "already_exists.lifecycle.branch"},
      {E::branch_not_found(kA), "branch not found: " + kAt, "not_found.lifecycle.branch"},
      {E::branch_not_writable(kA, "deleting"), "branch " + kAt + " is not writable: deleting",
       "failed_precondition.lifecycle.branch"},
      {E::branch_has_recovery_dependent_children(kA),
       "branch " + kAt + " is the source of a live fork whose recovery depends on it",
       "failed_precondition.lifecycle.branch_dependent_children"},
      {E::branch_generation_mismatch(kA, 4, 7), "branch generation mismatch for " + kAt + ": expected 4, actual 7",
       "failed_precondition.lifecycle.branch_generation"},
      {E::branch_generation_exhausted(kA, UINT64_MAX),
       "branch generation exhausted for " + kAt + ": 18446744073709551615",
       "resource_exhausted.lifecycle.branch_generation"},
      {E::branch_history_unavailable(kA, "r"), "branch retained history unavailable for " + kAt + ": r",
       "failed_precondition.lifecycle.branch_history"},
      {E::insufficient_timestamp_history(kA, "r"), "branch timestamp history insufficient for " + kAt + ": r",
       "failed_precondition.lifecycle.timestamp_history"},
      {E::pinned_view_release_blocked(kA, "r"), "pinned view release blocked for " + kAt + ": r",
       "failed_precondition.lifecycle.pinned_view_release"},
      {E::source_has_unflushed_rows(kA), "fork source " + kAt + " contains unflushed rows",
       "failed_precondition.lifecycle.fork_source_unflushed"},
      {E::branch_state_mismatch(kA, branch(0x01)),
       "branch state mismatch: expected " + kAt + ", actual " + core::to_string(branch(0x01)),
       "failed_precondition.lifecycle.branch_state"},
      {E::capability_mismatch(StorageMode::DurableLocalAlways,
                              {BackendCapability::ReadObject, BackendCapability::DurableSync},
                              {BackendCapability::DurableSync, BackendCapability::SingleWriterLock}),
       "storage capability mismatch for durable-local-always: required read_object, durable_sync; missing "
       "durable_sync, single_writer_lock",
       "failed_precondition.lifecycle.capability"},
      {E::recovery_failed("r"), "recovery failed: r", "corruption.lifecycle.recovery"},
      {E::recovery_corruption("r", backend_source()), "recovery found corrupt durable state: r",
       "corruption.lifecycle.recovery_corruption"},
      {E::maintenance_failed("r"), "maintenance failed: r", "failed_precondition.lifecycle.maintenance"},
      {E::maintenance_queue_full("r"), "maintenance queue is full: r",
       "resource_exhausted.lifecycle.maintenance_queue"},
      {E::maintenance_task_failed("r"), "maintenance task failed: r", "failed_precondition.lifecycle.maintenance_task"},
      {E::storage_pressure_rejected(kA, LifecycleStoragePressureSeverity::BlockMutatingAdmission,
                                    LifecycleStoragePressureReason::LevelZeroTableBacklog, false, "r"),
       "branch " + kAt + " commit rejected by blocking storage pressure from level-zero table backlog: r",
       "failed_precondition.lifecycle.storage_pressure"},
      {E::storage_budget_exceeded(StorageBudgetPool::MaintenanceQueue, 10, 20, 25, 1, 2, std::nullopt, "r"),
       "storage budget exceeded for maintenance_queue: requested 10 bytes/1 count, used 20 bytes/2 count, limit 25 "
       "bytes: r",
       "resource_exhausted.lifecycle.storage_budget"},
      {E::flush_publication_failed("r"), "flush publication failed: r",
       "failed_precondition.lifecycle.flush_publication"},
      {E::flush_publication_uncertain("r"), "flush publication uncertain: r",
       "ambiguous_commit.lifecycle.flush_publication"},
      {E::flush_publication_orphaned(std::nullopt, "r"), "flush publication orphaned: r",
       "ambiguous_commit.lifecycle.flush_publication_orphan"},
      {E::rewrite_publication_failed("r"), "table rewrite publication failed: r",
       "failed_precondition.lifecycle.rewrite_publication"},
      {E::rewrite_publication_uncertain({}, "r"), "table rewrite publication uncertain: r",
       "ambiguous_commit.lifecycle.rewrite_publication"},
      {E::rewrite_publication_orphaned({"a", "b"}, "r"), "table rewrite publication orphaned at a,b: r",
       "ambiguous_commit.lifecycle.rewrite_publication_orphan"},
      {E::table_manifest_publication_failed("r"), "table manifest publication failed: r",
       "failed_precondition.lifecycle.table_manifest_publication"},
      {E::table_manifest_publication_uncertain("r"), "table manifest publication uncertain: r",
       "ambiguous_commit.lifecycle.table_manifest_publication"},
      {E::table_manifest_recovery_mismatch("r"), "table manifest recovery mismatch: r",
       "corruption.lifecycle.table_manifest"},
      {E::table_manifest_branch_install_failed("r"), "table manifest branch install failed: r",
       "failed_precondition.lifecycle.table_manifest_branch_install"},
      {E::table_manifest_checkpoint_conflict("r"), "table manifest conflicts with checkpoint: r",
       "failed_precondition.lifecycle.table_manifest_checkpoint_conflict"},
      {E::rewrite_output_raced_sweep(swept), "table rewrite output raced a table-object sweep: tables/b/t-1.sst",
       "unavailable.lifecycle.rewrite_output_sweep_race"},
      {E::checkpoint_publication_failed("r"), "checkpoint publication failed: r",
       "failed_precondition.lifecycle.checkpoint_publication"},
      {E::checkpoint_snapshot_orphaned(std::string("snapshots/s-9"), "r"),
       "checkpoint snapshot orphaned at snapshots/s-9: r", "ambiguous_commit.lifecycle.checkpoint_snapshot"},
      {E::retention_blocked("r"), "retention blocked: r", "failed_precondition.lifecycle.retention"},
      {E::quarantine_proof_blocked("r"), "quarantine proof blocked: r", "failed_precondition.lifecycle.quarantine"},
      {E::quarantine_inventory_mismatch("r"), "quarantine inventory mismatch: r", "corruption.lifecycle.quarantine"},
      {E::quarantine_publication_failed("r"), "quarantine publication failed: r",
       "failed_precondition.lifecycle.quarantine_publication"},
      {E::quarantine_publication_uncertain("r"), "quarantine publication uncertain: r",
       "ambiguous_commit.lifecycle.quarantine_publication"},
      {E::purge_proof_blocked("r"), "purge proof blocked: r", "failed_precondition.lifecycle.purge"},
      {E::quarantine_repair_inconclusive("r"), "quarantine repair inconclusive: r",
       "failed_precondition.lifecycle.quarantine_repair"},
      {E::wal_retention_proof_incomplete("r"), "WAL retention proof incomplete: r",
       "failed_precondition.lifecycle.wal_retention"},
      {E::close_failed("r"), "close failed: r", "failed_precondition.lifecycle.close"},
      {E::close_timeout(ClosePhase::DrainMaintenance, "r"), "close timed out during DrainMaintenance: r",
       "failed_precondition.lifecycle.close_timeout"},
      {E::timeline_recovery_mismatch("r"), "timeline recovery mismatch: r", "corruption.lifecycle.timeline"},
      {E::wal_tail_repair_rejected("r"), "WAL tail repair rejected: r", "failed_precondition.lifecycle.wal_tail_repair"},
      {E::recovery_visibility_failed(core::CommitVersion(42), "r"), "recovery visibility failed at 42: r",
       "failed_precondition.lifecycle.recovery_visibility"},
      {E::lower_layer(LifecycleLowerLayer::CommitRuntime, "commit runtime failed"),
       "lifecycle lower layer commit-runtime failed: commit runtime failed",
       "failed_precondition.lifecycle.commit_runtime"},
  };
}

// Compares each row with its error and collects the kinds met on the way, so one pass proves both
// that the texts are right and that the table is complete.
TEST(LifecycleErrorTest, EveryVariantHasItsMessageAndCode) {
  const std::vector<Case> cases = all_variants();
  std::set<K> seen;
  for (const Case& c : cases) {
    // The checks below report the same source line for every row, so the kind's name in the trace
    // is what tells a reader which row failed.
    SCOPED_TRACE(std::string(name(c.error.kind())));
    seen.insert(c.error.kind());
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists all the
    // rows that differ.
    EXPECT_EQ(c.error.to_string(), c.message);
    EXPECT_EQ(c.error.code(), c.code);
  }
  // A set ignores repeats, so a second row of the same kind cannot make up for a missing one.
  // Adding a kind and raising kKindCount without adding a row leaves the set one short, and the
  // test fails here.
  EXPECT_EQ(seen.size(), E::kKindCount);
}

// LowerLayer is a single kind whose code depends on its layer, even in the leading class: backend
// gives io, format gives serialization, layout and core give internal, and the rest give
// failed_precondition. The layer is also spelled in two ways, "table-runtime" in the message and
// "table_runtime" in the code, which is why each case stores both strings.
TEST(LifecycleErrorTest, LowerLayerCodeAndNameFollowTheLayer) {
  struct LayerCase {
    LifecycleLowerLayer layer;
    const char* display;
    const char* code;
  } cases[] = {
      {LifecycleLowerLayer::Backend, "backend", "io.lifecycle.backend"},
      {LifecycleLowerLayer::Layout, "layout", "internal.lifecycle.layout"},
      {LifecycleLowerLayer::Format, "format", "serialization.lifecycle.format"},
      {LifecycleLowerLayer::Service, "service", "failed_precondition.lifecycle.service"},
      {LifecycleLowerLayer::TableRuntime, "table-runtime", "failed_precondition.lifecycle.table_runtime"},
      {LifecycleLowerLayer::BranchRuntime, "branch-runtime", "failed_precondition.lifecycle.branch_runtime"},
      {LifecycleLowerLayer::CommitRuntime, "commit-runtime", "failed_precondition.lifecycle.commit_runtime"},
      {LifecycleLowerLayer::Core, "core", "internal.lifecycle.core"},
  };
  for (const auto& c : cases) {
    const E e = E::lower_layer(c.layer, "r");
    EXPECT_EQ(e.code(), c.code);
    // For the backend case this builds "lifecycle lower layer backend failed: r", so only the
    // layer name varies between the messages.
    EXPECT_EQ(e.to_string(), std::string("lifecycle lower layer ") + c.display + " failed: r");
  }
}

// Covers the other side of the optional parts in the variant table: what was absent there is
// present here, and the reverse. Punctuation is the delicate point, because an unset part has to
// vanish together with its separator.
TEST(LifecycleErrorTest, OptionalMessagePartsAppearOnlyWhenSet) {
  // The arguments are requested, used and limit bytes, followed by the same three as counts, while
  // the message pairs them up: 10 goes with 1, 20 with 2 and 25 with 3. All six numbers differ, so
  // a swapped pair shows. With no count limit, as in the table, the text stops at "limit 25
  // bytes".
  EXPECT_EQ(E::storage_budget_exceeded(StorageBudgetPool::MaintenanceQueue, 10, 20, 25, 1, 2, 3, "r").to_string(),
            "storage budget exceeded for maintenance_queue: requested 10 bytes/1 count, used 20 bytes/2 count, "
            "limit 25 bytes/3 count: r");
  // Several names are joined with a bare comma and introduced by " at ", which gives "uncertain at
  // a,b: r".
  EXPECT_EQ(E::rewrite_publication_uncertain({"a", "b"}, "r").to_string(),
            "table rewrite publication uncertain at a,b: r");
  // An empty list removes the word "at" as well, so the colon follows "orphaned" directly.
  EXPECT_EQ(E::rewrite_publication_orphaned({}, "r").to_string(), "table rewrite publication orphaned: r");
  // The flush variant takes one optional name instead of a list, yet prints it in the same " at "
  // form.
  EXPECT_EQ(E::flush_publication_orphaned(std::string("tables/x"), "r").to_string(),
            "flush publication orphaned at tables/x: r");
  EXPECT_EQ(E::checkpoint_snapshot_orphaned(std::nullopt, "r").to_string(), "checkpoint snapshot orphaned: r");
  // Two empty capability lists print the word "none", so the message does not end in a blank after
  // "missing".
  EXPECT_EQ(E::capability_mismatch(StorageMode::Cache, {}, {}).to_string(),
            "storage capability mismatch for cache: required none; missing none");
  // The flag set to true adds the retry note after the caller's reason, at the very end. The
  // blocking row in the table passes false and ends with the reason itself.
  EXPECT_EQ(E::storage_pressure_rejected(kA, LifecycleStoragePressureSeverity::Urgent,
                                         LifecycleStoragePressureReason::FrozenBacklog, true, "r")
                .to_string(),
            "branch " + kAt + " commit rejected by urgent storage pressure from frozen table backlog: r" +
                " (retryable after maintenance)");
}

// These words are inserted into the pressure and budget messages, so changing one also changes the
// messages expected in the tests above.
TEST(LifecycleErrorTest, MessageWordsOfPressureAndPools) {
  const char* severities[] = {"healthy", "background", "urgent", "blocking"};
  // The index is cast straight to the enum, so the array must follow the order of the enumerators:
  // value 2 has to be Urgent for "urgent" to match. Reordering the enum means reordering this
  // array, and a new severity needs both a word and a higher loop bound.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(name(static_cast<LifecycleStoragePressureSeverity>(i)), severities[i]);
  const char* reasons[] = {"no backlog",           "active mutable byte pressure", "frozen table backlog",
                           "level-zero table backlog", "nonzero-level table backlog", "inherited-layer backlog",
                           "maintenance queue backlog"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(name(static_cast<LifecycleStoragePressureReason>(i)), reasons[i]);
  const char* pools[] = {"block_cache",       "table_reader",       "active_mutable",  "frozen_mutable",
                         "maintenance_queue", "generated_artifact", "manifest_catalog"};
  // The loop bound comes from kStorageBudgetPools, not from the array above, so that array needs a
  // name for each pool, in the same order, before the list of pools may grow.
  for (size_t i = 0; i < kStorageBudgetPools.size(); ++i) EXPECT_EQ(name(kStorageBudgetPools[i]), pools[i]);
}

// Splits the kinds in two. Those in the set must hand back the very source they were given, and
// the remaining ones must return null.
TEST(LifecycleErrorTest, SourceIsExposedOnlyByTheVariantsThatCarryIt) {
  const std::set<K> with_source = {
      K::RecoveryCorruption,          K::FlushPublicationUncertain,       K::FlushPublicationOrphaned,
      K::RewritePublicationFailed,    K::RewritePublicationUncertain,     K::RewritePublicationOrphaned,
      K::TableManifestPublicationFailed, K::TableManifestPublicationUncertain, K::TableManifestRecoveryMismatch,
      K::TableManifestBranchInstallFailed, K::QuarantineInventoryMismatch, K::QuarantinePublicationFailed,
      K::QuarantinePublicationUncertain, K::QuarantineRepairInconclusive,  K::RecoveryVisibilityFailed,
      K::LowerLayer};
  // Held in one variable because the loop below compares addresses. Calling backend_source() again
  // for each error would give different objects and the comparison would fail.
  const E::Source src = backend_source();
  const std::vector<E> carrying = {
      E::recovery_corruption("r", src),
      E::flush_publication_uncertain("r", src),
      E::flush_publication_orphaned(std::nullopt, "r", src),
      E::rewrite_publication_failed("r", src),
      E::rewrite_publication_uncertain({}, "r", src),
      E::rewrite_publication_orphaned({}, "r", src),
      E::table_manifest_publication_failed("r", src),
      E::table_manifest_publication_uncertain("r", src),
      E::table_manifest_recovery_mismatch("r", src),
      E::table_manifest_branch_install_failed("r", src),
      E::quarantine_inventory_mismatch("r", src),
      E::quarantine_publication_failed("r", src),
      E::quarantine_publication_uncertain("r", src),
      E::quarantine_repair_inconclusive("r", src),
      E::recovery_visibility_failed(core::CommitVersion(1), "r", src),
      E::lower_layer(LifecycleLowerLayer::Backend, "r", src),
  };
  // Both lists name each kind once, so equal sizes here and the membership check in the loop
  // together mean that no kind of the set was left out.
  ASSERT_EQ(carrying.size(), with_source.size());
  for (const E& e : carrying) {
    SCOPED_TRACE(std::string(name(e.kind())));
    EXPECT_TRUE(with_source.contains(e.kind()));
    // Comparing addresses, not contents, shows that the error holds on to the given source object
    // instead of building another one.
    EXPECT_EQ(e.source().get(), src.get());
    // The message never includes the source's text.
    EXPECT_EQ(e.to_string().find("disk gone"), std::string::npos);
  }
  // Reuses the variant table for the opposite case. Kinds from the set are skipped, which also
  // passes over the recovery corruption row, the one row built with a source.
  for (const Case& c : all_variants())
    if (!with_source.contains(c.error.kind())) {
      EXPECT_EQ(c.error.source(), nullptr) << name(c.error.kind());
    }
}

// The factory ending in "_with" takes the lower error itself and makes a source of it, so the
// caller does not call make_error_source first.
TEST(LifecycleErrorTest, LowerLayerBackendHandsOutTheBackendError) {
  const E e = E::lower_layer_with(LifecycleLowerLayer::Backend, "backend read failed",
                                  backend::BackendError(backend::BackendErrorKind::NotFound, "no such object"));
  EXPECT_EQ(e.code(), "io.lifecycle.backend");
  EXPECT_EQ(e.to_string(), "lifecycle lower layer backend failed: backend read failed");
  // Lookup is by concrete type and yields a pointer, null when the type does not match. The ASSERT
  // has to come before the dereference, or a failed lookup would crash the test program instead of
  // failing this test.
  const auto* lower = e.source_as<backend::BackendError>();
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ(lower->kind(), backend::BackendErrorKind::NotFound);
  // A source is present here but is a BackendError, so asking for another type gives null and not
  // a wrongly typed pointer.
  EXPECT_EQ(e.source_as<service::WalServiceError>(), nullptr);
  EXPECT_EQ(E::writer_lock_held().source(), nullptr);
}

// Copying an error must not duplicate its cause: both copies point to one source object.
TEST(LifecycleErrorTest, CopiesShareTheSource) {
  const E original = E::recovery_corruption_with(
      "database manifest is unreadable", backend::BackendError(backend::BackendErrorKind::Unavailable, "short read"));
  const E copy = original;  // NOLINT: the copy is the point
  // Without this check the next comparison would also pass if both sources were null.
  ASSERT_NE(original.source(), nullptr);
  EXPECT_EQ(copy.source().get(), original.source().get());
  // The two counts are compared with each other and not with a fixed number, so the test does not
  // depend on how many owners there are at this point.
  EXPECT_EQ(original.source().use_count(), copy.source().use_count());
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.code(), "corruption.lifecycle.recovery_corruption");
}

// Contrasts two lookups: source_as looks at the direct source only, while find_source keeps going
// down the chain until a type matches or the chain ends.
TEST(LifecycleErrorTest, FindSourceWalksTheWholeChain) {
  // lifecycle -> commit runtime error -> WAL service error
  const auto wal = service::WalServiceError::segment_inventory_gap(7);
  const auto commit_error = commit::CommitRuntimeError::lower_layer(
      commit::CommitLowerLayer::WalService, "wal append failed", core::make_error_source(wal));
  const E e = E::commit_runtime_failed(commit_error);
  EXPECT_EQ(e.code(), "failed_precondition.lifecycle.commit_runtime");
  // The reason is fixed by the factory. The inner text "wal append failed" is not merged into it
  // and stays with the commit error.
  EXPECT_EQ(e.reason(), "commit runtime failed");
  ASSERT_NE(e.source_as<commit::CommitRuntimeError>(), nullptr);
  EXPECT_EQ(e.source_as<service::WalServiceError>(), nullptr);  // not the direct source
  const auto* found = e.find_source<service::WalServiceError>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->kind(), service::WalServiceError::Kind::SegmentInventoryGap);
  // The chain holds a commit error and a WAL error but no backend error, so the search runs to the
  // end and returns null.
  EXPECT_EQ(e.find_source<backend::BackendError>(), nullptr);

  // A lifecycle error below a lifecycle error is walked through as well.
  const E outer = E::quarantine_publication_failed("r", core::make_error_source(e));
  // The chain is now outer, e, commit error, WAL error. The match lies three steps down, so the
  // search must not stop at another LifecycleError.
  EXPECT_NE(outer.find_source<service::WalServiceError>(), nullptr);
}

// Each factory here chooses the layer and a fixed reason by itself, so callers pass in nothing but
// the lower error.
TEST(LifecycleErrorTest, WrappersOfTheRuntimesBelow) {
  // The inner error says that a branch was not found, but the outer message says just "branch
  // runtime failed". Code that needs the cause has to fetch it through source_as, as done below.
  const E branch_error =
      E::branch_runtime_failed(branch::BranchRuntimeError(branch::branch_error::BranchNotFound{kA}));
  EXPECT_EQ(branch_error.layer(), LifecycleLowerLayer::BranchRuntime);
  EXPECT_EQ(branch_error.to_string(), "lifecycle lower layer branch-runtime failed: branch runtime failed");
  ASSERT_NE(branch_error.source_as<branch::BranchRuntimeError>(), nullptr);

  const E table_error = E::table_runtime_failed(table::TableRuntimeError::cache("block cache refused"));
  EXPECT_EQ(table_error.code(), "failed_precondition.lifecycle.table_runtime");
  EXPECT_EQ(table_error.reason(), "table runtime failed");

  // Timeline facts become a recovery mismatch carrying the commit error's reason, without a source.
  const E timeline = E::commit_timeline_error(commit::CommitRuntimeError::timeline_conflict("versions regress"));
  EXPECT_EQ(timeline.kind(), K::TimelineRecoveryMismatch);
  EXPECT_EQ(timeline.to_string(), "timeline recovery mismatch: versions regress");
  EXPECT_EQ(timeline.source(), nullptr);
  // A commit error that is not about the timeline keeps its plain wrapping as LowerLayer, so the
  // same factory can return two different kinds, depending on its input.
  const E other = E::commit_timeline_error(commit::CommitRuntimeError::branch_unavailable("gone"));
  EXPECT_EQ(other.kind(), K::LowerLayer);
  EXPECT_EQ(other.layer(), LifecycleLowerLayer::CommitRuntime);
}

// The debug form uses the enumerator and field names in declaration style, unlike the worded
// messages checked earlier. A variant without fields prints its bare name, with no braces.
TEST(LifecycleErrorTest, DebugFormsNameTheVariantAndItsFields) {
  EXPECT_EQ(E::writer_lock_held().debug_string(), "WriterLockHeld");
  // Text fields are put in quotes, whereas enum values and numbers, as in the checks that follow,
  // are not.
  EXPECT_EQ(E::invalid_config("a.b", "bad").debug_string(), "InvalidConfig { field: \"a.b\", reason: \"bad\" }");
  EXPECT_EQ(E::close_timeout(ClosePhase::SyncDurableState, "r").debug_string(),
            "CloseTimeout { phase: SyncDurableState, reason: \"r\" }");
  // An unset optional is still listed, as "limit_count: None", while the ordinary message leaves
  // it out. The values 1 to 5 are distinct, so a field printed under the wrong name would show.
  EXPECT_EQ(E::storage_budget_exceeded(StorageBudgetPool::FrozenMutable, 1, 2, 3, 4, 5, std::nullopt, "r")
                .debug_string(),
            "StorageBudgetExceeded { pool: FrozenMutable, requested_bytes: 1, used_bytes: 2, limit_bytes: 3, "
            "requested_count: 4, used_count: 5, limit_count: None, reason: \"r\" }");
  EXPECT_EQ(E::lower_layer(LifecycleLowerLayer::Format, "r").debug_string(),
            "LowerLayer { layer: Format, reason: \"r\", source: None }");
  // Plain enums have their own debug form, which keeps the enumerator's spelling:
  // "DurableLocalAlways" here, but "durable-local-always" in the capability message.
  EXPECT_EQ(debug_string(StorageMode::DurableLocalAlways), "DurableLocalAlways");
  EXPECT_EQ(debug_string(LifecycleLowerLayer::TableRuntime), "TableRuntime");
}

}  // namespace
}  // namespace morvex::storage::lifecycle
