// The durable materialization of an inherited layer over real table files:
// the begin step resolves and marks the layer, the off-lock build publishes
// its level-0 replacement tables, and the synchronous driver installs them so
// that the child reads exactly the same at every version as through the layer.
#include "storage/lifecycle/rewrite/materialization_durable_build.h"

#include <gtest/gtest.h>

#include "storage/backend/publish_outcome.h"
#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/rewrite/rewrite_fixture.h"
#include "storage/lifecycle/rewrite/rewrite_install.h"

namespace morvex::storage::lifecycle {
namespace materialization_durable_build_test {
namespace {

using backend::PublishError;
using backend::PublishOutcome;
using branch::BranchInheritedLayer;
using branch::BranchInheritedLayerStatus;
using branch::BranchLocalState;
using test::RewriteEnv;
using LKind = LifecycleError::Kind;
using Status = LifecycleMaterializationStatus;

constexpr uint8_t kChild = 0xBB;
constexpr uint8_t kSource = 0x22;
constexpr uint8_t kOther = 0x33;
// Rows at version 5 of a source lie above this fork and must stay hidden from the child, both
// through the layer and after materialization.
constexpr uint64_t kFork = 4;

// `count` keys of branch `fill` at versions 1..5 (every seventh a tombstone,
// versions above the fork only for some keys).
std::vector<StorageRow> source_rows(uint8_t fill, int count) {
  // The row for k depends only on k and the branch, not on count. Lists of different lengths
  // therefore share identical rows: the first 5,000 of a 12,000-row list equal a 5,000-row list.
  std::vector<StorageRow> rows;
  for (int k = 0; k < count; ++k) {
    // The appended number keeps the keys distinct even if rewrite_key() gave the same text for two
    // values of k.
    auto key = test::pkey(test::rewrite_key(k) + "-" + std::to_string(k), "default", 0x20, fill);
    // Versions cycle from 1 to 5. k = 0 gets 1 and k = 4 gets 5, so one row in five is above the
    // fork, and 12,000 rows leave 9,600 visible.
    const uint64_t version = 1 + static_cast<uint64_t>(k % 5);
    rows.push_back(k % 7 == 6 ? test::tombstone(key, version, 100 + version)
                              : test::row(key, version, "src-" + std::to_string(k), 100 + version));
  }
  return rows;
}

// Gives the tests a child whose layers are backed by published tables, so a build reads its input
// from storage and publishes its outputs there.
class MaterializationDurableTest : public ::testing::Test {
 protected:
  RewriteEnv env;
  // Tracks output objects between their build and their install. Tests pass it to build() and then
  // look at what is still registered.
  std::shared_ptr<InFlightTableOutputs> registry = std::make_shared<InFlightTableOutputs>();

  // A layer of `source` forked at kFork whose level 0 holds one published table per row list.
  BranchInheritedLayer layer(uint8_t source, std::vector<std::vector<StorageRow>> tables) {
    branch::BranchLevels levels(4);
    // Publishing happens here, while the layer is being set up. A test that counts or fails
    // publications has to start doing so after its child exists.
    for (auto& rows : tables) levels[0].push_back(env.publish_table(test::branch(source), std::move(rows), 0));
    // Read before levels is moved into the call below; within one call the order in which
    // arguments are evaluated is unspecified.
    const uint64_t count = levels[0].size();
    return BranchInheritedLayer::create({test::branch(source), core::CommitVersion(kFork), count,
                                         BranchInheritedLayerStatus::Available},
                                        std::move(levels))
        .value();
  }

  // The order given is the order of the layer indexes, so the first layer passed is index 0.
  BranchLocalState child(std::vector<BranchInheritedLayer> layers) {
    auto state = BranchLocalState::create(test::branch(kChild), test::branch_config(4)).value();
    EXPECT_TRUE(state.attach_inherited_layers(std::move(layers)).has_value());
    return state;
  }

