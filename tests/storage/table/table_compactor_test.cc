/*
 * Runs the table compactor over small in-memory inputs and checks which rows come out, where the
 * outputs are cut and what the report counts. Rows of a known size go through a policy that keeps
 * or drops them, and a collecting sink gathers the finished artifacts so that their partition can
 * be compared with an expected one. The fixed cases cover the order of the checks, the cut rules,
 * naming, limits and failures. The last test generates random inputs and compares the run with a
 * plain model that first prunes the sorted rows and then cuts them.
 */
#include "storage/table/table_compactor.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "fixtures/rows.h"
#include "storage/branch/branch_compaction_pruning_policy.h"
#include "storage/branch/keep_all_policy.h"
#include "storage/format/table/immutable_table.h"
#include "storage/table/compaction_test_support.h"

namespace morvex::storage::table {
namespace table_compactor_test {
namespace {

using test::ListCompactionInput;
using test::MemtableCompactionInput;

// A row of exactly `approximate` bytes: internal key 38 bytes ("default"
// space, three-byte user key) plus value plus 177.
TableRow sized(std::string_view user_key, uint64_t version, uint64_t approximate = 300) {
  StorageRow row = test::row(test::pkey(user_key), version);
  // For "aaa" at the default 300 the value gets 300 - 177 - 35 - 3 = 85 bytes. The requested size
  // must be at least 212 plus the key length, because the unsigned subtraction would wrap below
  // that. The check that follows catches a change in how row sizes are counted, on which the cut
  // positions expected below depend.
  row.value.assign(approximate - 177 - 35 - user_key.size(), 'v');
  TableRow table_row(std::move(row));
  MORVEX_CHECK(table_row.approximate_bytes() == approximate, "test row size");
  return table_row;
}

// Three rows of 300 bytes stay far below 4096, so for rows of the default size the row count is
// what closes a block.
ImmutableTableBuilder config() {
  ImmutableTableBuilder builder;
  builder.rows_per_block = 3;
  builder.target_data_block_size = 4096;
  return builder;
}

// The fields are filled by position, so this line depends on the order in which TableCompactor
// declares them. The limit of 100 tables is high enough not to matter unless a test passes its
// own.
TableCompactor compactor(uint64_t target, uint64_t max_tables = 100) {
  return TableCompactor{config(), std::nullopt, target, max_tables};
}

struct Collected {
  std::vector<BuiltTableArtifact> artifacts;
  TableCompactionOutputSink sink() {
    // The sink holds a pointer to this object, which therefore has to stay in place and outlive
    // every use of the sink.
    return [this](BuiltTableArtifact artifact) -> Result<void, TableRuntimeError> {
      artifacts.push_back(std::move(artifact));
      return {};
    };
  }
  // Returns the rows of each output in delivery order, so one comparison checks content, order and
  // cut positions together. It relies on the artifacts carrying their rows.
  std::vector<std::vector<TableRow>> partition() const {
    std::vector<std::vector<TableRow>> parts;
    for (const auto& artifact : artifacts) parts.push_back(artifact.rows);
    return parts;
  }
};

template <class Input>
Result<TableCompactionReport, TableRuntimeError> run(const TableCompactor& compactor, const std::vector<Input>& inputs,
                                                     TableCompactionPolicy& policy, Collected& collected,
                                                     std::string_view prefix = "out") {
  auto sink = collected.sink();
  return compactor.compact_inputs_into(prefix, test::input_list(inputs), policy, sink);
}

template <class Input>
Result<TableCompactionReport, TableRuntimeError> run_keep_all(const TableCompactor& compactor,
                                                              const std::vector<Input>& inputs, Collected& collected,
                                                              std::string_view prefix = "out") {
  // A policy is created for each run, so no state passes from one run to the next.
  auto policy = branch::make_keep_all_policy();
  return run(compactor, inputs, policy, collected, prefix);
}

std::vector<ListCompactionInput> one_input(std::vector<TableRow> rows) {
  std::vector<ListCompactionInput> inputs;
  inputs.emplace_back("in", std::move(rows));
  return inputs;
}

TEST(TableCompactorTest, BuildSettingsAreCheckedFirst) {
  struct Case {
    std::optional<size_t> filter;
    size_t rows_per_block;
    uint32_t target;
    std::string message;
  };
  // Each case mends the setting reported by the case before it, which pins the order of the
  // checks: block size, then rows per block, then filter bits. A filter of 0 is an optional that
  // holds zero, which differs from having no filter.
  const std::vector<Case> cases = {
      {0, 0, 0, "table configuration field target_data_block_size is invalid: must be nonzero"},
      {0, 0, 1, "table configuration field rows_per_block is invalid: must be nonzero"},
      {0, 1, 1, "table configuration field filter_bits_per_key is invalid: must be nonzero"},
  };
  for (const auto& c : cases) {
    // A zero output target and an input that fails to open are present as well. Getting the
    // settings message shows that the build settings are checked ahead of both.
    TableCompactor bad = compactor(0);
    bad.config.filter_bits_per_key = c.filter;
    bad.config.rows_per_block = c.rows_per_block;
    bad.config.target_data_block_size = c.target;
    std::vector<ListCompactionInput> inputs;
    inputs.emplace_back("in", std::vector{sized("aaa", 1)});
    inputs.back().fail_open();
    Collected collected;
    auto report = run_keep_all(bad, inputs, collected);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().to_string(), c.message);
  }
}

TEST(TableCompactorTest, OpenFailureIsReportedBeforeZeroTargetOutputBytes) {
  std::vector<ListCompactionInput> inputs;
  inputs.emplace_back("in", std::vector{sized("aaa", 1)});
  inputs.back().fail_open();
  Collected collected;
  auto failed = run_keep_all(compactor(0), inputs, collected);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "failed to read table source: injected open");

