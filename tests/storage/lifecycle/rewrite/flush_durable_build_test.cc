// The durable flush build over a real table object service: names of the
// outputs, cuts at heavy level-1 gaps, adoption of an identical object, the
// published-but-not-installed results and the errors of each step.
#include "storage/lifecycle/rewrite/flush_durable_build.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

#include "storage/backend/publish_outcome.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_reader_versions.h"
#include "storage/lifecycle/table_manifest/flush_coverage_fixture.h"
#include "storage/lifecycle/table_manifest/table_manifest_flush_coverage.h"
#include "storage/commit/commit_timeline.h"
#include "storage/lifecycle/rewrite/flush_artifact.h"
#include "storage/lifecycle/rewrite/flush_errors.h"
#include "storage/lifecycle/rewrite/flush_fixture.h"
#include "storage/lifecycle/rewrite/flush_install.h"
#include "storage/lifecycle/rewrite/flush_timeline_rows.h"
#include "storage/lifecycle/rewrite/plain_flush_rows.h"

namespace morvex::storage::lifecycle {
namespace {

using test::freeze;
using test::keys_from;
using test::rows_at;
using Codec = format::table::TableBlockCodec;

// The gap weights in these tests sit around 32 MiB: 16 + 16 MiB between two keys cuts, and one
// byte less does not.
constexpr uint64_t kMiB = uint64_t{1} << 20;

// Takes the request at the given index out of the branch's drain request. Index 0 is what the
// "-drain-0" part of the expected names comes from. The request names no frozen index, so the
// build itself picks the memtable. Both value() calls require that the branch yields a request.
FlushFrozenRequest drain_request(const core::BranchId& branch, uint64_t index = 0) {
  return flush_drain_request_for_branch(branch).value().flush_request(index).value();
}

// GoogleTest builds a new fixture for each test, so publish counts, fault hooks and stored objects
// start out empty in every one of them.
class FlushDurableBuildTest : public ::testing::Test {
 protected:
  test::FlushServiceEnv env;
  branch::BranchLocalState state = test::flush_state();
  // Initialised from state, so it has to stay declared after it. Tests change this member to alter
  // what later prepare calls ask for.
  FlushFrozenRequest request = drain_request(state.branch_id());

