/*
 * Exercises one persistence handle from opening to concurrent commits. Tests write rows with put
 * and erase plans, then read them back as single rows, histories, live flags or scans, and the
 * version and timestamp a commit returns serve as bounds for later reads. The two open tests build
 * their own handles, while the fixture tests work on its `db` and mostly on branch `kMain`.
 * Refusals are checked by their code or by the text of their reason, so a change of wording breaks
 * these tests.
 */
#include "engine/persistence/storage_persistence.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/persistence/persistence_fixture.h"
#include "fixtures/scoped_temp_dir.h"
#include "storage/api/storage_runtime.h"

namespace morvex::engine::persistence {
namespace {

using namespace testing;
using storage::api::StorageBranchAction;
using storage::api::StorageReadBound;
using storage::format::Bytes;

// Fills the whole id with one byte, so ids made from different bytes, such as 0x22 and 0x33,
// cannot be equal.
core::BranchId branch_of(uint8_t byte) {
  core::BranchId::Bytes b{};
  b.fill(byte);
  return core::BranchId(b);
}

// The minimum is inclusive: 1,048,576 bytes (1 MiB) opens, one byte less is refused. Giving no
// budget at all is accepted too.
TEST(PersistenceOpenTest, MemoryBudgetFloor) {
  struct Case {
    std::optional<uint64_t> budget;
    bool opens;
  };
  for (const Case& c : {Case{1'048'575, false}, Case{1'048'576, true}, Case{std::nullopt, true}}) {
    PersistenceOpenSettings settings;
    settings.memory_budget_bytes = c.budget;
    auto opened = StoragePersistence::open_with_budget(PersistenceTarget::cache(), settings);
    // Stops the test on a mismatch, because the code below takes the error or the value of
    // `opened` according to `c.opens`. An unset budget is printed as 0.
    ASSERT_EQ(opened.has_value(), c.opens) << c.budget.value_or(0);
    if (!c.opens) {
      EXPECT_EQ(opened.error().code(), "invalid_argument.engine.persistence");
      EXPECT_EQ(detail(opened.error(), "field"), "memory_budget");
      EXPECT_EQ(detail(opened.error(), "reason"), "storage memory budget is below the minimum supported size");
    } else {
      // A cache counts as newly created although it reports itself as not durable.
      EXPECT_TRUE((*opened)->open_report().created);
      EXPECT_FALSE((*opened)->durable());
    }
  }
}

TEST(PersistenceOpenTest, DurableDirectoryKeepsWhatACreationCheckpointMadeDurable) {
  morvex::testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "db").string();
  PersistenceOpenSettings settings;
  // 64 << 20 is 67,108,864 bytes, 64 times the minimum. The shift is done in 64 bits.
  settings.memory_budget_bytes = uint64_t{64} << 20;
  {
    // The inner block bounds the life of this handle. It must be gone before the reopening below,
    // which would otherwise be refused like the second opener.
    auto db = StoragePersistence::open_with_budget(PersistenceTarget::directory(path), settings);
    ASSERT_TRUE(db.has_value()) << db.error().debug_string();
    EXPECT_TRUE((*db)->open_report().created);
    EXPECT_TRUE((*db)->durable());
    // The first field of a plan is the branch generation the caller expects. With nullopt none is
    // checked, which suits a branch just created.
    ASSERT_TRUE((*db)->commit(CommitPlan{std::nullopt, {put("control", "seeded")}, kMain}).has_value());
    auto forced = (*db)->force_creation_durability();
    ASSERT_TRUE(forced.has_value()) << forced.error().debug_string();
    // A second opener of the same directory is refused while this one holds it.
    auto second = StoragePersistence::open_with_budget(PersistenceTarget::directory(path), settings);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code(), "failed_precondition.engine.writer_lock");
  }
  auto reopened = StoragePersistence::open_with_budget(PersistenceTarget::directory(path), settings);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().debug_string();
  // The same path now holds a database, so this opening reports that it created nothing. The read
  // after it shows that the row came from the directory and not from the first handle's memory.
  EXPECT_FALSE((*reopened)->open_report().created);
  EXPECT_EQ(text(*(*reopened)->read(kv("control"), std::nullopt).value()), "seeded");
}

