/*
 * Exercises turning an inherited layer's rows into tables owned by the child branch, from the
 * request to the built artifacts. The helpers set up a child state with layers, nearest first, and
 * derive a request from it; the builder then streams the target layer, drops rows past the fork
 * and rows already held, and rekeys the rest to the child. The stream either builds tables or
 * verifies given ones against the same rows, and both report a summary with counts and a
 * fingerprint. Marking a layer as materializing goes through a separate class that changes the
 * state, while building and verifying only read it.
 */
#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_materialization_builder.h"
#include "storage/branch/branch_materialization_request.h"
#include "storage/branch/branch_materializer.h"
#include "storage/branch/branch_placements.h"

namespace morvex::storage::branch {
namespace branch_materialization_build_test {
namespace {

// Each byte is used both for test::branch and as the last argument of test::pkey, so a layer and
// its rows match when they are built from the same constant.
constexpr uint8_t kSource = 0xAA;
constexpr uint8_t kOther = 0xCC;
constexpr uint8_t kChild = 0xBB;

// The timestamp follows from the version, so version 6 gets 1006. Two calls with equal arguments
// therefore give identical rows, which the duplicate tests rely on. An expiry of 0 is the default
// for rows that do not test expiry.
StorageRow src(std::string_view key, uint64_t version, std::string_view value = "v", uint64_t expiry = 0,
               uint8_t fill = kSource) {
  return test::row(test::pkey(key, "default", 0x20, fill), version, value, 1000 + version, expiry);
}
// The expected output for an inherited row: the same version, timestamp and value under the
// child's key. The key is rebuilt from the user key alone with the fixed "default" and 0x20, so
// this fits only rows whose keys use those two, as src's do.
StorageRow child(StorageRow row) {
  row.physical_key = test::pkey(row.physical_key.user_key(), "default", 0x20, kChild);
  // An expected tombstone carries no value and no expiry, whatever the input row held.
  if (row.is_tombstone) {
    row.value.clear();
    row.expiry = core::Timestamp(0);
  }
  return row;
}

// Each inner vector becomes one level-0 table, so tables of a layer may overlap and even repeat a
// row. Tables are named `name` plus a running number, such as t0 and t1; tests with two layers
// give the closer one another name to keep identities apart.
BranchInheritedLayer layer_of(uint8_t source, uint64_t fork, std::vector<std::vector<StorageRow>> tables,
                              const std::string& name = "t") {
  BranchLevels levels(3);
  // Serves as both the name suffix and the declared table count, so it must go up once per table.
  uint64_t count = 0;
  for (auto& rows : tables) {
    levels[0].push_back(test::owned_table(test::branch(source), name + std::to_string(count), std::move(rows)));
    ++count;
  }
  return BranchInheritedLayer::create(
             {test::branch(source), core::CommitVersion(fork), count, BranchInheritedLayerStatus::Available},
             std::move(levels))
      .value();
}

// The order of the vector is the order of precedence: index 0 is the closest layer, and higher
// indexes are farther away. Attaching is checked with EXPECT because the ASSERT macros need a
// function that returns void.
BranchLocalState child_with(std::vector<BranchInheritedLayer> layers) {
  auto state = BranchLocalState::create(test::branch(kChild), test::branch_config(3, 3)).value();
  EXPECT_TRUE(state.attach_inherited_layers(std::move(layers)).has_value());
  return state;
}

// Reads source and fork from the layer as it is now, so the request's expectations match until a
// test edits them. The index must exist in the state, and the prefix must be one that from_handle
// accepts.
BranchMaterializationRequest request_for(const BranchLocalState& state, size_t index,
                                         std::string prefix = "mat") {
  const auto& layer = state.inherited()[index];
  BranchMaterializationHandle handle{state.branch_id(), layer.source_branch_id(), layer.fork_version(), index};
  return BranchMaterializationRequest::from_handle(handle, std::move(prefix)).value();
}

// Joins the rows of all artifacts in table order, so a test can compare the whole output
// regardless of where tables were cut.
std::vector<StorageRow> artifact_rows(const std::vector<table::BuiltTableArtifact>& artifacts) {
  std::vector<StorageRow> out;
  for (const auto& a : artifacts)
    for (const auto& r : a.rows) out.push_back(r.row());
  return out;
}

// The prefix becomes part of table identities, so an empty one, one with a slash and one with a
// NUL byte are refused before a request exists. The NUL case passes its length explicitly, since
// the literal alone would stop at "a".
TEST(BranchMaterializationRequestTest, FromHandleChecksThePrefixAndSetsBothExpectations) {
  BranchMaterializationHandle handle{test::branch(kChild), test::branch(kSource), core::CommitVersion(7), 2};
  struct Case {
    std::string prefix;
    std::string_view reason;
  } cases[] = {{"", "must not be empty"},
               {"a/b", "must be an opaque single component"},
               {std::string("a\0b", 3), "must be an opaque single component"}};
  for (const auto& c : cases) {
    auto refused = BranchMaterializationRequest::from_handle(handle, c.prefix);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), BranchRuntimeError(branch_error::InvalidConfig{"output_identity_prefix", c.reason}));
  }
  auto request = BranchMaterializationRequest::from_handle(handle, "maint").value();
  EXPECT_EQ(request.branch_id, test::branch(kChild));
  EXPECT_EQ(request.layer_index, 2u);
  // The source identity exists only as a pair of branch and fork version. Dropping either
  // expectation, as done below with the fork, gives nullopt instead of a half-filled tag.
  EXPECT_EQ(request.expected_source_identity(),
            (BranchMaterializationLayerTag{test::branch(kSource), core::CommitVersion(7)}));
  request.expected_fork_version.reset();
  EXPECT_EQ(request.expected_source_identity(), std::nullopt);
}

// The parser takes a name only if prefix, layer and number match from start to end. Leading zeros
// are fine, so "0012" gives 12, but a sign, a trailing letter or no digits at all give nothing.
// UINT64_MAX still parses, while the next number is refused rather than wrapped to 0.
TEST(BranchMaterializationRequestTest, OutputIndexParsesOnlyItsOwnNames) {
  struct Case {
    std::string identity;
    size_t layer;
    std::optional<uint64_t> want;
  } cases[] = {
      {"p-layer-0-table-7", 0, 7},
      {"p-layer-3-table-0012", 3, 12},
      {"p-layer-0-table-18446744073709551615", 0, UINT64_MAX},
      {"p-layer-0-table-18446744073709551616", 0, std::nullopt},
      {"p-layer-0-table-", 0, std::nullopt},
      {"p-layer-0-table-1x", 0, std::nullopt},
      {"p-layer-0-table-+1", 0, std::nullopt},
      {"p-layer-1-table-1", 0, std::nullopt},
      {"q-layer-0-table-1", 0, std::nullopt},
      {"pp-layer-0-table-1", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(materialized_table_output_index(c.identity, "p", c.layer), c.want) << c.identity;
  }
  // The writer uses no padding, so 12 comes out as "12" although the parser would also accept
  // "0012".
  EXPECT_EQ(materialized_table_output_identity("p", 3, 12), "p-layer-3-table-12");
}

// Marking is repeatable: the second call finds the layer already Materializing and returns the
// same handle, so a caller that starts over can simply mark again.
TEST(BranchMaterializationMarkTest, MarksOnceAndRefusesMissingOrUnavailableLayers) {
  auto state = child_with({layer_of(kSource, 5, {{src("a", 1)}})});
  auto first = BranchMaterializer(state).mark_inherited_layer_materializing(0).value();
  EXPECT_EQ(state.inherited()[0].status(), BranchInheritedLayerStatus::Materializing);
  EXPECT_EQ(state.inherited()[0].table_count(), 1u);
  auto second = BranchMaterializer(state).mark_inherited_layer_materializing(0).value();
  EXPECT_EQ(first.handle, second.handle);
  EXPECT_EQ(first.handle,
            (BranchMaterializationHandle{test::branch(kChild), test::branch(kSource), core::CommitVersion(5), 0}));
  // The layer's table stays referenced while it is being materialized, now under a source kind of
  // its own.
  ASSERT_EQ(second.reachability.references().size(), 1u);
  EXPECT_EQ(second.reachability.references()[0].source, BranchTableRefSource::InheritedMaterializing);

  auto missing = BranchMaterializer(state).mark_inherited_layer_materializing(1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().reason(), "materialization layer index must exist");

  // A reference into the state's own layer. It is read to build the replacement and must not be
  // relied on once the layer has been replaced.
  const auto& layer = state.inherited()[0];
  auto unavailable_layer = BranchInheritedLayer::create(
      {layer.source_branch_id(), layer.fork_version(), layer.table_count(), BranchInheritedLayerStatus::Unavailable},
      layer.owned_levels());
  BranchPlacements(state).replace_inherited_layer(0, std::move(unavailable_layer).value());
  auto unavailable = BranchMaterializer(state).mark_inherited_layer_materializing(0);
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error(), BranchRuntimeError(branch_error::InvalidInheritedLayer{
                                     "unavailable inherited layers cannot be materialized"}));
  // The builder makes its own status check, so an unavailable layer is refused even when the
  // marking step was left out.
  auto prepare = BranchMaterializationBuilder(state).prepare_materialization_output(request_for(state, 0));
  ASSERT_FALSE(prepare.has_value());
  EXPECT_EQ(prepare.error().reason(), "unavailable inherited layers cannot be materialized");
}

// Two tables of one layer: rows past the fork are skipped, an identical row
// in both tables comes out once, a tombstone and an expiring row are copied.
TEST(BranchMaterializationStreamTest, KeepsForkVisibleRowsOnceRekeyedToTheChild) {
  // With the fork at 4, a@6 and e@5 are skipped, while d@4 is kept because the fork version itself
  // is visible. The second c@3 is an identical duplicate. The seven input rows split into four
  // kept, two skipped and one duplicate.
  StorageRow tomb = test::tombstone(test::pkey("b", "default", 0x20, kSource), 2, 1002);
  auto state = child_with({layer_of(kSource, 4,
                                    {{src("a", 1, "a1", 9999), src("a", 6, "a6"), tomb, src("c", 3)},
                                     {src("c", 3), src("d", 4), src("e", 5)}})});
  auto prepared =
      BranchMaterializationBuilder(state).prepare_materialization_output(request_for(state, 0, "pre")).value();
  // The outer result was unwrapped above; this checks the optional inside, which is empty when the
  // requested layer does not exist.
  ASSERT_TRUE(prepared.has_value());
  std::vector<StorageRow> want = {child(src("a", 1, "a1", 9999)), child(tomb), child(src("c", 3)),
                                  child(src("d", 4))};
  EXPECT_EQ(artifact_rows(prepared->artifacts), want);
  ASSERT_EQ(prepared->artifacts.size(), 1u);
  const auto& artifact = prepared->artifacts[0];
  // No earlier replacement tables exist in this state, so numbering starts at 0.
  EXPECT_EQ(artifact.facts.identity().str(), "pre-layer-0-table-0");
  auto reopened = table::ImmutableTableReader::open_bytes(artifact.facts.identity(), artifact.bytes, true, false);
  ASSERT_TRUE(reopened.has_value());
  // The output tables are written without a bloom filter, and the reopened bytes must say so.
  EXPECT_EQ(reopened->feature_flags() & table::kReaderFeatureBloomFilter, 0);
  EXPECT_EQ(prepared->summary.rows, 4u);
  EXPECT_EQ(prepared->summary.rows_skipped_after_fork, 2u);
  EXPECT_EQ(prepared->summary.duplicate_rows, 1u);
  EXPECT_EQ(prepared->rows_skipped_after_fork, 2u);
  EXPECT_EQ(prepared->duplicate_rows, 1u);
  EXPECT_EQ(prepared->existing_replacement_tables, 0u);
  EXPECT_EQ(prepared->expected_source_identity,
            (BranchMaterializationLayerTag{test::branch(kSource), core::CommitVersion(4)}));

  // The fingerprint is FNV-1a over the fields of the kept rows, in order.
  MaterializedRowsSummary recomputed;
  // Uses the rekeyed rows, because the key bytes go into the hash: the same rows under the
  // source's keys would give another fingerprint. The order counts as well.
  for (const auto& row : want) recomputed.record_row(table::TableInternalKeyBytes::from_row(row), row);
  EXPECT_EQ(recomputed.fingerprint, prepared->summary.fingerprint);
  EXPECT_NE(recomputed.fingerprint, 0u);

  // Verifying against the same artifacts gives the same summary, and the state was only read.
  auto verified = BranchMaterializationBuilder(state).stream_materialization_rows(
      0, MaterializationStreamMode::verify(prepared->artifacts));
  ASSERT_TRUE(verified.has_value()) << verified.error().to_string();
  EXPECT_EQ(verified->summary, prepared->summary);
  // Verification returns just the summary. It builds no tables, so there is nothing to publish
  // from it.
  EXPECT_TRUE(verified->artifacts.empty());
  EXPECT_EQ(state.inherited()[0].status(), BranchInheritedLayerStatus::Available);
}

// Pins the byte layout of the hash independently of record_row. Comparing two results of
// record_row would not notice a changed field order or width, while fingerprints computed earlier
// would stop matching.
TEST(BranchMaterializationStreamTest, FingerprintMatchesAKnownValue) {
  // One row hashed by hand: FNV-1a over the length-prefixed fields.
  StorageRow row = test::row(test::pkey("k", "default", 0x20, kChild), 1, "", 0, 0);
  auto key = table::TableInternalKeyBytes::from_row(row);
  uint64_t h = 0xcbf29ce484222325ULL;
  // FNV-1a xors the byte in first and then multiplies, wrapping modulo 2^64. Swapping the two
  // steps would give a different hash.
  auto byte = [&](uint8_t b) { h = (h ^ b) * 0x100000001b3ULL; };
  auto u64 = [&](uint64_t v) {
    // Integers are fed least significant byte first, so 1 becomes 01 followed by seven zero bytes
    // on every platform.
    for (int i = 0; i < 8; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  };
  u64(key.span().size());
  for (uint8_t b : key.span()) byte(b);
  // After the key come two 8-byte fields holding 0, a one-byte field holding 0 and a field of
  // length 0, which adds its length and no bytes. Each length goes in before its content, so
  // moving a byte from one field to the next changes the hash.
  u64(8), u64(0), u64(8), u64(0), u64(1), byte(0), u64(0);
  MaterializedRowsSummary summary;
  summary.record_row(key, row);
  EXPECT_EQ(summary.fingerprint, h);
  EXPECT_EQ(summary.rows, 1u);
}

// Both tables hold a@1 with different values. An identical repeat would merely be counted, but
// here neither copy can be preferred, so the whole build is refused.
TEST(BranchMaterializationStreamTest, DivergentDuplicatesInTheLayerAreRefused) {
  auto state = child_with({layer_of(kSource, 5, {{src("a", 1, "one")}, {src("a", 1, "other")}})});
  auto refused = BranchMaterializationBuilder(state).prepare_materialization_output(request_for(state, 0));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), BranchRuntimeError(branch_error::InvalidInheritedLayer{
                                 "materialized inherited rows must not contain divergent duplicate internal keys"}));
}