  // The result has two layers: an error means the build was refused, and a value with an empty
  // optional means there was nothing to flush. It reads the fixture's request at call time, and
  // the same service fills both service parameters.
  LifecycleResult<std::optional<PreparedDurableFlush>> prepare(const branch::BranchLocalState& s,
                                                               InFlightOutputsGuard* guard = nullptr,
                                                               const StorageBudgetLedger* budget = nullptr,
                                                               std::optional<uint32_t> block_bytes = std::nullopt) {
    return prepare_durable_flush_with_budget(s, env.service, env.service, request, budget, block_bytes, Codec::Zstd,
                                             guard);
  }
  // For builds that are expected to yield a value: the EXPECT lines only record a failure and the
  // dereference follows regardless. What comes back may hold outputs or a finished outcome, so
  // callers check holds_outputs() or go through finished().
  PreparedDurableFlush prepared(const branch::BranchLocalState& s) {
    auto result = prepare(s);
    EXPECT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_TRUE(result->has_value());
    return std::move(**result);
  }
  // Reads the other alternative of the variant: a build that ended after publishing, with nothing
  // left to install. std::get throws if outputs are held instead. The reference points into p, so
  // p must outlive it and must not be moved from while it is in use.
  const FlushFrozenOutcome& finished(const PreparedDurableFlush& p) {
    EXPECT_FALSE(p.holds_outputs());
    return std::get<FlushFrozenOutcome>(p.prepared);
  }
  // Makes the publish calls with the given numbers fail, counting from 1 since the hook was set.
  // Calling it again replaces the hook and restarts the count, whatever the backend's own
  // publish_calls says.
  void fail_publish_calls(std::vector<int> calls, backend::PublishFailureKind kind) {
    // The count lives behind a shared pointer so that the hook can advance it from a const call
    // operator and any copies of the hook keep one count.
    auto count = std::make_shared<int>(0);
    env.backend.fault->on_publish = [count, calls, kind](const ObjectName& name, format::ByteSpan, backend::PublishMode,
                                                         const morvex::testing::FaultBackend&)
        -> std::optional<Result<backend::PublishOutcome, backend::PublishError>> {
      // The increment comes before the lookup, so the first call is number 1. An empty optional
      // lets the publish go through to the real backend.
      if (std::find(calls.begin(), calls.end(), ++*count) == calls.end()) return std::nullopt;
      return std::unexpected(
          backend::PublishError(name, backend::BackendError(backend::BackendErrorKind::Unavailable, "down"), kind));
    };
  }
};

TEST(FlushArtifactTest, FingerprintIsFnv1aOverBothKeys) {
  // With both keys empty, the separator byte 0x1f is all that gets hashed: the FNV-1a offset basis
  // XORed with 0x1f, times the FNV prime, gives this value.
  EXPECT_EQ(flush_key_fingerprint({}, {}), 0xaf63d24c8601db8eULL);
  const uint8_t a[] = {'a'};
  // FNV-1a of "a\x1f" and of "\x1fa" differ: the separator keeps the keys apart.
  EXPECT_NE(flush_key_fingerprint(a, {}), flush_key_fingerprint({}, a));
}

TEST(FlushArtifactTest, CutsOnlyAtHeavyGapsWhollyBetweenKeys) {
  std::vector<table::SharedTableRow> rows;
  for (const auto& r : rows_at(1, keys_from(0, 9))) rows.push_back(std::make_shared<const table::TableRow>(r));
  // Describes a level-1 table by its first key, last key and byte size. No table is needed, since
  // the cut search looks only at these three.
  auto span = [](std::string first, std::string last, uint64_t bytes) {
    return branch::BranchLevelOneSpan{test::physical(first), test::physical(last), bytes};
  };
  // The spans below rely on this order: a key with a letter appended sorts after the bare key and
  // before the next number, so k002a to k002z lie wholly between k002 and k003.
  ASSERT_LT(test::physical("k002"), test::physical("k002a"));
  ASSERT_LT(test::physical("k002z"), test::physical("k003"));
  // Turns cut keys back into text by comparing them with the ten row keys. A cut is the first key
  // of the next output, so "k003" means that k002 ends one output and k003 starts another.
  auto cut_texts = [&](const std::vector<branch::BranchLevelOneSpan>& spans) {
    std::vector<std::string> out;
    for (const auto& cut : flush_zone_cut_keys(rows, spans)) {
      for (int i = 0; i < 10; ++i) {
        if (cut == test::physical(keys_from(i, i)[0])) out.push_back(keys_from(i, i)[0]);
      }
    }
    return out;
  };
  EXPECT_TRUE(cut_texts({}).empty());
  // Two tables between k002 and k003 add up; one byte short does not cut.
  EXPECT_TRUE(cut_texts({span("k002a", "k002b", 16 * kMiB), span("k002c", "k002d", 16 * kMiB - 1)}).empty());
  // 16 + 16 MiB is exactly 32 MiB, which already counts as heavy: the threshold is inclusive.
  EXPECT_EQ(cut_texts({span("k002a", "k002b", 16 * kMiB), span("k002c", "k002d", 16 * kMiB)}),
            (std::vector<std::string>{"k003"}));
  // Overlapping a memtable key, before the first or after the last key: never.
  EXPECT_TRUE(cut_texts({span("a", "b", 100 * kMiB), span("k004a", "k005a", 100 * kMiB),
                         span("k009a", "z", 100 * kMiB)})
                  .empty());
  // Five qualifying gaps of 40, 90, 60, 90 and 35 MiB: the three heaviest, in key order.
  EXPECT_EQ(cut_texts({span("k000a", "k000b", 40 * kMiB), span("k001a", "k001b", 90 * kMiB),
                       span("k003a", "k003b", 60 * kMiB), span("k005a", "k005b", 90 * kMiB),
                       span("k007a", "k007b", 35 * kMiB)}),
            (std::vector<std::string>{"k002", "k004", "k006"}));
}

TEST_F(FlushDurableBuildTest, NothingToFlushAndRefusedRequests) {
  // No memtable is frozen and the request names none, so this is a success with an empty optional,
  // not an error.
  auto nothing = prepare(state);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());
  EXPECT_EQ(env.backend.fault->publish_calls, 0);

  // Naming an index turns the same empty state into an error: a memtable that was asked for by
  // position has to be there.
  request.frozen_index = 0;
  auto missing = prepare(state);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "maintenance task failed: flush frozen index must exist");

  // This request again names no index and the state still has nothing frozen, yet it is refused:
  // the branch is compared before the build concludes that there is nothing to flush.
  request = drain_request(test::branch(0x22));
  auto other = prepare(state);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().to_string(), "maintenance task failed: flush branch id must match branch state");
}