// Forcing durability succeeds on a cache as well, so callers need not ask about the target first.
TEST_F(PersistenceTest, CacheCreationDurabilityNeedsNoStorage) {
  EXPECT_TRUE(db->force_creation_durability().has_value());
}

TEST_F(PersistenceTest, CommitRefusalsCommitNothing) {
  commit({put("a", "1")});
  // The second mutation's empty key refuses the whole plan.
  auto refused = db->commit(CommitPlan{std::nullopt, {put("b", "2"), put("", "3")}, kMain});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_argument.engine.persistence");
  EXPECT_EQ(detail(refused.error(), "reason"), "component must not be empty");
  // "b" was valid and stood first in the plan. Its absence shows that rows ahead of the bad one
  // are not stored either.
  EXPECT_EQ(db->read(kv("b"), std::nullopt).value(), std::nullopt);

  // A plan without mutations is an error, not a commit that does nothing.
  auto empty = db->commit(CommitPlan{std::nullopt, {}, kMain});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(detail(empty.error(), "reason"), "commit batch must contain at least one mutation");

  // Duplicates are judged by the row's address, not by the kind of mutation, so a put and an erase
  // of "k" in one plan collide.
  auto duplicate = db->commit(CommitPlan{std::nullopt, {put("k", "1"), erase("k")}, kMain});
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(detail(duplicate.error(), "reason"), "commit batch must not contain duplicate keys");

  // The same key in two row classes is two storage keys.
  commit({put("k", "kv"), put("k", "doc", RowClass::JsonDocument)});
  // Each class gives back its own value. Were the class left out of the storage key, the two puts
  // would have been refused as duplicates or one would have replaced the other.
  EXPECT_EQ(text(*db->read(kv("k"), std::nullopt).value()), "kv");
  EXPECT_EQ(text(*db->read(RowAddress{bytes("k"), kMain, RowClass::JsonDocument}, std::nullopt).value()), "doc");

  // The plan expects generation 7, which `kMain` does not have, so it is refused although its row
  // is valid.
  auto stale = db->commit(CommitPlan{7, {put("g", "1")}, kMain});
  ASSERT_FALSE(stale.has_value());
  // The storage error stays attached as the source of the engine's error, which lets a caller tell
  // a generation mismatch by its kind instead of by its text.
  EXPECT_EQ(stale.error().source_as<storage::api::StorageApiError>()->kind(),
            storage::api::StorageApiError::Kind::BranchGenerationMismatch);
}

TEST_F(PersistenceTest, ReplayTimestampIsUsedOnceImportTimestampStays) {
  const uint64_t base = commit({put("x", "0")}).timestamp.get();
  // Lies 1,000,000 above the last commit's timestamp, so that hitting it exactly cannot be
  // mistaken for an ordinary next timestamp.
  const uint64_t replay = base + 1'000'000;
  db->arm_replay_commit_timestamp(replay);
  // A refused plan leaves it armed.
  ASSERT_FALSE(db->commit(CommitPlan{std::nullopt, {put("", "v")}, kMain}).has_value());
  auto first = commit({put("x", "1")});
  // The armed value is taken unchanged by the first plan that commits. Such a commit reports no
  // `committed_at`, unlike the ordinary one after it.
  EXPECT_EQ(first.timestamp.get(), replay);
  EXPECT_EQ(first.committed_at, std::nullopt);
  auto second = commit({put("x", "2")});
  // The armed value is used up, yet the next timestamp still lands above it, so a jump ahead does
  // not put later commits behind earlier ones.
  EXPECT_GT(second.timestamp.get(), replay);
  EXPECT_TRUE(second.committed_at.has_value());

  const uint64_t import = second.timestamp.get() + 5'000'000;
  db->set_import_commit_timestamp(import);
  // An import timestamp holds until it is cleared: both commits get the same value, and only their
  // versions can order them.
  EXPECT_EQ(commit({put("y", "1")}).timestamp.get(), import);
  EXPECT_EQ(commit({put("y", "2")}).timestamp.get(), import);
  // With both set, the replay value wins for one commit.
  db->arm_replay_commit_timestamp(import + 10);
  EXPECT_EQ(commit({put("y", "3")}).timestamp.get(), import + 10);
  db->set_import_commit_timestamp(std::nullopt);
  // After clearing, timestamps go on from the highest one used, import + 10, and not from the
  // import value.
  EXPECT_GT(commit({put("y", "4")}).timestamp.get(), import + 10);
}