  // The same zero target with an input that does open now reaches the target check. Together the
  // two runs fix the order of these errors.
  auto zero = run_keep_all(compactor(0), one_input({sized("aaa", 1)}), collected);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().to_string(), "table configuration field target_output_bytes is invalid: must be nonzero");
}

TEST(TableCompactorTest, EmptyInputsProduceNothing) {
  std::vector<ListCompactionInput> inputs;
  inputs.emplace_back("a", std::vector<TableRow>{});
  inputs.emplace_back("b", std::vector<TableRow>{});
  Collected collected;
  auto report = run_keep_all(compactor(1000), inputs, collected);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(collected.artifacts.empty());
  // Apart from the input count the report must equal a default one. Inputs without rows still
  // count as inputs.
  TableCompactionReport expected;
  expected.input_count = 2;
  EXPECT_EQ(*report, expected);
}

TEST(TableCompactorTest, SizeCutsKeepOutputsWithinTarget) {
  std::vector<TableRow> rows;
  for (char c = 'a'; c < 'a' + 7; ++c) rows.push_back(sized(std::string(3, c), 1));
  Collected collected;
  auto report = run_keep_all(compactor(1000), one_input(rows), collected);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  // Three rows make 900 bytes, and a fourth would make 1200, above the target of 1000. Seven rows
  // therefore split into 3, 3 and 1.
  EXPECT_EQ(collected.partition(), (std::vector<std::vector<TableRow>>{
                                       {rows[0], rows[1], rows[2]}, {rows[3], rows[4], rows[5]}, {rows[6]}}));
  EXPECT_EQ(report->output_tables, 3u);
  // A cut is counted between two outputs. The last output ends because the input does, so three
  // tables come from two cuts.
  EXPECT_EQ(report->output_cuts, 2u);
  EXPECT_EQ(report->rows_read, 7u);
  EXPECT_EQ(report->rows_written, 7u);
  EXPECT_EQ(report->grandparent_cuts, 0u);
  EXPECT_EQ(report->peak_block_rows, 3u);
  uint64_t bytes = 0;
  for (const auto& artifact : collected.artifacts) bytes += artifact.facts.byte_count();
  EXPECT_EQ(report->output_bytes, bytes);
}