TEST_F(FlushDurableBuildTest, OldestMemtableBecomesOneNamedReservedOutput) {
  auto oldest = rows_at(1, keys_from(0, 4));
  auto newer = rows_at(2, {"k001"});
  // Frozen memtables are listed newest first, so after the two freezes the version 2 memtable is
  // at index 0 and this one at index 1. Flushing has to start from the oldest.
  freeze(state, oldest);
  freeze(state, newer);
  // The guard enters the output names in this registry while the flush is in flight; the snapshot
  // below must show the new object before any install.
  auto registry = std::make_shared<InFlightTableOutputs>();
  auto guard = std::make_shared<InFlightOutputsGuard>(registry);
  auto result = prepare(state, guard.get());
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  ASSERT_TRUE(result->has_value());
  PreparedDurableFlush flush = std::move(**result);
  EXPECT_EQ(flush.frozen_index, 1u);
  ASSERT_TRUE(flush.holds_outputs());
  const auto& outputs = std::get<std::vector<PreparedFlushOutput>>(flush.prepared);
  // There are no level-1 tables and no budget, so nothing asks for a cut and the whole memtable
  // goes into one output.
  ASSERT_EQ(outputs.size(), 1u);

  // The output holds the memtable's five rows and the timeline pair of
  // their commit, and is named after all seven.
  auto built = outputs[0].table.reader().rows();
  ASSERT_TRUE(built.has_value());
  ASSERT_EQ(built->size(), 7u);
  const std::string branch_text = core::to_string(state.branch_id());
  char fingerprint[17];
  // Sixteen hex digits, zero-padded, plus the terminator fill the 17 bytes. The fingerprint is
  // taken over the first and last internal keys of the built table, so the last one belongs to a
  // timeline row and not to k004.
  std::snprintf(fingerprint, sizeof fingerprint, "%016llx",
                static_cast<unsigned long long>(flush_key_fingerprint(built->front().internal_key().span(),
                                                                      built->back().internal_key().span())));
  // The numbers after "-frozen-" are the row count and the lowest and highest commit version: five
  // rows plus two timeline rows, all of version 1, give 7-1-1.
  const std::string identity =
      "flush-seed-" + branch_text + "-drain-0-" + branch_text + "-frozen-7-1-1-" + fingerprint;
  EXPECT_EQ(outputs[0].facts.identity().str(), identity);
  EXPECT_EQ(outputs[0].table.identity(), identity);
  EXPECT_EQ(outputs[0].table.level(), 0);
  const std::string object = "tables/" + branch_text + "/l0000/flush-object-" + branch_text + "-drain-0-" + identity;
  EXPECT_EQ(outputs[0].object_facts.object.text(), object);
  EXPECT_EQ(outputs[0].object_facts.row_count, 7u);
  // Asks the backend beneath the fault layer, which shows that the object was really stored and
  // not only reported as published.
  EXPECT_TRUE(env.backend.fault->inner().object_metadata(outputs[0].object_facts.object).has_value());
  EXPECT_EQ(flush.output_object_names(), std::vector<ObjectName>{outputs[0].object_facts.object});
  EXPECT_EQ(registry->snapshot(), std::vector<ObjectName>{outputs[0].object_facts.object});
  // The reader is lazy over the object, with its blocks already cached.
  EXPECT_EQ(outputs[0].table.reader().residency(), table::kReaderResidencyLazy);
  EXPECT_GT(env.service.block_cache_resident_bytes(), 0u);

  // A memtable frozen after the build does not confuse the install.
  freeze(state, rows_at(3, {"k009"}));
  // The extra freeze moved the flushed memtable from index 1 to index 2. The install must still
  // remove that one and not whatever now sits at index 1, which would drop the unflushed version 2
  // rows.
  FlushFrozenOutcome outcome = install_prepared_durable_flush(state, std::move(flush));
  ASSERT_TRUE(outcome.install_report.has_value()) << debug_string(outcome);
  EXPECT_FALSE(outcome.error.has_value());
  // The outcome reports the index recorded at build time, not the position at the time of the
  // install.
  EXPECT_EQ(outcome.frozen_index, 1u);
  EXPECT_EQ(outcome.rows, 7u);
  ASSERT_EQ(outcome.tables.size(), 1u);
  EXPECT_EQ(outcome.tables[0].object->text(), object);
  ASSERT_EQ(state.frozen().size(), 2u);
  // Versions 3 and 2 remain, newest first; only the version 1 memtable has left the list.
  EXPECT_EQ(state.frozen()[0].facts().commit_min, 3u);
  EXPECT_EQ(state.frozen()[1].facts().commit_min, 2u);
  ASSERT_EQ(state.levels()[0].size(), 1u);
  auto stored = state.levels()[0][0].reader().rows();
  ASSERT_TRUE(stored.has_value());
  std::vector<StorageRow> data_rows;
  std::vector<commit::CommitTimelineFact> pair;
  for (const table::TableRow& row : *stored) {
    // Timeline rows share the table with user rows and are told apart by their storage space.
    // Without this split the comparison with the frozen rows would fail on the two extra rows.
    if (row.row().physical_key.storage_space() != StorageSpaceId::timeline()) {
      data_rows.push_back(row.row());
      continue;
    }
    auto fact = commit::CommitTimelineFact::validate(row.row());
    ASSERT_TRUE(fact.has_value()) << fact.error().to_string();
    pair.push_back(*fact);
  }
  // Whole rows are compared in order, so a changed value, version or timestamp would show here,
  // not just a missing key.
  EXPECT_EQ(data_rows, oldest);
  ASSERT_EQ(pair.size(), 2u);
  for (const auto& fact : pair) {
    EXPECT_EQ(fact.branch_id, state.branch_id());
    EXPECT_EQ(fact.commit_version, core::CommitVersion(1));
    EXPECT_EQ(fact.timestamp, oldest[0].timestamp);
  }
  // Both rows state the same commit fact and differ in the index they serve; two equal ones would
  // mean that half of the pair is missing.
  EXPECT_NE(pair[0].index, pair[1].index);

  // This is the only owner of the guard, so the reset destroys it, and its names leave the
  // registry.
  guard.reset();
  EXPECT_TRUE(registry->snapshot().empty());
}