TEST_F(PersistenceTest, ReadsDeletionsAndSelectors) {
  // Keeps the first commit's version and timestamp as bounds for reading "a" as it was before its
  // deletion.
  const auto v1 = commit({put("a", "1"), put("b", "")});
  commit({erase("a")});
  // The newest version is a deletion: read gives none, read_row the tombstone.
  EXPECT_EQ(db->read(kv("a"), std::nullopt).value(), std::nullopt);
  auto tombstone = db->read_row(kv("a"), std::nullopt).value();
  ASSERT_TRUE(tombstone.has_value());
  EXPECT_TRUE(tombstone->tombstone);
  // A tombstone has no value at all, which differs from the empty value of "b" below.
  EXPECT_EQ(tombstone->value, std::nullopt);
  // An empty value is a value.
  auto empty = db->read_row(kv("b"), std::nullopt).value();
  ASSERT_TRUE(empty && empty->value);
  EXPECT_TRUE(empty->value->empty());
  // As of the first commit, by version and by timestamp.
  for (const StorageReadBound bound : {StorageReadBound::version(v1.version), StorageReadBound::timestamp(v1.timestamp.get())}) {
    // The erase came later by version and by timestamp, so either bound still finds "1".
    EXPECT_EQ(text(*db->read(kv("a"), bound).value()), "1");
  }
  // A key never written gives no row, whereas a deleted one gives a tombstone row. Only `read_row`
  // tells the two apart.
  EXPECT_EQ(db->read_row(kv("missing"), std::nullopt).value(), std::nullopt);

  // History runs from newest to oldest. With true it includes the deletion, giving two entries;
  // with false only the stored value "1" is left.
  auto history = db->read_history(kv("a"), true).value();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_TRUE(history[0].tombstone);
  EXPECT_EQ(text(*history[1].value), "1");
  EXPECT_EQ(db->read_history(kv("a"), false).value().size(), 1u);

  // Reading one version and reading the history refuse an empty key with the same reason.
  for (auto failure : {db->read(kv(""), std::nullopt).error(), db->read_history(kv(""), true).error()}) {
    EXPECT_EQ(detail(failure, "reason"), "component must not be empty");
  }
}