TEST(TableCompactorTest, VersionsOfOneKeyStayInOneOutput) {
  const std::vector<TableRow> rows = {sized("kkk", 4), sized("kkk", 3), sized("kkk", 2), sized("kkk", 1),
                                      sized("lll", 1)};
  Collected collected;
  auto report = run_keep_all(compactor(1000), one_input(rows), collected);
  ASSERT_TRUE(report.has_value());
  // The four versions add up to 1200 bytes, over the target of 1000, yet no cut falls between them
  // because they share one physical key. The next key is the first place where the output can end.
  EXPECT_EQ(collected.partition(), (std::vector<std::vector<TableRow>>{
                                       {rows[0], rows[1], rows[2], rows[3]}, {rows[4]}}));
}

TEST(TableCompactorTest, GrandparentHintsCutOutputsThatCoverTooMuchOfTheLevelBelow) {
  std::vector<CompactionCutBoundary> boundaries;
  // The boundaries are handed over out of key order on purpose. The cuts expected below come out
  // only if they are put in order before use.
  for (std::string_view key : {"fff", "bbb", "ddd"}) {
    boundaries.push_back({TablePhysicalKeyBytes::from_physical_key(test::pkey(key)), 100});
  }
  auto hints = CompactionOutputCutHints::create(std::move(boundaries), 150);
  ASSERT_TRUE(hints.has_value());
  // The target is far above the 2100 bytes of input, so each cut seen here comes from the hints
  // and none from size.
  const TableCompactor with_hints = compactor(1'000'000).with_output_cut_hints(std::move(hints).value());
  std::vector<TableRow> rows;
  for (std::string_view key : {"aaa", "bbb", "ccc", "ddd", "eee", "fff", "ggg"}) rows.push_back(sized(key, 1));
  Collected collected;
  auto report = run_keep_all(with_hints, one_input(rows), collected);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  // From "aaa": passes "bbb" (100), then "ddd" (200 > 150): cut before "ddd".
  // From "ddd" (starting at 100): passes "fff" (200 > 150): cut before "fff".
  EXPECT_EQ(collected.partition(), (std::vector<std::vector<TableRow>>{
                                       {rows[0], rows[1], rows[2]}, {rows[3], rows[4]}, {rows[5], rows[6]}}));
  EXPECT_EQ(report->grandparent_cuts, 2u);
  EXPECT_EQ(report->output_cuts, 2u);
}

TEST(TableCompactorTest, EqualKeysInTwoInputsFailUnderKeepAll) {
  std::vector<ListCompactionInput> inputs;
  inputs.emplace_back("a", std::vector{sized("kkk", 1)});
  inputs.emplace_back("b", std::vector{sized("kkk", 1)});
  Collected collected;
  auto report = run_keep_all(compactor(1000), inputs, collected);
  ASSERT_FALSE(report.has_value());
  // The same key and version in both inputs gives two equal internal keys. When the policy keeps
  // both, the run fails and does not choose one of them.
  EXPECT_EQ(report.error().to_string(),
            "table row key " + bounded_hex_bytes(sized("kkk", 1).internal_key().to_vector()) + " is duplicated");
  EXPECT_TRUE(collected.artifacts.empty());
}

TEST(TableCompactorTest, DroppingEveryRowYieldsNoOutput) {
  auto drop_all = policy_from_function([](const TableCompactionRowContext& context, const TableRow&) {
    return TableCompactionDecision::drop(static_cast<uint8_t>(1 + context.ordinal % 3));
  });
  std::vector<TableRow> rows;
  for (char c = 'a'; c < 'a' + 7; ++c) rows.push_back(sized(std::string(3, c), 1));
  Collected collected;
  // Even with no output allowed at all: only kept rows need an output.
  auto report = run(compactor(1000, 0), one_input(rows), drop_all, collected);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(collected.artifacts.empty());
  EXPECT_EQ(report->rows_read, 7u);
  EXPECT_EQ(report->rows_dropped, 7u);
  EXPECT_EQ(report->output_tables, 0u);
  // Ordinals 0 to 6 give reasons 1, 2, 3, 1, 2, 3, 1. Each entry is a count followed by its
  // reason, in rising order of reason, so reason 1 appears with 3 and the other two with 2.
  EXPECT_EQ(report->drop_summary, (std::vector<TableCompactionDropSummary>{{3, 1}, {2, 2}, {2, 3}}));
}

