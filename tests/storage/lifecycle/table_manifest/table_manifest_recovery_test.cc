// Table manifest recovery over real table objects and real branch table
// manifests (in memory and in a temp directory): a published branch comes
// back whole, and every mismatch between a manifest and its table objects is
// refused with its own reason before anything is trusted.
#include "storage/lifecycle/table_manifest/table_manifest_recovery.h"

#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/object_names.h"
#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
#include "storage/branch/branch_key_history.h"
#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/rewrite/rewrite_publication.h"
#include "storage/lifecycle/table_manifest/retained_history_facts.h"
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"
#include "storage/table/immutable_table_builder.h"
#include "table_manifest_fixture.h"

namespace morvex::storage::lifecycle {
namespace table_manifest_recovery_test {
namespace {

using branch::BranchInheritedLayer;
using branch::BranchInheritedLayerStatus;
using branch::BranchLocalState;
using branch::BranchOwnedTable;
using branch::BranchTimestampCoverage;
using format::table_manifest::TableManifestInheritedLayer;
using format::table_manifest::TableManifestLevel;
using format::table_manifest::TableManifestTableBounds;
using format::table_manifest::TableManifestTableProvenance;
using format::table_manifest::TableManifestTableRef;
using format::table_row_split_extension::TableRowSplit;
using service::TableManifestService;
using service::TableObjectService;
using LKind = LifecycleError::Kind;

const core::BranchId kBranch = testing::kManifestBranch;
const core::BranchId kSource = testing::kManifestSource;
// No test publishes a manifest for this branch, so it serves both as a branch that has nothing to
// recover and as the wrong target for kBranch's manifest.
const core::BranchId kOther = test::branch(0x33);

// Copies the rows out in the order the reader yields them, so comparing two results also compares
// row order. A failed walk is recorded as a non-fatal test failure and the rows collected up to
// then are still returned.
std::vector<StorageRow> rows_of(const BranchOwnedTable& table) {
  std::vector<StorageRow> out;
  EXPECT_TRUE(branch::for_each_reader_row(table.reader(), [&](const table::TableRow& r) { out.push_back(r.row()); })
                  .has_value());
  return out;
}

// The same manifest with every reference passed through `edit_ref` and the
// row splits replaced when `splits` is given (an empty optional inside drops
// the section).
using RefEdit = std::function<TableManifestTableRef(const TableManifestTableRef&)>;
// The two optional levels of `splits` mean different things: an empty outer one carries the
// manifest's own section over, an engaged outer one with an empty inner one drops it, and both
// engaged replaces it. Each part goes through its create function and value(), so an edit has to
// yield parts that those functions accept; the mismatch under test must be one that only shows
// against the table objects.
TableManifest rebuilt(const TableManifest& m, const RefEdit& edit_ref,
                      std::optional<std::optional<std::vector<TableRowSplit>>> splits = std::nullopt,
                      std::optional<uint64_t> sequence = std::nullopt, bool keep_retained_history = true) {
  auto levels = [&](const std::vector<TableManifestLevel>& in) {
    std::vector<TableManifestLevel> out;
    for (const auto& level : in) {
      std::vector<TableManifestTableRef> refs;
      for (const auto& ref : level.tables()) refs.push_back(edit_ref(ref));
      out.push_back(TableManifestLevel::from_parts(level.level(), std::move(refs), true).value());
    }
    return out;
  };
  // Inherited layers go through the same `levels` helper, so `edit_ref` also sees the tables of
  // inherited layers. An edit meant for one table has to pick it by identity.
  std::vector<TableManifestInheritedLayer> layers;
  for (const auto& layer : m.inherited_layers()) {
    layers.push_back(TableManifestInheritedLayer::create(layer.order(), layer.source_branch_id(),
                                                         layer.source_branch_generation(),
                                                         layer.inherited_fork_version(),
                                                         layer.inherited_layer_status(), levels(layer.levels()))
                         .value());
  }
  std::vector<format::table_manifest::TableManifestExtensionSection> sections;
  for (const auto& section : m.extensions()) {
    // The old split section is left out whenever `splits` is engaged, since the replacement is
    // appended below and the manifest would otherwise carry both. Sections of other kinds keep
    // their order.
    if (section.kind() == format::table_row_split_extension::kTableRowSplitKind && splits.has_value()) continue;
    if (section.kind() == kRetainedHistoryExtensionKind && !keep_retained_history) continue;
    sections.push_back(section);
  }
  // Tests both optional levels before `**splits` unwraps them. The inner vector's length is not
  // looked at, so a list with too few or too many entries still becomes a section and reaches
  // recovery.
  if (splits && *splits) {
    sections.push_back(format::table_row_split_extension::table_row_split_extension_section(**splits).value());
  }
  return TableManifest::create(m.branch_id(), m.branch_generation(), sequence.value_or(m.manifest_sequence()),
                               levels(m.levels()), std::move(layers), std::move(sections))
      .value();
}

TableManifestTableRef same(const TableManifestTableRef& ref) { return ref; }

// Keeps identity, object name, order and provenance, so recovery still opens the same object and
// disagrees with it only in the facts or bounds passed in. Without `bounds` the reference's own
// are used.
TableManifestTableRef with_facts(const TableManifestTableRef& ref, format::table_manifest::TableManifestTableFacts facts,
                                 std::optional<TableManifestTableBounds> bounds = std::nullopt) {
  return TableManifestTableRef::create(ref.table_identity(), ref.table_object(), ref.order(), facts,
                                       bounds.value_or(ref.bounds()), ref.table_provenance())
      .value();
}

// Splits each test into a writing side, which fills the fixture's catalog through publish(), and a
// recovering side, which starts from an empty state and a catalog of its own. Expected values come
// from the first and results from the second, so nothing the writer remembered can leak into a
// recovery.
class TableManifestRecoveryTest : public testing::TableManifestFixture {
 protected:
  // The catalog of the run that wrote the tables and the manifest.
  LifecycleDurableTableCatalog& writer = catalog;