TEST_F(FlushDurableBuildTest, HeavyLevelOneGapsCutTheMemtableKeepingVersionsTogether) {
  // The tables hold only two small rows each but claim a large size, so gaps can be heavy without
  // writing megabytes. This one puts 32 MiB between k002 and k003, which cuts at k003.
  branch::BranchPlacements(state).append_own_table(
      1, test::claimed_level_one_table("l1-a", rows_at(1, {"k002a", "k002b"}), 32 * kMiB));
  // 40 MiB between k004 and k005 cuts at k005.
  branch::BranchPlacements(state).append_own_table(
      1, test::claimed_level_one_table("l1-b", rows_at(1, {"k004a", "k004b"}), 40 * kMiB));
  // Heavy enough, but it reaches from k005z to k006a and so covers the memtable key k006. It is in
  // no single gap and gives no cut.
  branch::BranchPlacements(state).append_own_table(
      1, test::claimed_level_one_table("l1-c", rows_at(1, {"k005z", "k006a"}), 100 * kMiB));
  // Lies wholly between k007 and k008 but is one byte too light to cut.
  branch::BranchPlacements(state).append_own_table(
      1, test::claimed_level_one_table("l1-d", rows_at(1, {"k007a", "k007b"}), 32 * kMiB - 1));
  branch::BranchPlacements(state).refresh_observed_row_facts();
  auto memtable = rows_at(2, keys_from(0, 9));
  // A second version of k005, the key at which the second cut falls. Both versions have to land on
  // the same side of it.
  auto again = rows_at(3, {"k005"});
  memtable.insert(memtable.end(), again.begin(), again.end());
  freeze(state, memtable);

  PreparedDurableFlush flush = prepared(state);
  ASSERT_TRUE(flush.holds_outputs());
  const auto& outputs = std::get<std::vector<PreparedFlushOutput>>(flush.prepared);
  // Two cuts, at k003 and k005, make three outputs.
  ASSERT_EQ(outputs.size(), 3u);
  std::vector<std::vector<std::string>> keys;
  for (const auto& output : outputs) {
    std::vector<std::string> in_table;
    auto rows = output.table.reader().rows();
    ASSERT_TRUE(rows.has_value());
    for (const auto& row : *rows) {
      in_table.emplace_back(row.row().physical_key.user_key().begin(), row.row().physical_key.user_key().end());
    }
    keys.push_back(in_table);
  }
  EXPECT_EQ(keys[0], (std::vector<std::string>{"k000", "k001", "k002"}));
  EXPECT_EQ(keys[1], (std::vector<std::string>{"k003", "k004"}));
  // The timeline pairs of versions 2 and 3 sort after every user row.
  ASSERT_EQ(keys[2].size(), 10u);
  // Ten rows are six user rows and two timeline pairs. k005 appears twice, as version 3 and
  // version 2, and neither copy strayed into the output before the cut.
  EXPECT_EQ(std::vector<std::string>(keys[2].begin(), keys[2].begin() + 6),
            (std::vector<std::string>{"k005", "k005", "k006", "k007", "k008", "k009"}));
  // A segment's identity counts its own rows and commit range.
  EXPECT_NE(outputs[2].facts.identity().str().find("-frozen-10-2-3-"), std::string::npos);
  // One publish for each output, with none repeated.
  EXPECT_EQ(env.backend.fault->publish_calls, 3);

  FlushFrozenOutcome outcome = install_prepared_durable_flush(state, std::move(flush));
  ASSERT_TRUE(outcome.install_report.has_value()) << debug_string(outcome);
  // 3 + 2 + 10 rows over the three outputs: eleven user rows and four timeline rows.
  EXPECT_EQ(outcome.rows, 15u);
  EXPECT_EQ(outcome.tables.size(), 3u);
  EXPECT_TRUE(state.frozen().empty());
  // All three outputs enter level 0 in the one install that also removes the memtable.
  EXPECT_EQ(state.levels()[0].size(), 3u);
}

TEST_F(FlushDurableBuildTest, OutputsStayWithinHalfTheArtifactPoolKeepingVersionsTogether) {
  // A memtable sized by the memory estimate can encode larger than the
  // artifact pool once its commits' timeline pairs are added: it is cut
  // into outputs that each fit, rather than failing every flush.
  const std::string value(2000, 'x');
  // Ten values of 2000 bytes and the extra k005 below come to 22000 bytes before keys and timeline
  // rows, more than the 16384-byte pool set below.
  auto memtable = rows_at(1, keys_from(0, 9), value);
  auto again = rows_at(2, {"k005"}, value);
  memtable.insert(memtable.end(), again.begin(), again.end());
  freeze(state, memtable);
  StorageRuntimeBudget budget = StorageRuntimeBudget::default_budget();
  // Half of this pool is 8192 bytes, room for at most four of the 2000-byte values, so the
  // memtable cannot go out as one table.
  budget.generated_artifact_bytes = 16 * 1024;
  const auto ledger = StorageBudgetLedger::create(budget).value();

  auto result = prepare(state, nullptr, &ledger);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  ASSERT_TRUE(result->has_value());
  PreparedDurableFlush flush = std::move(**result);
  ASSERT_TRUE(flush.holds_outputs());
  const auto& outputs = std::get<std::vector<PreparedFlushOutput>>(flush.prepared);
  ASSERT_GE(outputs.size(), 4u);
  // The output count stands for "not found yet", since no valid index can equal it.
  size_t output_with_k005 = outputs.size();
  for (size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_LE(outputs[i].facts.byte_count(), budget.generated_artifact_bytes);
    auto rows = outputs[i].table.reader().rows();
    ASSERT_TRUE(rows.has_value());
    size_t k005 = 0;
    // Counts the versions of k005 in this output. It must be none or both: a single one would mean
    // that a cut fell between two versions of the key.
    for (const auto& row : *rows) k005 += row.row().physical_key.user_key() == test::bytes_of("k005") ? 1 : 0;
    if (k005 == 0) continue;
    EXPECT_EQ(k005, 2u);
    // Still unset here, so no earlier output held k005 as well.
    EXPECT_EQ(output_with_k005, outputs.size());
    output_with_k005 = i;
  }
  // Without this check the loop would also pass if k005 were in none of the outputs.
  EXPECT_LT(output_with_k005, outputs.size());

  FlushFrozenOutcome outcome = install_prepared_durable_flush(state, std::move(flush));
  ASSERT_TRUE(outcome.install_report.has_value()) << debug_string(outcome);
  EXPECT_EQ(outcome.rows, 15u);  // eleven rows and two timeline pairs
  EXPECT_TRUE(state.frozen().empty());
}

