/*
 * Checks how a branch's table state becomes a stored manifest and how the catalog follows. The
 * branch tests publish a BranchLocalState through the manifest service, read it back with
 * stored(), and compare the catalog's sequence counter, frontier and debt. They drive two routes:
 * a single call that does everything, and a reserve, persist, confirm sequence whose pending state
 * can be inspected between steps. Publish failures are injected through a hook on the backend,
 * which must be cleared before a later publish can land. Two plain tests need no backend and cover
 * error mapping and maintenance outcomes.
 */
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"

#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/object_names.h"
#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
#include "storage/branch/branch_placements.h"
#include "storage/format/byte_codec.h"
#include "storage/layout.h"
#include "storage/lifecycle/rewrite/rewrite_publication.h"
#include "storage/lifecycle/table_manifest/retained_history_facts.h"
#include "storage/table/immutable_table_builder.h"
#include "table_manifest_fixture.h"

namespace morvex::storage::lifecycle {
namespace table_manifest_publication_test {
namespace {

using backend::BackendError;
using backend::PublishError;
using backend::PublishFailureKind;
using backend::PublishOutcome;
using branch::BranchInheritedLayer;
using branch::BranchInheritedLayerStatus;
using branch::BranchLocalState;
using branch::BranchOwnedTable;
using format::table_manifest::TableManifestTableProvenance;
using format::table_row_split_extension::decode_table_row_split_extension_section;
using format::table_row_split_extension::TableRowSplit;
using service::ManifestServiceError;
using service::TableManifestService;
using service::TableObjectService;
using LKind = LifecycleError::Kind;

const core::BranchId kBranch = testing::kManifestBranch;
const core::BranchId kSource = testing::kManifestSource;

std::vector<StorageRow> rows(uint8_t fill, int from, int count, uint64_t version) {
  return testing::manifest_rows(fill, from, count, version);
}

class TableManifestPublicationTest : public testing::TableManifestFixture {
 protected:
  // Reads the branch's current manifest back through the service. An empty result means nothing is
  // stored; a failed load also returns empty, but the EXPECT has then already marked the test as
  // failed, so the two cannot be confused.
  std::optional<TableManifest> stored() {
    auto loaded = manifests.load_current(kBranch);
    EXPECT_TRUE(loaded.has_value());
    return loaded.value_or(std::nullopt);
  }
};

TEST_P(TableManifestPublicationTest, AnEmptyBranchPublishesAnEmptyManifestAndAdvancesTheCounter) {
  // This entry is not reachable from the empty branch state. It exists to raise the publish debt,
  // so that the later check for no debt proves that publishing cleared it, and to show that
  // unreachable catalog entries stay out of the manifest.
  ASSERT_TRUE(catalog.record_table_with_provenance(
      "elsewhere", {morvex::testing::object_name("tables/x/l0000/elsewhere"), 1, 1, 1, 1, 1},
      TableManifestTableProvenance::flushed()));
  ASSERT_TRUE(catalog.publish_debt());
  auto written = publish_table_manifest_for_branch_with_budget(empty_state(), manifests, catalog, nullptr);
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  EXPECT_EQ(written->manifest.manifest_sequence(), 1u);
  EXPECT_TRUE(written->manifest.levels().empty());
  EXPECT_TRUE(written->manifest.inherited_layers().empty());
  EXPECT_TRUE(written->manifest.extensions().empty());
  EXPECT_EQ(stored(), written->manifest);
  EXPECT_EQ(catalog.next_manifest_sequence(), 2u);
  EXPECT_FALSE(catalog.publish_debt());
  // A branch without tables still gets a frontier entry, holding an empty set. That differs from
  // having no entry at all, and the ASSERT guards the at() call below.
  ASSERT_TRUE(catalog.published_frontier().contains(kBranch));
  EXPECT_TRUE(catalog.published_frontier().at(kBranch)->empty());
}

TEST_P(TableManifestPublicationTest, LevelsLayersAndSectionsDescribeTheBranch) {
  const BranchLocalState state = full_state();
  auto written = publish_table_manifest_for_branch_with_budget(state, manifests, catalog, nullptr);
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  const TableManifest& m = written->manifest;
  // The returned manifest has to equal what the service reads back, so the field checks below on m
  // hold for the stored copy as well.
  EXPECT_EQ(stored(), m);
  EXPECT_EQ(m.branch_id(), kBranch);
  EXPECT_EQ(m.branch_generation(), std::nullopt);

  // Entries are not indexed by level number: the second entry is level 2, so code that reads
  // levels() must ask each entry for its level.
  ASSERT_EQ(m.levels().size(), 2u);
  EXPECT_EQ(m.levels()[0].level(), 0);
  EXPECT_EQ(m.levels()[1].level(), 2);
  const auto& l0 = m.levels()[0].tables();
  // Level 0 lists the newer table first, and order() counts positions from 0 within the level.
  // Swapping the two would change which table is consulted first.
  ASSERT_EQ(l0.size(), 2u);
  EXPECT_EQ(l0[0].table_identity(), "l0-new");
  EXPECT_EQ(l0[0].order(), 0u);
  EXPECT_EQ(l0[1].table_identity(), "l0-old");
  EXPECT_EQ(l0[1].order(), 1u);
  EXPECT_EQ(l0[0].table_object(), catalog.find("l0-new")->object_facts.object);
  EXPECT_EQ(l0[0].table_provenance(), TableManifestTableProvenance::flushed());
  // The expected bounds come from the in-memory table rather than from literals, which ties the
  // manifest to the reader's own summary and key range.
  const BranchOwnedTable& newest = state.levels()[0][0];
  EXPECT_EQ(l0[0].facts().row_count, 10u);
  EXPECT_EQ(l0[0].facts().commit_range, (format::table_manifest::TableManifestRange{9, 9}));
  // The ten rows share commit version 9 but have one timestamp each, 100 to 109, so both ends of a
  // range are inclusive.
  EXPECT_EQ(l0[0].facts().timestamp_range, (format::table_manifest::TableManifestRange{100, 109}));
  EXPECT_EQ(l0[0].bounds().physical_first(), newest.summary().first_physical_key);
  EXPECT_EQ(l0[0].bounds().internal_last(), newest.facts().key_range().last_key());
  const auto& l2 = m.levels()[1].tables();
  // Provenance is kept per table, not per level: a materialized table, with its source branch and
  // version, sits beside a flushed one in level 2.
  EXPECT_EQ(l2[0].table_provenance(), TableManifestTableProvenance::materialized(kSource, 4));
  EXPECT_EQ(l2[1].table_provenance(), TableManifestTableProvenance::flushed());

  ASSERT_EQ(m.inherited_layers().size(), 1u);
  const auto& layer = m.inherited_layers()[0];
  EXPECT_EQ(layer.order(), 0u);
  EXPECT_EQ(layer.source_branch_id(), kSource);
  EXPECT_EQ(layer.source_branch_generation(), std::nullopt);
  EXPECT_EQ(layer.inherited_fork_version(), 4u);
  EXPECT_EQ(layer.inherited_layer_status(), 1);
  ASSERT_EQ(layer.levels().size(), 1u);
  EXPECT_EQ(layer.levels()[0].level(), 1);
  EXPECT_EQ(layer.levels()[0].tables()[0].table_identity(), "p-1");

  // One row split per reference, own levels first; each adds up to its table's rows.
  auto splits = decode_table_row_split_extension_section(m.extensions()).value();
  ASSERT_TRUE(splits.has_value());
  const auto refs = m.tables_in_order();
  // Splits carry no table name and are matched to tables by position alone, so the two sequences
  // must have the same length and order. Here that is two tables in level 0, two in level 2 and
  // one in the inherited layer, five in all.
  ASSERT_EQ(splits->size(), refs.size());
  EXPECT_EQ(*splits, (std::vector<TableRowSplit>{{8, 2}, {8, 2}, {6, 2}, {6, 1}, {9, 3}}));
  // For l0-new the split 8 and 2 adds up to the row count of 10 checked above. The sizes were
  // asserted equal first, so indexing splits by i stays in range.
  for (size_t i = 0; i < refs.size(); ++i)
    EXPECT_EQ((*splits)[i].value_row_count + (*splits)[i].tombstone_row_count, refs[i].get().facts().row_count);

  // Floor 6, flag 1, from 150, seven zero bytes.
  const auto retained = std::find_if(m.extensions().begin(), m.extensions().end(),
                                     [](const auto& s) { return s.kind() == "storage.retained_history"; });
  // Must be an ASSERT: going on with the end iterator would make the payload() call below
  // undefined.
  ASSERT_NE(retained, m.extensions().end());
  // The payload is rebuilt by hand, 8 + 1 + 8 + 7 = 24 bytes, to pin the stored layout. The decode
  // further down would not notice a change made to encoder and decoder alike; this byte comparison
  // does.
  format::Bytes expected;
  format::ByteWriter w(expected);
  w.u64(6);
  w.u8(1);
  w.u64(150);
  for (int i = 0; i < 7; ++i) w.u8(0);
  EXPECT_EQ(retained->payload(), expected);
  EXPECT_TRUE(retained->section_flag());
  EXPECT_EQ(RetainedHistoryFacts::from_extension_sections(m.extensions()).value(),
            (RetainedHistoryFacts{.retained_version = 6, .retained_timestamp = 150}));

  // The catalog now pins exactly these objects for the branch.
  EXPECT_EQ(catalog.next_manifest_sequence(), 2u);
  // Both sides are dereferenced so that the sets of names are compared, not the pointers that hold
  // them.
  EXPECT_EQ(*catalog.published_frontier().at(kBranch), *manifest_object_names(m));
  // Five references give five names, so no two of them share an object. The inherited table counts
  // too: its object is pinned through this branch although it came from another one.
  EXPECT_EQ(catalog.published_frontier().at(kBranch)->size(), 5u);
}

TEST_P(TableManifestPublicationTest, RetainedHistoryFloorFallsBackToTheHighestCommit) {
  // No retained version is set here, only a retained timestamp. The floor must then come from the
  // rows, whose highest commit version is 12, and not from the timestamp 7.
  BranchLocalState state = empty_state();
  branch::BranchPlacements(state).append_own_table(0, table(kBranch, 0x11, "t", 0, 0, 4, 12));
  branch::BranchPlacements(state).refresh_observed_row_facts();
  branch::BranchPlacements(state).set_timestamp_coverage(
      branch::BranchTimestampCoverage::retained_from(core::Timestamp(7)));
  auto section = retained_history_extension_section(state).value();
  ASSERT_TRUE(section.has_value());
  // The floor is the first field of the payload, stored as eight little-endian bytes.
  EXPECT_EQ(format::load_u64_le(section->payload().data()), 12u);

  // Complete or unknown coverage writes no section.
  branch::BranchPlacements(state).set_timestamp_coverage(branch::BranchTimestampCoverage::complete_from_birth());
  // The outer value() succeeds and the inner optional is empty: having nothing to write is a
  // normal result, not an error.
  EXPECT_FALSE(retained_history_extension_section(state).value().has_value());
  BranchLocalState empty = empty_state();
  branch::BranchPlacements(empty).set_timestamp_coverage(
      branch::BranchTimestampCoverage::retained_from(core::Timestamp(7)));
  // With no rows there is no highest commit, so the floor is 0, yet the section is still written
  // because coverage is retained from a timestamp.
  EXPECT_EQ(format::load_u64_le(retained_history_extension_section(empty).value()->payload().data()), 0u);
}

TEST_P(TableManifestPublicationTest, RefusedBuildsLeaveTheStoredManifestAndTheCatalogAlone) {
  // One manifest has to be in place first, so that the refusals below can be seen to leave
  // something intact. It takes sequence 1 and leaves the counter at 2.
  ASSERT_TRUE(publish_table_manifest_for_branch_with_budget(full_state(), manifests, catalog, nullptr).has_value());
  const std::optional<TableManifest> before = stored();
  const LifecycleDurableTableCatalog catalog_before = catalog;

  // Each case edits a fresh full state in one way and names the error expected; what only labels a
  // failed check.
  struct Case {
    const char* what;
    std::function<void(BranchLocalState&)> change;
    LKind kind;
    std::string_view reason;
  };
  const Case cases[] = {
      {"volatile output",
       [&](BranchLocalState& s) {
         // The table is placed in the branch state but never recorded in the catalog, so the build
         // has no durable object to name for it.
         branch::BranchPlacements(s).append_own_table(1,
                                                      test::owned_table(kBranch, "volatile", rows(0x11, 50, 3, 5), 1));
       },
       LKind::TableManifestPublicationFailed,
       "branch table state contains volatile rewrite output without durable catalog entry"},
      {"facts differ",
       [&](BranchLocalState& s) {
         // Same identity as a recorded table, other rows.
         branch::BranchPlacements(s).append_own_table(1, test::owned_table(kBranch, "l2-b", rows(0x11, 60, 2, 5), 1));
       },
       LKind::TableManifestPublicationFailed, "catalog table object facts do not match reachable table"},
      {"level out of order",
       [&](BranchLocalState& s) {
         // The removal is evaluated as an argument, before the insert runs. Level 2 goes from two
         // tables to one, and index 1 then means the end, so the pair ends up swapped. Both tables
         // are still in the catalog with matching facts, which is why the refusal comes from the
         // manifest format and not from the catalog checks.
         branch::BranchPlacements(s).insert_own_table(2, 1, branch::BranchPlacements(s).remove_own_table(2, 0));
       },
       LKind::LowerLayer, "table manifest format failed"},
  };
  for (const Case& c : cases) {
    BranchLocalState state = full_state();
    c.change(state);
    // Every case publishes against its own copy, so a change leaking into the catalog would show
    // in the checks below without disturbing the next case.
    LifecycleDurableTableCatalog attempt = catalog_before;
    auto refused = publish_table_manifest_for_branch_with_budget(state, manifests, attempt, nullptr);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().kind(), c.kind) << c.what;
    EXPECT_EQ(refused.error().reason(), c.reason) << c.what;
    EXPECT_EQ(stored(), before) << c.what;
    EXPECT_EQ(attempt.next_manifest_sequence(), catalog_before.next_manifest_sequence());
    EXPECT_EQ(attempt.tables(), catalog_before.tables());
  }