  LifecycleMaterializationRequest by_index(size_t index, std::string prefix = "mat") {
    LifecycleMaterializationRequest request;
    request.output_identity_prefix = std::move(prefix);
    request.branch_id = test::branch(kChild);
    request.layer_index = index;
    return request;
  }
};

// Records the visible rows before the rewrite and compares them afterwards. The smaller table only
// repeats rows of the larger one, so it adds overlap to merge but no further output rows.
TEST_F(MaterializationDurableTest, TheDriverReplacesTheLayerWithTablesThatReadTheSameAtEveryVersion) {
  // 12,000 rows, 9,600 at or below the fork: three outputs of at most 4,096 rows.
  auto state = child({layer(kSource, {source_rows(kSource, 5000), source_rows(kSource, 12000)})});
  // The child's own later commit stays where it is.
  ASSERT_TRUE(state.append_committed_rows_atomically(
      std::vector<StorageRow>{test::row(test::pkey("own", "default", 0x20, kChild), 9, "mine", 300)}));
  std::vector<std::vector<StorageRow>> before;
  // Versions 0 to 10 cover the empty state before the first row, the fork at 4, the hidden source
  // version 5, the child's own commit at 9 and one version past the end.
  for (uint64_t v = 0; v <= 10; ++v) before.push_back(test::visible_rows_at(state, v));

  auto outcome = materialize_durable_branch_manifest_backed(state, env.objects, env.manifests, env.catalog,
                                                            by_index(0), nullptr, env.sweep);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->status, Status::InstalledOutputs);
  EXPECT_FALSE(outcome->manifest_debt);
  ASSERT_TRUE(outcome->handle.has_value());
  EXPECT_EQ(outcome->handle->source_branch_id, test::branch(kSource));
  EXPECT_TRUE(state.inherited().empty());

  const std::string dir = "tables/" + core::to_string(test::branch(kChild)) + "/l0000/";
  ASSERT_EQ(outcome->published_objects.size(), 3u);
  for (size_t i = 0; i < outcome->published_objects.size(); ++i) {
    // rfind with position 0 matches only at the start, so this tests a name prefix: the child's
    // level 0 directory, the request's "mat" and the index of the layer.
    EXPECT_EQ(outcome->published_objects[i].rfind(dir + "mat-layer-0-table-", 0), 0u) << outcome->published_objects[i];
  }
  ASSERT_EQ(state.levels()[0].size(), outcome->published_objects.size());
  // Every new table must be found in the catalog with the source branch and fork version it came
  // from, as the table no longer sits under a layer that says so.
  for (const auto& table : state.levels()[0]) {
    const auto* entry = env.catalog.find(table.identity());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->table_provenance,
              format::table_manifest::TableManifestTableProvenance::materialized(test::branch(kSource), kFork));
  }
  for (uint64_t v = 0; v <= 10; ++v) EXPECT_EQ(test::visible_rows_at(state, v), before[v]) << "version " << v;
  // Loaded again from the manifest store, so this shows that the removal of the layer was
  // persisted and not just made in memory.
  auto manifest = env.manifests.load_current(state.branch_id()).value();
  ASSERT_TRUE(manifest.has_value());
  EXPECT_TRUE(manifest->inherited_layers().empty());
}

// The range of the index is checked before the branch id. With one layer, index 1 ends as
// NoInheritedLayer even when the request names another branch.
TEST_F(MaterializationDurableTest, NoLayerAtTheIndexFinishesAtOnceWithoutTouchingTheState) {
  auto state = child({layer(kSource, {source_rows(kSource, 10)})});
  // Creating the layer has already published a table, so the count is compared with this value and
  // not with zero.
  const int publishes = env.env.fault->publish_calls;
  for (auto request : {by_index(1), [&] {
         auto other = by_index(1);
         other.branch_id = test::branch(kOther);
         return other;
       }()}) {
    auto outcome = materialize_durable_branch_manifest_backed(state, env.objects, env.manifests, env.catalog, request,
                                                              nullptr, env.sweep);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->status, Status::NoInheritedLayer);
    EXPECT_FALSE(outcome->handle.has_value());
    EXPECT_FALSE(outcome->branch_outcome.has_value());
  }
  EXPECT_EQ(state.inherited()[0].status(), BranchInheritedLayerStatus::Available);
  EXPECT_EQ(env.env.fault->publish_calls, publishes);

