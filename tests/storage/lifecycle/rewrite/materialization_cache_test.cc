// In-memory materialization of inherited layers: which layer a request
// finds (by position, or by a handle whose layer moved), what is marked
// before a refusal, the outcome statuses, and the three-step background form.
#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/rewrite/materialization_cache.h"
#include "storage/lifecycle/rewrite/materialization_request.h"

namespace morvex::storage::lifecycle {
namespace materialization_cache_test {
namespace {

using branch::BranchInheritedLayer;
using branch::BranchInheritedLayerStatus;
using branch::BranchLocalState;
using branch::BranchMaterializationHandle;

constexpr uint8_t kChild = 0xBB;
// Listed nearest first; child_with_layers() takes them from the front, so a count above three
// would run past the array.
constexpr uint8_t kSources[] = {0xA1, 0xA2, 0xA3};

// The value names the source branch in decimal, so a row of 0xA1 reads "from-161" and shows which
// layer it came from.
StorageRow src(uint8_t source, std::string_view key, uint64_t version) {
  return test::row(test::pkey(key, "default", 0x20, source), version, "from-" + std::to_string(source),
                   1000 + version);
}

// Builds an Available layer with one table at level 0. No source branch is created; the layer
// alone carries what the child reads.
BranchInheritedLayer layer_of(uint8_t source, uint64_t fork, std::vector<StorageRow> rows) {
  branch::BranchLevels levels(3);
  levels[0].push_back(test::owned_table(test::branch(source), "t" + std::to_string(source), std::move(rows)));
  return BranchInheritedLayer::create(
             {test::branch(source), core::CommitVersion(fork), 1, BranchInheritedLayerStatus::Available},
             std::move(levels))
      .value();
}

// A child reading three layers (nearest first), each holding one key of its own.
BranchLocalState child_with_layers(size_t count = 3) {
  auto state = BranchLocalState::create(test::branch(kChild), test::branch_config(3, 3)).value();
  std::vector<BranchInheritedLayer> layers;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t source = kSources[i];
    // Layer i forks at 10 + i and holds key "k" + i at version 2 + i. Layer 1 therefore forks at
    // 11 with k1 at version 3, and every row lies below its fork and is visible to the child.
    layers.push_back(layer_of(source, 10 + i, {src(source, "k" + std::to_string(i), 2 + i)}));
  }
  EXPECT_TRUE(state.attach_inherited_layers(std::move(layers)).has_value());
  return state;
}

// Leaves the handle unset, so the layer is found by its current position alone.
LifecycleMaterializationRequest by_index(size_t index, std::string prefix = "mz") {
  LifecycleMaterializationRequest request;
  request.output_identity_prefix = std::move(prefix);
  request.branch_id = test::branch(kChild);
  request.layer_index = index;
  return request;
}

// Copies the position from the handle as well. That position may be out of date by the time the
// request is served, which is what the handle is there to survive.
LifecycleMaterializationRequest by_handle(const BranchMaterializationHandle& handle, std::string prefix = "mz") {
  LifecycleMaterializationRequest request = by_index(handle.layer_index, std::move(prefix));
  request.handle = handle;
  return request;
}

// Records the identity of the layer that sits at this index now. It must be taken before other
// layers are removed, since the index is not updated afterwards.
BranchMaterializationHandle handle_of(const BranchLocalState& state, size_t index) {
  const auto& layer = state.inherited()[index];
  return {state.branch_id(), layer.source_branch_id(), layer.fork_version(), index};
}

std::vector<BranchInheritedLayerStatus> statuses(const BranchLocalState& state) {
  std::vector<BranchInheritedLayerStatus> out;
  for (const auto& layer : state.inherited()) out.push_back(layer.status());
  return out;
}

std::vector<core::BranchId> sources(const BranchLocalState& state) {
  std::vector<core::BranchId> out;
  for (const auto& layer : state.inherited()) out.push_back(layer.source_branch_id());
  return out;
}

// The branch error under a lifecycle error, which must be the branch-runtime wrapping.
std::string branch_cause(const LifecycleError& error) {
  // The outer text is the same for different branch errors, so the tests compare the nested cause
  // to tell one refusal from another.
  EXPECT_EQ(error.to_string(), "lifecycle lower layer branch-runtime failed: branch runtime failed");
  const auto* cause = error.find_source<branch::BranchRuntimeError>();
  // Returns a text instead of dereferencing null, so a missing cause fails the comparison with a
  // readable message.
  return cause == nullptr ? "no branch error" : cause->to_string();
}

constexpr auto kAvailable = BranchInheritedLayerStatus::Available;
constexpr auto kMarked = BranchInheritedLayerStatus::Materializing;

// Three layers have indexes 0 to 2, so 3 is the first one past the end. Both forms can run on the
// same state because neither is allowed to change it.
TEST(MaterializationCacheTest, LayerIndexPastTheLastLayerIsAnOutcomeAndMarksNothing) {
  BranchLocalState state = child_with_layers();
  for (const bool background : {false, true}) {
    LifecycleMaterializationOutcome outcome;
    if (background) {
      auto started = begin_cache_materialization_build(state, by_index(3));
      ASSERT_TRUE(started.has_value()) << started.error().to_string();
      // The begin step returns either a build or a finished outcome. With no layer to copy there
      // is nothing to build, so the outcome comes back at once.
      ASSERT_TRUE(std::holds_alternative<LifecycleMaterializationOutcome>(*started));
      outcome = std::get<LifecycleMaterializationOutcome>(std::move(*started));
    } else {
      auto done = materialize_branch(state, by_index(3));
      ASSERT_TRUE(done.has_value()) << done.error().to_string();
      outcome = std::move(*done);
    }
    EXPECT_EQ(outcome.status, LifecycleMaterializationStatus::NoInheritedLayer);
    EXPECT_FALSE(outcome.handle.has_value());
    EXPECT_FALSE(outcome.reachability.has_value());
    EXPECT_FALSE(outcome.branch_outcome.has_value());
    EXPECT_TRUE(outcome.published_objects.empty());
    EXPECT_FALSE(outcome.manifest_debt);
    EXPECT_EQ(outcome.maintenance_outcome().reason, "materialization has no inherited layer");
    // Checked within each pass, so a mark left by the one-shot form can't be taken for one left by
    // the background form.
    EXPECT_EQ(statuses(state), (std::vector{kAvailable, kAvailable, kAvailable}));
  }
}

// Removing a nearer layer shifts the farther ones down. The request has to follow the source and
// fork version in its handle, not the index it was bound with.
TEST(MaterializationCacheTest, HandleFindsItsLayerAfterNearerLayersWereMaterialized) {
  BranchLocalState state = child_with_layers();
  // Bound at index 2, before the nearest layer goes away.
  const BranchMaterializationHandle far = handle_of(state, 2);

  auto nearest = materialize_branch(state, by_index(0));
  ASSERT_TRUE(nearest.has_value()) << nearest.error().to_string();
  EXPECT_EQ(nearest->status, LifecycleMaterializationStatus::Applied);
  ASSERT_EQ(sources(state), (std::vector{test::branch(kSources[1]), test::branch(kSources[2])}));

  // Two layers are left, at indexes 0 and 1, so the handle's index 2 is now past the end. By
  // position alone this would end as NoInheritedLayer.
  auto outcome = materialize_branch(state, by_handle(far));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->status, LifecycleMaterializationStatus::Applied);
  ASSERT_TRUE(outcome->handle.has_value());
  // The outcome reports where the layer was found, index 1, and not the 2 from the request.
  EXPECT_EQ(outcome->handle->layer_index, 1u);
  EXPECT_EQ(outcome->handle->source_branch_id, test::branch(kSources[2]));
  ASSERT_TRUE(outcome->branch_outcome.has_value());
  EXPECT_EQ(outcome->branch_outcome->layer_index, 1u);
  EXPECT_EQ(outcome->branch_outcome->source_branch_id, test::branch(kSources[2]));
  EXPECT_EQ(outcome->branch_outcome->rows_materialized, 1u);
  // The snapshot was taken with the far layer still readable.
  ASSERT_TRUE(outcome->reachability.has_value());
  // The two references are the middle and the far layer; a snapshot taken after the install would
  // count one.
  EXPECT_EQ(outcome->reachability->inherited_reference_count(), 2u);
  EXPECT_EQ(sources(state), std::vector{test::branch(kSources[1])});
  EXPECT_EQ(statuses(state), std::vector{kAvailable});
}

// The handle names the right source and fork version, so its layer is found and marked before the
// branch id is compared. The mark is not taken back, and the second form meets a layer that is
// already marked and refuses in the same way.
TEST(MaterializationCacheTest, HandleOfAnotherBranchIsRefusedAfterTheMarkWhichStays) {
  BranchLocalState state = child_with_layers();
  BranchMaterializationHandle foreign = handle_of(state, 1);
  foreign.branch_id = test::branch(0xEE);
  for (const bool background : {false, true}) {
    auto result = background ? begin_cache_materialization_build(state, by_handle(foreign)).error()
                             : materialize_branch(state, by_handle(foreign)).error();
    EXPECT_EQ(branch_cause(result), "inherited branch layer is invalid: materialization handle must match target layer");
    EXPECT_EQ(statuses(state), (std::vector{kAvailable, kMarked, kAvailable}));
  }
}

// Here the branch id of the request itself is wrong, not the one in a handle. That is compared
// before a layer is marked, so all three stay Available in both forms.
TEST(MaterializationCacheTest, RequestOfAnotherBranchIsRefusedBeforeAnyMark) {
  BranchLocalState state = child_with_layers();
  LifecycleMaterializationRequest request = by_index(0);
  request.branch_id = test::branch(0xEE);
  for (const bool background : {false, true}) {
    auto error = background ? begin_cache_materialization_build(state, request).error()
                            : materialize_branch(state, request).error();
    EXPECT_EQ(error.kind(), LifecycleError::Kind::LowerLayer);
    EXPECT_EQ(branch_cause(error), "branch state is invalid: materialization request branch id must match branch state");
    EXPECT_EQ(statuses(state), (std::vector{kAvailable, kAvailable, kAvailable}));
  }
}

// The prefix is checked later than the layer is resolved, so each refused request leaves its own
// layer marked: index 0 by the empty prefix, index 1 by the one with a zero byte.
TEST(MaterializationCacheTest, BadPrefixIsRefusedAfterTheMark) {
  BranchLocalState state = child_with_layers();
  EXPECT_EQ(branch_cause(materialize_branch(state, by_index(0, "")).error()),
            "branch runtime configuration field output_identity_prefix is invalid: must not be empty");
  // The explicit length of 3 keeps the embedded zero byte. Built from the literal alone, the
  // string would end at "a" and be a different prefix.
  EXPECT_EQ(branch_cause(materialize_branch(state, by_index(1, std::string("a\0b", 3))).error()),
            "branch runtime configuration field output_identity_prefix is invalid: must be an opaque single component");
  EXPECT_EQ(statuses(state), (std::vector{kMarked, kMarked, kAvailable}));
}

// Sends one request twice with debt reporting on. The first call installs a table and reports
// debt; the second installs nothing and must not report it.
TEST(MaterializationCacheTest, ManifestDebtIsReportedOnlyForNewTables) {
  BranchLocalState state = child_with_layers(1);
  const BranchMaterializationHandle handle = handle_of(state, 0);
  LifecycleMaterializationRequest request = by_handle(handle);
  request.report_manifest_debt = true;

  auto applied = materialize_branch(state, request);
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  EXPECT_EQ(applied->status, LifecycleMaterializationStatus::AppliedManifestDebt);
  EXPECT_TRUE(applied->manifest_debt);
  // The layer holds one row, so exactly one table is written, and the maintenance outcome names
  // that same table.
  ASSERT_EQ(applied->branch_outcome->installed_tables.size(), 1u);
  EXPECT_EQ(applied->maintenance_outcome().objects,
            std::vector{applied->branch_outcome->installed_tables[0].str()});
  EXPECT_TRUE(state.inherited().empty());

  // The layer is gone: a retry of the same task finds it already done.
  auto again = materialize_branch(state, request);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  // The handle makes the difference: it names a layer that is known to be gone. The same retry by
  // position would find no layer at index 0 and end as NoInheritedLayer.
  EXPECT_EQ(again->status, LifecycleMaterializationStatus::AlreadyMaterialized);
  EXPECT_FALSE(again->manifest_debt);
  // With no layer left to locate, the handle comes back as it was given, index included.
  EXPECT_EQ(again->handle, handle);
}

// The background form: begin marks and copies, the build runs on the copy
// while the live branch takes a commit, the install proves and installs.
TEST(MaterializationCacheTest, BackgroundBuildInstallsWhileTheBranchTakesCommits) {
  BranchLocalState state = child_with_layers(2);
  auto started = begin_cache_materialization_build(state, by_index(1));
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  ASSERT_TRUE(std::holds_alternative<CacheMaterializationBuild>(*started));
  EXPECT_EQ(statuses(state), (std::vector{kAvailable, kMarked}));
  // Moved into a local because build() consumes the object it is called on.
  auto build = std::get<CacheMaterializationBuild>(std::move(*started));

  // Version 40 lies above both forks, 10 and 11, and the row goes to the live branch after the
  // build took its copy, so the build can't contain it.
  const StorageRow own = test::row(test::pkey("k0", "default", 0x20, kChild), 40, "own", 1040);
  ASSERT_TRUE(state.append_committed_rows_atomically(std::span<const StorageRow>(&own, 1)).has_value());
  auto prepared = std::move(build).build();
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  ASSERT_TRUE(prepared->output.has_value());
  EXPECT_EQ(prepared->tables.size(), 1u);
  // The built table carries the identity of the layer it replaces, and the prepared output expects
  // the same one.
  EXPECT_EQ(prepared->tables[0].materialization_layer(), prepared->output->expected_source_identity);

  auto outcome = install_prepared_cache_materialization(state, std::move(*prepared));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->status, LifecycleMaterializationStatus::Applied);
  EXPECT_EQ(outcome->handle->source_branch_id, test::branch(kSources[1]));
  EXPECT_EQ(sources(state), std::vector{test::branch(kSources[0])});
  // The commit taken during the build is still in the active memtable, and the new table stands
  // beside it at level 0. The install must not drop or absorb the commit.
  EXPECT_EQ(state.active().len(), 1u);
  EXPECT_EQ(state.levels()[0].size(), 1u);
}