  TableManifest publish(const BranchLocalState& state) {
    auto written = publish_table_manifest_for_branch_with_budget(state, manifests, writer, nullptr);
    EXPECT_TRUE(written.has_value()) << written.error().to_string();
    return written->manifest;
  }

  // Applies `manifest` to a fresh empty state and catalog.
  LifecycleResult<LifecycleAppliedTableManifest> apply(const TableManifest& manifest,
                                                       LifecycleDurableTableCatalog& catalog,
                                                       const StorageBudgetLedger* budget = nullptr) {
    // The state is dropped on return, so callers can check only the result and the catalog. Tests
    // that look at the recovered branch call the apply or stage function directly.
    BranchLocalState state = empty_state();
    return apply_loaded_table_manifest_to_branch(state, manifest, objects, catalog, budget);
  }

  // Every call recovers into a new catalog, so one refused case cannot affect the next. The reason
  // is compared as exact text because several mismatches share one kind. A fatal ASSERT here
  // leaves only this helper; the calling test goes on.
  void expect_refused(const TableManifest& manifest, LKind kind, std::string_view reason) {
    LifecycleDurableTableCatalog catalog;
    auto refused = apply(manifest, catalog);
    ASSERT_FALSE(refused.has_value()) << reason;
    EXPECT_EQ(refused.error().kind(), kind) << refused.error().debug_string();
    EXPECT_EQ(refused.error().reason(), reason);
  }
};

TEST_P(TableManifestRecoveryTest, APublishedBranchComesBackWhole) {
  const BranchLocalState original = full_state();
  const TableManifest manifest = publish(original);

  const BranchLocalState assembled = empty_state();
  const LifecycleDurableTableCatalog fresh;
  // The state and catalog passed in are const, so the recovered versions exist only inside
  // `stage`, and a caller has to take them from there.
  auto stage = stage_table_manifest_for_branch(assembled, manifests, objects, fresh, nullptr);
  ASSERT_TRUE(stage.has_value()) << stage.error().to_string();
  ASSERT_TRUE(stage->applied.has_value());
  EXPECT_EQ(stage->applied->manifest_sequence, manifest.manifest_sequence());
  EXPECT_EQ(stage->applied->manifest_object.text(), "tables/" + core::to_string(kBranch) + "/manifest");
  // Own and inherited tables are counted apart: the four are the branch's own, and the single
  // inherited table is not among them.
  EXPECT_EQ(stage->applied->branch_outcome.own_table_count, 4u);
  EXPECT_EQ(stage->applied->branch_outcome.inherited_layer_count, 1u);
  EXPECT_EQ(stage->applied->branch_outcome.inherited_table_count, 1u);
  // Staging worked on copies.
  EXPECT_TRUE(assembled.is_empty());
  EXPECT_TRUE(fresh.tables().empty());

  const BranchLocalState& got = stage->branch_state;
  // Tables are compared by position, so a recovery that found the right tables but reordered them
  // within a level would fail. The fatal size check comes first because the inner loop indexes
  // both sides with the same `i`.
  for (size_t level = 0; level < 4; ++level) {
    ASSERT_EQ(got.levels()[level].size(), original.levels()[level].size()) << level;
    for (size_t i = 0; i < got.levels()[level].size(); ++i) {
      const BranchOwnedTable& a = got.levels()[level][i];
      const BranchOwnedTable& b = original.levels()[level][i];
      EXPECT_EQ(a.identity(), b.identity());
      EXPECT_EQ(a.descriptor(), b.descriptor());
      EXPECT_EQ(a.summary(), b.summary()) << a.identity();
      EXPECT_EQ(a.materialization_layer(), b.materialization_layer());
      EXPECT_EQ(rows_of(a), rows_of(b));
    }
  }
  ASSERT_EQ(got.inherited().size(), 1u);
  EXPECT_EQ(got.inherited()[0].descriptor(), original.inherited()[0].descriptor());
  EXPECT_EQ(rows_of(got.inherited()[0].owned_levels()[1][0]), rows_of(original.inherited()[0].owned_levels()[1][0]));
  // Table rows alone do not carry these two values; they return through the manifest's
  // retained-history section, whose absence would leave no floor and unknown coverage.
  EXPECT_EQ(got.history().retained_history_floor(), std::optional(core::CommitVersion(6)));
  EXPECT_EQ(got.history().timestamp_coverage(), BranchTimestampCoverage::retained_from(core::Timestamp(150)));
  EXPECT_EQ(got.max_commit_version(), original.max_commit_version());

  // The rebuilt catalog knows every table as the writer did and pins the manifest's objects.
  EXPECT_EQ(stage->catalog.tables(), writer.tables());
  EXPECT_EQ(*stage->catalog.published_frontier().at(kBranch), *manifest_object_names(manifest));
  // One past the recovered sequence, so the next publication cannot reuse the number of the
  // manifest just read.
  EXPECT_EQ(stage->catalog.next_manifest_sequence(), manifest.manifest_sequence() + 1);
  EXPECT_FALSE(stage->catalog.publish_debt());
  // And the next manifest it writes describes the same branch.
  EXPECT_EQ(stage->catalog.build_manifest_with_sequence(got, manifest.manifest_sequence()).value(), manifest);

  // A branch without a manifest stages unchanged.
  auto none = stage_table_manifest_for_branch(empty_state(kOther), manifests, objects, stage->catalog, nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->applied.has_value());
  EXPECT_TRUE(none->branch_state.is_empty());
  EXPECT_EQ(none->catalog.tables(), stage->catalog.tables());
}

TEST_P(TableManifestRecoveryTest, ListedObjectsMustBeThereAndReadable) {
  const TableManifest manifest = publish(full_state());
  // The name is taken from the writer's catalog, so the damage below hits exactly the object that
  // the manifest lists for "l2-b".
  const ObjectName l2b = writer.find("l2-b")->object_facts.object;
  const format::Bytes stored = env.handle.read_object(l2b).value();

  // Corrupt bytes of the same length.
  format::Bytes garbage = stored;
  // XOR with a non-zero value changes every byte it touches, so none of the first 64 can stay the
  // same by chance. The size bound covers an object shorter than that.
  for (size_t i = 0; i < 64 && i < garbage.size(); ++i) garbage[i] ^= 0x5a;
  ASSERT_TRUE(env.handle.write_object(l2b, garbage).has_value());
  expect_refused(manifest, LKind::TableManifestRecoveryMismatch, "table manifest listed table object failed validation");

  // An object store that fails otherwise is a lower-layer read failure.
  ASSERT_TRUE(env.handle.write_object(l2b, stored).has_value());
  // Returning nullopt lets a read go on to the backend, so the other tables load normally and only
  // reads of `l2b` fail.
  env.fault->on_read_range = [&](const ObjectName& name, uint64_t, uint64_t)
      -> std::optional<Result<format::Bytes, backend::BackendError>> {
    if (name != l2b) return std::nullopt;
    return std::unexpected(backend::BackendError(backend::BackendErrorKind::Unavailable, "disk gone"));
  };
  {
    // Written out instead of using expect_refused because the layer and the source error matter
    // here too: a store that is unavailable says nothing about whether manifest and object agree,
    // so it must not be reported as a mismatch.
    LifecycleDurableTableCatalog catalog;
    auto refused = apply(manifest, catalog);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), LKind::LowerLayer);
    EXPECT_EQ(refused.error().layer(), LifecycleLowerLayer::Service);
    EXPECT_EQ(refused.error().reason(), "table manifest listed table object read failed");
    EXPECT_NE(refused.error().source_as<service::TableObjectReadError>(), nullptr);
  }
  // Left in place, the hook would go on answering Unavailable for `l2b`, and the deletion below
  // could not show up as a missing object.
  env.fault->on_read_range = nullptr;