TEST_F(FlushDurableBuildTest, OutputsAreThePlainRowsCutAndEncodedInPlace) {
  // The flush encodes the memtable's rows in place and its timeline rows
  // from its own store: every output is, byte for byte and by name, the
  // table of the plain rows (memtable merged with owned timeline rows) it
  // covers, the outputs cover them in order, and no cut splits a key's
  // versions. Seeded commits of one to three rows, deletion markers and
  // several versions of a key; small blocks and a small artifact pool, so
  // that versions and pairs cross block and output boundaries.
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    // A separate environment for each seed keeps objects published by an earlier seed out of this
    // one, so nothing can be adopted in place of a fresh build.
    test::FlushServiceEnv fresh;
    branch::BranchLocalState s = test::flush_state();
    // The seed fixes the engine, but the standard leaves the distribution's mapping to the
    // library, so the rows can differ between platforms. That is why the expectations below are
    // computed from the plain rows instead of being written out.
    std::mt19937_64 rng(seed);
    auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
    for (uint64_t version = 1; version <= 60; ++version) {
      std::set<std::string> keys;
      // Draws until enough distinct keys are in the set, so a commit never holds the same key
      // twice. With 25 possible keys and at most three wanted, the loop ends.
      const size_t count = 1 + pick(3);
      while (keys.size() < count) keys.insert("k" + std::to_string(pick(25)));
      std::vector<StorageRow> commit;
      for (const std::string& key : keys) {
        const auto physical = morvex::test::pkey(key, "default", 0x20, test::kFlushBranch);
        // About one row in four is a deletion marker; the others carry 0 to 599 bytes, so empty
        // values occur too and some values exceed a 512-byte block.
        commit.push_back(pick(4) == 0
                             ? morvex::test::tombstone(physical, version, 1000 + version)
                             : morvex::test::row(physical, version, std::string(pick(600), 'v'), 1000 + version));
      }
      ASSERT_TRUE(s.append_committed_rows_atomically(commit).has_value());
    }
    // Rotation freezes the active memtable with all 60 commits in it, so frozen()[0] below is the
    // one the flush takes.
    ASSERT_TRUE(s.rotate_active().is_rotated());
    const FlushFrozenRequest flush_request = drain_request(s.branch_id());
    auto plain = test::plain_flush_rows(s.frozen()[0].iter());
    ASSERT_TRUE(plain.has_value()) << plain.error().to_string();

    StorageRuntimeBudget budget = StorageRuntimeBudget::default_budget();
    budget.generated_artifact_bytes = 16 * 1024;
    const auto ledger = StorageBudgetLedger::create(budget).value();
    constexpr uint32_t kBlockBytes = 512;
    auto result = prepare_durable_flush_with_budget(s, fresh.service, fresh.service, flush_request, &ledger,
                                                    kBlockBytes, Codec::Zstd, nullptr);
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    ASSERT_TRUE(result->has_value());
    ASSERT_TRUE((*result)->holds_outputs());
    const auto& outputs = std::get<std::vector<PreparedFlushOutput>>((*result)->prepared);
    ASSERT_GE(outputs.size(), 3u) << seed;
    // Each output covers the plain rows from begin up to but not including end, and the next one
    // starts where it stopped. A skipped, repeated or reordered row makes a later comparison fail.
    size_t begin = 0;
    for (const PreparedFlushOutput& output : outputs) {
      const size_t end = begin + output.facts.row_count();
      ASSERT_LE(end, plain->size());
      if (begin > 0) {
        // The physical part of an internal key leaves out the version. If it were equal on both
        // sides of the boundary, the cut would have split one key's versions.
        EXPECT_FALSE(std::ranges::equal((*plain)[begin - 1]->internal_key().physical_part(),
                                        (*plain)[begin]->internal_key().physical_part()));
      }
      uint64_t commit_min = UINT64_MAX;
      uint64_t commit_max = 0;
      for (size_t r = begin; r < end; ++r) {
        commit_min = std::min(commit_min, (*plain)[r]->row().commit_version.get());
        commit_max = std::max(commit_max, (*plain)[r]->row().commit_version.get());
      }
      // The name is computed anew from the covered rows alone: their count, version range, first
      // key and last key. An output that counted the whole memtable's rows or versions would
      // differ.
      auto identity =
          flush_table_identity(flush_request, end - begin, commit_min, commit_max,
                               (*plain)[begin]->internal_key().span(), (*plain)[end - 1]->internal_key().span());
      ASSERT_TRUE(identity.has_value());
      EXPECT_EQ(identity->str(), output.facts.identity().str());
      auto builder = flush_table_builder(kBlockBytes, Codec::Zstd).value();
      // Only the finished bytes are compared, so the reference builder need not keep its rows.
      // Block size and codec have to match those given to the flush, or the bytes would differ for
      // equal rows.
      builder.keep_rows = false;
      auto streaming = builder.begin_streaming(*identity).value();
      for (size_t r = begin; r < end; ++r) ASSERT_TRUE(streaming.append(*(*plain)[r]).has_value());
      auto expected = std::move(streaming).finish();
      ASSERT_TRUE(expected.has_value()) << expected.error().to_string();
      auto stored = fresh.backend.handle.read_object(output.object_facts.object);
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(*stored, expected->bytes) << seed << " " << begin;
      begin = end;
    }
    // The last output ends at the last plain row, so no tail was left unflushed.
    EXPECT_EQ(begin, plain->size());
  }
}