// The many-key latest read answers, key for key, what read_row tells of
// each, and refuses as the reads one by one would: the first read's failure
// before a later empty key's.
TEST_F(PersistenceTest, ManyKeyLatestReadTellsLiveRowsAsReadRowDoes) {
  commit({put("a", "1"), put("b", ""), put("c", "3")});
  commit({erase("a")});
  // Covers a deleted key, an empty value, a live key, an unknown key and a repeat. Every position
  // gets its own answer, so the repeated "c" is answered twice.
  const std::vector<std::string> names = {"a", "b", "c", "missing", "c"};
  std::vector<Bytes> keys;
  std::vector<uint8_t> expected;
  for (const std::string& name : names) {
    keys.push_back(bytes(name));
    auto row = db->read_row(kv(name), std::nullopt).value();
    // Live means that a row exists and is no tombstone. The value's length plays no part, so "b"
    // counts as live.
    expected.push_back(row && !row->tombstone ? 1 : 0);
  }
  // The spans point into the buffers of `keys`, so `keys` is filled first and has to outlive them.
  const std::vector<std::span<const uint8_t>> views(keys.begin(), keys.end());
  auto live = db->read_latest_live(kMain, RowClass::Kv, views);
  ASSERT_TRUE(live.has_value()) << live.error().debug_string();
  EXPECT_EQ(*live, expected);
  // The fixed list guards against both reads being wrong in the same way, which the comparison
  // with `read_row` alone would not show.
  EXPECT_EQ(*live, (std::vector<uint8_t>{0, 1, 1, 0, 1}));

  const Bytes empty;
  core::BranchId::Bytes other_bytes{};
  other_bytes.fill(0x5A);
  // This branch is never created, so reading any key on it fails.
  const core::BranchId other(other_bytes);
  struct Case {
    std::vector<std::span<const uint8_t>> keys;
    core::BranchId branch;
    std::string first_failed_key;  // the key whose read_row fails first
  };
  const std::vector<std::span<const uint8_t>> empty_first = {empty, keys[1]};
  const std::vector<std::span<const uint8_t>> empty_later = {keys[1], empty};
  // In the second case "b" reads well on `kMain`, so the empty key's refusal is the answer. In the
  // third "b" already fails for its branch, and that error must come before the empty key's.
  const Case cases[] = {{empty_first, kMain, ""}, {empty_later, kMain, ""}, {empty_later, other, "b"}};
  for (const Case& c : cases) {
    auto refused = db->read_latest_live(c.branch, RowClass::Kv, c.keys);
    ASSERT_FALSE(refused.has_value());
    auto one = db->read_row(kv(c.first_failed_key, c.branch), std::nullopt);
    ASSERT_FALSE(one.has_value());
    // Compares the errors' whole debug text, so a match in the code alone does not pass.
    EXPECT_EQ(refused.error().debug_string(), one.error().debug_string());
  }
}

