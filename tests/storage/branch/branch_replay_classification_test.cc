// Whether a branch already holds an exact row: equal rows anywhere among the
// own sources, differing rows under the same internal key, keys only newer
// or only inherited, captured versus live memtable handles, and failures.
#include "storage/branch/branch_replay_classification.h"

#include <gtest/gtest.h>

#include <atomic>

#include "branch_view_fixture.h"
#include "storage/branch/branch_local_state.h"

namespace morvex::storage::branch {
namespace branch_replay_classification_test {
namespace {

using C = OwnRowClassification;
using test::branch;

const core::BranchId kChild = branch(0x11);
const core::BranchId kParent = branch(0x22);

PhysicalKey key_of(std::string_view k, uint8_t fill = 0x11) { return test::pkey(k, "api", 0x20, fill); }
StorageRow put(std::string_view k, uint64_t v, std::string_view value = "x", uint8_t fill = 0x11) {
  return test::row(key_of(k, fill), v, value, 1000 + v);
}
StorageRow with_timestamp(StorageRow row, uint64_t t) {
  row.timestamp = core::Timestamp(t);
  return row;
}

// Where the rows of one case sit. Level 1 holds at most one table per entry
// of `level1` (kept sorted and disjoint by the cases themselves).
struct Placement {
  std::vector<StorageRow> active = {};
  std::vector<std::vector<StorageRow>> frozen = {};  // newest first
  std::vector<std::vector<StorageRow>> level0 = {};  // in list order
  std::vector<std::vector<StorageRow>> level1 = {};
  std::vector<StorageRow> inherited = {};            // one layer of the parent, forked at 100
};

std::shared_ptr<BranchReadView> build(test::BuiltView& built, const Placement& p) {
  test::ViewBuilder b(built);
  std::vector<table::FrozenTable> frozen;
  for (const auto& rows : p.frozen) frozen.push_back(table::FrozenTable::freeze(test::ViewBuilder::memtable(rows)));
  BranchLevels levels(2);
  for (const auto& rows : p.level0) levels[0].push_back(b.table(kChild, 0, rows, /*with_filter=*/false));
  for (const auto& rows : p.level1) levels[1].push_back(b.table(kChild, 1, rows));
  std::vector<BranchInheritedLayer> layers;
  if (!p.inherited.empty()) {
    BranchLevels layer_levels(1);
    layer_levels[0].push_back(b.table(kParent, 0, p.inherited));
    layers.push_back(BranchInheritedLayer::create({kParent, core::CommitVersion(100), 1, BranchInheritedLayerStatus::Available},
                                                  std::move(layer_levels))
                         .value());
  }
  return b.make_view(kChild, test::ViewBuilder::memtable(p.active), std::move(frozen), std::move(levels),
                     std::move(layers));
}

struct ClassifyCase {
  std::string name;
  Placement placement;
  StorageRow row;
  C expected;
};

TEST(BranchReplayClassificationTest, ClassifiesAgainstOwnSourcesOnly) {
  const StorageRow k5 = put("k", 5, "five");
  const std::vector<ClassifyCase> cases = {
      {"equal in the active memtable", {.active = {k5}}, k5, C::Identical},
      {"equal in a frozen memtable behind a differing active row",
       {.active = {put("k", 5, "other")}, .frozen = {{put("k", 4)}, {k5}}}, k5, C::Identical},
      {"equal in level 1 behind level-0 tables holding the key",
       {.active = {put("k", 3)}, .frozen = {{put("k", 2)}}, .level0 = {{put("k", 9)}, {put("k", 5, "other")}},
        .level1 = {{put("a", 1), put("f", 1)}, {k5, put("p", 1)}, {put("x", 1)}}},
       k5, C::Identical},
      {"only a different value", {.active = {put("k", 5, "other")}}, k5, C::Conflicting},
      {"only a different timestamp", {.level0 = {{with_timestamp(k5, 77)}}}, k5, C::Conflicting},
      {"only a tombstone at the version", {.frozen = {{test::tombstone(key_of("k"), 5, 1005)}}}, k5, C::Conflicting},
      {"an equal tombstone", {.level1 = {{test::tombstone(key_of("k"), 5, 1005)}}},
       test::tombstone(key_of("k"), 5, 1005), C::Identical},
      {"another expiry", {.active = {test::row(key_of("k"), 5, "five", 1005, 9000)}}, k5, C::Conflicting},
      {"only newer versions", {.active = {put("k", 6)}, .level0 = {{put("k", 7)}}, .level1 = {{put("k", 8)}}}, k5,
       C::Absent},
      {"only an older version", {.active = {put("k", 4, "five")}}, k5, C::Absent},
      {"outside every level-1 range", {.level1 = {{put("a", 5)}, {put("z", 5)}}}, k5, C::Absent},
      {"only in an inherited layer", {.inherited = {put("k", 5, "five", 0x22)}}, k5, C::Absent},
      {"another space name",
       {.active = {test::row(test::pkey("k", "other", 0x20, 0x11), 5, "five", 1005)}}, k5, C::Absent},
  };
  for (const auto& c : cases) {
    test::BuiltView built;
    const auto view = build(built, c.placement);
    const auto got = classify_own_internal_row(*view, c.row);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.expected) << c.name << ": got " << name(*got);
  }
}

// The search does not stop at a differing row, nor before every level-0
// table that may hold the version was probed: an equal row further down
// settles it. A table whose commit range cannot hold the version is never read.
TEST(BranchReplayClassificationTest, EqualRowInLevelOneIsFoundAfterEveryLevelZeroTableThatMayHoldIt) {
  test::BuiltView built;
  const StorageRow k5 = put("k", 5, "five");
  const auto view = build(built, {.level0 = {{put("k", 4)}, {put("k", 5, "other")}, {put("a", 3), put("m", 7)}},
                                  .level1 = {{k5}}});
  built.reset_reads();
  EXPECT_EQ(classify_own_internal_row(*view, k5).value(), C::Identical);
  EXPECT_EQ(built.sources[0]->reads(), 0u) << "a level-0 table of version 4 alone";
  EXPECT_GT(built.sources[1]->reads(), 0u) << "the level-0 table holding a differing row of version 5";
  EXPECT_GT(built.sources[2]->reads(), 0u) << "a level-0 table whose range 3..7 holds version 5";
  EXPECT_GT(built.sources[3]->reads(), 0u);
  // A row newer than every table reads none.
  built.reset_reads();
  EXPECT_EQ(classify_own_internal_row(*view, put("k", 9)).value(), C::Absent);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(built.sources[i]->reads(), 0u) << "table " << i;
}

TEST(BranchReplayClassificationTest, RowOfAnotherBranchIsRefused) {
  test::BuiltView built;
  const auto view = build(built, {.active = {put("k", 5)}});
  const auto refused = classify_own_internal_row(*view, put("k", 5, "x", 0x22));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), BranchRuntimeError::Kind::InvalidBranchRow);
  EXPECT_EQ(refused.error().to_string(),
            "branch row is invalid: read target branch id does not match read view branch");
}