// A row the branch already reads, under the same internal key, from its own
// data or a nearer layer: dropped when identical, refused otherwise.
TEST(BranchMaterializationStreamTest, RowsOfHigherPrecedenceSourcesAreDroppedOrRefused) {
  constexpr std::string_view kCollide = "materialized inherited rows must not collide with higher-precedence rows";
  enum class Where { Active, Frozen, OwnTable, CloserLayer };
  for (Where where : {Where::Active, Where::Frozen, Where::OwnTable, Where::CloserLayer}) {
    for (bool identical : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "where " << int(where) << " identical " << identical);
      // Same key and version as the target layer's k@2 in both runs; only the value decides
      // between a harmless repeat and a collision.
      const StorageRow held = src("k", 2, identical ? "same" : "changed");
      std::vector<BranchInheritedLayer> layers;
      // The closer layer holds the row under its own branch's key and forks at 6, so version 2 is
      // visible through it. The builder has to compare rows across branches after rekeying, not by
      // their stored keys.
      if (where == Where::CloserLayer) {
        StorageRow closer = held;
        closer.physical_key = test::pkey("k", "default", 0x20, kOther);
        layers.push_back(layer_of(kOther, 6, {{closer}}, "c"));
      }
      // m@1 exists nowhere else, so it must survive and shows that dropping k does not end the
      // stream.
      layers.push_back(layer_of(kSource, 5, {{src("k", 2, "same"), src("m", 1)}}));
      auto state = child_with(std::move(layers));
      const StorageRow own = child(held);
      switch (where) {
        case Where::Active: ASSERT_TRUE(state.append_committed_row(own).has_value()); break;
        case Where::Frozen:
          ASSERT_TRUE(state.append_committed_row(own).has_value());
          // Rotating moves the row out of the active memtable, so a check that looked only there
          // would miss it.
          state.rotate_active();
          ASSERT_EQ(state.frozen().size(), 1u);
          break;
        case Where::OwnTable:
          ASSERT_TRUE(BranchLevelZeroInstaller(state)
                          .install_l0_table(test::owned_table(test::branch(kChild), "own", {own}))
                          .has_value());
          break;
        case Where::CloserLayer: break;
      }
      // The closer layer was pushed first and took index 0, which moves the target to index 1.
      const size_t target = where == Where::CloserLayer ? 1 : 0;
      auto streamed = BranchMaterializationBuilder(state).stream_materialization_rows(
          target, MaterializationStreamMode::build("p", 0));
      if (!identical) {
        ASSERT_FALSE(streamed.has_value());
        EXPECT_EQ(streamed.error(), BranchRuntimeError(branch_error::InvalidInheritedLayer{kCollide}));
        continue;
      }
      ASSERT_TRUE(streamed.has_value()) << streamed.error().to_string();
      EXPECT_EQ(artifact_rows(streamed->artifacts), std::vector<StorageRow>{child(src("m", 1))});
      // A row dropped because a nearer source holds it goes into the same counter as a repeat
      // within the layer.
      EXPECT_EQ(streamed->summary.duplicate_rows, 1u);
    }
  }
}