  // A manifest-catalog pool smaller than the manifest.
  StorageRuntimeBudget small = StorageRuntimeBudget::default_budget();
  // Only the manifest-catalog pool is cut, and the error must name that pool. The same state was
  // published above with a null ledger, so the budget alone causes this refusal.
  small.manifest_catalog_bytes = 100;
  const auto ledger = StorageBudgetLedger::create(small).value();
  auto over = publish_table_manifest_for_branch_with_budget(full_state(), manifests, catalog, &ledger);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind(), LKind::StorageBudgetExceeded);
  EXPECT_EQ(over.error().pool(), StorageBudgetPool::ManifestCatalog);
  EXPECT_EQ(over.error().reason(), "table manifest exceeds manifest catalog budget");
  EXPECT_EQ(stored(), before);
  // The refusal on budget spent no sequence: the counter is still 2, and the publication that fits
  // takes exactly that number.
  EXPECT_EQ(catalog.next_manifest_sequence(), 2u);
  // Within budget it goes through.
  const auto roomy = StorageBudgetLedger::create(StorageRuntimeBudget::default_budget()).value();
  auto fits = publish_table_manifest_for_branch_with_budget(full_state(), manifests, catalog, &roomy);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->manifest.manifest_sequence(), 2u);
}

TEST_P(TableManifestPublicationTest, SequencesContinueAfterRecoveryAndUncertainPublishesAreReported) {
  // The counter is shared by all branches of the catalog. Noting sequence 7 for the source branch
  // makes the next manifest of a different branch number 8.
  catalog.note_manifest_published(kSource, 7, std::make_shared<const std::set<ObjectName>>()).value();
  auto written = publish_table_manifest_for_branch_with_budget(empty_state(), manifests, catalog, nullptr);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->manifest.manifest_sequence(), 8u);

  env.fault->on_publish = [](const ObjectName& object, auto, auto, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    // A value returned from the hook stands in for the backend's own answer. VisibilityUnknown
    // means the caller cannot tell whether the object became visible, so the result must be
    // reported as uncertain and not as a plain failure.
    return std::unexpected(PublishError(object, BackendError(backend::BackendErrorKind::Unavailable, "lost"),
                                        PublishFailureKind::VisibilityUnknown));
  };
  auto uncertain = publish_table_manifest_for_branch_with_budget(empty_state(), manifests, catalog, nullptr);
  ASSERT_FALSE(uncertain.has_value());
  EXPECT_EQ(uncertain.error().kind(), LKind::TableManifestPublicationUncertain);
  EXPECT_EQ(uncertain.error().reason(), "table manifest publish visibility unknown");
  // The service error stays attached as the source, so callers can still reach the details behind
  // the short reason.
  ASSERT_NE(uncertain.error().source_as<ManifestServiceError>(), nullptr);
  // The single-call route leaves the counter where the last success put it: 8 landed, so 9 is
  // still next. The reserve route below advances at reservation instead.
  EXPECT_EQ(catalog.next_manifest_sequence(), 9u);
}

