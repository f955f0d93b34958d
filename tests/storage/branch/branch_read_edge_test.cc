// Entry checks, stop tests, failures and the named edge cases of point reads,
// scans, key history and the reader-row walk; and seeks over tables whose
// cursors wait unopened until the merge reaches their smallest keys (only the
// tables a seek's rows reach are read, and the rows equal a full merge's).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "branch_view_fixture.h"
#include "storage/branch/branch_key_history.h"
#include "storage/branch/branch_point_read.h"
#include "storage/branch/branch_scan.h"

namespace morvex::storage::branch {
namespace branch_read_edge_test {
namespace {

using table::TableKeyBound;
using test::branch;
using test::pkey;

const core::BranchId kChild = branch(0x11);

PhysicalKey key_of(std::string_view k, uint8_t fill = 0x11) { return pkey(k, "api", 0x20, fill); }
// The timestamp follows from the version: version 7 is stamped 1007 and holds the value v7, so
// timestamp bounds can be worked out from versions. An expiry of 0 leaves the row without an end.
StorageRow put(std::string_view k, uint64_t v, uint8_t fill = 0x11, uint64_t expiry = 0) {
  return test::row(key_of(k, fill), v, "v" + std::to_string(v), 1000 + v, expiry);
}
StorageRow del(std::string_view k, uint64_t v, uint8_t fill = 0x11) { return test::tombstone(key_of(k, fill), v, 1000 + v); }

BranchScanBounds whole_space(const core::BranchId& b = kChild) {
  return BranchScanBounds::range(b, "api", StorageSpaceId(0x20), TableKeyBound::unbounded(), TableKeyBound::unbounded())
      .value();
}

TEST(BranchReadEdgeTest, ReadsOfAnotherBranchFailBeforeAnySource) {
  test::BuiltView built;
  test::ViewBuilder b(built);
  auto view = b.make_view(kChild, test::ViewBuilder::memtable({put("a", 1)}), {}, BranchLevels(1), {});
  const std::string msg = "branch row is invalid: read target branch id does not match read view branch";
  EXPECT_EQ(read_point(*view, key_of("a", 0x22), BranchReadBound::latest()).error().to_string(), msg);
  EXPECT_EQ(read_point_or_tombstone(*view, key_of("a", 0x22), BranchReadBound::latest()).error().to_string(), msg);
  // The limit is 0 here and in the history call below, so the error shows that the branch check
  // comes before the shortcut for empty limits. In the other order both would return an empty
  // result and hide the mismatch.
  EXPECT_EQ(scan_including_tombstones_visible(*view, whole_space(branch(0x22)), BranchReadBound::latest(), 0)
                .error()
                .to_string(),
            msg);
  EXPECT_EQ(scan_including_tombstones(*view, whole_space(branch(0x22)), BranchReadBound::latest(), std::nullopt)
                .error()
                .to_string(),
            msg);
  EXPECT_EQ(collect_history(*view, key_of("a", 0x22), {std::nullopt, 0, true}, std::nullopt).error().to_string(), msg);
  // Limits of 0 read nothing once the branch matches.
  EXPECT_TRUE(scan_including_tombstones_visible(*view, whole_space(), BranchReadBound::latest(), 0)->empty());
  EXPECT_TRUE(collect_history(*view, key_of("a"), {std::nullopt, 0, true}, std::nullopt)->empty());
}

TEST(BranchReadEdgeTest, TimestampBeforeRetainedCoverageFails) {
  test::BuiltView built;
  test::ViewBuilder b(built);
  // Row a is stamped 1001, the same instant from which history is retained. A read at 1000 would
  // find no row, and an empty answer could not be told from history that was dropped, so the read
  // must be an error.
  auto view = b.make_view(kChild, test::ViewBuilder::memtable({put("a", 1)}), {}, BranchLevels(1), {},
                          BranchTimestampCoverage::retained_from(core::Timestamp(1001)));
  auto refused = read_point(*view, key_of("a"), BranchReadBound::at_timestamp(core::Timestamp(1000)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "branch 11111111-1111-1111-1111-111111111111 has insufficient timestamp history for requested timestamp "
            "Timestamp(1000); earliest available timestamp is Timestamp(1001) from Combined");
  EXPECT_EQ(scan_including_tombstones(*view, whole_space(), BranchReadBound::at_timestamp(core::Timestamp(5)),
                                      std::nullopt)
                .error()
                .kind(),
            BranchRuntimeError::Kind::InsufficientTimestampHistory);
  // The edge itself is covered: 1001 is accepted as a bound and also shows the row stamped 1001.
  auto at_edge = read_point(*view, key_of("a"), BranchReadBound::at_timestamp(core::Timestamp(1001)));
  ASSERT_TRUE(at_edge.has_value());
  EXPECT_TRUE(at_edge->has_value());
}

TEST(BranchReadEdgeTest, StopTestsSkipTablesThatCannotHoldANewerVersion) {
  test::BuiltView built;
  test::ViewBuilder b(built);
  BranchLevels levels(2);
  // Key k has version 10 in the active memtable, 6 in the frozen one and 7 in this table. It lies
  // inside the table's key range, so only the versions can rule the table out.
  levels[1].push_back(b.table(kChild, 1, {put("k", 7), put("z", 5)}, /*with_filter=*/false));
  auto frozen = table::FrozenTable::freeze(test::ViewBuilder::memtable({put("k", 6)}));
  auto view = b.make_view(kChild, test::ViewBuilder::memtable({put("k", 10)}), {frozen}, std::move(levels), {});
  built.reset_reads();
  auto latest = read_point(*view, key_of("k"), BranchReadBound::latest()).value();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->row.commit_version, core::CommitVersion(10));
  EXPECT_EQ(latest->source, BranchRowSource::active_memtable());
  // The active row at 10 is above the table's highest version, 7, so the table cannot hold a newer
  // k and is not touched.
  EXPECT_EQ(built.table_reads(), 0u);
  // Under AtVersion(8) the level-1 table (versions 5..7) may contribute 7 > 6: it is probed.
  auto capped = read_point(*view, key_of("k"), BranchReadBound::at_version(core::CommitVersion(8))).value();
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->row.commit_version, core::CommitVersion(7));
  EXPECT_EQ(capped->source, BranchRowSource::own_table(1, 0));
  EXPECT_GT(built.table_reads(), 0u);
  built.reset_reads();
  // The frozen row sits exactly at the bound of 6. Nothing visible can be newer, so the table is
  // skipped although it holds k at 7.
  auto older = read_point(*view, key_of("k"), BranchReadBound::at_version(core::CommitVersion(6))).value();
  EXPECT_EQ(older->source, BranchRowSource::frozen_memtable(0));
  EXPECT_EQ(built.table_reads(), 0u);
}

// A byte source that serves the reads of opening, then fails every read.
class FailAfterOpenSource : public test::BytesTableSource {
 public:
  using BytesTableSource::BytesTableSource;
  // The flag is checked on each read, so a test can turn failures on once the reader is open and
  // off again later, without building a new reader.
  Result<std::vector<uint8_t>, table::TableRuntimeError> read_at(uint64_t offset, uint64_t length) const override {
    if (failing.load()) return std::unexpected(table::TableRuntimeError::source_read("injected source failure"));
    return BytesTableSource::read_at(offset, length);
  }
  mutable std::atomic<bool> failing{false};
};

TEST(BranchReadEdgeTest, TableFailuresEndReadsWithTheirTexts) {
  std::vector<StorageRow> rows{put("k", 3), put("m", 2)};
  std::vector<table::TableRow> table_rows(rows.begin(), rows.end());
  auto built_table = test::build_test_table(table::TableIdentity::create("bad").value(), table_rows, {});
  auto source = std::make_shared<FailAfterOpenSource>(built_table.bytes);
  // The reader has to open while `failing` is still false, because opening reads the source. The
  // test keeps its own pointer to the source so that it can flip the flag under the open reader.
  auto reader =
      table::ImmutableTableReader::open_source(table::TableIdentity::create("bad").value(), source, false, false).value();
  auto owned = BranchOwnedTable::new_with_materialization_layer(
                   kChild, BranchTableDescriptor::create("bad", built_table.facts, 0).value(), reader,
                   table::TableSummaryExtras::from_rows(rows).value(), std::nullopt)
                   .value();
  BranchLevels levels(1);
  levels[0].push_back(owned);
  test::BuiltView built;
  test::ViewBuilder b(built);
  auto view = b.make_view(kChild, table::MutableTable(), {}, std::move(levels), {});
  source->failing = true;

  auto point = read_point(*view, key_of("k"), BranchReadBound::latest());
  ASSERT_FALSE(point.has_value());
  EXPECT_EQ(point.error().kind(), BranchRuntimeError::Kind::TableRuntime);
  EXPECT_EQ(point.error().to_string().rfind("table runtime operation failed: ", 0), 0u);
  EXPECT_EQ(scan_including_tombstones(*view, whole_space(), BranchReadBound::latest(), std::nullopt).error().kind(),
            BranchRuntimeError::Kind::TableRuntime);
  EXPECT_EQ(collect_history(*view, key_of("k"), {}, std::nullopt).error().kind(), BranchRuntimeError::Kind::TableRuntime);
  // Code that walks a reader's rows reports an invalid branch state here, not the TableRuntime
  // kind that the three reads above give for the same failing source.
  EXPECT_EQ(own_commit_timestamps(*view).error().to_string(), "branch state is invalid: reader cursor seek failed");
  int visits = 0;
  EXPECT_EQ(try_for_each_reader_row(reader, [&](const table::TableRow&) -> Result<void, BranchRuntimeError> {
              ++visits;
              return {};
            }).error().to_string(),
            "branch state is invalid: reader cursor seek failed");
  EXPECT_EQ(for_each_reader_row(reader, [&](const table::TableRow&) { ++visits; }).error().to_string(),
            "reader cursor walk failed: branch state is invalid: reader cursor seek failed");
  EXPECT_EQ(visits, 0);

  // The failure does not stick to the reader: it walks normally once the source works again. Rows
  // come in key order, k at version 3 and then m at version 2.
  source->failing = false;
  std::vector<uint64_t> seen;
  ASSERT_TRUE(for_each_reader_row(reader, [&](const table::TableRow& r) { seen.push_back(r.row().commit_version.get()); })
                  .has_value());
  EXPECT_EQ(seen, (std::vector<uint64_t>{3, 2}));
  // An error returned by the visitor ends the walk and comes back unchanged, so a caller can tell
  // its own refusal from a failed read.
  auto stopped = try_for_each_reader_row(reader, [&](const table::TableRow&) -> Result<void, BranchRuntimeError> {
    return std::unexpected(BranchRuntimeError(branch_error::InvalidSnapshotInstall{"visitor refused"}));
  });
  EXPECT_EQ(stopped.error(), BranchRuntimeError(branch_error::InvalidSnapshotInstall{"visitor refused"}));
}

TEST(BranchReadEdgeTest, InheritedLayerOfTheReadingBranchIsRefusedByScans) {
  test::BuiltView built;
  test::ViewBuilder b(built);
  BranchLevels tables(1);
  tables[0].push_back(b.table(kChild, 0, {put("k", 1)}));
  // Creating such a layer succeeds; the scan is what refuses it. An inherited scan rewrites keys
  // between the layer's branch and the reading one, and since both are kChild here the rewrite
  // changes nothing, which counts as an error and not as a harmless no-op.
  auto layer = BranchInheritedLayer::create({kChild, core::CommitVersion(5), 1, BranchInheritedLayerStatus::Available},
                                            std::move(tables))
                   .value();
  auto view = b.make_view(kChild, table::MutableTable(), {}, BranchLevels(1), {layer});
  EXPECT_EQ(scan_including_tombstones(*view, whole_space(), BranchReadBound::latest(), std::nullopt).error().to_string(),
            "inherited branch layer is invalid: inherited scan key rewrite did not change branch");
}

TEST(BranchReadEdgeTest, VisibleLimitCountsOnlyValues) {
  test::BuiltView built;
  test::ViewBuilder b(built);
  auto view = b.make_view(
      kChild, test::ViewBuilder::memtable({del("a", 1), put("b", 2), del("c", 3), put("d", 4), put("e", 5)}), {},
      BranchLevels(1), {});
  // The limit of 2 is used up by b and d. The tombstones a and c are returned without counting,
  // which makes four rows, and e is left out because the scan stops at the second value.
  auto rows = scan_including_tombstones_visible(*view, whole_space(), BranchReadBound::latest(), 2).value();
  std::string keys;
  for (const auto& r : rows) keys += std::string(r.row.physical_key.user_key().begin(), r.row.physical_key.user_key().end());
  EXPECT_EQ(keys, "abcd");
}

// Keys of one length that differ only well before their last bytes stay apart
// in the merge, with versions split over a memtable and a table, a tombstone,
// and rows above the read bound that a cursor has to pass on the same key.
TEST(BranchReadEdgeTest, KeysSharingTheirLastBytesStayApart) {
  struct Case {
    BranchReadBound bound;
    std::vector<std::pair<std::string, uint64_t>> rows;  // user key and version returned, in order
    std::vector<bool> tombstones;
  };
  // Each key is one letter followed by these 19 bytes, so a comparison of the last bytes alone
  // would take all four for one key and drop rows.
  const std::string tail = "-a-long-shared-tail";
  // Under latest, c is the tombstone at 6. At 7, d is gone because its sole version is 9. At 4, a
  // falls back from 5 to 2, and the tombstone of c is too new to count, so its value at 1 shows
  // again.
  const std::vector<Case> cases = {
      {BranchReadBound::latest(), {{"a" + tail, 5}, {"b" + tail, 3}, {"c" + tail, 6}, {"d" + tail, 9}},
       {false, false, true, false}},
      {BranchReadBound::at_version(core::CommitVersion(7)), {{"a" + tail, 5}, {"b" + tail, 3}, {"c" + tail, 6}},
       {false, false, true}},
      {BranchReadBound::at_version(core::CommitVersion(4)), {{"a" + tail, 2}, {"b" + tail, 3}, {"c" + tail, 1}},
       {false, false, false}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    test::BuiltView built;
    test::ViewBuilder b(built);
    BranchLevels levels(2);
    levels[1].push_back(
        b.table(kChild, 1, {put("a" + tail, 2), put("b" + tail, 3), put("c" + tail, 1), put("d" + tail, 9)}));
    auto view = b.make_view(kChild, test::ViewBuilder::memtable({put("a" + tail, 5), del("c" + tail, 6)}), {},
                            std::move(levels), {});
    auto rows = scan_including_tombstones(*view, whole_space(), cases[i].bound, std::nullopt);
    ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
    std::vector<std::pair<std::string, uint64_t>> got;
    std::vector<bool> tombstones;
    for (const auto& r : *rows) {
      const auto k = r.row.physical_key.user_key();
      got.emplace_back(std::string(k.begin(), k.end()), r.row.commit_version.get());
      tombstones.push_back(r.row.is_tombstone);
    }
    EXPECT_EQ(got, cases[i].rows);
    EXPECT_EQ(tombstones, cases[i].tombstones);
  }
}

TEST(BranchReadEdgeTest, ExpiryAtTheBoundHidesTheKeyWithoutFallingBack) {
  test::BuiltView built;
  test::ViewBuilder b(built);
  // Version 2 expires at 1010, and a read at exactly 1010 already treats it as expired. Version 1
  // has no expiry but must not resurface, since version 2 replaced it; the key is absent, and not
  // reported as a tombstone either.
  auto view = b.make_view(kChild, test::ViewBuilder::memtable({put("k", 1), put("k", 2, 0x11, 1010)}), {},
                          BranchLevels(1), {});
  auto at = BranchReadBound::at_timestamp(core::Timestamp(1010));
  EXPECT_FALSE(read_point(*view, key_of("k"), at).value().has_value());
  EXPECT_FALSE(read_point_or_tombstone(*view, key_of("k"), at).value().has_value());
  EXPECT_TRUE(scan_including_tombstones(*view, whole_space(), at, std::nullopt)->empty());
  // Without a timestamp bound the expiry hides nothing, so version 2 is returned.
  EXPECT_EQ(read_point(*view, key_of("k"), BranchReadBound::latest()).value()->row.commit_version,
            core::CommitVersion(2));
}

TEST(BranchReadEdgeTest, ByteSuccessor) {
  // A trailing 0xFF cannot be raised, so it is dropped, and the last byte below 0xFF goes up by
  // one: 61 FF FF becomes 62, the smallest string above all those that start with 61 FF FF.
  EXPECT_EQ(byte_successor(std::vector<uint8_t>{0x61, 0xFF, 0xFF}), std::vector<uint8_t>{0x62});
  // With no byte left to raise there is no such upper end, hence nullopt; the empty string ends
  // the same way.
  EXPECT_EQ(byte_successor(std::vector<uint8_t>{0xFF, 0xFF}), std::nullopt);
  EXPECT_EQ(byte_successor(std::vector<uint8_t>{}), std::nullopt);
}

// ---- seeks over tables that wait unopened until the merge reaches them ----

namespace scan_waiting {

const core::BranchId kOwner = branch(0x11);

// Zero padding makes byte order match number order, k009 before k010, for numbers from 0 to 999.
// The model in the seeded test sorts by integer and depends on this.
std::string user_key(int i) {
  char text[8];
  std::snprintf(text, sizeof(text), "k%03d", i);
  return text;
}
PhysicalKey key_of(std::string_view k) { return test::pkey(k, "api", 0x20, 0x11); }
StorageRow put(int k, uint64_t v) { return test::row(key_of(user_key(k)), v, "v" + std::to_string(v), 1000 + v); }
StorageRow del(int k, uint64_t v) { return test::tombstone(key_of(user_key(k)), v, 1000 + v); }

// Sets the start alone. The upper end stays open, so a scan stops at its limit or at the end of
// the data. With `included` false, a key equal to the start is passed over.
BranchScanBounds from(int k, bool included = true) {
  const std::string u = user_key(k);
  const std::vector<uint8_t> bytes(u.begin(), u.end());
  return BranchScanBounds::range(kOwner, "api", StorageSpaceId(0x20),
                                 included ? TableKeyBound::included(bytes) : TableKeyBound::excluded(bytes),
                                 TableKeyBound::unbounded())
      .value();
}

std::vector<std::string> user_keys_of(const std::vector<BranchHistoryRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    const auto k = r.row.physical_key.user_key();
    out.emplace_back(k.begin(), k.end());
  }
  return out;
}

std::vector<StorageRow> puts(int first, int last, uint64_t version) {
  std::vector<StorageRow> rows;
  for (int k = first; k <= last; ++k) rows.push_back(put(k, version));
  return rows;
}

// Level 0 holds three tables over disjoint ranges and one over a range that
// overlaps the first two; level 1 holds two tables. Each case seeks and counts
// the reads of every table: a table the seek's rows lie before is never read.
TEST(BranchScanWaitingTest, SeekReadsOnlyTablesItsRowsReach) {
  struct Case {
    const char* name;
    int from;
    // Counts rows with values. These tables hold no tombstones, so it is also the number of rows
    // returned.
    uint64_t limit;
    std::vector<std::string> keys;
    std::set<size_t> read;  // tables read, by the order they are built in
  };
  // Tables: 0 = L0 [10, 19] v5, 1 = L0 [40, 49] v6, 2 = L0 [70, 79] v7, 3 = L0 [15, 45] odd keys v8,
  // 4 = L1 [0, 29] v1, 5 = L1 [50, 99] v2.
  const std::vector<Case> cases = {
      {"inside one table, the others begin later", 11, 2, {"k011", "k012"}, {0, 4}},
      {"covered by two level-0 tables and level 1", 16, 3, {"k016", "k017", "k018"}, {0, 3, 4}},
      // A level's next table opens as soon as the one before it is spent.
      {"crosses into the next table's range", 28, 3, {"k028", "k029", "k031"}, {3, 4, 5}},
      {"in a gap before a level-0 table", 46, 2, {"k046", "k047"}, {1}},
      {"reaches a deeper table once level 0 is spent", 48, 4, {"k048", "k049", "k050", "k051"}, {1, 5}},
      {"last table only", 75, 2, {"k075", "k076"}, {2, 5}},
  };
  // A fresh view for each case keeps the read counts of one case out of the next.
  for (const Case& c : cases) {
    test::BuiltView built;
    test::ViewBuilder b(built);
    BranchLevels levels(2);
    levels[0].push_back(b.table(kOwner, 0, puts(10, 19, 5)));
    levels[0].push_back(b.table(kOwner, 0, puts(40, 49, 6)));
    levels[0].push_back(b.table(kOwner, 0, puts(70, 79, 7)));
    std::vector<StorageRow> odd;
    for (int k = 15; k <= 45; k += 2) odd.push_back(put(k, 8));
    levels[0].push_back(b.table(kOwner, 0, odd));
    levels[1].push_back(b.table(kOwner, 1, puts(0, 29, 1)));
    levels[1].push_back(b.table(kOwner, 1, puts(50, 99, 2)));
    auto view = b.make_view(kOwner, test::ViewBuilder::memtable({}), {}, std::move(levels), {});
    auto rows = scan_including_tombstones_visible(*view, from(c.from), BranchReadBound::latest(), c.limit);
    ASSERT_TRUE(rows.has_value()) << c.name << ": " << rows.error().to_string();
    EXPECT_EQ(user_keys_of(*rows), c.keys) << c.name;
    std::set<size_t> read;
    // Sources are numbered in the order of the table() calls, level 0 first, as the expected sets
    // assume. This test never resets the counts, so a table outside the set must not have been
    // read while the view was built either.
    for (size_t i = 0; i < built.sources.size(); ++i)
      if (built.sources[i]->reads() != 0) read.insert(i);
    EXPECT_EQ(read, c.read) << c.name;
  }
}

// Seeded views of overlapping level-0 tables, disjoint level-1 tables, a
// frozen and an active memtable, with overwrites and tombstones: every seek
// (included or excluded start, any limit) returns exactly the newest version
// of each key from its start on, as a plain map of all rows says, until the
// limit's count of live rows.
TEST(BranchScanWaitingTest, SeeksAgreeWithFullMergeOverSeeds) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    std::map<int, StorageRow> newest;  // the model: each key's newest row
    uint64_t version = 0;
    // Versions rise by one with each row across all sources, so the row written last for a key is
    // its newest and overwriting the map entry is enough. This holds only while sources are built
    // from oldest to newest: level 1, level 0, frozen, active. About one row in five is a
    // tombstone.
    auto make_rows = [&](int first, int last, int step) {
      std::vector<StorageRow> rows;
      for (int k = first; k <= last; k += step) {
        StorageRow r = pick(5) == 0 ? del(k, ++version) : put(k, ++version);
        newest.insert_or_assign(k, r);
        rows.push_back(std::move(r));
      }
      return rows;
    };
    test::BuiltView built;
    test::ViewBuilder b(built);
    BranchLevels levels(2);
    // Level 1 first (oldest): disjoint ascending ranges.
    for (int start = 0; start < 200; start += 20 + pick(30)) {
      if (pick(4) == 0) continue;
      // A table ends at most 19 past its start and the next start is at least 20 on, so ranges
      // cannot touch: one starting at 0 ends by 19. The last table may run past 199, up to 218.
      levels[1].push_back(b.table(kOwner, 1, make_rows(start, start + 10 + pick(10), 1 + pick(2))));
    }
    // Level 0, newer, newest table last as flushes append them: any ranges.
    const int level_zero = 1 + pick(5);
    // Tables are built here oldest first, so that versions rise with age order, and are moved into
    // the level in reverse afterwards.
    std::vector<BranchOwnedTable> zero;
    for (int t = 0; t < level_zero; ++t) {
      // `first` is at most 199, so the capped end never lies before it and each table gets at
      // least one row.
      const int first = pick(200);
      zero.push_back(b.table(kOwner, 0, make_rows(first, std::min(199, first + pick(60)), 1 + pick(3))));
    }
    // Level 0 is read newest first.
    for (auto it = zero.rbegin(); it != zero.rend(); ++it) levels[0].push_back(std::move(*it));
    // The frozen rows must be made before the active ones to get lower versions. Steps of 7 to 11
    // and 11 to 15 keep both memtables sparse, so they shadow some keys and leave those between to
    // the tables.
    std::vector<StorageRow> frozen_rows = make_rows(pick(200), 199, 7 + pick(5));
    std::vector<StorageRow> active_rows = make_rows(pick(200), 199, 11 + pick(5));
    std::vector<table::FrozenTable> frozen;
    frozen.push_back(table::FrozenTable::freeze(test::ViewBuilder::memtable(frozen_rows)));
    auto view = b.make_view(kOwner, test::ViewBuilder::memtable(active_rows), std::move(frozen), std::move(levels), {});

    // All forty seeks share one view, so state left behind by a seek would show in a later one.
    // Starts go up to 209 and may lie past the last key, where both sides must be empty.
    for (int round = 0; round < 40; ++round) {
      const int start = pick(210);
      const bool included = pick(2) == 0;
      const uint64_t limit = 1 + pick(12);
      auto rows = scan_including_tombstones_visible(*view, from(start, included), BranchReadBound::latest(), limit);
      ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
      std::vector<StorageRow> expected;
      uint64_t live = 0;
      // In integer keys an excluded start is simply start + 1. Tombstones are added without
      // raising `live`: with limit 1 and the rows del 5, put 6, del 7, the model gives 5 and 6 and
      // stops before 7.
      for (auto it = newest.lower_bound(included ? start : start + 1); it != newest.end() && live < limit; ++it) {
        expected.push_back(it->second);
        if (!it->second.is_tombstone) ++live;
      }
      std::vector<StorageRow> got;
      for (const auto& r : *rows) got.push_back(r.row);
      ASSERT_EQ(got, expected) << "seed " << seed << " start " << start << " included " << included << " limit "
                               << limit;
    }
  }
}

}  // namespace scan_waiting

}  // namespace
}  // namespace branch_read_edge_test
}  // namespace morvex::storage::branch