// The two k@2 rows differ in value, so counting the closer one would end in a collision error.
// Getting the target's row out therefore proves that the closer layer is cut at its own fork, not
// at the target's.
TEST(BranchMaterializationStreamTest, CloserLayersCountOnlyUpToTheirForkAndNotWhenUnavailable) {
  // The closer layer holds k@2 only after its own fork (1): it does not shadow the target's row.
  auto state = child_with({layer_of(kOther, 1, {{src("a", 1, "v", 0, kOther), src("k", 2, "x", 0, kOther)}}, "c"),
                           layer_of(kSource, 5, {{src("k", 2, "v")}})});
  auto streamed = BranchMaterializationBuilder(state)
                      .stream_materialization_rows(1, MaterializationStreamMode::build("p", 0))
                      .value();
  EXPECT_EQ(artifact_rows(streamed.artifacts), std::vector<StorageRow>{child(src("k", 2, "v"))});

  const auto& closer = state.inherited()[0];
  auto unavailable_closer = BranchInheritedLayer::create(
      {closer.source_branch_id(), closer.fork_version(), closer.table_count(), BranchInheritedLayerStatus::Unavailable},
      closer.owned_levels());
  BranchPlacements(state).replace_inherited_layer(0, std::move(unavailable_closer).value());
  auto refused =
      BranchMaterializationBuilder(state).stream_materialization_rows(1, MaterializationStreamMode::build("p", 0));
  ASSERT_FALSE(refused.has_value());
  // No rows collide here, yet the build is refused: an unavailable closer layer cannot be ruled
  // out as a source of nearer rows, so it is not treated as empty.
  EXPECT_EQ(refused.error().reason(), "unavailable closer inherited layers cannot be used for materialization");
}

