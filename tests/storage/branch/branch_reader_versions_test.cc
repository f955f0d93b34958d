// Commit versions read from a table in place, against the versions a walk of
// whole rows gives: every reader form, seeded rows (deletion markers, versions
// of one key on both sides of a block boundary), bounds cut anywhere, and
// damaged tables refused with the walk's own error.
#include "storage/branch/branch_reader_versions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fixtures/rows.h"
#include "fixtures/table_build.h"
#include "fixtures/table_sources.h"
#include "storage/branch/branch_key_history.h"
#include "storage/format/table/block_frame.h"
#include "storage/table/table_block_cache.h"

namespace morvex::storage::branch {
namespace branch_reader_versions_test {
namespace {

using table::ImmutableTableReader;
using table::TableIdentity;

// The straightforward answer: every row decoded whole by the reader walk.
Result<std::vector<uint64_t>, BranchRuntimeError> walked_versions(const ImmutableTableReader& reader, uint64_t lower,
                                                                  uint64_t upper) {
  // The versions keep the order in which the walk visits the rows, and the test compares whole
  // sequences, so the in-place read has to match in order as well as in content.
  std::vector<uint64_t> out;
  // The callback itself never fails, so an error returned here comes from the walk, and the
  // versions gathered up to then are dropped with it.
  MORVEX_TRY(try_for_each_reader_row(reader, [&](const table::TableRow& row) -> Result<void, BranchRuntimeError> {
    const uint64_t version = row.row().commit_version.get();
    if (version >= lower && version <= upper) out.push_back(version);
    return {};
  }));
  return out;
}

// Eager opens the table from bytes; the other forms open it through a source. LazyZstd changes the
// block codec, LazyCached warms a block cache first, and Materialized asks for all rows before the
// comparison.
enum class Form { Eager, Lazy, LazyZstd, LazyCached, Materialized };
enum class Damage { None, FlippedByte, SourceError };

TEST(BranchReaderVersionsTest, AgreesWithTheWholeRowWalk) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed);
    std::vector<StorageRow> rows;
    const int keys = 5 + static_cast<int>(rng() % 30);
    for (int k = 0; k < keys; ++k) {
      const auto key = test::pkey("key" + std::to_string(k));
      const uint64_t versions = 1 + rng() % 5;
      for (uint64_t v = 1; v <= versions; ++v) {
        // Each step of v owns its own band of twenty, 20..39 for the first and 100..119 for the
        // fifth, so versions of one key never collide.
        const uint64_t version = 20 * v + rng() % 20;
        if (rng() % 4 == 0) {
          rows.push_back(test::tombstone(key, version));
        } else {
          rows.push_back(test::row(key, version, std::string(rng() % 30, 'x')));
        }
      }
    }
    // Generation order is by key number with versions ascending; "key10" comes after "key2" there
    // but before it bytewise, so the rows are sorted before the build.
    sort_rows_in_table_order(rows);
    const std::vector<table::TableRow> table_rows(rows.begin(), rows.end());
    for (Form form : {Form::Eager, Form::Lazy, Form::LazyZstd, Form::LazyCached, Form::Materialized}) {
      test::TestTableOptions options;
      // A block takes one to four rows while a key has up to five versions, which pushes versions
      // of one key across block boundaries.
      options.rows_per_block = 1 + rng() % 4;
      if (form == Form::LazyZstd) options.codec = format::table::TableBlockCodec::Zstd;
      const test::TestTable built = test::build_test_table(TableIdentity::create("t").value(), table_rows, options);
      for (Damage damage : {Damage::None, Damage::FlippedByte, Damage::SourceError}) {
        if (damage != Damage::None && form == Form::Eager) continue;  // an eager open refuses damage outright
        SCOPED_TRACE("seed " + std::to_string(seed) + " form " + std::to_string(static_cast<int>(form)) + " damage " +
                     std::to_string(static_cast<int>(damage)));
        // A fresh copy for each round: the flip below must not reach built.bytes, which later
        // rounds and the cache warming still use.
        std::vector<uint8_t> object = built.bytes;
        std::shared_ptr<test::BytesTableSource> source;
        std::optional<ImmutableTableReader> reader;
        if (form == Form::Eager) {
          reader = ImmutableTableReader::open_bytes(TableIdentity::create("t").value(), object, false, false).value();
        } else {
          // This reader is opened before any damage, only to learn from its index where the data
          // blocks start.
          const auto sound =
              ImmutableTableReader::open_source(TableIdentity::create("t").value(),
                                                std::make_shared<test::BytesTableSource>(object), false, false)
                  .value();
          const auto& entries = sound.table_rows().lazy()->state.index_entries();
          const auto& hit = entries.at(rng() % entries.size());
          // The flipped byte is the first one after the block's frame head. The index stays
          // intact, so the open below still succeeds and the damage can only show once the block
          // is read.
          if (damage == Damage::FlippedByte) object.at(hit.block_offset() + format::table::kBlockFrameHeadLen) ^= 0x10;
          source = damage == Damage::SourceError
                       ? std::make_shared<test::FaultyTableSource>(object, hit.block_offset(), test::SourceFault::Error)
                       : std::make_shared<test::BytesTableSource>(object);
          reader = ImmutableTableReader::open_source(TableIdentity::create("t").value(), source, false, false).value();
          if (form == Form::LazyCached) {
            reader = ImmutableTableReader::with_block_cache(*reader, table::TableBlockCache::create(1 << 20).value())
                         .value();
            // Warming uses the undamaged bytes even when the source is damaged, so this form need
            // not fail; what counts is that both reads agree.
            ASSERT_GT(reader->warm_data_blocks_from_encoded(built.bytes).value(), 0u);
          }
          if (form == Form::Materialized) (void)reader->rows();
        }
        for (int bounds = 0; bounds < 4; ++bounds) {
          // Round 0 takes the full range. Later rounds start in 0..119 and span up to 59 more,
          // both ends inclusive, so lower 45 with upper 45 asks for a single version.
          const uint64_t lower = bounds == 0 ? 0 : rng() % 120;
          const uint64_t upper = bounds == 0 ? UINT64_MAX : lower + rng() % 60;
          const auto expected = walked_versions(*reader, lower, upper);
          std::vector<uint64_t> got{7};  // appended to, not replaced
          const auto appended = append_reader_commit_versions(*reader, lower, upper, got);
          // Success or failure must match before the results are looked at; after a failure only
          // the error text is compared, not what was left in the output vector.
          ASSERT_EQ(appended.has_value(), expected.has_value());
          if (!expected) {
            EXPECT_EQ(appended.error().to_string(), expected.error().to_string());
            continue;
          }
          // Guards front() and begin() + 1 below, which are undefined on an empty vector.
          ASSERT_FALSE(got.empty());
          EXPECT_EQ(got.front(), 7u);
          EXPECT_EQ(std::vector<uint64_t>(got.begin() + 1, got.end()), *expected);
        }
      }
    }
  }
}

}  // namespace
}  // namespace branch_reader_versions_test
}  // namespace morvex::storage::branch