TEST(TableCompactorTest, OutputNamesFollowTheSourceIdentity) {
  std::vector<ListCompactionInput> inputs;
  inputs.emplace_back("a", std::vector{sized("aaa", 1), sized("ccc", 1)});
  inputs.emplace_back("b", std::vector{sized("bbb", 1), sized("ddd", 1)});
  // Pins the exact value computed for these inputs, because it becomes part of every output name.
  // A change in how it is computed would rename outputs and shows up here first.
  EXPECT_EQ(output_source_identity(test::input_list(inputs)), 0xa522d6ec23dea87aULL);
  Collected collected;
  // Two rows of 300 bytes fit into 700 and a third does not, so the four merged rows fill exactly
  // two outputs.
  auto report = run_keep_all(compactor(700), inputs, collected, "c");
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(collected.artifacts.size(), 2u);
  EXPECT_EQ(collected.artifacts[0].facts.identity().str(), "c-a522d6ec23dea87a-00000000");
  EXPECT_EQ(collected.artifacts[1].facts.identity().str(), "c-a522d6ec23dea87a-00000001");
  // The text is the prefix, the source identity as 16 hex digits and the output's ordinal as 8,
  // both padded with zeros. The ordinal 0x1a is therefore written as 0000001a.
  EXPECT_EQ(compaction_output_identity_text("p", 0x1f, 0x1a), "p-000000000000001f-0000001a");

  Collected refused;
  auto bad_prefix = run_keep_all(compactor(700), inputs, refused, "x/y");
  ASSERT_FALSE(bad_prefix.has_value());
  EXPECT_EQ(bad_prefix.error().to_string(),
            "table configuration field table_identity is invalid: must be an opaque single component");
}

TEST(TableCompactorTest, MaxOutputTablesBoundsTheRun) {
  std::vector<TableRow> rows;
  for (char c = 'a'; c < 'a' + 4; ++c) rows.push_back(sized(std::string(3, c), 1));
  Collected one;
  // Four rows at a target of 700 need two outputs, so a limit of one is hit only after the first
  // has been delivered. A caller must be ready to hold outputs from a run that later failed.
  auto limited = run_keep_all(compactor(700, 1), one_input(rows), one);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().to_string(), "table range field max_output_tables is invalid");
  EXPECT_EQ(one.artifacts.size(), 1u);  // accepted before the failure, not recalled

  Collected none;
  // With a limit of zero the first kept row already fails the run, in contrast to the run that
  // drops every row and succeeds under the same limit.
  auto zero = run_keep_all(compactor(700, 0), one_input(rows), none);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().to_string(), "table range field max_output_tables is invalid");
  EXPECT_TRUE(none.artifacts.empty());
}

TEST(TableCompactorTest, SinkAndPolicyFailuresEndTheRun) {
  auto policy = branch::make_keep_all_policy();
  TableCompactionOutputSink refusing = [](BuiltTableArtifact) -> Result<void, TableRuntimeError> {
    return std::unexpected(TableRuntimeError::output_sink_failed());
  };
  auto refused =
      compactor(1000).compact_inputs_into("out", test::input_list(one_input({sized("aaa", 1)})), policy, refusing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "compaction output sink refused an output");

  auto failing = policy_from_function(
      [](const TableCompactionRowContext& context, const TableRow&) -> Result<TableCompactionDecision, TableRuntimeError> {
        // The first row has been kept by the time the second one fails, but its output is still
        // open. An unfinished output is not delivered, so the sink stays empty.
        if (context.ordinal == 1) return std::unexpected(TableRuntimeError::compaction_policy("proof expired"));
        return TableCompactionDecision::keep();
      });
  Collected collected;
  auto failed = run(compactor(1000), one_input({sized("aaa", 1), sized("bbb", 1)}), failing, collected);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "table compaction policy failed: proof expired");
  EXPECT_TRUE(collected.artifacts.empty());
}