TEST_F(PersistenceTest, ScansAndLimits) {
  const auto v1 = commit({put("p/1", "a"), put("p/2", "b"), put("q/1", "c")});
  // Leaves p/1 deleted, p/2 = "B", p/3 = "d" and q/1 = "c".
  const auto v2 = commit({put("p/2", "B"), erase("p/1"), put("p/3", "d")});

  auto prefix = db->scan_prefix_inner(kMain, RowClass::Kv, bytes("p/"), std::nullopt, std::nullopt, std::nullopt).value();
  // Rows come in key order and tombstones are included, so the deleted p/1 is first and p/2
  // second.
  ASSERT_EQ(prefix.size(), 3u);
  EXPECT_TRUE(prefix[0].tombstone);
  EXPECT_EQ(text(*prefix[1].value), "B");
  // Keys changed after v1 only; everything under the prefix changed.
  auto since = db->scan_prefix_inner(kMain, RowClass::Kv, bytes("p/"), std::nullopt, std::nullopt, v1.version.get()).value();
  EXPECT_EQ(since.size(), 3u);
  // The lower version bound is exclusive: rows written by v2 itself do not count as changed after
  // v2.
  EXPECT_TRUE(db->scan_prefix_inner(kMain, RowClass::Kv, bytes("p/"), std::nullopt, std::nullopt, v2.version.get())
                  .value()
                  .empty());
  // The limit counts tombstones too: the one row returned is the deleted p/1, not the first live
  // key.
  auto limited = db->scan_prefix_inner(kMain, RowClass::Kv, bytes("p/"), std::nullopt, 1, v1.version.get()).value();
  ASSERT_EQ(limited.size(), 1u);
  EXPECT_EQ(text(limited[0].key), "p/1");

  // Limit 0 answers before the empty prefix is looked at.
  EXPECT_TRUE(db->scan_prefix_inner(kMain, RowClass::Kv, {}, std::nullopt, 0, std::nullopt).value().empty());
  EXPECT_EQ(detail(db->scan_prefix_inner(kMain, RowClass::Kv, {}, std::nullopt, std::nullopt, std::nullopt).error(),
                   "reason"),
            "component must not be empty");

  auto whole = db->scan_range(kMain, RowClass::Kv, std::nullopt, std::nullopt, std::nullopt, std::nullopt).value();
  // Three rows under "p/", the deleted one among them, plus q/1.
  EXPECT_EQ(whole.size(), 4u);
  auto old = db->scan_range(kMain, RowClass::Kv, bytes("p/"), bytes("q/"), StorageReadBound::version(v1.version), 10)
                 .value();
  // As of v1 the range holds p/1 and the old p/2. p/3 did not exist yet, and q/1 sorts after the
  // end "q/".
  ASSERT_EQ(old.size(), 2u);
  EXPECT_EQ(text(*old[1].value), "b");
  // Equal bounds are refused instead of giving an empty result.
  auto equal = db->scan_range(kMain, RowClass::Kv, bytes("p"), bytes("p"), std::nullopt, std::nullopt);
  EXPECT_EQ(detail(equal.error(), "reason"), "range start must be less than range end");
  // An empty start key is not the same as an absent one: nullopt leaves that side open, empty
  // bytes are an error.
  EXPECT_EQ(detail(db->scan_range(kMain, RowClass::Kv, Bytes{}, std::nullopt, std::nullopt, std::nullopt).error(),
                   "reason"),
            "component must not be empty");
  // Other classes' storage spaces are apart.
  EXPECT_TRUE(db->scan_range(kMain, RowClass::Event, std::nullopt, std::nullopt, std::nullopt, std::nullopt)
                  .value()
                  .empty());

  // The versions are asked for newest first, and the answers keep the order of the request, not
  // that of the commits.
  auto instants = db->committed_at_for_versions(kMain, std::vector<uint64_t>{v2.version.get(), v1.version.get()}).value();
  ASSERT_EQ(instants.size(), 2u);
  EXPECT_EQ(instants[0], v2.committed_at ? std::optional(v2.committed_at->get()) : std::nullopt);
  // With no versions to look up, even a branch that does not exist gives an empty answer and no
  // error.
  EXPECT_TRUE(db->committed_at_for_versions(branch_of(0x77), {}).value().empty());
}

TEST_F(PersistenceTest, StreamedPrefixScanVisitsExactlyTheRowsOfTheCopyingScan) {
  using namespace std::string_literals;
  // Keys at the edges of prefixes that end in 0xFF bytes, and an empty value.
  const auto v1 = commit({put("p/1", "a"), put("p/2", "b"), put("p", "x"), put("p\xff", "y"), put("p\xff\xff" "1", "z"),
                          put("q", "c"), put("\xff\xff", "w"), put("\xff\xff\x01", ""), put("o\xff", "v")});
  commit({put("p/2", "B"), erase("p/1"), put("p/3", "d"), erase("p\xff")});
  const core::BranchId fork = branch_of(0x44);
  // The fork is made after both commits, so it starts from the rows they left. The commit below
  // then adds p/4 and hides the inherited p/2 on the fork alone.
  ASSERT_TRUE(db->branch_action(fork, StorageBranchAction::fork(kMain), std::nullopt).has_value());
  commit({RowPut{RowAddress{bytes("p/4"), fork, RowClass::Kv}, bytes("e")},
          RowDelete{RowAddress{bytes("p/2"), fork, RowClass::Kv}}},
         fork);
  auto streamed = [&](const core::BranchId& branch, std::string_view prefix, const ReadSelector& selector) {
    std::vector<PersistenceReadRow> rows;
    auto done = db->scan_prefix_each(branch, RowClass::Kv, bytes(prefix), selector,
                                     [&](const PersistenceReadRowView& row) {
                                       // Copies the view into an owned row while the visitor runs,
                                       // so that whole rows can be compared afterwards.
                                       row.copy_into(rows.emplace_back());
                                       return true;
                                     });
    EXPECT_TRUE(done.has_value());
    return rows;
  };
  for (const core::BranchId& branch : {kMain, fork}) {
    // A prefix scan's upper bound needs care with 0xFF: the range of "p\xff" ends before "q", and
    // that of "\xff\xff" has no end key. "o" must stop short of the key "p", and "r" matches
    // nothing.
    for (const std::string& prefix : {"p/"s, "p"s, "p\xff"s, "\xff"s, "\xff\xff"s, "o"s, "r"s}) {
      for (const ReadSelector& selector : {ReadSelector{}, ReadSelector{StorageReadBound::version(v1.version)}}) {
        SCOPED_TRACE(prefix + (selector ? " as of v1" : ""));
        auto copied = db->scan_prefix_inner(branch, RowClass::Kv, bytes(prefix), selector, std::nullopt, std::nullopt);
        ASSERT_TRUE(copied.has_value());
        EXPECT_EQ(streamed(branch, prefix, selector), *copied);
      }
    }
  }
  // A false answer ends the scan; an empty prefix is refused as by the copying scan.
  size_t visited = 0;
  // The visitor answers true for the first row and false for the second, so exactly two are
  // visited. Stopping early still counts as success.
  ASSERT_TRUE(db->scan_prefix_each(kMain, RowClass::Kv, bytes("p"), std::nullopt, [&](const PersistenceReadRowView&) {
                  return ++visited < 2;
                }).has_value());
  EXPECT_EQ(visited, 2u);
  auto refused = db->scan_prefix_each(kMain, RowClass::Kv, {}, std::nullopt, [](const PersistenceReadRowView&) {
    return true;
  });
  EXPECT_EQ(detail(refused.error(), "reason"), "component must not be empty");
}