  // A request of another branch inside the index range is refused.
  auto wrong = by_index(0);
  wrong.branch_id = test::branch(kOther);
  auto refused = begin_durable_materialization_build(state, wrong);
  ASSERT_FALSE(refused.has_value());
  // The reason on the outside is generic; the mismatch of the branch ids is told only by the
  // nested branch error checked below.
  EXPECT_EQ(refused.error().reason(), "branch runtime failed");
  ASSERT_NE(refused.error().source_as<branch::BranchRuntimeError>(), nullptr);
  EXPECT_EQ(refused.error().source_as<branch::BranchRuntimeError>()->to_string().find(
                "materialization request branch id must match branch state") != std::string::npos,
            true);
}

// Follows one handle through three situations: its layer moved, its layer already marked by an
// earlier begin, and its layer gone.
TEST_F(MaterializationDurableTest, AHandleFollowsItsLayerAndPinsTheBuildToItsIdentity) {
  auto state = child({layer(kOther, {source_rows(kOther, 20)}), layer(kSource, {source_rows(kSource, 30)})});
  // Bound to layer 1 when queued; then the nearer layer went away.
  const branch::BranchMaterializationHandle handle{test::branch(kChild), test::branch(kSource),
                                                   core::CommitVersion(kFork), 1};
  // The kOther layer was at index 0, so the layer of kSource moves from index 1 to 0 while the
  // handle still says 1.
  branch::BranchPlacements(state).remove_inherited_layer(0);
  auto request = by_index(1);
  request.handle = handle;
  auto begun = begin_durable_materialization_build(state, request);
  ASSERT_TRUE(begun.has_value()) << begun.error().to_string();
  auto& build = std::get<DurableMaterializationBuild>(*begun);
  // The build works with the position where the layer was found, not the 1 in the request, and
  // keeps the identity from the handle so that a later move can't redirect it.
  EXPECT_EQ(build.branch_request().layer_index, 0u);
  EXPECT_EQ(build.branch_request().expected_source_identity(), handle.source_identity());
  EXPECT_EQ(build.handle().layer_index, 0u);
  EXPECT_EQ(state.inherited()[0].status(), BranchInheritedLayerStatus::Materializing);

  // A by-position request is pinned to the layer it marked too.
  auto by_position = begin_durable_materialization_build(state, by_index(0));
  ASSERT_TRUE(by_position.has_value());
  EXPECT_EQ(std::get<DurableMaterializationBuild>(*by_position).branch_request().expected_source_identity(),
            handle.source_identity());

  // Once the layer is gone the handle's own position and identity are built:
  // past the last layer there is nothing to prepare.
  while (!state.inherited().empty()) branch::BranchPlacements(state).remove_inherited_layer(0);
  auto gone = begin_durable_materialization_build(state, request);
  ASSERT_TRUE(gone.has_value()) << gone.error().to_string();
  auto& gone_build = std::get<DurableMaterializationBuild>(*gone);
  // No layer is left to correct the position, so the handle stays as bound, index 1 included. A
  // request by position would have ended at the begin step instead of giving a build.
  EXPECT_EQ(gone_build.handle(), handle);
  auto prepared = std::move(gone_build).build(env.objects, env.objects, nullptr, registry);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  // Building for a missing layer is a success with nothing in it, not an error; the reservation is
  // handed over even though it covers no output.
  EXPECT_FALSE(prepared->prepared_output.has_value());
  EXPECT_TRUE(prepared->outputs.empty());
  EXPECT_NE(prepared->output_reservation, nullptr);
}