TEST_P(TableManifestPublicationTest, ReservePersistConfirmKeepsObjectsPinnedAndNeverReusesASequence) {
  auto slots = std::make_shared<TableManifestPublishSlots>();
  const BranchLocalState state = full_state();
  // The debt must exist before the first attempt, or the later checks that it survives a failure
  // and ends with success would prove nothing.
  ASSERT_TRUE(catalog.publish_debt());

  auto first = reserve_table_manifest_publication(catalog, kBranch, &state, slots);
  ASSERT_TRUE(std::holds_alternative<ReservedTableManifest>(first));
  // The reservation is moved out because confirm takes it over by value; it stands for the
  // branch's publish slot until then.
  ReservedTableManifest reserved = std::move(std::get<ReservedTableManifest>(first));
  EXPECT_EQ(reserved.sequence, 1u);
  EXPECT_EQ(catalog.next_manifest_sequence(), 2u);
  EXPECT_EQ(catalog.pending_publications().at(kBranch), reserved.object_names);
  // Nothing has been published yet, so all five pins come from the pending reservation. Without
  // them, objects named by a manifest still being written would not be protected.
  EXPECT_EQ(catalog.manifest_frontier_pinned_objects().size(), 5u);

  // A second publication of the branch while the first persists: busy, and its sequence is spent.
  auto busy = reserve_table_manifest_publication(catalog, kBranch, &state, slots);
  EXPECT_TRUE(std::holds_alternative<TableManifestPublishSlotBusy>(busy));
  // The busy attempt used up sequence 2 without producing a manifest. Gaps are allowed, reuse is
  // not.
  EXPECT_EQ(catalog.next_manifest_sequence(), 3u);

  // The persist fails: the pending names stay pinned, the debt stays.
  env.fault->on_publish = [](const ObjectName& object, auto, auto, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    return std::unexpected(PublishError(object, BackendError(backend::BackendErrorKind::NoSpace, "full"),
                                        PublishFailureKind::FailedBeforeVisibility));
  };
  // Persisting reads the manifest out of the reservation, so it has to run before the reservation
  // is moved into confirm.
  auto persisted = persist_reserved_manifest(manifests, kBranch, reserved.manifest, nullptr);
  // Confirm is called for a failed persist as well: it turns the result into the lifecycle error,
  // and once it returns the slot is free.
  auto confirmed = confirm_reserved_table_manifest(catalog, std::move(reserved), std::move(persisted));
  ASSERT_FALSE(confirmed.has_value());
  EXPECT_EQ(confirmed.error().reason(), "table manifest publish failed before visibility");
  // A slot left taken would make the retry below come back busy.
  EXPECT_FALSE(slots->is_taken(kBranch));
  EXPECT_TRUE(catalog.pending_publications().contains(kBranch));
  EXPECT_TRUE(catalog.publish_debt());
  EXPECT_EQ(stored(), std::nullopt);
  // Without clearing the hook the retry would fail in the same way.
  env.fault->on_publish = nullptr;

  // The next attempt takes a later sequence and lands.
  auto again = reserve_table_manifest_publication(catalog, kBranch, &state, slots);
  ASSERT_TRUE(std::holds_alternative<ReservedTableManifest>(again));
  ReservedTableManifest retry = std::move(std::get<ReservedTableManifest>(again));
  // Sequence 1 went to the failed persist and 2 to the busy attempt, so the retry gets 3.
  EXPECT_EQ(retry.sequence, 3u);
  auto persisted_retry = persist_reserved_manifest(manifests, kBranch, retry.manifest, nullptr);
  // Copied before the move below, because the names are compared with the published frontier after
  // the reservation is gone.
  const ManifestObjectNames names = retry.object_names;
  auto landed = confirm_reserved_table_manifest(catalog, std::move(retry), std::move(persisted_retry));
  ASSERT_TRUE(landed.has_value()) << landed.error().to_string();
  EXPECT_EQ(landed->manifest.manifest_sequence(), 3u);
  EXPECT_EQ(stored(), landed->manifest);
  // On success the names pass from pending to published, so the branch's objects remain pinned
  // across the change.
  EXPECT_FALSE(catalog.pending_publications().contains(kBranch));
  EXPECT_EQ(catalog.published_frontier().at(kBranch), names);
  EXPECT_FALSE(catalog.publish_debt());
  EXPECT_FALSE(slots->is_taken(kBranch));

  // Overflow and a vanished branch end the reservation with an error for the outcome.
  auto gone = reserve_table_manifest_publication(catalog, kSource, nullptr, slots);
  ASSERT_TRUE(std::holds_alternative<TableManifestReservationFailed>(gone));
  // A null state stands for a branch that no longer exists. It yields an error inside the variant,
  // distinct from the busy answer.
  EXPECT_EQ(std::get<TableManifestReservationFailed>(gone).error.kind(), LKind::BranchNotFound);
  // Noting a sequence sets the counter one past it, as 7 gave 8 earlier. Here that is the largest
  // uint64_t, and reserving it would leave no next value to advance to.
  catalog.note_manifest_published(kSource, std::numeric_limits<uint64_t>::max() - 1,
                                  std::make_shared<const std::set<ObjectName>>())
      .value();
  auto overflow = reserve_table_manifest_publication(catalog, kBranch, &state, slots);
  ASSERT_TRUE(std::holds_alternative<TableManifestReservationFailed>(overflow));
  EXPECT_EQ(std::get<TableManifestReservationFailed>(overflow).error.reason(), "table manifest sequence overflow");
  // A failed reservation leaves the last published names in place.
  EXPECT_EQ(catalog.published_frontier().at(kBranch), names);
}