TEST_F(FlushDurableBuildTest, IdenticalContentsAdoptThePublishedObject) {
  freeze(state, rows_at(1, keys_from(0, 3)));
  PreparedDurableFlush first = prepared(state);
  ASSERT_TRUE(first.holds_outputs());
  // Nothing was installed in between, so the same memtable is still frozen and the build yields
  // the same rows, identity and object name.
  PreparedDurableFlush second = prepared(state);
  ASSERT_TRUE(second.holds_outputs());
  EXPECT_EQ(second.output_object_names(), first.output_object_names());
  EXPECT_EQ(env.backend.fault->publish_calls, 2);  // the second was refused as existing, then adopted
  FlushFrozenOutcome outcome = install_prepared_durable_flush(state, std::move(second));
  EXPECT_TRUE(outcome.install_report.has_value());
  // The first build's memtable is gone now: installing it is refused, not retryable.
  FlushFrozenOutcome late = install_prepared_durable_flush(state, std::move(first));
  EXPECT_FALSE(late.install_report.has_value());
  ASSERT_TRUE(late.error.has_value());
  // The object is published but can no longer be installed, so the failure is reported as an
  // orphan with the branch's refusal as its source.
  EXPECT_EQ(late.error->kind(), LifecycleError::Kind::FlushPublicationOrphaned);
  EXPECT_EQ(late.error->find_source<LifecycleError>()->to_string(),
            "lifecycle lower layer branch-runtime failed: branch runtime failed");
  EXPECT_FALSE(published_not_installed_retryable(*late.error));
  // The outcome still lists the table, so a caller can tell which object was left behind.
  EXPECT_EQ(late.tables.size(), 1u);
}

TEST_F(FlushDurableBuildTest, AdoptedObjectWithOtherRowsIsNotInstalled) {
  // Both states come from the same helper and have the same branch id, and both builds go to the
  // same service. The second therefore finds the first one's object under its own name.
  branch::BranchLocalState other = test::flush_state();
  freeze(other, rows_at(1, keys_from(0, 3), "a"));
  ASSERT_TRUE(prepared(other).holds_outputs());
  // Same keys, versions and value sizes: the same identity and object name.
  freeze(state, rows_at(1, keys_from(0, 3), "b"));
  PreparedDurableFlush flush = prepared(state);
  // The build ends as a finished outcome and not as an error result: an object with this name
  // exists, and the caller has to learn which one.
  const FlushFrozenOutcome& outcome = finished(flush);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->to_string(), "flush publication orphaned at " + outcome.tables[0].object->text() +
                                            ": flush published table object before install failed");
  EXPECT_EQ(outcome.error->source_as<LifecycleError>()->to_string(),
            "maintenance task failed: flush artifact rows do not match the frozen table");
  // A retry would build the same name and meet the same stored rows again.
  EXPECT_FALSE(published_not_installed_retryable(*outcome.error));
  EXPECT_EQ(outcome.frozen_index, 0u);
  // Four user rows and the timeline pair of version 1.
  EXPECT_EQ(outcome.rows, 6u);
}