  // A deleted object is missing; the stage leaves the runtime's state and catalog alone.
  ASSERT_TRUE(env.handle.delete_object(l2b).has_value());
  const BranchLocalState assembled = empty_state();
  const LifecycleDurableTableCatalog catalog;
  auto refused = stage_table_manifest_for_branch(assembled, manifests, objects, catalog, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LKind::TableManifestRecoveryMismatch);
  EXPECT_EQ(refused.error().reason(), "table manifest listed table object is missing");
  EXPECT_EQ(refused.error().to_string(),
            "table manifest recovery mismatch: table manifest listed table object is missing");
  EXPECT_TRUE(assembled.is_empty());
  EXPECT_TRUE(catalog.tables().empty());
}

TEST_P(TableManifestRecoveryTest, ReferencesMustDescribeTheirObjects) {
  const TableManifest manifest = publish(full_state());
  // Limits an edit to the one reference with the given identity and returns the others unchanged.
  // The lambda holds a view of the name, not a copy, so `identity` must outlive it; the string
  // literals passed here do.
  auto only = [](std::string_view identity, std::function<TableManifestTableRef(const TableManifestTableRef&)> edit) {
    return [identity, edit](const TableManifestTableRef& ref) { return ref.table_identity() == identity ? edit(ref) : ref; };
  };
  // More rows than the object holds.
  TableManifest more_rows = rebuilt(manifest, only("l0-old", [](const TableManifestTableRef& ref) {
    auto facts = ref.facts();
    facts.row_count += 1;
    return with_facts(ref, facts);
  }));
  expect_refused(more_rows, LKind::TableManifestRecoveryMismatch, "table manifest facts do not match table object");

  // An internal first key other than the object's.
  TableManifest shifted = rebuilt(manifest, only("l2-b", [](const TableManifestTableRef& ref) {
    const auto& b = ref.bounds();
    format::Bytes first = b.internal_first();
    // A trailing zero byte gives the closest larger key in byte order, so the bounds stay
    // plausible by themselves and differ only from what the object holds. The facts are passed on
    // unchanged, so the facts check has nothing to refuse and the bounds check is reached.
    first.push_back(0);
    return with_facts(ref, ref.facts(),
                      TableManifestTableBounds::create(b.physical_first(), b.physical_last(), first, b.internal_last())
                          .value());
  }));
  expect_refused(shifted, LKind::TableManifestRecoveryMismatch, "table manifest bounds do not match table object");

  // A manifest of another branch.
  LifecycleDurableTableCatalog catalog;
  BranchLocalState other = empty_state(kOther);
  // Manifest and objects are intact here and only the target is wrong, hence RecoveryFailed
  // instead of a mismatch. The empty catalog shows that the branch id is checked before any table
  // is recorded.
  auto wrong = apply_loaded_table_manifest_to_branch(other, manifest, objects, catalog, nullptr);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), LKind::RecoveryFailed);
  EXPECT_EQ(wrong.error().to_string(), "recovery failed: table manifest branch id does not match branch state");
  EXPECT_TRUE(catalog.tables().empty());
}