// One row more than a full table: 4097 rows give a table of 4096 and one of 1. Numbering continues
// from the given start, so 41 is followed by 42.
TEST(BranchMaterializationStreamTest, CutsTablesEvery4096RowsNumberedFromTheFirst) {
  std::vector<StorageRow> rows;
  for (int i = 0; i < 4097; ++i) {
    char key[16];
    // Zero padding makes byte order equal to numeric order, k00009 before k00010, so the rows are
    // already in key order. The six characters and the terminator fit the buffer.
    std::snprintf(key, sizeof key, "k%05d", i);
    rows.push_back(src(key, 1));
  }
  auto state = child_with({layer_of(kSource, 1, {rows})});
  auto streamed = BranchMaterializationBuilder(state)
                      .stream_materialization_rows(0, MaterializationStreamMode::build("pre", 41))
                      .value();
  ASSERT_EQ(streamed.artifacts.size(), 2u);
  EXPECT_EQ(streamed.artifacts[0].rows.size(), 4096u);
  EXPECT_EQ(streamed.artifacts[1].rows.size(), 1u);
  EXPECT_EQ(streamed.artifacts[0].facts.identity().str(), "pre-layer-0-table-41");
  EXPECT_EQ(streamed.artifacts[1].facts.identity().str(), "pre-layer-0-table-42");
  // 4096 rows at no more than 256 a block need at least 16 blocks; a block closed earlier by size
  // would only raise the number.
  EXPECT_GE(streamed.artifacts[0].facts.data_block_count(), 16u);  // at most 256 rows a block
}

