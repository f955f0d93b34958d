// The merge over rows its inputs lend (a policy that decides lent rows, an
// output that keeps no rows) against the same merge building every row whole:
// seeded tables with deletion markers and versions of one key spread over
// inputs and blocks, read lazily (plain and compressed blocks), whole or
// bounded to a range as subcompactions read them, with rows dropped by
// ordinal. Both must write byte-identical outputs and equal reports.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "fixtures/table_build.h"
#include "fixtures/table_model.h"
#include "fixtures/table_sources.h"
#include "storage/branch/branch_table_compaction_source.h"
#include "storage/branch/keep_all_policy.h"
#include "storage/format/table/immutable_table.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/table_compactor.h"

namespace morvex::storage::table {
namespace table_compactor_lent_rows_test {
namespace {

namespace ft = format::table;

// One parameter set for the whole test. The seed drives both the model and the random choices made
// on top of it, so a failing shape repeats with the same data.
struct Shape {
  uint32_t seed;
  size_t input_rows_per_block;
  bool zstd_inputs;
  size_t inputs;
};

// Builds a real table from the rows and opens it over its bytes. The rows must already be in table
// order. The identity is created twice from one name because the name the table is built under and
// the one it is opened under have to agree.
std::shared_ptr<const ImmutableTableReader> lazy_reader(std::vector<StorageRow> rows, const Shape& s,
                                                        const std::string& name) {
  morvex::test::TestTableOptions options;
  options.rows_per_block = s.input_rows_per_block;
  options.codec = s.zstd_inputs ? ft::TableBlockCodec::Zstd : ft::TableBlockCodec::None;
  auto table =
      morvex::test::build_test_table(TableIdentity::create(name).value(), morvex::test::table_rows_of(rows), options);
  auto source = std::make_shared<morvex::test::BytesTableSource>(std::move(table.bytes));
  return std::make_shared<const ImmutableTableReader>(
      ImmutableTableReader::open_source(TableIdentity::create(name).value(), std::move(source), false, true).value());
}

// Drops rows by their place in the walk, deciding on lent rows or on owned ones.
class OrdinalDropPolicy final : public TableCompactionPolicy {
 public:
  OrdinalDropPolicy(bool lent, uint64_t drop_every) : lent_(lent), drop_every_(drop_every) {}

  Result<TableCompactionDecision, TableRuntimeError> decide(const TableCompactionRowContext& context,
                                                            const TableRow&) override {
    // Counting the calls on each path lets the test prove afterwards which one the merge took. The
    // verdict itself comes from decide_ordinal on both paths, so they cannot disagree about a row.
    ++owned_asked;
    return decide_ordinal(context.ordinal);
  }
  bool decides_lent_rows() const override { return lent_; }
  Result<TableCompactionDecision, TableRuntimeError> decide_lent(const TableCompactionRowContext& context,
                                                                 const TableRowRef&) override {
    ++lent_asked;
    return decide_ordinal(context.ordinal);
  }

  uint64_t owned_asked = 0;
  uint64_t lent_asked = 0;