TEST_F(PersistenceTest, BranchExistenceAndCreation) {
  const core::BranchId other = branch_of(0x22);
  EXPECT_FALSE(db->branch_exists(other).value());
  EXPECT_TRUE(db->branch_exists(kMain).value());
  // Creates the missing branch with the generation given, here 3.
  ASSERT_TRUE(db->ensure_branch_created(other, 3).has_value());
  EXPECT_EQ(db->describe_branch(other).value().summary.generation, 3u);
  // An existing live branch is left alone (a create would fail or bump it).
  ASSERT_TRUE(db->ensure_branch_created(other, 9).has_value());
  EXPECT_EQ(db->describe_branch(other).value().summary.generation, 3u);

  auto forked = db->branch_action(branch_of(0x33), StorageBranchAction::fork(kMain), std::nullopt).value();
  // The summary describes the new branch, not the one it was forked from.
  EXPECT_EQ(forked.summary.branch_id, branch_of(0x33));
  ASSERT_TRUE(db->branch_action(other, StorageBranchAction::remove(), std::nullopt).has_value());
  // A removed branch counts as absent, just like one that never existed.
  EXPECT_FALSE(db->branch_exists(other).value());
  auto unknown = db->describe_branch(branch_of(0x44));
  EXPECT_EQ(unknown.error().code(), "not_found.engine.persistence");
}

TEST_F(PersistenceTest, ConcurrentCommitsAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string key = "t" + std::to_string(t) + "/" + std::to_string(i);
        // A failed ASSERT returns from this lambda only. The thread then ends early and the row
        // count below fails as well.
        ASSERT_TRUE(db->commit(CommitPlan{std::nullopt, {put(key, key)}, kMain}).has_value());
      }
    });
  }
  // Joining comes before the scan so that all commits are done, and before the vector goes, since
  // destroying a joinable thread ends the process.
  for (auto& thread : threads) thread.join();
  // 4 threads times 50 keys. The thread number is part of each key, so no commit overwrites
  // another and a lost one lowers the count.
  EXPECT_EQ(db->scan_range(kMain, RowClass::Kv, std::nullopt, std::nullopt, std::nullopt, std::nullopt).value().size(),
            200u);
}

}  // namespace
}  // namespace morvex::engine::persistence