TEST(TableCompactorTest, PolicySeesSourcePositionsOrdinalsAndPreviousKeptKey) {
  struct Seen {
    std::string input;
    size_t source_index;
    uint64_t source_position;
    uint64_t ordinal;
    std::optional<std::vector<uint8_t>> previous;
  };
  std::vector<Seen> seen;
  auto policy = policy_from_function([&seen](const TableCompactionRowContext& context, const TableRow&) {
    std::optional<std::vector<uint8_t>> previous;
    // The key is copied out of the context so that the records do not depend on the compactor's
    // storage once the run is over.
    if (context.previous_kept_key) previous.emplace(context.previous_kept_key->begin(), context.previous_kept_key->end());
    seen.push_back({context.input_id.str(), context.source_index, context.source_position, context.ordinal, previous});
    // Drop the second row of the walk.
    return context.ordinal == 1 ? TableCompactionDecision::drop(7) : TableCompactionDecision::keep();
  });
  const TableRow a = sized("aaa", 1), b = sized("bbb", 1), c = sized("ccc", 1);
  std::vector<ListCompactionInput> inputs;
  // The merged order a, b, c alternates between the inputs x, y, x. That separates the three
  // numbers: for c the source index is 0, the position within x is 1 and the ordinal in the walk
  // is 2.
  inputs.emplace_back("x", std::vector{a, c});
  inputs.emplace_back("y", std::vector{b});
  Collected collected;
  auto report = run(compactor(1000), inputs, policy, collected);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].input, "x");
  EXPECT_EQ(seen[0].source_position, 0u);
  EXPECT_FALSE(seen[0].previous.has_value());
  EXPECT_EQ(seen[1].input, "y");
  EXPECT_EQ(seen[1].source_index, 1u);
  EXPECT_EQ(seen[1].ordinal, 1u);
  EXPECT_EQ(seen[1].previous, a.internal_key().to_vector());
  EXPECT_EQ(seen[2].input, "x");
  EXPECT_EQ(seen[2].source_position, 1u);
  EXPECT_EQ(seen[2].ordinal, 2u);
  EXPECT_EQ(seen[2].previous, a.internal_key().to_vector());  // b was dropped
  EXPECT_EQ(collected.partition(), (std::vector<std::vector<TableRow>>{{a, c}}));
  EXPECT_EQ(report->drop_summary, (std::vector<TableCompactionDropSummary>{{1, 7}}));
}

// ---- Randomised comparison with a simple model ----

std::vector<uint8_t> physical_of(const TableRow& row) {
  // Cutting the last 8 bytes off the internal key leaves the part shared by every version of a
  // key. The key must be at least that long.
  const auto& key = row.internal_key().to_vector();
  return std::vector<uint8_t>(key.begin(), key.end() - 8);
}