// A fresh object is proved from its builder and its stored bytes, not by
// decoding its rows: stored bytes other than the encoded ones (one byte of
// the first data block changed on its way back) are refused as rows that do
// not match, as the row read-back refused them.
TEST_F(FlushDurableBuildTest, FreshObjectReadingBackOtherBytesIsNotInstalled) {
  freeze(state, rows_at(1, keys_from(0, 3)));
  // A plain pointer is enough because the hook is stored in the very object it points to; an
  // owning pointer would make that object keep itself alive.
  const morvex::testing::FaultBackend* fault = env.backend.fault.get();
  env.backend.fault->on_read_range = [fault](const ObjectName& name, uint64_t offset, uint64_t length)
      -> std::optional<Result<format::Bytes, backend::BackendError>> {
    constexpr uint64_t kInFirstBlock = 70;  // past the 64-byte header
    // Only reads that cover byte 70 are altered; an empty optional sends the others to the real
    // backend. A read of 100 bytes from offset 64 covers it, one from offset 0 with length 64 does
    // not.
    if (offset > kInFirstBlock || offset + length <= kInFirstBlock) return std::nullopt;
    auto bytes = fault->inner().read_range(name, offset, length);
    // Converts the object position to one in the returned range: for a read from offset 64, index
    // 6. A failed read is passed on as it is.
    if (bytes) (*bytes)[kInFirstBlock - offset] ^= 0x01;
    return bytes;
  };
  PreparedDurableFlush flush = prepared(state);
  const FlushFrozenOutcome& outcome = finished(flush);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->source_as<LifecycleError>()->to_string(),
            "maintenance task failed: flush artifact rows do not match the frozen table");
  EXPECT_FALSE(published_not_installed_retryable(*outcome.error));
  // Installing a finished flush returns the failed outcome and leaves the memtable frozen, so its
  // rows are not lost.
  FlushFrozenOutcome installed = install_prepared_durable_flush(state, std::move(flush));
  EXPECT_FALSE(installed.install_report.has_value());
  EXPECT_EQ(state.frozen().size(), 1u);
}

// A fresh output keeps the commit versions of the rows it was built from,
// which the flush-watermark coverage then answers from: a memtable whose
// rows skip version 3 leaves a gap the coverage refuses, as reading the
// table's rows back refused it.
TEST_F(FlushDurableBuildTest, FreshOutputsCarryTheirRowVersionsAndAGapIsStillRefused) {
  // k000 and k001 have version 1, k002 has version 2, and k003 and k004 have version 4. Version 3
  // is left out on purpose.
  std::vector<StorageRow> rows = rows_at(1, keys_from(0, 1));
  for (auto& r : rows_at(2, keys_from(2, 2))) rows.push_back(std::move(r));
  for (auto& r : rows_at(4, keys_from(3, 4))) rows.push_back(std::move(r));
  freeze(state, rows);
  PreparedDurableFlush flush = prepared(state);
  ASSERT_TRUE(flush.holds_outputs());
  const auto& outputs = std::get<std::vector<PreparedFlushOutput>>(flush.prepared);
  ASSERT_EQ(outputs.size(), 1u);
  const branch::BranchOwnedTable& table = outputs[0].table;
  // Present because the table was just built here; the two lists below compare it with what a full
  // read of the rows gives.
  ASSERT_NE(table.streamed_versions(), nullptr);
  std::vector<uint64_t> streamed;
  table.streamed_versions()->append_in(0, 10, streamed);
  std::vector<uint64_t> read_back;
  ASSERT_TRUE(branch::append_reader_commit_versions(table.reader(), 0, 10, read_back).has_value());
  // Reading back collects versions in row order and can repeat one that several rows share.
  // Sorting and dropping repeats brings it to the form the streamed list already has.
  std::sort(read_back.begin(), read_back.end());
  read_back.erase(std::unique(read_back.begin(), read_back.end()), read_back.end());
  EXPECT_EQ(streamed, read_back);
  EXPECT_EQ(streamed, (std::vector<uint64_t>{1, 2, 4}));

  branch::BranchLevels levels(1);
  levels[0].push_back(table);
  const auto manifest = morvex::testing::manifest_for(state.branch_id(), 2, levels);
  // Up to version 2 nothing is missing, so the proof extends a checkpoint at 0. Up to version 4 it
  // would have to vouch for version 3, which no row carries.
  for (const auto& [candidate, refused] : {std::pair<uint64_t, bool>{2, false}, {4, true}}) {
    auto proof = LifecycleTableManifestFlushCoverageProof::from_durable_snapshot(candidate, state.branch_id(), levels,
                                                                                {}, manifest, 1, 0);
    // Building the proof succeeds for both candidates; the gap comes to light only when the proof
    // is asked to extend the checkpoint.
    ASSERT_TRUE(proof.has_value()) << proof.error().to_string();
    auto extends = proof->validate_extends_checkpoint(0);
    EXPECT_EQ(extends.has_value(), !refused) << candidate;
    if (refused) {
      EXPECT_EQ(extends.error().reason(), "table manifest flush proof has a commit-version gap");
    }
  }
}

TEST_F(FlushDurableBuildTest, AdoptedObjectSweptBeforeOpenIsASweepRace) {
  freeze(state, rows_at(1, keys_from(0, 3)));
  // The backend claims the object exists, but it is gone when the reader opens.
  env.backend.fault->on_publish = [](const ObjectName& name, format::ByteSpan, backend::PublishMode,
                                     const morvex::testing::FaultBackend&)
      -> std::optional<Result<backend::PublishOutcome, backend::PublishError>> {
    return std::unexpected(backend::PublishError::precondition_failed(name, "exists"));
  };
  auto result = prepare(state);
  ASSERT_FALSE(result.has_value());
  // An error of its own kind and no finished outcome: the object is gone, so nothing published is
  // left to report. The error names the object that was swept.
  EXPECT_EQ(result.error().kind(), LifecycleError::Kind::RewriteOutputRacedSweep);
  // rfind with position 0 tests for a prefix: the name must start with "tables/".
  EXPECT_EQ(result.error().raced_object()->text().rfind("tables/", 0), 0u);
}