TEST_P(TableManifestRecoveryTest, RowSplitsMustMatchTheTables) {
  BranchLocalState state = empty_state();
  branch::BranchPlacements(state).append_own_table(0, table(kBranch, 0x11, "a", 0, 0, 8, 5));
  branch::BranchPlacements(state).append_own_table(0, table(kBranch, 0x11, "b", 0, 4, 8, 4));
  branch::BranchPlacements(state).refresh_observed_row_facts();
  const TableManifest manifest = publish(state);
  using Splits = std::optional<std::vector<TableRowSplit>>;
  // Both tables hold 8 rows, so {6, 2} fits and {7, 2}, which adds up to 9, does not. {UINT64_MAX,
  // 9} wraps around to exactly 8 in 64 bits, so a plain sum would accept it; the check has to
  // notice the overflow. In the three-entry case the first two entries are right, so only the
  // surplus one gives it away.
  struct Case {
    Splits splits;
    std::string_view reason;
  };
  const Case cases[] = {
      {std::vector<TableRowSplit>{{6, 2}}, "row-split extension is shorter than the recovered table count"},
      {std::nullopt, "row-split extension is shorter than the recovered table count"},
      {std::vector<TableRowSplit>{{6, 2}, {6, 2}, {1, 0}}, "row-split extension count does not match recovered table count"},
      {std::vector<TableRowSplit>{{6, 2}, {7, 2}}, "table row-split counts do not match table object"},
      {std::vector<TableRowSplit>{{6, 2}, {UINT64_MAX, 9}}, "table row-split counts do not match table object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A Case with empty `splits` still arrives as an engaged outer optional, which makes rebuilt()
    // drop the section. Recovery then gives the same reason as for a list that is too short.
    expect_refused(rebuilt(manifest, same, Splits(c.splits)), LKind::TableManifestRecoveryMismatch, c.reason);
  }

  // Applied in place, a failure at the second table leaves the first recorded
  // and the branch state empty.
  LifecycleDurableTableCatalog catalog;
  // Calls the apply function directly because both the target state and the partly filled catalog
  // are inspected afterwards. Tables enter the catalog one by one, while the branch state changes
  // only once all have passed, so a caller that needs all or nothing has to go through the stage
  // function.
  BranchLocalState target = empty_state();
  auto refused = apply_loaded_table_manifest_to_branch(
      target, rebuilt(manifest, same, Splits(std::vector<TableRowSplit>{{6, 2}})), objects, catalog, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(target.is_empty());
  EXPECT_EQ(catalog.tables().size(), 1u);
  EXPECT_TRUE(catalog.contains(manifest.levels()[0].tables()[0].table_identity()));

  // A manifest without tables needs no section.
  auto empty = TableManifest::create(kBranch, std::nullopt, 3, {}, {}, {}).value();
  LifecycleDurableTableCatalog empty_catalog;
  ASSERT_TRUE(apply(empty, empty_catalog).has_value());
}

TEST_P(TableManifestRecoveryTest, RetainedHistoryAndSequenceComeFromTheManifest) {
  BranchLocalState state = empty_state();
  branch::BranchPlacements(state).append_own_table(0, table(kBranch, 0x11, "a", 0, 0, 8, 5));
  branch::BranchPlacements(state).refresh_observed_row_facts();
  const TableManifest plain = publish(state);  // complete coverage: no retained-history section

  // `plain` has no retained-history section, so appending one cannot produce two. The empty layer
  // list loses nothing, as the state holds a single own table and inherits none.
  auto with_history = [&](RetainedHistoryFacts facts) {
    TableManifest m = rebuilt(plain, same);
    auto sections = m.extensions();
    sections.push_back(facts.to_extension_section().value());
    std::vector<TableManifestLevel> levels = m.levels();
    return TableManifest::create(kBranch, std::nullopt, m.manifest_sequence(), levels, {}, sections).value();
  };
  struct Case {
    TableManifest manifest;
    std::optional<core::CommitVersion> floor;
    BranchTimestampCoverage coverage;
  };
  // No section gives no floor and unknown coverage. Version 4 with timestamp 120 gives floor 4 and
  // coverage from 120. Version 3 without a timestamp gives floor 3 and complete coverage, so a
  // missing timestamp is not the same as a missing section.
  const Case cases[] = {
      {plain, std::nullopt, BranchTimestampCoverage::unknown()},
      {with_history({.retained_version = 4, .retained_timestamp = 120}), core::CommitVersion(4),
       BranchTimestampCoverage::retained_from(core::Timestamp(120))},
      {with_history({.retained_version = 3, .retained_timestamp = std::nullopt}), core::CommitVersion(3),
       BranchTimestampCoverage::complete_from_birth()},
  };
  for (const Case& c : cases) {
    BranchLocalState target = empty_state();
    // Whatever the branch claimed before, the manifest's section decides.
    target.mark_complete_from_birth();
    LifecycleDurableTableCatalog catalog;
    ASSERT_TRUE(apply_loaded_table_manifest_to_branch(target, c.manifest, objects, catalog, nullptr).has_value());
    EXPECT_EQ(target.history().retained_history_floor(), c.floor);
    EXPECT_EQ(target.history().timestamp_coverage(), c.coverage);
  }

  // The counter rises past the manifest's sequence, never falls.
  struct Seq {
    uint64_t counter, sequence, expected;
  };
  // The result is the larger of the counter and sequence + 1: counter 3 with sequence 7 gives 8,
  // while counter 10 with sequence 7 stays at 10.
  for (const Seq s : {Seq{3, 7, 8}, Seq{10, 7, 10}}) {
    // Reserving sequences moves the counter up to its starting value for this case before the
    // manifest is applied.
    LifecycleDurableTableCatalog catalog;
    while (catalog.next_manifest_sequence() < s.counter) ASSERT_TRUE(catalog.reserve_manifest_sequence().has_value());
    // A bare nullopt leaves the outer optional empty, so the row splits are kept and only the
    // sequence differs from `plain`.
    ASSERT_TRUE(apply(rebuilt(plain, same, std::nullopt, s.sequence), catalog).has_value());
    EXPECT_EQ(catalog.next_manifest_sequence(), s.expected);
  }
  // The next sequence would be UINT64_MAX + 1, which wraps to 0, so recovery refuses the manifest
  // instead of restarting the count.
  expect_refused(rebuilt(plain, same, std::nullopt, UINT64_MAX), LKind::TableManifestPublicationFailed,
                 "table manifest sequence overflow");
}

TEST_P(TableManifestRecoveryTest, ReadersAreCheckedAgainstTheReaderBudget) {
  BranchLocalState state = empty_state();
  branch::BranchPlacements(state).append_own_table(0, table(kBranch, 0x11, "a", 0, 0, 40, 5));
  branch::BranchPlacements(state).refresh_observed_row_facts();
  const TableManifest manifest = publish(state);
  const auto& ref = manifest.levels()[0].tables()[0];
  auto reader = objects.open_reader(table::TableIdentity::create("a").value(),
                                    writer.find("a")->object_facts, false, false);
  ASSERT_TRUE(reader.has_value());
  // Taken from a reader opened on the same object, so the limits below follow the real estimate
  // and need no change when the table layout does.
  const uint64_t estimate = table_manifest_recovery_reader_estimate(*reader);
  // A lazy reader: the fixed part and at least one index entry, far less than the table.
  EXPECT_GE(estimate, 240u + 224u * ref.facts().data_block_count);
  EXPECT_LT(estimate, ref.facts().byte_count);

  // Only the table-reader pool is changed and the others keep their defaults, so a refusal can be
  // traced to that pool.
  auto ledger_with = [](uint64_t reader_bytes) {
    StorageRuntimeBudget budget = StorageRuntimeBudget::default_budget();
    budget.table_reader_bytes = reader_bytes;
    return StorageBudgetLedger::create(budget).value();
  };
  // One byte short here and exactly enough further down, which pins the limit as inclusive: a
  // reader whose estimate equals the pool size is accepted.
  const auto tight = ledger_with(estimate - 1);
  LifecycleDurableTableCatalog catalog;
  auto refused = apply(manifest, catalog, &tight);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LKind::StorageBudgetExceeded);
  EXPECT_EQ(refused.error().pool(), StorageBudgetPool::TableReader);
  EXPECT_EQ(refused.error().requested_bytes(), estimate);
  EXPECT_EQ(refused.error().reason(), "table manifest recovery reader exceeds storage budget");
  // Checked, never charged.
  EXPECT_EQ(tight.total_used_bytes(), ledger_with(estimate - 1).total_used_bytes());
  const auto exact = ledger_with(estimate);
  LifecycleDurableTableCatalog other;
  EXPECT_TRUE(apply(manifest, other, &exact).has_value());
}

// Runs each test twice, with false for the in-memory backend and true for the local file system.
// The suffix puts the backend into the test name, so a failure shows which one it came from.
INSTANTIATE_TEST_SUITE_P(Backends, TableManifestRecoveryTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

}  // namespace
}  // namespace table_manifest_recovery_test
}  // namespace morvex::storage::lifecycle