// The new number is one past the highest that parses under this prefix and layer, here 9 + 1 = 10,
// not the first gap at 4. Otherwise a retry could reuse the identity of a table that an earlier
// attempt left behind.
TEST(BranchMaterializationStreamTest, RetriedBuildNumbersPastEarlierReplacementTables) {
  auto state = child_with({layer_of(kSource, 5, {{src("a", 1), src("b", 1)}})});
  const BranchMaterializationLayerTag tag{test::branch(kSource), core::CommitVersion(5)};
  // Wraps an ordinary child table again with the layer tag, which marks it as a replacement for
  // that source and fork. The plain table supplies the descriptor, reader and summary.
  auto tagged = [&](const std::string& identity, StorageRow row) {
    auto plain = test::owned_table(test::branch(kChild), identity, {row});
    return BranchOwnedTable::new_with_materialization_layer(test::branch(kChild), plain.descriptor(),
                                                            plain.reader(), plain.summary(), tag)
        .value();
  };
  BranchPlacements(state).append_own_table(0, tagged("pre-layer-0-table-3", child(src("x", 1))));
  BranchPlacements(state).append_own_table(0, tagged("pre-layer-0-table-9", child(src("y", 1))));
  // "1z" is no number and "other" is not the prefix, so neither moves the numbering, not even the
  // 50. Both still carry the tag, so they count among the four existing replacement tables and
  // rows below.
  BranchPlacements(state).append_own_table(0, tagged("pre-layer-0-table-1z", child(src("z", 1))));
  BranchPlacements(state).append_own_table(0, tagged("other-layer-0-table-50", child(src("w", 1))));
  BranchPlacements(state).refresh_observed_row_facts();
  auto prepared =
      BranchMaterializationBuilder(state).prepare_materialization_output(request_for(state, 0, "pre")).value();
  ASSERT_TRUE(prepared.has_value());
  ASSERT_EQ(prepared->artifacts.size(), 1u);
  EXPECT_EQ(prepared->artifacts[0].facts.identity().str(), "pre-layer-0-table-10");
  EXPECT_EQ(prepared->existing_replacement_tables, 4u);
  EXPECT_EQ(prepared->existing_replacement_rows, 4u);
}

