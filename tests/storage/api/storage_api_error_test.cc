/*
 * Pins down what callers see of StorageApiError: the message, the dotted code, the class, the
 * attached source and the debug text. A table drives the main test, which also counts the kinds it
 * met against kKindCount. Smaller tests then vary one factory argument at a time: the lower layer,
 * the retry flag, the presence of a source. The last test leaves the error type and checks that
 * the lifecycle pressure enums convert to the API ones value for value.
 */
#include "storage/api/storage_api_error.h"

#include <gtest/gtest.h>

#include <set>

#include "fixtures/rows.h"
#include "storage/backend/backend_error.h"

namespace morvex::storage::api {
namespace storage_api_error_test {
namespace {

using E = StorageApiError;
using K = StorageApiError::Kind;
using C = StorageApiErrorClass;
using test::branch;

const core::BranchId kA = branch(0xab);
// Expected messages splice in this rendering of the id, so they check the wording around the
// branch and not how core prints it.
const std::string kAt = core::to_string(kA);

// Each call makes a new source object, so a test that compares sources by address must keep one
// result and pass that same one along.
E::Source some_source() {
  return core::make_error_source(backend::BackendError(backend::BackendErrorKind::Corruption, "bad bytes"));
}

// Messages and codes are compared as whole strings, so rewording an error or renaming a code fails
// here until its row changes too. The single letter "r" stands as the reason in many rows, which
// makes its place in the message easy to see.
TEST(StorageApiErrorTest, EveryVariantHasItsMessageCodeAndClass) {
  struct Case {
    E error;
    std::string message;
    std::string code;
    C error_class;
  };
  // Some arguments do not reach the message. The conflict row passes space 0x20, fingerprint 77
  // and key length 3, and its text shows none of them. The resource row shows all its numbers in
  // factory order: requested 10, used 20, limit 25, where 20 + 10 = 30 would pass the limit.
  const std::vector<Case> cases = {
      {E::invalid_argument("ttl", "ttl duration must be greater than zero"),
       "invalid storage API argument ttl: ttl duration must be greater than zero",
       "invalid_argument.storage_api.argument", C::InvalidArgument},
      {E::unsupported_capability("commit_durability", "r"), "unsupported storage capability commit_durability: r",
       "unsupported.storage_api.capability", C::Unsupported},
      {E::invalid_runtime_state("commit"), "invalid storage runtime state: commit",
       "failed_precondition.storage_api.state", C::FailedPrecondition},
      {E::writer_lock_held(), "the database writer lock is held by another opener",
       "failed_precondition.storage_api.writer_lock", C::FailedPrecondition},
      {E::branch_not_found(kA), "branch " + kAt + " not found", "not_found.storage_api.branch", C::NotFound},
      {E::branch_already_exists(kA), "branch " + kAt + " already exists", "already_exists.storage_api.branch",
       C::AlreadyExists},
      {E::branch_generation_mismatch(kA, 3, 9), "branch " + kAt + " generation mismatch: expected 3, actual 9",
       "failed_precondition.storage_api.branch_generation", C::FailedPrecondition},
      {E::branch_has_dependent_children(kA),
       "branch " + kAt + " is the source of a live fork whose recovery depends on it",
       "failed_precondition.storage_api.branch_dependent_children", C::FailedPrecondition},
      {E::conflict(kA, StorageSpaceId(0x20), 77, 3, "commit condition was not satisfied"),
       "branch " + kAt + " commit conflict: commit condition was not satisfied", "conflict.storage_api.conflict",
       C::Conflict},
      {E::retained_history_unavailable(kA, "r"), "branch " + kAt + " retained history unavailable: r",
       "history_unavailable.storage_api.retained", C::HistoryUnavailable},
      {E::timestamp_history_unavailable(kA, "r"), "branch " + kAt + " timestamp history unavailable: r",
       "history_unavailable.storage_api.timestamp", C::HistoryUnavailable},
      {E::durable_uncertain("r", some_source()), "storage durability is uncertain: r",
       "ambiguous_commit.storage_api.durable_uncertain", C::AmbiguousCommit},
      {E::recovery_degraded("r"), "storage recovery is degraded: r",
       "failed_precondition.storage_api.recovery_degraded", C::FailedPrecondition},
      {E::maintenance_rejected("r"), "storage maintenance rejected: r", "failed_precondition.storage_api.maintenance",
       C::FailedPrecondition},
      {E::storage_pressure(kA, CommitAdmissionPressureSeverity::Blocking,
                           CommitAdmissionPressureReason::MaintenanceQueueBacklog, "r", false),
       "branch " + kAt + " commit rejected by Blocking storage pressure from MaintenanceQueueBacklog: r",
       "failed_precondition.storage_api.storage_pressure", C::FailedPrecondition},
      {E::resource_exhausted("frozen_mutable", 10, 20, 25, "r"),
       "storage resource frozen_mutable exhausted: r (requested 10 bytes, used 20, limit 25)",
       "resource_exhausted.storage_api.memory_budget", C::ResourceExhausted},
      {E::incompatible_layout("r"), "incompatible storage layout: r",
       "failed_precondition.storage_api.incompatible_layout", C::FailedPrecondition},
      {E::lower_layer(StorageApiLowerLayer::Branch, "not_found.branch.branch_id", "branch read failed"),
       "storage lower layer Branch failed: branch read failed", "internal.storage_api.branch", C::Internal},
  };
  std::set<K> seen;
  for (const Case& c : cases) {
    // The rows share one loop, so the trace is what tells a failing kind from the others.
    SCOPED_TRACE(std::string(variant_name(c.error.kind())));
    seen.insert(c.error.kind());
    EXPECT_EQ(c.error.to_string(), c.message);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.error_class(), c.error_class);
    // The class always agrees with the first component of the code.
    EXPECT_EQ(c.error.code().substr(0, c.error.code().find('.')), code_prefix(c.error_class));
  }
  // A set ignores repeats, so two rows of one kind count once and cannot hide a kind that has
  // none. Adding a kind and raising kKindCount therefore requires a row in the table above.
  EXPECT_EQ(seen.size(), E::kKindCount);
}

// The outer code depends on the layer alone. An inner code that starts with "io" still yields a
// code that starts with "internal", for instance internal.storage_api.backend for the Backend
// layer.
TEST(StorageApiErrorTest, LowerLayerCodeNamesTheLayer) {
  const std::pair<StorageApiLowerLayer, const char*> layers[] = {
      {StorageApiLowerLayer::Backend, "backend"}, {StorageApiLowerLayer::Layout, "layout"},
      {StorageApiLowerLayer::Format, "format"},   {StorageApiLowerLayer::Service, "service"},
      {StorageApiLowerLayer::Table, "table"},     {StorageApiLowerLayer::Branch, "branch"},
      {StorageApiLowerLayer::Commit, "commit"},   {StorageApiLowerLayer::Lifecycle, "lifecycle"},
  };
  for (const auto& [layer, lower] : layers) {
    const E e = E::lower_layer(layer, "io.lifecycle.backend", "r");
    EXPECT_EQ(e.code(), std::string("internal.storage_api.") + lower);
    EXPECT_EQ(e.inner_code(), "io.lifecycle.backend");  // the finer code is kept apart
    // The message uses the layer's enum-style name, such as Backend, while the code uses the
    // lowercase one, so the table spells the lowercase form out.
    EXPECT_EQ(e.to_string(), "storage lower layer " + std::string(name(layer)) + " failed: r");
  }
}

TEST(StorageApiErrorTest, RetryableStoragePressureGainsItsSuffix) {
  // The last argument is the retry flag. The table's pressure row passes false and its message
  // ends at the reason; true appends the parenthesised suffix after it.
  const E retryable = E::storage_pressure(kA, CommitAdmissionPressureSeverity::Urgent,
                                          CommitAdmissionPressureReason::FrozenBacklog, "r", true);
  EXPECT_EQ(retryable.to_string(), "branch " + kAt +
                                       " commit rejected by Urgent storage pressure from FrozenBacklog: r "
                                       "(retryable after maintenance)");
  EXPECT_TRUE(retryable.retryable());
}

// Sources are compared by pointer, which shows that the error keeps the very object it was given
// and not an equal one. The source is optional for durable_uncertain: without the argument it
// reads back as null.
TEST(StorageApiErrorTest, OnlyDurableUncertainAndLowerLayerCarryASource) {
  const E::Source src = some_source();
  const E uncertain = E::durable_uncertain("r", src);
  const E lower = E::lower_layer(StorageApiLowerLayer::Commit, "x.commit.y", "r", src);
  EXPECT_EQ(uncertain.source().get(), src.get());
  EXPECT_EQ(lower.source().get(), src.get());
  // Must stop the test on null, because the next line dereferences the recovered backend error.
  ASSERT_NE(lower.source_as<backend::BackendError>(), nullptr);
  EXPECT_EQ(lower.source_as<backend::BackendError>()->message(), "bad bytes");
  // The source's own text stays out of the message, so code that logs only to_string() loses "bad
  // bytes" and has to follow the source to get it.
  EXPECT_EQ(lower.to_string().find("bad bytes"), std::string::npos);
  EXPECT_EQ(E::durable_uncertain("r").source(), nullptr);
  EXPECT_EQ(E::invalid_runtime_state("r").source(), nullptr);
  EXPECT_EQ(E::writer_lock_held().source(), nullptr);
  const E copy = lower;  // NOLINT: copies share the source
  EXPECT_EQ(copy.source().get(), src.get());
  EXPECT_EQ(copy, lower);
}

// A kind without fields prints as its bare name, and one with fields lists them in braces with
// strings quoted.
TEST(StorageApiErrorTest, DebugForms) {
  EXPECT_EQ(E::invalid_argument("ttl", "r").debug_string(), "InvalidArgument { field: \"ttl\", reason: \"r\" }");
  EXPECT_EQ(E::writer_lock_held().debug_string(), "WriterLockHeld");
  // Optional fields show their state: the absent space and key length print None, and the
  // fingerprint 5 prints Some(5).
  EXPECT_EQ(E::conflict(kA, std::nullopt, 5, std::nullopt, "r").debug_string(),
            "Conflict { branch_id: " + core::debug_string(kA) +
                ", storage_space: None, key_fingerprint: Some(5), user_key_len: None, reason: \"r\" }");
  EXPECT_EQ(E::lower_layer(StorageApiLowerLayer::Lifecycle, "corruption.lifecycle.timeline", "r").debug_string(),
            "LowerLayer { layer: Lifecycle, inner_code: \"corruption.lifecycle.timeline\", reason: \"r\", source: "
            "None }");
}

// The casts tie both enums to the same numbers and the names to those numbers: 2 must convert to 2
// and read Urgent. Reordering or inserting a value in one enum alone breaks the match.
TEST(StorageApiErrorTest, PressureValuesMirrorTheLifecycleVerdicts) {
  using LS = lifecycle::LifecycleStoragePressureSeverity;
  using LR = lifecycle::LifecycleStoragePressureReason;
  const char* severities[] = {"None", "Background", "Urgent", "Blocking"};
  // The bound equals the length of the name array above and must change with it, as must the 7 in
  // the reasons loop.
  for (int i = 0; i < 4; ++i) {
    const auto api = to_api(static_cast<LS>(i));
    EXPECT_EQ(static_cast<int>(api), i);
    EXPECT_EQ(name(api), severities[i]);
  }
  const char* reasons[] = {"None", "ActiveMutableBytes", "FrozenBacklog", "LevelZeroTableBacklog",
                           "NonZeroLevelTableBacklog", "InheritedLayerBacklog", "MaintenanceQueueBacklog"};
  for (int i = 0; i < 7; ++i) {
    const auto api = to_api(static_cast<LR>(i));
    EXPECT_EQ(static_cast<int>(api), i);
    EXPECT_EQ(name(api), reasons[i]);
  }
}

}  // namespace
}  // namespace storage_api_error_test
}  // namespace morvex::storage::api