 private:
  TableCompactionDecision decide_ordinal(uint64_t ordinal) const {
    // With drop_every_ at 3, ordinals 1, 4, 7 and so on are dropped and ordinal 0 is kept. Zero
    // turns dropping off, and testing it first also keeps the modulo from dividing by zero.
    if (drop_every_ != 0 && ordinal % drop_every_ == 1) return TableCompactionDecision::drop(7);
    return TableCompactionDecision::keep();
  }
  bool lent_;
  uint64_t drop_every_;
};

struct CompactionRun {
  TableCompactionReport report;
  std::vector<BuiltTableArtifact> outputs;
};

CompactionRun compact(const TableCompactor& compactor, std::span<const TableCompactionInput* const> inputs,
                      TableCompactionPolicy& policy) {
  CompactionRun run;
  // The sink writes into the local run by reference, so it may only be used during the call below.
  // Artifacts are stored in the order they are delivered, which lets two runs be compared index by
  // index.
  TableCompactionOutputSink sink = [&](BuiltTableArtifact artifact) -> Result<void, TableRuntimeError> {
    run.outputs.push_back(std::move(artifact));
    return {};
  };
  // The prefix is fixed at "out" so that two runs over the same inputs can give their outputs the
  // same identities. With differing prefixes the facts would not compare equal.
  auto report = compactor.compact_inputs_into("out", inputs, policy, sink);
  MORVEX_CHECK(report.has_value(), "test compaction failed");
  run.report = *report;
  return run;
}

void expect_same_outputs(const CompactionRun& lent, const CompactionRun& owned, const std::string& what) {
  EXPECT_EQ(lent.report, owned.report) << what;
  // A fatal failure here leaves only this helper, and the caller goes on. The check has to precede
  // the loop, which indexes both lists by the length of the first.
  ASSERT_EQ(lent.outputs.size(), owned.outputs.size()) << what;
  for (size_t i = 0; i < lent.outputs.size(); ++i) {
    EXPECT_EQ(lent.outputs[i].bytes, owned.outputs[i].bytes) << what << " output " << i;
    EXPECT_EQ(lent.outputs[i].facts, owned.outputs[i].facts) << what << " output " << i;
    EXPECT_EQ(lent.outputs[i].summary, owned.outputs[i].summary) << what << " output " << i;
    EXPECT_EQ(lent.outputs[i].metadata_resident_bytes, owned.outputs[i].metadata_resident_bytes) << what;
    // No rows may come back because the test sets keep_rows to false. The bytes are then the only
    // place to read an output's content from.
    EXPECT_TRUE(lent.outputs[i].rows.empty()) << what;
  }
}

class TableCompactorLentRowsTest : public ::testing::TestWithParam<Shape> {};

TEST_P(TableCompactorLentRowsTest, LentMergeWritesWhatTheOwnedMergeWrites) {
  const Shape s = GetParam();
  const morvex::test::TableModel model = morvex::test::random_table_model(s.seed, 120, 40);
  std::mt19937_64 rng(s.seed * 31 + 7);
  // Each row goes to one input at random, so versions of one key land in
  // several inputs; each input keeps table order.
  std::vector<std::vector<StorageRow>> parts(s.inputs);
  for (const StorageRow& row : model.rows) parts[rng() % s.inputs].push_back(row);
  std::vector<std::shared_ptr<const ImmutableTableReader>> readers;
  for (size_t i = 0; i < parts.size(); ++i) {
    // An input that received no rows gets no reader. The name keeps the number of the part, so it
    // can differ from the reader's index once a part has been skipped.
    if (parts[i].empty()) continue;
    readers.push_back(lazy_reader(parts[i], s, "in" + std::to_string(i)));
  }

  for (int round = 0; round < 12; ++round) {
    std::optional<TableKeyBounds> bounds;
    // Rounds 0, 3, 6 and 9 read the inputs whole, and the other eight restrict every source to one
    // shared range.
    if (round % 3 != 0) {
      auto lower = morvex::test::random_model_bound(model, rng);
      auto upper = morvex::test::random_model_bound(model, rng);
      // The two bounds are drawn independently and may come out reversed. They are swapped only
      // when both carry a key, since an unbounded side has nothing to compare.
      if (lower.kind != TablePhysicalKeyBound::Kind::Unbounded &&
          upper.kind != TablePhysicalKeyBound::Kind::Unbounded && lower.key > upper.key)
        std::swap(lower, upper);
      bounds = TableKeyBounds::physical_range({}, lower, upper).value();
    }
    std::vector<branch::BranchTableCompactionSource> sources;
    for (size_t i = 0; i < readers.size(); ++i) {
      sources.push_back(branch::BranchTableCompactionSource::create(i, 0, i, readers[i], bounds).value());
    }
    // The pointers are taken in a second loop, after sources has stopped growing. Taken while it
    // was being filled, they would dangle as soon as the vector reallocated.
    std::vector<const TableCompactionInput*> inputs;
    for (const auto& source : sources) inputs.push_back(&source);

    TableCompactor compactor;
    compactor.config.rows_per_block = 2 + rng() % 6;
    // The settings vary on different cycles of the round number, so small blocks, missing filters
    // and compression meet in changing combinations. Round 0 has large blocks, no filter and Zstd,
    // while round 5 has small blocks, a filter and Zstd.
    compactor.config.target_data_block_size = round % 2 == 0 ? 16'384 : 200;
    compactor.config.filter_bits_per_key = round % 4 == 0 ? std::nullopt : std::optional<size_t>(10);
    compactor.config.codec = round % 5 == 0 ? ft::TableBlockCodec::Zstd : ft::TableBlockCodec::None;
    compactor.config.keep_rows = false;
    compactor.target_output_bytes = 1'000 + rng() % 6'000;
    compactor.max_output_tables = 1'000;
    const std::string what = "round " + std::to_string(round);

    auto keep_lent = branch::make_keep_all_policy();
    auto keep_owned = policy_from_function(branch::keep_all_policy);
    // Guards the point of the comparison: if both policies answered alike, the two runs would take
    // the same path and agreeing would prove nothing.
    ASSERT_TRUE(keep_lent.decides_lent_rows());
    ASSERT_FALSE(keep_owned.decides_lent_rows());
    const CompactionRun kept = compact(compactor, inputs, keep_lent);
    expect_same_outputs(kept, compact(compactor, inputs, keep_owned), what + " keep all");
    EXPECT_EQ(kept.report.rows_written, kept.report.rows_read) << what;
    if (!bounds) {
      // Unbounded and keeping every row, the outputs hold the whole model in table order.
      std::vector<StorageRow> written;
      for (const BuiltTableArtifact& output : kept.outputs) {
        auto decoded = ft::decode_immutable_table(output.bytes);
        ASSERT_TRUE(decoded) << what << " " << decoded.error().to_string();
        written.insert(written.end(), decoded->rows.begin(), decoded->rows.end());
      }
      EXPECT_EQ(written, model.rows) << what;
    }

    // The interval runs from 3 to 6 over the rounds. Both policies are created anew each round, so
    // their counters start from zero.
    OrdinalDropPolicy drop_lent(true, 3 + round % 4);
    OrdinalDropPolicy drop_owned(false, 3 + round % 4);
    expect_same_outputs(compact(compactor, inputs, drop_lent), compact(compactor, inputs, drop_owned),
                        what + " dropping");
    // Each policy must have been asked only through its own path. Equal totals then show that both
    // merges put the same number of rows to the policy.
    EXPECT_EQ(drop_lent.owned_asked, 0u) << what;
    EXPECT_EQ(drop_owned.lent_asked, 0u) << what;
    EXPECT_EQ(drop_lent.lent_asked, drop_owned.owned_asked) << what;
  }
}

// The block sizes go from one row per block, where each row sits in its own block, up to seven.
// Only the third shape compresses its inputs.
INSTANTIATE_TEST_SUITE_P(Shapes, TableCompactorLentRowsTest,
                         ::testing::Values(Shape{71, 1, false, 2}, Shape{72, 3, false, 3}, Shape{73, 4, true, 3},
                                           Shape{74, 7, false, 6}));

}  // namespace
}  // namespace table_compactor_lent_rows_test
}  // namespace morvex::storage::table