// When the child already owns the rows of a layer, materialization writes no table but must still
// remove the layer.
TEST(MaterializationCacheTest, PreparedOutputWithoutArtifactsInstallsNoTable) {
  BranchLocalState state = child_with_layers(1);
  // The child already holds the layer's one row, identical, in a table of its own.
  StorageRow same = src(kSources[0], "k0", 2);
  // src() puts the key under the source branch. Under the child's id the row equals what
  // materialization would produce, which is what makes it a duplicate.
  same.physical_key = test::pkey("k0", "default", 0x20, kChild);
  ASSERT_TRUE(branch::BranchLevelZeroInstaller(state)
                  .install_l0_table(test::owned_table(test::branch(kChild), "own", {same}))
                  .has_value());

  auto started = begin_cache_materialization_build(state, by_index(0));
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  auto prepared = std::get<CacheMaterializationBuild>(std::move(*started)).build();
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  // An output without artifacts differs from no output at all: it still tells the install which
  // layer to remove.
  ASSERT_TRUE(prepared->output.has_value());
  EXPECT_TRUE(prepared->output->artifacts.empty());
  EXPECT_TRUE(prepared->tables.empty());

  auto outcome = install_prepared_cache_materialization(state, std::move(*prepared));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->status, LifecycleMaterializationStatus::Applied);
  EXPECT_EQ(outcome->branch_outcome->new_table_count, 0u);
  // The layer's single row is counted as a duplicate, which explains the zero new tables.
  EXPECT_EQ(outcome->branch_outcome->duplicate_rows, 1u);
  EXPECT_TRUE(state.inherited().empty());
  // The one table is the child's own, installed before the build began.
  EXPECT_EQ(state.levels()[0].size(), 1u);
}

// A build whose layer was materialized by someone else before it looked has
// no output; its install settles the retry instead of installing twice.
TEST(MaterializationCacheTest, BuildOfALayerGoneMeanwhileSettlesAtInstall) {
  BranchLocalState state = child_with_layers(1);
  auto started = begin_cache_materialization_build(state, by_index(0));
  ASSERT_TRUE(started.has_value());
  auto build = std::get<CacheMaterializationBuild>(std::move(*started));
  // Uses the build's own handle, so the one-shot call takes exactly the layer that the waiting
  // build has copied.
  ASSERT_TRUE(materialize_branch(state, by_handle(build.handle())).has_value());
  ASSERT_TRUE(state.inherited().empty());

  auto prepared = std::move(build).build();
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  // The build's copy was taken with the layer: it builds, and the install
  // finds the layer gone.
  auto outcome = install_prepared_cache_materialization(state, std::move(*prepared));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->status, LifecycleMaterializationStatus::AlreadyMaterialized);
  // The single table comes from the one-shot call. A second one would mean that the late install
  // had added the same rows again.
  EXPECT_EQ(state.levels()[0].size(), 1u);
}

}  // namespace
}  // namespace materialization_cache_test
}  // namespace morvex::storage::lifecycle