// The layer's 12,000 rows need three outputs, and the third publication fails. Two objects then
// exist in storage that no branch refers to, and the error has to name them.
TEST_F(MaterializationDurableTest, AFailedPublicationNamesTheEarlierOutputsAndReleasesTheReservations) {
  auto state = child({layer(kSource, {source_rows(kSource, 12000)})});
  int seen = 0;
  // Set after the layer's own table was published, so the counter sees just the build's outputs.
  // Returning nullopt lets a publication go through as usual.
  env.env.fault->on_publish = [&seen](const ObjectName& name, auto, auto, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    if (++seen != 3) return std::nullopt;
    // The failure is reported as coming before visibility, so the third object does not exist and
    // belongs in no list of leftovers.
    return std::unexpected(PublishError(name, backend::BackendError(backend::BackendErrorKind::Unavailable, "full"),
                                        backend::PublishFailureKind::FailedBeforeVisibility));
  };
  auto begun = begin_durable_materialization_build(state, by_index(0));
  ASSERT_TRUE(begun.has_value());
  // Compared after the failure to show that the two published outputs never reached the catalog.
  const auto tables_before = env.catalog.tables();
  auto failed = std::move(std::get<DurableMaterializationBuild>(*begun)).build(env.objects, env.objects, nullptr,
                                                                               registry);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), LKind::RewritePublicationOrphaned);
  // Two names for the two publications that succeeded before the third was refused.
  ASSERT_EQ(failed.error().objects().size(), 2u);
  EXPECT_NE(failed.error().objects()[0].find("mat-layer-0-table-"), std::string::npos);
  // The failed build must give up its reservations, or its names would stay registered with nobody
  // left to install them.
  EXPECT_TRUE(registry->empty());
  EXPECT_EQ(env.catalog.tables(), tables_before);
  // The layer is still attached and level 0 is empty, so the child goes on reading through the
  // layer.
  EXPECT_EQ(state.inherited().size(), 1u);
  EXPECT_TRUE(state.levels()[0].empty());
}

// Two builds of one layer are prepared and the later one is installed first. The install of the
// earlier one has to notice that its layer is gone and add nothing.
TEST_F(MaterializationDurableTest, AnInstallAfterTheLayerWasMaterializedElsewhereReportsIt) {
  auto state = child({layer(kSource, {source_rows(kSource, 40)})});
  auto begun = begin_durable_materialization_build(state, by_index(0));
  ASSERT_TRUE(begun.has_value());
  auto prepared = std::move(std::get<DurableMaterializationBuild>(*begun)).build(env.objects, env.objects, nullptr,
                                                                                 registry);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  ASSERT_FALSE(prepared->outputs.empty());
  // While the prepared value is alive, each of its outputs has an entry in the registry.
  EXPECT_EQ(registry->snapshot().size(), prepared->outputs.size());
  // A second build of the same layer, installed first (it adopts the same objects).
  auto again = begin_durable_materialization_build(state, by_index(0));
  ASSERT_TRUE(again.has_value());
  // Built without the registry, so the registry's content reflects the first build alone.
  auto first = std::move(std::get<DurableMaterializationBuild>(*again)).build(env.objects, env.objects, nullptr, nullptr);
  ASSERT_TRUE(first.has_value());
  auto installed = install_prepared_durable_materialization_without_publish(state, env.catalog, std::move(*first),
                                                                            env.sweep, env.objects);
  ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
  EXPECT_EQ(installed->status, Status::InstalledOutputs);
  // Taken after the first install, so the late one can be shown to leave level 0 as it is.
  const auto level_zero = state.levels()[0].size();

  auto late = install_prepared_durable_materialization_without_publish(state, env.catalog, std::move(*prepared),
                                                                       env.sweep, env.objects);
  ASSERT_TRUE(late.has_value()) << late.error().to_string();
  EXPECT_EQ(late->status, Status::AlreadyMaterialized);
  // The late install lists no objects as its own, because the tables now in use were installed by
  // the other build.
  EXPECT_TRUE(late->published_objects.empty());
  EXPECT_EQ(state.levels()[0].size(), level_zero);
  // The prepared value was moved into the install and its reservation ended there, although
  // nothing was installed.
  EXPECT_TRUE(registry->empty());
}

}  // namespace
}  // namespace materialization_durable_build_test
}  // namespace morvex::storage::lifecycle
