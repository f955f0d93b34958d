/*
 * Checks table-backed compaction sources from their identity to the rows they feed into a merge.
 * Small tables are built and reopened from bytes in memory, then wrapped as sources at a given
 * position. The id tests recompute the metadata hash by hand from the expected byte layout and
 * probe the limits on id text. The merge test runs two overlapping tables through the compactor,
 * once whole and once cut to a key range, and compares the keys and versions written.
 */
#include "storage/branch/branch_table_compaction_source.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "storage/branch/keep_all_policy.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/table_compactor.h"

namespace morvex::storage::branch {
namespace {

using table::ImmutableTableReader;
using table::TableRow;

// With two rows per block, the three-row tables below need more than one block, so reading them
// has to cross a block boundary. Any build or open failure surfaces at the value() calls.
std::shared_ptr<const ImmutableTableReader> table_of(std::string name, const std::vector<StorageRow>& rows) {
  table::ImmutableTableBuilder builder;
  builder.rows_per_block = 2;
  builder.filter_bits_per_key = 10;
  auto identity = table::TableIdentity::create(name).value();
  auto artifact = builder.build_from_storage_rows(identity, rows).value();
  return std::make_shared<const ImmutableTableReader>(
      ImmutableTableReader::open_bytes(identity, artifact.bytes, false, false).value());
}

// 64-bit FNV-1a, written out independently of the code under test.
uint64_t fnv(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ULL;
  // Xor comes before the multiply, which is what sets FNV-1a apart from FNV-1. The product is
  // meant to wrap modulo 2^64, as unsigned arithmetic does.
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ULL;
  return h;
}

// Writes the low byte first whatever the host's byte order: 7 becomes 07 followed by seven zero
// bytes.
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TEST(BranchTableCompactionSourceTest, IdNamesPositionAndMetadataHash) {
  // The hash part is padded to sixteen lowercase hex digits, so 255 ends in ff after fourteen
  // zeros.
  EXPECT_EQ(compaction_source_id_text(2, 255), "s2-h00000000000000ff");
  auto reader = table_of("tbl", {test::row(test::pkey("a"), 7), test::row(test::pkey("b"), 3)});

  // The expected hash input: every field is preceded by its length as a u64, 8 for a number and 3
  // for "tbl". Order matters, since the hash depends on each byte's place.
  std::vector<uint8_t> fed;
  for (uint64_t v : {uint64_t{1}, uint64_t{4}}) {
    put_u64(fed, 8);
    put_u64(fed, v);
  }
  put_u64(fed, 3);
  fed.insert(fed.end(), {'t', 'b', 'l'});
  // These agree with the table built above: two rows, lowest version 3, highest version 7.
  for (uint64_t v : {uint64_t{2}, uint64_t{3}, uint64_t{7}}) {
    put_u64(fed, 8);
    put_u64(fed, v);
  }
  EXPECT_EQ(table_source_metadata_hash(1, 4, reader->facts()), fnv(fed));

  // Position 5 appears only in the "s5" prefix; 1 and 4 are the values that enter the hash.
  auto source = BranchTableCompactionSource::create(5, 1, 4, reader, std::nullopt);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->id().str(), compaction_source_id_text(5, fnv(fed)));
  EXPECT_FALSE(source->requires_source_order_validation());
}

TEST(BranchTableCompactionSourceTest, SourceIdChecks) {
  // 128 characters is the longest id accepted; 129 below is the first length refused.
  EXPECT_TRUE(validate_compaction_source_id(std::string(128, 's')).has_value());
  struct Case {
    std::string id;
    std::string message;
  };
  // The explicit length 4 keeps the nul and the "x" after it. Built from the bare literal, the
  // string would end at "s1" and the nul check would never be reached.
  for (const Case& c : {Case{"", "must not be empty"}, Case{std::string(129, 's'), "is too large"},
                        Case{std::string("s1\0x", 4), "must not contain nul bytes"}}) {
    auto checked = validate_compaction_source_id(c.id);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().to_string(), "table configuration field compaction_source_id is invalid: " + c.message);
  }
}

TEST(BranchTableCompactionSourceTest, CompactsWholeTablesAndBoundedRanges) {
  auto older = table_of("old", {test::row(test::pkey("a"), 1), test::row(test::pkey("c"), 1),
                                test::row(test::pkey("e"), 1)});
  auto newer = table_of("new", {test::row(test::pkey("b"), 2), test::row(test::pkey("c"), 2),
                                test::row(test::pkey("d"), 2)});
  auto policy = make_keep_all_policy();
  table::TableCompactor compactor{table::ImmutableTableBuilder{}, std::nullopt, 1 << 20, 8};

  auto run = [&](std::optional<table::TableKeyBounds> bounds) {
    std::vector<BranchTableCompactionSource> sources;
    sources.push_back(BranchTableCompactionSource::create(0, 1, 0, newer, bounds).value());
    sources.push_back(BranchTableCompactionSource::create(1, 2, 0, older, bounds).value());
    // These pointers refer to elements of the sources vector, so they are taken only after both
    // push_backs; a later one could reallocate and leave them dangling.
    std::vector<const table::TableCompactionInput*> inputs = {&sources[0], &sources[1]};
    std::vector<TableRow> written;
    // Rows are appended artifact by artifact, so the comparison doesn't depend on how many output
    // tables the compactor cuts.
    table::TableCompactionOutputSink sink = [&](table::BuiltTableArtifact artifact) -> Result<void, table::TableRuntimeError> {
      written.insert(written.end(), artifact.rows.begin(), artifact.rows.end());
      return {};
    };
    auto report = compactor.compact_inputs_into("out", inputs, policy, sink);
    EXPECT_TRUE(report.has_value());
    std::vector<std::pair<std::string, uint64_t>> seen;
    for (const auto& row : written) {
      const auto& user_key = row.row().physical_key.user_key();
      seen.emplace_back(std::string(user_key.begin(), user_key.end()), row.row().commit_version.get());
    }
    return seen;
  };

  using Seen = std::vector<std::pair<std::string, uint64_t>>;
  // "c" is in both tables, and the keep-all policy retains both versions, newest first.
  EXPECT_EQ(run(std::nullopt), (Seen{{"a", 1}, {"b", 2}, {"c", 2}, {"c", 1}, {"d", 2}, {"e", 1}}));
  // The range includes "b" and excludes "d", and it applies to both sources: the newer table gives
  // "b"@2 and "c"@2, the older only "c"@1.
  auto bounds = table::TableKeyBounds::physical_range(
      {}, table::TablePhysicalKeyBound::included(table::TablePhysicalKeyBytes::from_physical_key(test::pkey("b"))),
      table::TablePhysicalKeyBound::excluded(table::TablePhysicalKeyBytes::from_physical_key(test::pkey("d"))));
  ASSERT_TRUE(bounds.has_value());
  EXPECT_EQ(run(*bounds), (Seen{{"b", 2}, {"c", 2}, {"c", 1}}));
}

}  // namespace
}  // namespace morvex::storage::branch