TEST_F(FlushDurableBuildTest, PublishFailuresBeforeAndAfterTheFirstOutput) {
  // 32 MiB between k001 and k002 cut the memtable in two: k000 and k001 first, then k002 and k003
  // with the timeline pair. The test needs a second publish that can fail after the first has
  // succeeded.
  branch::BranchPlacements(state).append_own_table(
      1, test::claimed_level_one_table("l1", rows_at(1, {"k001a"}), 32 * kMiB));
  branch::BranchPlacements(state).refresh_observed_row_facts();
  freeze(state, rows_at(2, keys_from(0, 3)));

  // An unknown outcome may have left an object behind, so it maps to "uncertain" and not to a
  // plain service failure.
  fail_publish_calls({1}, backend::PublishFailureKind::VisibilityUnknown);
  auto first = prepare(state);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().to_string(), "flush publication uncertain: table object publish visibility unknown");

  env.backend.fault->publish_calls = 0;
  // Here the backend says that nothing became visible and no output came before, so the build
  // returns an ordinary error.
  fail_publish_calls({1}, backend::PublishFailureKind::FailedBeforeVisibility);
  auto before = prepare(state);
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().to_string(),
            "lifecycle lower layer service failed: table object publish failed before visibility");

  // The same failure one publish later gives a finished outcome: the first output is already
  // stored and has to be reported.
  fail_publish_calls({2}, backend::PublishFailureKind::FailedBeforeVisibility);
  PreparedDurableFlush later = prepared(state);
  const FlushFrozenOutcome& outcome = finished(later);
  ASSERT_EQ(outcome.tables.size(), 1u);  // only the output published before the failure
  // k000 and k001 only; the rows of the failed second output are not counted.
  EXPECT_EQ(outcome.rows, 2u);
  EXPECT_EQ(outcome.error->object(), outcome.tables[0].object->text());
  EXPECT_TRUE(published_not_installed_retryable(*outcome.error));
  // A finished flush holds no outputs, so it names none here, although the outcome still lists the
  // published table.
  EXPECT_TRUE(later.output_object_names().empty());
}

TEST_F(FlushDurableBuildTest, UnreadableOutputIsPublishedNotInstalled) {
  freeze(state, rows_at(1, keys_from(0, 3)));
  // Publishing works and every range read fails, so the object is stored but its reader cannot be
  // opened.
  env.backend.fault->on_read_range = [](const ObjectName& name, uint64_t, uint64_t)
      -> std::optional<Result<format::Bytes, backend::BackendError>> {
    return std::unexpected(backend::BackendError(backend::BackendErrorKind::Unavailable, "read of " + name.text()));
  };
  PreparedDurableFlush flush = prepared(state);
  const FlushFrozenOutcome& outcome = finished(flush);
  EXPECT_EQ(outcome.error->source_as<LifecycleError>()->to_string(),
            "lifecycle lower layer service failed: table object read failed");
  // Retryable, unlike the mismatched rows above: a failed read says nothing against the stored
  // contents.
  EXPECT_TRUE(published_not_installed_retryable(*outcome.error));
  // Installing the finished flush hands the outcome back and changes nothing.
  FlushFrozenOutcome installed = install_prepared_durable_flush(state, std::move(flush));
  EXPECT_FALSE(installed.install_report.has_value());
  EXPECT_EQ(state.frozen().size(), 1u);
}

TEST_F(FlushDurableBuildTest, BudgetBuilderAndIdentityRefusalsPublishNothing) {
  freeze(state, rows_at(1, keys_from(0, 3)));
  auto ledger_with = [](uint64_t artifact_bytes, uint64_t reader_bytes) {
    StorageRuntimeBudget budget = StorageRuntimeBudget::default_budget();
    budget.generated_artifact_bytes = artifact_bytes;
    budget.table_reader_bytes = reader_bytes;
    return StorageBudgetLedger::create(budget).value();
  };
  // A 16-byte artifact pool is smaller than any encoded table of these rows. The reader pool is
  // ample, so the error can only come from the artifact check.
  const auto small_artifacts = ledger_with(16, 1 * kMiB);
  auto refused = prepare(state, nullptr, &small_artifacts);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::StorageBudgetExceeded);
  EXPECT_EQ(refused.error().reason(), "flush artifact exceeds generated artifact budget");
  // The other way round: the artifact fits into its pool, but 8 bytes cannot hold a reader. This
  // too has to be found before publishing.
  const auto small_readers = ledger_with(1 * kMiB, 8);
  refused = prepare(state, nullptr, &small_readers);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "flush table reader exceeds storage budget");

  // No budget is given here, so the refusal comes from the table builder, which does not accept a
  // block target of zero bytes.
  refused = prepare(state, nullptr, nullptr, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "invalid lifecycle config data_block_bytes: table builder rejected the configured block byte target");

  // The seed becomes part of the table identity, and a slash is not accepted there.
  request.table_identity_seed = "bad/seed";
  refused = prepare(state);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "lifecycle lower layer table-runtime failed: table runtime failed");
  // Checked once after all four refusals: each of them came before the first publish, so no object
  // is left to clean up.
  EXPECT_EQ(env.backend.fault->publish_calls, 0);
}

}  // namespace
}  // namespace morvex::storage::lifecycle