TEST(TableManifestServiceErrorTest, ServiceErrorsMapByKindAndRole) {
  using service::ManifestRole;
  const ObjectName name = morvex::testing::object_name("tables/b/manifest");
  // The backend error is the same for every publish case, so differences in the mapped result can
  // come only from the failure kind.
  const auto publish = [&](PublishFailureKind kind) {
    return PublishError(name, BackendError(backend::BackendErrorKind::Unavailable, "x"), kind);
  };
  const BackendError io(backend::BackendErrorKind::Unavailable, "x");
  const auto table = ManifestRole::Table;
  struct Case {
    ManifestServiceError error;
    LKind kind;
    std::string_view reason;
  };
  // Decode errors and bad recovery facts become recovery mismatches, and publish errors split into
  // failed and uncertain; the other cases map to LowerLayer. Listing and codec errors give the
  // role mismatch reason even for a table. Uncertainty is reported for the table role:
  // VisibilityUnknown under PendingReleases maps to a plain failure, while for a branch's table
  // manifest the test above gets the uncertain kind.
  const Case cases[] = {
      {ManifestServiceError::layout(table, ObjectLayout::branch_table_manifest("").error()), LKind::LowerLayer,
       "table manifest layout failed"},
      {ManifestServiceError::missing(table, name), LKind::LowerLayer, "table manifest missing"},
      {ManifestServiceError::read(table, name, io), LKind::LowerLayer, "table manifest read failed"},
      {ManifestServiceError::decode(table, name, format::FormatError::invalid_value("x")),
       LKind::TableManifestRecoveryMismatch, "table manifest decode failed"},
      {ManifestServiceError::encode(table, name, format::FormatError::invalid_value("x")), LKind::LowerLayer,
       "table manifest encode failed"},
      {ManifestServiceError::publish(table, publish(PublishFailureKind::Unsupported)),
       LKind::TableManifestPublicationFailed, "table manifest publish unsupported"},
      {ManifestServiceError::publish(table, publish(PublishFailureKind::PreconditionFailed)),
       LKind::TableManifestPublicationFailed, "table manifest publish precondition failed"},
      {ManifestServiceError::publish(table, publish(PublishFailureKind::VisibleDurabilityUnconfirmed)),
       LKind::TableManifestPublicationUncertain, "table manifest publish durability unconfirmed"},
      {ManifestServiceError::invalid_publish_metadata(table, name, "size_bytes"), LKind::LowerLayer,
       "table manifest publish metadata invalid"},
      {ManifestServiceError::invalid_recovery_fact(table, name, "branch_id"), LKind::TableManifestRecoveryMismatch,
       "table manifest recovery fact invalid"},
      {ManifestServiceError::list(table, morvex::testing::object_prefix("tables"), io), LKind::LowerLayer,
       "manifest service role mismatch"},
      {ManifestServiceError::codec_mismatch(name, "a", "b"), LKind::LowerLayer, "manifest service role mismatch"},
      // Another role keeps the kind and says so.
      {ManifestServiceError::missing(ManifestRole::BranchCatalog, name), LKind::LowerLayer,
       "manifest service role mismatch"},
      {ManifestServiceError::decode(ManifestRole::Database, name, format::FormatError::invalid_value("x")),
       LKind::TableManifestRecoveryMismatch, "manifest service role mismatch"},
      {ManifestServiceError::publish(ManifestRole::PendingReleases, publish(PublishFailureKind::VisibilityUnknown)),
       LKind::TableManifestPublicationFailed, "manifest service role mismatch"},
  };
  for (const Case& c : cases) {
    const LifecycleError mapped = table_manifest_service_error(c.error);
    EXPECT_EQ(mapped.kind(), c.kind) << c.error.to_string();
    EXPECT_EQ(mapped.reason(), c.reason) << c.error.to_string();
    ASSERT_NE(mapped.source_as<ManifestServiceError>(), nullptr);
    // Layer and code are checked for LowerLayer only, since the other kinds already say what went
    // wrong.
    if (mapped.kind() == LKind::LowerLayer) {
      EXPECT_EQ(mapped.layer(), LifecycleLowerLayer::Service);
      EXPECT_EQ(mapped.code(), "failed_precondition.lifecycle.service");
    }
  }

  // Format errors raised while building a manifest never pass through the service, so they carry
  // the Format layer and a serialization code. The field name row_count does not appear in the
  // text.
  const LifecycleError format_error = table_manifest_format_error(format::FormatError::invalid_value("row_count"));
  EXPECT_EQ(format_error.layer(), LifecycleLowerLayer::Format);
  EXPECT_EQ(format_error.to_string(), "lifecycle lower layer format failed: table manifest format failed");
  EXPECT_EQ(format_error.code(), "serialization.lifecycle.format");
}