TEST(BranchMaterializationStreamTest, VerifyRefusesAnExtraMissingOrChangedRow) {
  auto state = child_with({layer_of(kSource, 5, {{src("a", 1), src("b", 2), src("c", 3)}})});
  auto built = BranchMaterializationBuilder(state)
                   .stream_materialization_rows(0, MaterializationStreamMode::build("p", 0))
                   .value();
  // Every rebuilt table gets the same identity, so the results depend on the rows alone and not on
  // table names.
  auto rebuild = [&](std::vector<StorageRow> rows) {
    return materialization_table_builder()
        .build_from_storage_rows(table::TableIdentity::create("p-layer-0-table-0").value(), rows)
        .value();
  };
  const std::vector<StorageRow> all = artifact_rows(built.artifacts);
  std::vector<StorageRow> changed = all;
  changed[1].value = test::bytes_of("other");
  std::vector<StorageRow> extra = all;
  extra.push_back(child(src("d", 4)));
  // In order: the last row missing, a row too many, a changed value, the last row repeated in a
  // further table, and no tables at all. Since all are refused with the same error, verification
  // must check that both sides end together, not just that the common part matches.
  const std::vector<std::vector<table::BuiltTableArtifact>> variants = {
      {rebuild({all[0], all[1]})},
      {rebuild(extra)},
      {rebuild(changed)},
      {rebuild({all[0], all[1]}), rebuild({all[2]}), rebuild({all[2]})},
      {},
  };
  for (const auto& artifacts : variants) {
    auto verified = BranchMaterializationBuilder(state).stream_materialization_rows(
        0, MaterializationStreamMode::verify(artifacts));
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error(), BranchRuntimeError(branch_error::InvalidInheritedLayer{
                                    "materialization candidate changed after output publication"}));
  }
  // Split differently over two tables, the same rows still verify.
  std::vector<table::BuiltTableArtifact> split = {rebuild({all[0]}), rebuild({all[1], all[2]})};
  auto verified =
      BranchMaterializationBuilder(state).stream_materialization_rows(0, MaterializationStreamMode::verify(split));
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->summary, built.summary);
}

