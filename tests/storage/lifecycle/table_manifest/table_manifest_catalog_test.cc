/*
 * Tests the catalog that ties table identities to object facts, hands out manifest sequences and
 * tracks the object names that manifests pin for a branch. Tables enter one by one or from a whole
 * manifest, and a new entry raises the publish debt until a publication is confirmed. Beside the
 * tables stands a frontier of published and pending name sets keyed by branch. The helpers build
 * matching facts and manifest references, so a test can change one value and watch the catalog
 * refuse it.
 */
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"

#include <cstdio>
#include <limits>

#include <gtest/gtest.h>

#include "fixtures/object_names.h"

namespace morvex::storage::lifecycle {
namespace table_manifest_catalog_test {
namespace {

using format::Bytes;
using format::table_manifest::TableManifestInheritedLayer;
using format::table_manifest::TableManifestLevel;
using format::table_manifest::TableManifestRange;
using format::table_manifest::TableManifestTableBounds;
using format::table_manifest::TableManifestTableFacts;
using format::table_manifest::TableManifestTableRef;
using morvex::testing::object_name;
using service::TableObjectFacts;

// Only the first byte varies, so the ids sort by tag. The frontier test depends on that order.
core::BranchId branch(uint8_t tag) {
  core::BranchId::Bytes b{};
  b[0] = tag;
  return core::BranchId(b);
}

// The buffer holds the letter, up to six digits and the terminator. Level 1 becomes "l0001".
ObjectName table_object(const core::BranchId& owner, uint32_t level, std::string_view id) {
  char level_text[8];
  std::snprintf(level_text, sizeof level_text, "l%04u", level);
  return object_name("tables/" + core::to_string(owner) + "/" + level_text + "/" + std::string(id));
}

// The defaults repeat the numbers that ref() puts in a manifest: 100 bytes, 10 rows, 2 blocks,
// commits 3 to 9. A table recorded by hand and the same table read from a manifest therefore
// agree, unless a test changes one of the two.
TableObjectFacts facts(const ObjectName& object, uint64_t rows = 10) {
  return {.object = object, .byte_count = 100, .row_count = rows, .commit_min = 3, .commit_max = 9,
          .data_block_count = 2};
}

// Here the facts run bytes, rows, blocks, commit range, while TableObjectFacts puts the block
// count last. Keep the two sets of numbers equal when changing either, or the manifest tests will
// see conflicts they did not set up.
TableManifestTableRef ref(std::string id, const ObjectName& object, uint32_t order,
                          TableManifestTableProvenance provenance) {
  auto bounds = TableManifestTableBounds::create(Bytes{'a'}, Bytes{'b'}, Bytes{'a', 1}, Bytes{'b', 2});
  EXPECT_TRUE(bounds.has_value());
  auto table = TableManifestTableRef::create(std::move(id), object, order,
                                             TableManifestTableFacts{100, 10, 2, {3, 9}, std::nullopt}, *bounds,
                                             provenance);
  EXPECT_TRUE(table.has_value());
  return *table;
}

// Globals in one file are initialised from top to bottom, so the branch ids must stay above the
// object names built from them.
const core::BranchId kOwn = branch(1);
const core::BranchId kParent = branch(2);
const core::BranchId kOther = branch(3);
const ObjectName kA = table_object(kOwn, 0, "a");
const ObjectName kB = table_object(kOwn, 0, "b");
const ObjectName kP = table_object(kParent, 1, "p");

// Own tables go to level 0 and parent tables to level 1 of a single inherited layer owned by
// kParent, matching the levels in the paths of kA, kB and kP. An empty list adds no level or layer
// at all, rather than an empty one.
TableManifest manifest_with(std::vector<TableManifestTableRef> own, std::vector<TableManifestTableRef> parent) {
  std::vector<TableManifestLevel> levels;
  if (!own.empty()) levels.push_back(*TableManifestLevel::create(0, std::move(own)));
  std::vector<TableManifestInheritedLayer> layers;
  if (!parent.empty()) {
    std::vector<TableManifestLevel> parent_levels;
    parent_levels.push_back(*TableManifestLevel::create(1, std::move(parent)));
    layers.push_back(*TableManifestInheritedLayer::create(0, kParent, std::nullopt, 5, 0, std::move(parent_levels)));
  }
  auto manifest = TableManifest::create(kOwn, std::nullopt, 4, std::move(levels), std::move(layers), {});
  // The streamed text is evaluated only when the check fails, so error() is not called on a
  // manifest that was created.
  EXPECT_TRUE(manifest.has_value()) << manifest.error().to_string();
  return *manifest;
}

// The set is const behind a shared pointer, so several holders can use one set without seeing it
// change.
ManifestObjectNames names(std::initializer_list<ObjectName> list) {
  return std::make_shared<const std::set<ObjectName>>(list);
}

TEST(LifecycleDurableTableCatalogTest, RecordingIsIdempotentAndDebtFollowsNewEntriesOnly) {
  LifecycleDurableTableCatalog catalog;
  EXPECT_EQ(catalog.next_manifest_sequence(), 1u);
  EXPECT_FALSE(catalog.publish_debt());

  // A new identity raises the debt, which stays up until a publication is confirmed.
  ASSERT_TRUE(catalog.record_table_with_provenance("a", facts(kA), TableManifestTableProvenance::flushed()));
  EXPECT_TRUE(catalog.publish_debt());
  // A publication of any branch, even one without this table, clears the debt.
  catalog.confirm_reserved_manifest_published(kOther, names({}));
  EXPECT_FALSE(catalog.publish_debt());

  // The same table again changes nothing, not even the flag.
  ASSERT_TRUE(catalog.record_table_with_provenance("a", facts(kA), TableManifestTableProvenance::flushed()));
  EXPECT_FALSE(catalog.publish_debt());
  ASSERT_EQ(catalog.tables().size(), 1u);
  EXPECT_EQ(catalog.find("a")->object_facts, facts(kA));
  EXPECT_EQ(catalog.objects().at(kA), "a");
  EXPECT_EQ(catalog.find("missing"), nullptr);
}

// Each case departs from the recorded entry in a single respect, so a comparison that skipped that
// field would accept the case and fail the test. The provenance cases cover the kind as well as
// both arguments of the materialized kind.
TEST(LifecycleDurableTableCatalogTest, ContradictionsAreRefusedAndChangeNothing) {
  const auto materialized = TableManifestTableProvenance::materialized(kParent, 7);
  LifecycleDurableTableCatalog catalog;
  ASSERT_TRUE(catalog.record_table_with_provenance("a", facts(kA), materialized));
  // Clears the debt raised by the first recording. Otherwise the final check could not tell
  // whether a refused call had set the flag.
  catalog.confirm_reserved_manifest_published(kOwn, names({kA}));

  // Takes the facts by value and edits that copy, so a case can change one field in place.
  auto moved = [](TableObjectFacts f, auto change) {
    change(f);
    return f;
  };
  struct Case {
    const char* what;
    TableObjectFacts facts;
    TableManifestTableProvenance provenance;
  };
  const Case cases[] = {
      {"row count", facts(kA, 11), materialized},
      {"object", facts(kB), materialized},
      {"byte count", moved(facts(kA), [](auto& f) { f.byte_count = 101; }), materialized},
      {"data blocks", moved(facts(kA), [](auto& f) { f.data_block_count = 3; }), materialized},
      {"commit min", moved(facts(kA), [](auto& f) { f.commit_min = 2; }), materialized},
      {"commit max", moved(facts(kA), [](auto& f) { f.commit_max = 10; }), materialized},
      {"provenance kind", facts(kA), TableManifestTableProvenance::rewritten()},
      {"fork version", facts(kA), TableManifestTableProvenance::materialized(kParent, 8)},
      {"source branch", facts(kA), TableManifestTableProvenance::materialized(kOther, 7)},
  };
  for (const Case& c : cases) {
    auto refused = catalog.record_table_with_provenance("a", c.facts, c.provenance);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::TableManifestPublicationFailed) << c.what;
    EXPECT_EQ(refused.error().reason(), "table identity has conflicting durable object facts") << c.what;
  }