// Pruning decided per physical key over its versions, newest first.
std::vector<TableRow> model_prune(const std::vector<TableRow>& sorted, const branch::BranchCompactionPruningProof& proof,
                                  branch::BranchCompactionRowPolicy mode, std::map<uint8_t, uint64_t>& drops) {
  std::vector<TableRow> kept;
  size_t start = 0;
  while (start < sorted.size()) {
    size_t end = start;
    while (end < sorted.size() && physical_of(sorted[end]) == physical_of(sorted[start])) ++end;
    // Both values start afresh for each physical key: how many non-tombstone rows have been kept
    // so far, and whether one of them lay below the floors.
    uint64_t kept_values = 0;
    bool below_kept = false;
    for (size_t i = start; i < end; ++i) {
      const StorageRow& row = sorted[i].row();
      // Both comparisons are strict, so with a version floor of 10 version 9 is below and version
      // 10 is not. When a timestamp floor is present the row has to be under both.
      const bool below = row.commit_version.get() < proof.retained_version_floor &&
                         (!proof.retained_timestamp_floor || row.timestamp.get() < *proof.retained_timestamp_floor);
      uint8_t drop = 0;
      // Rows of another branch, and rows at or above a floor, stay whatever the mode is. A mode
      // other than the three named below drops nothing.
      if (row.physical_key.branch_id() == proof.branch_id && below) {
        using branch::BranchCompactionRowPolicy;
        // Take values at versions 12, 9 and 7 with a floor of 10 and no minimum. Version 12 is not
        // below, 9 is kept as the newest one below, and 7 is dropped. With a minimum of 3 only two
        // values have been kept on reaching 7, so it stays too.
        if (mode == BranchCompactionRowPolicy::PruneVersions && !row.is_tombstone && below_kept &&
            (!proof.min_versions_per_key || *proof.min_versions_per_key == 0 ||
             kept_values >= *proof.min_versions_per_key)) {
          drop = 1;
        } else if (mode == BranchCompactionRowPolicy::ElideTombstones && row.is_tombstone) {
          // A tombstone below the floors goes without regard to what was kept before it.
          drop = 2;
        } else if (mode == BranchCompactionRowPolicy::ExpireTtl && proof.ttl_cutoff && !row.is_tombstone &&
                   row.expiry.get() >= 1 && row.expiry.get() <= *proof.ttl_cutoff && below_kept) {
          // An expiry of 0 means that the row does not expire, hence the lower limit of 1. Even an
          // expired value stays until a newer value below the floors has been kept.
          drop = 3;
        }
      }
      if (drop != 0) {
        ++drops[drop];
        continue;
      }
      kept.push_back(sorted[i]);
      // A kept tombstone changes neither value. It does not count towards the minimum, and the
      // first value below the floors that follows it is still kept.
      if (!row.is_tombstone) {
        ++kept_values;
        below_kept = below_kept || below;
      }
    }
    start = end;
  }
  return kept;
}

struct ModelCuts {
  std::vector<std::vector<TableRow>> outputs;
  uint64_t grandparent_cuts = 0;
};

// Bytes of the level below an output starting at p1 covers up to p, and how
// many boundaries it crossed after p1.
std::pair<uint64_t, uint64_t> coverage(const std::vector<CompactionCutBoundary>& sorted_boundaries,
                                       const std::vector<uint8_t>& p1, const std::vector<uint8_t>& p) {
  // With boundaries "bbb", "ddd" and "fff" of 100 bytes each, an output from "ddd" to "fff" gives
  // {200, 1}: 100 for the table it starts in and 100 for the one boundary crossed.
  uint64_t overlap = 0, crossed = 0;
  for (const auto& boundary : sorted_boundaries) {
    // This assigns and does not add. As the boundaries are sorted, the last one not above p1 wins,
    // and p1 below all of them leaves 0.
    if (boundary.key.bytes() <= p1) overlap = boundary.bytes;  // the table p1 falls in
  }
  for (const auto& boundary : sorted_boundaries) {
    if (boundary.key.bytes() > p1 && boundary.key.bytes() <= p) {
      overlap += boundary.bytes;
      ++crossed;
    }
  }
  return {overlap, crossed};
}