// A byte source that serves the reads of opening, then fails every read.
class FailAfterOpenSource : public test::BytesTableSource {
 public:
  using BytesTableSource::BytesTableSource;
  Result<std::vector<uint8_t>, table::TableRuntimeError> read_at(uint64_t offset, uint64_t length) const override {
    if (failing.load()) return std::unexpected(table::TableRuntimeError::source_read("injected source failure"));
    return BytesTableSource::read_at(offset, length);
  }
  mutable std::atomic<bool> failing{false};
};

TEST(BranchReplayClassificationTest, FailedTableSeekIsReturned) {
  std::vector<StorageRow> rows{put("k", 3), put("m", 2)};
  std::vector<table::TableRow> table_rows(rows.begin(), rows.end());
  auto built_table = test::build_test_table(table::TableIdentity::create("bad").value(), table_rows, {});
  auto source = std::make_shared<FailAfterOpenSource>(built_table.bytes);
  auto reader =
      table::ImmutableTableReader::open_source(table::TableIdentity::create("bad").value(), source, false, false).value();
  BranchLevels levels(1);
  levels[0].push_back(BranchOwnedTable::new_with_materialization_layer(
                          kChild, BranchTableDescriptor::create("bad", built_table.facts, 0).value(), reader,
                          table::TableSummaryExtras::from_rows(rows).value(), std::nullopt)
                          .value());
  test::BuiltView built;
  test::ViewBuilder b(built);
  // An equal row in the active memtable settles it before any table is read.
  auto view = b.make_view(kChild, test::ViewBuilder::memtable({put("m", 2)}), {}, std::move(levels), {});
  source->failing = true;
  EXPECT_EQ(classify_own_internal_row(*view, put("m", 2)).value(), C::Identical);
  const auto failed = classify_own_internal_row(*view, put("k", 3));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), BranchRuntimeError::Kind::TableRuntime);
  EXPECT_EQ(failed.error().to_string().rfind("table runtime operation failed: ", 0), 0u) << failed.error().to_string();
}

// A view built by capture_read_view pins its active memtable: rows appended
// afterwards are not seen. A view sharing the live memtable sees them.
TEST(BranchReplayClassificationTest, CapturedViewDoesNotSeeLaterAppends) {
  auto state = BranchLocalState::create(kChild, BranchRuntimeConfig{4, 4, 4, 1 << 20}).value();
  ASSERT_TRUE(state.append_committed_rows_atomically(std::vector<StorageRow>{put("a", 1)}).has_value());
  const BranchReadView captured = state.capture_read_view().value();
  const BranchReadView live = state.capture_snapshot().value();
  const StorageRow later = put("b", 2);
  ASSERT_TRUE(state.append_committed_rows_atomically(std::vector<StorageRow>{later}).has_value());

  EXPECT_EQ(classify_own_internal_row(captured, put("a", 1)).value(), C::Identical);
  EXPECT_EQ(classify_own_internal_row(captured, later).value(), C::Absent);
  EXPECT_EQ(classify_own_internal_row(live, later).value(), C::Identical);
  EXPECT_EQ(classify_own_internal_row(state.capture_read_view().value(), later).value(), C::Identical);
}

}  // namespace
}  // namespace branch_replay_classification_test
}  // namespace morvex::storage::branch