  // Another identity for a recorded object.
  auto taken = catalog.record_table_with_provenance("a2", facts(kA), materialized);
  // The facts and provenance match the entry for "a" exactly; the identity alone differs. The
  // refusal must therefore come from the lookup by object, which has its own error text.
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().reason(), "table object has conflicting durable table identity");

  EXPECT_EQ(catalog.tables().size(), 1u);
  EXPECT_EQ(catalog.objects().size(), 1u);
  EXPECT_EQ(catalog.find("a")->table_provenance, materialized);
  EXPECT_FALSE(catalog.publish_debt());
}

TEST(LifecycleDurableTableCatalogTest, ManifestTablesAreRecordedInOrderUntilTheFirstRefusal) {
  LifecycleDurableTableCatalog catalog;
  // Own tables are taken before those of the inherited layer, so the order here is a, b, p.
  const TableManifest manifest =
      manifest_with({ref("a", kA, 0, TableManifestTableProvenance::flushed()),
                     ref("b", kB, 1, TableManifestTableProvenance::rewritten())},
                    {ref("p", kP, 0, TableManifestTableProvenance::materialized(kOther, 3))});
  ASSERT_TRUE(catalog.record_manifest_tables(manifest));
  ASSERT_EQ(catalog.tables().size(), 3u);
  EXPECT_EQ(catalog.find("p")->table_provenance, TableManifestTableProvenance::materialized(kOther, 3));
  EXPECT_EQ(catalog.find("b")->object_facts,
            (TableObjectFacts{kB, 100, 10, 3, 9, 2}));
  // The name set joins own and inherited tables, since a manifest refers to the objects of both.
  EXPECT_EQ(*manifest_object_names(manifest), (std::set<ObjectName>{kA, kB, kP}));

  // A manifest whose second table contradicts the catalog: the first is
  // recorded, the third never reached.
  LifecycleDurableTableCatalog partial;
  // The recorded 99 rows clash with the 10 that the manifest gives for b. Recording a succeeds, b
  // is refused and p is not looked at, so a failed call can leave the catalog partly filled.
  ASSERT_TRUE(partial.record_table_with_provenance("b", facts(kB, 99), TableManifestTableProvenance::rewritten()));
  auto refused = partial.record_manifest_tables(manifest);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "table identity has conflicting durable object facts");
  EXPECT_TRUE(partial.contains("a"));
  EXPECT_FALSE(partial.contains("p"));
}

