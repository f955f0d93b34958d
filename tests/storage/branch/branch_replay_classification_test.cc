// Whether a branch already holds an exact row: equal rows anywhere among the
// own sources, differing rows under the same internal key, keys only newer
// or only inherited, captured versus live memtable handles, and failures;
// and the replay's classifier, which answers a whole WAL as the single-row
// search does while reusing the table blocks it read.
#include "storage/branch/branch_replay_classification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>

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


// A seeded history of commits spread over every source the way flushes,
// compactions and a fork leave it, then walked in commit order as replay
// walks the WAL (each commit's rows sorted): tables covering old commits
// whole, level-0 tables covering a run of commits with some rows missing or
// altered, memtables, rows newer than every source, deletes, and a parent's
// rows under the same keys. The classifier must answer every row exactly as
// the point-seek search does, and read fewer table blocks doing it.
struct ReplayHistory {
  std::vector<std::vector<StorageRow>> commits;  // commit i has version i + 1, rows sorted
  Placement placement;
};

ReplayHistory seeded_history(uint64_t seed) {
  std::mt19937_64 random(seed);
  ReplayHistory h;
  const uint64_t commit_count = 60;
  const uint64_t key_space = 40;
  for (uint64_t c = 0; c < commit_count; ++c) {
    const uint64_t version = c + 1;
    std::vector<uint64_t> keys;
    const uint64_t rows = 1 + random() % 6;
    for (uint64_t r = 0; r < rows; ++r) keys.push_back(random() % key_space);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<StorageRow> commit;
    for (uint64_t k : keys) {
      char name[8];
      std::snprintf(name, sizeof name, "k%03llu", static_cast<unsigned long long>(k));
      commit.push_back(random() % 5 == 0 ? test::tombstone(key_of(name), version, 1000 + version)
                                         : put(name, version, "v" + std::to_string(random() % 3)));
    }
    h.commits.push_back(std::move(commit));
  }
  // Commits 1..20: two level-1 tables split by key, covering them whole.
  // 21..44: three level-0 tables of eight commits each, a row now and then
  // missing or altered. 45..50: a frozen memtable; 51..54: the active one;
  // 55..60: in no source. The parent holds copies of rows of commits 1..30.
  std::vector<StorageRow> low, high, frozen, active;
  std::vector<std::vector<StorageRow>> level0(3);
  for (uint64_t c = 0; c < commit_count; ++c) {
    for (const StorageRow& row : h.commits[c]) {
      const uint64_t version = c + 1;
      if (version <= 30 && random() % 4 == 0) {
        StorageRow parents = row;
        parents.physical_key = test::pkey(row.physical_key.user_key(), "api", 0x20, 0x22);
        h.placement.inherited.push_back(std::move(parents));
      }
      if (version <= 20) {
        (row.physical_key.user_key() < key_of("k020").user_key() ? low : high).push_back(row);
      } else if (version <= 44) {
        const uint64_t chance = random() % 10;
        if (chance == 0) continue;  // missing: the table covers the commit in part
        StorageRow stored = row;
        if (chance == 1) stored.timestamp = core::Timestamp(1);
        level0[(version - 21) / 8].push_back(stored);
      } else if (version <= 50) {
        frozen.push_back(row);
      } else if (version <= 54) {
        active.push_back(row);
      }
    }
  }
  for (auto* rows : {&low, &high}) {
    if (!rows->empty()) h.placement.level1.push_back(*rows);
  }
  for (auto& rows : level0) {
    if (!rows.empty()) h.placement.level0.push_back(rows);
  }
  if (!frozen.empty()) h.placement.frozen = {frozen};
  h.placement.active = active;
  return h;
}

TEST(BranchReplayClassificationTest, ClassifierAnswersAWholeReplayAsThePointSearchDoes) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    const ReplayHistory h = seeded_history(seed);
    test::BuiltView built;
    const auto view = build(built, h.placement);
    std::vector<C> expected;
    for (const auto& commit : h.commits) {
      for (const StorageRow& row : commit) {
        const auto got = classify_own_internal_row(*view, row);
        ASSERT_TRUE(got.has_value()) << "seed " << seed << ": " << got.error().to_string();
        expected.push_back(*got);
      }
    }
    const uint64_t point_reads = built.table_reads();
    built.reset_reads();
    OwnRowClassifier classifier(*view);
    size_t i = 0;
    uint64_t seen[3] = {0, 0, 0};
    for (size_t c = 0; c < h.commits.size(); ++c) {
      for (const StorageRow& row : h.commits[c]) {
        const auto got = classifier.classify(row);
        ASSERT_TRUE(got.has_value()) << "seed " << seed << ": " << got.error().to_string();
        EXPECT_EQ(*got, expected[i]) << "seed " << seed << " commit " << c + 1 << " row " << i << ": got "
                                     << name(*got) << ", the point search " << name(expected[i]);
        ++seen[static_cast<size_t>(*got)];
        ++i;
      }
    }
    // Every kind of answer came up, so the comparison covered them all.
    for (size_t k = 0; k < 3; ++k) EXPECT_GT(seen[k], 0u) << "seed " << seed << " classification " << k;
    EXPECT_LT(built.table_reads(), point_reads) << "seed " << seed;
  }
}

// A memo keeps the last block of one table: a row sought again after other
// rows and tables, out of order, is still answered from the right block.
TEST(BranchReplayClassificationTest, ClassifierAnswersRowsAskedOutOfOrder) {
  const ReplayHistory h = seeded_history(99);
  test::BuiltView built;
  const auto view = build(built, h.placement);
  std::vector<StorageRow> rows;
  for (const auto& commit : h.commits) rows.insert(rows.end(), commit.begin(), commit.end());
  std::shuffle(rows.begin(), rows.end(), std::mt19937_64(7));
  OwnRowClassifier classifier(*view);
  for (const StorageRow& row : rows) {
    EXPECT_EQ(classifier.classify(row).value(), classify_own_internal_row(*view, row).value())
        << "version " << row.commit_version.get();
  }
}

}  // namespace
}  // namespace branch_replay_classification_test
}  // namespace morvex::storage::branch
