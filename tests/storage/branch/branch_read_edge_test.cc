// Entry checks, stop tests, failures and the named edge cases of point reads,
// scans, key history and the reader-row walk.
#include <gtest/gtest.h>

#include <atomic>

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
  auto at_edge = read_point(*view, key_of("a"), BranchReadBound::at_timestamp(core::Timestamp(1001)));
  ASSERT_TRUE(at_edge.has_value());
  EXPECT_TRUE(at_edge->has_value());
}

TEST(BranchReadEdgeTest, StopTestsSkipTablesThatCannotHoldANewerVersion) {
  test::BuiltView built;
  test::ViewBuilder b(built);
  BranchLevels levels(2);
  levels[1].push_back(b.table(kChild, 1, {put("k", 7), put("z", 5)}, /*with_filter=*/false));
  auto frozen = table::FrozenTable::freeze(test::ViewBuilder::memtable({put("k", 6)}));
  auto view = b.make_view(kChild, test::ViewBuilder::memtable({put("k", 10)}), {frozen}, std::move(levels), {});
  built.reset_reads();
  auto latest = read_point(*view, key_of("k"), BranchReadBound::latest()).value();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->row.commit_version, core::CommitVersion(10));
  EXPECT_EQ(latest->source, BranchRowSource::active_memtable());
  EXPECT_EQ(built.table_reads(), 0u);
  // Under AtVersion(8) the level-1 table (versions 5..7) may contribute 7 > 6: it is probed.
  auto capped = read_point(*view, key_of("k"), BranchReadBound::at_version(core::CommitVersion(8))).value();
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->row.commit_version, core::CommitVersion(7));
  EXPECT_EQ(capped->source, BranchRowSource::own_table(1, 0));
  EXPECT_GT(built.table_reads(), 0u);
  built.reset_reads();
  auto older = read_point(*view, key_of("k"), BranchReadBound::at_version(core::CommitVersion(6))).value();
  EXPECT_EQ(older->source, BranchRowSource::frozen_memtable(0));
  EXPECT_EQ(built.table_reads(), 0u);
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

TEST(BranchReadEdgeTest, TableFailuresEndReadsWithTheirTexts) {
  std::vector<StorageRow> rows{put("k", 3), put("m", 2)};
  std::vector<table::TableRow> table_rows(rows.begin(), rows.end());
  auto built_table = test::build_test_table(table::TableIdentity::create("bad").value(), table_rows, {});
  auto source = std::make_shared<FailAfterOpenSource>(built_table.bytes);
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

  source->failing = false;
  std::vector<uint64_t> seen;
  ASSERT_TRUE(for_each_reader_row(reader, [&](const table::TableRow& r) { seen.push_back(r.row().commit_version.get()); })
                  .has_value());
  EXPECT_EQ(seen, (std::vector<uint64_t>{3, 2}));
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
  auto rows = scan_including_tombstones_visible(*view, whole_space(), BranchReadBound::latest(), 2).value();
  std::string keys;
  for (const auto& r : rows) keys += std::string(r.row.physical_key.user_key().begin(), r.row.physical_key.user_key().end());
  EXPECT_EQ(keys, "abcd");
}

TEST(BranchReadEdgeTest, ExpiryAtTheBoundHidesTheKeyWithoutFallingBack) {
  test::BuiltView built;
  test::ViewBuilder b(built);
  auto view = b.make_view(kChild, test::ViewBuilder::memtable({put("k", 1), put("k", 2, 0x11, 1010)}), {},
                          BranchLevels(1), {});
  auto at = BranchReadBound::at_timestamp(core::Timestamp(1010));
  EXPECT_FALSE(read_point(*view, key_of("k"), at).value().has_value());
  EXPECT_FALSE(read_point_or_tombstone(*view, key_of("k"), at).value().has_value());
  EXPECT_TRUE(scan_including_tombstones(*view, whole_space(), at, std::nullopt)->empty());
  EXPECT_EQ(read_point(*view, key_of("k"), BranchReadBound::latest()).value()->row.commit_version,
            core::CommitVersion(2));
}

TEST(BranchReadEdgeTest, ByteSuccessor) {
  EXPECT_EQ(byte_successor(std::vector<uint8_t>{0x61, 0xFF, 0xFF}), std::vector<uint8_t>{0x62});
  EXPECT_EQ(byte_successor(std::vector<uint8_t>{0xFF, 0xFF}), std::nullopt);
  EXPECT_EQ(byte_successor(std::vector<uint8_t>{}), std::nullopt);
}

}  // namespace
}  // namespace branch_read_edge_test
}  // namespace morvex::storage::branch