ModelCuts model_cuts(const std::vector<TableRow>& kept, uint64_t target, const CompactionOutputCutHints* hints) {
  ModelCuts model;
  std::vector<TableRow> current;
  uint64_t bytes = 0;
  std::vector<uint8_t> first;
  for (const auto& row : kept) {
    const auto p = physical_of(row);
    // Cuts are considered only where the physical key changes, so an output can outgrow both
    // limits inside a single key.
    if (!current.empty() && p != physical_of(current.back())) {
      // The row about to be added is counted in, and landing exactly on the target is still
      // allowed.
      const bool size_cut = bytes + row.approximate_bytes() > target;
      bool grandparent_cut = false;
      if (hints != nullptr) {
        auto [overlap, crossed] = coverage(hints->boundaries(), first, p);
        // At least one boundary must have been crossed. Otherwise an output starting inside a
        // single table larger than the limit would be cut again at every new key.
        grandparent_cut = crossed > 0 && overlap > hints->max_overlap_bytes();
      }
      if (size_cut || grandparent_cut) {
        model.outputs.push_back(std::move(current));
        current.clear();
        bytes = 0;
        // When both reasons apply at once there is one cut, and it still counts as a grandparent
        // cut.
        model.grandparent_cuts += grandparent_cut ? 1 : 0;
      }
    }
    // Remembers the key at which the output starts, since coverage is measured from there and not
    // from the previous row.
    if (current.empty()) first = p;
    current.push_back(row);
    bytes += row.approximate_bytes();
  }
  if (!current.empty()) model.outputs.push_back(std::move(current));
  return model;
}