TEST(LifecycleDurableTableCatalogTest, FrontierPinsPublishedThenPendingNamesPerBranch) {
  LifecycleDurableTableCatalog catalog;
  catalog.confirm_reserved_manifest_published(kParent, names({kP}));
  catalog.record_pending_publication(kOwn, names({kB}));
  catalog.record_pending_publication(kOwn, names({kA, kB}));  // replaces the earlier reservation
  catalog.confirm_reserved_manifest_published(kOther, names({}));
  // Confirming with no pending entry still installs the published set.
  catalog.confirm_reserved_manifest_published(kOwn, names({kB}));
  catalog.record_pending_publication(kOwn, names({kA, kB}));
  // Published sets come first, in branch order rather than order of confirmation: kB for kOwn, kP
  // for kParent, nothing for kOther. The pending set of kOwn follows with kA and kB. An object
  // that is both published and pending appears twice, so a caller must not expect unique names.
  EXPECT_EQ(catalog.manifest_frontier_pinned_objects(), (std::vector<ObjectName>{kB, kP, kA, kB}));

  // Drops both the published and the pending set of this branch, and leaves kParent's pin alone.
  catalog.clear_branch_frontier(kOwn);
  catalog.clear_branch_frontier(branch(9));  // unknown: nothing happens
  EXPECT_EQ(catalog.manifest_frontier_pinned_objects(), (std::vector<ObjectName>{kP}));
  EXPECT_TRUE(catalog.pending_publications().empty());
}

TEST(LifecycleDurableTableCatalogTest, CopiesAreIndependentAndShareNameSets) {
  LifecycleDurableTableCatalog live;
  ASSERT_TRUE(live.record_table_with_provenance("a", facts(kA), TableManifestTableProvenance::flushed()));
  live.confirm_reserved_manifest_published(kOwn, names({kA}));
  // The copy is taken after the debt was cleared, so the new table recorded below raises the flag
  // in the copy while the original stays clear.
  LifecycleDurableTableCatalog copy = live;
  ASSERT_TRUE(copy.record_table_with_provenance("b", facts(kB), TableManifestTableProvenance::rewritten()));
  EXPECT_FALSE(live.contains("b"));
  EXPECT_FALSE(live.publish_debt());
  EXPECT_TRUE(copy.publish_debt());
  // Comparing the pointers, not the contents, shows that copying the catalog did not duplicate the
  // name set.
  EXPECT_EQ(copy.published_frontier().at(kOwn).get(), live.published_frontier().at(kOwn).get());
}

TEST(LifecycleDurableTableCatalogTest, SequencesNeverRepeatAndOverflowIsRefused) {
  LifecycleDurableTableCatalog catalog;
  // A reservation returns the current counter and then advances it, so after 1 and 2 the next
  // would be 3. Noting 7 below moves it to 8, and noting 4 leaves it there.
  EXPECT_EQ(catalog.reserve_manifest_sequence().value(), 1u);
  EXPECT_EQ(catalog.reserve_manifest_sequence().value(), 2u);
  // A recovered manifest at 7 moves the counter past it; a lower one never moves it back.
  ASSERT_TRUE(catalog.note_manifest_published(kOwn, 7, names({kA})));
  ASSERT_TRUE(catalog.note_manifest_published(kParent, 4, names({kP})));
  EXPECT_EQ(catalog.next_manifest_sequence(), 8u);
  EXPECT_EQ(catalog.manifest_frontier_pinned_objects(), (std::vector<ObjectName>{kA, kP}));

  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // Noting max - 1 leaves the counter at max. Reserving max would need a successor that does not
  // fit, so the call is refused and the counter stays put instead of wrapping to 0.
  ASSERT_TRUE(catalog.note_manifest_published(kOwn, max - 1, names({})));
  auto refused = catalog.reserve_manifest_sequence();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "table manifest sequence overflow");
  EXPECT_EQ(catalog.next_manifest_sequence(), max);
  auto refused_note = catalog.note_manifest_published(kOwn, max, names({kB}));
  ASSERT_FALSE(refused_note.has_value());
  EXPECT_EQ(refused_note.error().reason(), "table manifest sequence overflow");
  // The refused note must not touch the frontier: kOwn still has the empty set from the max - 1
  // call, not the one with kB.
  EXPECT_TRUE(catalog.published_frontier().at(kOwn)->empty());
}

}  // namespace
}  // namespace table_manifest_catalog_test
}  // namespace morvex::storage::lifecycle