// Each check starts from a copy of one good request and alters a single part, so the error can be
// traced to that part.
TEST(BranchMaterializationStreamTest, RequestChecksComeBeforeTheStream) {
  auto state = child_with({layer_of(kSource, 5, {{src("a", 1)}})});
  auto request = request_for(state, 0);
  auto wrong_branch = request;
  wrong_branch.branch_id = test::branch(kOther);
  auto refused = BranchMaterializationBuilder(state).prepare_materialization_output(wrong_branch);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), BranchRuntimeError(branch_error::InvalidBranchState{
                                 "materialization request branch id must match branch state"}));
  auto wrong_source = request;
  // The layer forks at 5, so an expected 4 no longer describes it. This catches a request made for
  // a layer that has since been replaced at the same index.
  wrong_source.expected_fork_version = core::CommitVersion(4);
  refused = BranchMaterializationBuilder(state).prepare_materialization_output(wrong_source);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "materialization request source identity must match target layer");
  // Only one expectation: nothing to compare.
  wrong_source.expected_source_branch_id.reset();
  // The wrong fork version is still set, but without the source branch there is no complete
  // identity to compare, so the request goes through.
  EXPECT_TRUE(BranchMaterializationBuilder(state).prepare_materialization_output(wrong_source).has_value());
  auto past = request;
  past.layer_index = 1;
  auto absent = BranchMaterializationBuilder(state).prepare_materialization_output(past);
  // A layer that is gone is a normal result when preparing: success with an empty optional. Asking
  // the stream directly for the same index is an error, as the end of this test shows, so callers
  // must tell the two apart.
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  // A prefix that bypassed from_handle fails where the output is named.
  auto slashed = request;
  slashed.output_identity_prefix = "a/b";
  auto unnamed = BranchMaterializationBuilder(state).prepare_materialization_output(slashed);
  ASSERT_FALSE(unnamed.has_value());
  // The error comes from creating the table identity and names "table_identity", unlike
  // from_handle's refusal, which names "output_identity_prefix".
  EXPECT_EQ(unnamed.error(), BranchRuntimeError(table::TableRuntimeError::invalid_config(
                                 "table_identity", "must be an opaque single component")));
  auto stream =
      BranchMaterializationBuilder(state).stream_materialization_rows(1, MaterializationStreamMode::build("p", 0));
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().reason(), "materialization layer index must exist");
}

}  // namespace
}  // namespace branch_materialization_build_test
}  // namespace morvex::storage::branch