TEST(TableCompactorTest, RandomisedRunsMatchThePrunedMergeAndRespectCutLimits) {
  std::mt19937_64 rng(0x5eed2024);
  const core::BranchId own = test::branch(0x11);
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Unique internal keys spread over the inputs.
    const size_t input_count = 1 + rng() % 7;
    std::vector<std::vector<TableRow>> per_input(input_count);
    std::vector<TableRow> all;
    std::set<std::vector<uint8_t>> used;
    const size_t row_count = rng() % 120;
    for (size_t i = 0; i < row_count; ++i) {
      // About a quarter of the rows belong to a branch other than the one in the proof. Pruning
      // must leave them alone.
      const uint8_t branch_fill = rng() % 4 == 0 ? 0x22 : 0x11;
      const std::string user_key = "u" + std::to_string(rng() % 25);
      const uint64_t version = 1 + rng() % 30;
      StorageRow row = rng() % 5 == 0
                           ? test::tombstone(test::pkey(user_key, "default", 0x20, branch_fill), version, version * 100)
                           : test::row(test::pkey(user_key, "default", 0x20, branch_fill), version,
                                       std::string(rng() % 200, 'x'), version * 100,
                                       rng() % 3 == 0 ? 1 + rng() % 2000 : 0);
      TableRow table_row(std::move(row));
      // A repeated internal key would make the run fail if both copies were kept, so repeats are
      // skipped. The real row count can therefore be below row_count, which may itself be 0.
      if (!used.insert(table_row.internal_key().to_vector()).second) continue;
      per_input[rng() % input_count].push_back(table_row);
      all.push_back(table_row);
    }
    std::vector<MemtableCompactionInput> inputs;
    for (size_t i = 0; i < input_count; ++i) inputs.emplace_back("src" + std::to_string(i), per_input[i]);
    // Sorting by internal key gives the order the merge has to produce and puts the versions of
    // one key side by side, as model_prune needs. The rows in per_input keep the order in which
    // they were generated.
    std::sort(all.begin(), all.end(),
              [](const TableRow& a, const TableRow& b) { return a.internal_key() < b.internal_key(); });

    branch::BranchCompactionPruningProof proof;
    proof.branch_id = own;
    // The floor runs from 0, where no row is below it, to 31, where every version from 1 to 30 is.
    // Each optional field is set in about half of the rounds.
    proof.retained_version_floor = rng() % 32;
    if (rng() % 2) proof.retained_timestamp_floor = rng() % 3200;
    if (rng() % 2) proof.ttl_cutoff = rng() % 2000;
    if (rng() % 2) proof.min_versions_per_key = rng() % 4;
    const auto mode = static_cast<branch::BranchCompactionRowPolicy>(rng() % 4);

    std::map<uint8_t, uint64_t> model_drops;
    const std::vector<TableRow> kept = model_prune(all, proof, mode, model_drops);

    // There are at most 50 physical keys, 25 user keys in two branches, and outputs split only
    // between keys. The default limit of 100 tables is therefore out of reach even at the smallest
    // target.
    TableCompactor run_compactor = compactor(300 + rng() % 3000);
    std::optional<CompactionOutputCutHints> hints;
    if (rng() % 2) {
      std::vector<CompactionCutBoundary> boundaries;
      const size_t boundary_count = rng() % 8;
      for (size_t i = 0; i < boundary_count; ++i) {
        boundaries.push_back({TablePhysicalKeyBytes::from_physical_key(test::pkey(
                                  "u" + std::to_string(rng() % 25), "default", 0x20, rng() % 2 ? 0x11 : 0x22)),
                              1 + rng() % 400});
      }
      hints = CompactionOutputCutHints::create(std::move(boundaries), 1 + rng() % 600).value();
      // The hints are passed as a copy because the model and the limit checks below still read
      // them.
      run_compactor = std::move(run_compactor).with_output_cut_hints(*hints);
    }
    const uint64_t target = run_compactor.target_output_bytes;
    // A hint set without boundaries can cross none and so cannot cause a cut, which is why the
    // model treats it like no hints.
    const CompactionOutputCutHints* active_hints =
        hints.has_value() && !hints->boundaries().empty() ? &*hints : nullptr;
    const ModelCuts model = model_cuts(kept, target, active_hints);

    branch::BranchCompactionPruningPolicy policy(proof, mode);
    Collected collected;
    auto report = run(run_compactor, inputs, policy, collected, "r");
    ASSERT_TRUE(report.has_value()) << report.error().to_string();

    // Output equals the pruned merge, cut where the model cuts.
    EXPECT_EQ(collected.partition(), model.outputs);
    EXPECT_EQ(report->rows_read, all.size());
    EXPECT_EQ(report->rows_written, kept.size());
    EXPECT_EQ(report->rows_dropped, all.size() - kept.size());
    EXPECT_EQ(report->output_tables, model.outputs.size());
    EXPECT_EQ(report->grandparent_cuts, model.grandparent_cuts);
    std::map<uint8_t, uint64_t> reported_drops;
    // The model holds an entry only for reasons that occurred, so the maps match only if the
    // report lists no reason with a count of zero.
    for (const auto& entry : report->drop_summary) reported_drops[entry.reason] = entry.count;
    EXPECT_EQ(reported_drops, model_drops);

    // Limits hold for every output: growing past the target or past the
    // overlap limit happens only within one physical key.
    const auto source_identity = output_source_identity(test::input_list(inputs));
    for (size_t o = 0; o < collected.artifacts.size(); ++o) {
      const auto& artifact = collected.artifacts[o];
      EXPECT_EQ(artifact.facts.identity().str(), compaction_output_identity_text("r", source_identity, o));
      const auto& rows = artifact.rows;
      const auto first = physical_of(rows.front());
      uint64_t sum = rows.front().approximate_bytes();
      for (size_t i = 1; i < rows.size(); ++i) {
        sum += rows[i].approximate_bytes();
        // The sum keeps growing across versions of one key, but the limits are tested only on the
        // first row of a new key, where a cut would have been possible.
        if (physical_of(rows[i]) == physical_of(rows[i - 1])) continue;
        EXPECT_LE(sum, target);
        if (active_hints != nullptr) {
          auto [overlap, crossed] = coverage(active_hints->boundaries(), first, physical_of(rows[i]));
          EXPECT_TRUE(crossed == 0 || overlap <= active_hints->max_overlap_bytes());
        }
      }
      if (o + 1 < collected.artifacts.size()) {
        // The strict comparison shows two things at once: the outputs follow each other in key
        // order, and no physical key is split across two of them.
        EXPECT_LT(physical_of(rows.back()), physical_of(collected.artifacts[o + 1].rows.front()));
      }
      // The bytes hold exactly the artifact's rows.
      auto decoded = format::table::decode_immutable_table(artifact.bytes);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
      ASSERT_EQ(decoded->rows.size(), rows.size());
      for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(decoded->rows[i], rows[i].row());
    }
  }
}

}  // namespace
}  // namespace table_compactor_test
}  // namespace morvex::storage::table