TEST(TableManifestDebtOutcomeTest, DebtKeepsTheFlushCompletedAndAttachesOneHealthDebt) {
  // The input is filled with values that must be replaced, such as the failed status, the earlier
  // error and the earlier health, and with others that must survive, such as the objects and
  // counts.
  MaintenanceOutcome outcome = MaintenanceOutcome::failed(MaintenanceTaskKind::Flush, "flush failed");
  outcome.objects = {"tables/b/l0000/t"};
  outcome.object_count = 1;
  outcome.byte_count = 77;
  outcome.retryable = true;
  outcome.source_error = LifecycleError::maintenance_failed("earlier");
  outcome = std::move(outcome).with_recovery_health(RecoveryHealth::single_fault({"earlier", kBranch, 3}));
  const LifecycleError error = LifecycleError::table_manifest_publication_failed("table manifest sequence overflow");

  // The outcome is passed as a copy, so the original can still serve as the expected value below.
  const MaintenanceOutcome debt = table_manifest_debt_outcome(outcome, error);
  EXPECT_EQ(debt.status, MaintenanceOutcomeStatus::Completed);
  EXPECT_EQ(debt.source_error, error);
  EXPECT_EQ(debt.reason_class, std::nullopt);
  // The health is replaced, not merged: the earlier fault is gone, and the single fault listed
  // agrees with a fault count of 1.
  EXPECT_EQ(debt.recovery_health,
            RecoveryHealth::degraded(2, {RecoveryFault{"table manifest publication needs recovery", std::nullopt, 9}}));
  EXPECT_EQ(debt.fault_count, 1u);
  // What the flush did stays as it was.
  EXPECT_EQ(debt.reason, outcome.reason);
  EXPECT_EQ(debt.objects, outcome.objects);
  EXPECT_EQ(debt.object_count, 1u);
  EXPECT_EQ(debt.byte_count, 77u);
  EXPECT_TRUE(debt.retryable);
  EXPECT_EQ(debt.kind, MaintenanceTaskKind::Flush);
  EXPECT_EQ(debt.unfinished_count, outcome.unfinished_count);

  const MaintenanceOutcome busy = table_manifest_publish_slot_busy_outcome(MaintenanceTaskKind::Compaction);
  EXPECT_EQ(busy.kind, MaintenanceTaskKind::Compaction);
  // Finding the slot taken counts as a deferral, not a fault, so there is no source error and no
  // health entry.
  EXPECT_EQ(busy.status, MaintenanceOutcomeStatus::Deferred);
  EXPECT_EQ(busy.reason, "table manifest publish slot is busy for this branch");
  EXPECT_EQ(busy.reason_class, MaintenanceReasonClass::Deferral);
  EXPECT_FALSE(busy.retryable);
  EXPECT_EQ(busy.source_error, std::nullopt);
  EXPECT_EQ(busy.recovery_health, std::nullopt);
}

// Bool() runs each TEST_P twice, with false for memory and true for the local file system, and the
// lambda turns the flag into a readable suffix. The two plain TESTs run once.
INSTANTIATE_TEST_SUITE_P(Backends, TableManifestPublicationTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

}  // namespace
}  // namespace table_manifest_publication_test
}  // namespace morvex::storage::lifecycle
