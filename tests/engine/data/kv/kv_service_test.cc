/*
 * Drives the KV service over cache storage: puts, deletes, batches, versioned and timed reads,
 * paging, scans and sampling, with the exact error for each refused request. Most tests take a
 * service from the fixture's database through kv(), write, then feed the versions, timestamps and
 * cursors they got back into later reads. Where a test needs the layer beneath, it opens a
 * StoragePersistence, loads a control plane from it and builds a DataServiceView by hand, which
 * allows a branch that does not exist and direct reads of storage rows. Refusals are checked
 * twice, by code and message and by reading the data again afterwards.
 */
#include "engine/data/kv/kv_service.h"

#include <gtest/gtest.h>

#include "engine/api/database.h"
#include "engine/control/control_bootstrap.h"
#include "engine/control/space_catalog.h"
#include "engine/persistence/row_key.h"

#include <functional>
#include "fixtures/engine_values.h"
#include "fixtures/rows.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::kv {
namespace {

using Bytes = std::vector<uint8_t>;

using test::key;
using test::bytes_of;
using test::name;
using test::space;

using test::expect_error;

// googletest builds a new fixture object for each test, so every test starts with its own database
// and may reuse keys such as "a" or "k" without seeing another test's rows.
class KvServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api::DatabaseOpenSettings settings;
    // 256 << 20 is 268,435,456 bytes, or 256 MiB. The largest single value written below is just
    // under 16 MiB, so the budget has to stay well above that.
    settings.memory_budget_bytes = uint64_t{256} << 20;
    auto opened = api::Database::open_cache(settings);
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to use a
    // null db_.
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    db_ = std::move(opened).value();
  }
  // Varies only the space; the branch is fixed to "default". The result is unwrapped with value(),
  // so this helper suits only lookups that must succeed. The case for a missing branch calls
  // db_->kv itself to get at the error.
  KvService kv(std::string space_name = "default") {
    return db_->kv(name("default"), space(std::move(space_name))).value();
  }
  // Lists keys as strings so that they compare with plain literals. A prefix of nullopt lists the
  // whole space.
  std::vector<std::string> listed(const KvService& service, std::optional<Bytes> prefix = std::nullopt) {
    std::vector<std::string> out;
    auto keys = service.list(prefix);
    // A fatal ASSERT needs a function returning void, so a failed list is recorded here without
    // stopping. The value_or below then turns it into an empty result instead of reading a value
    // that is not there.
    EXPECT_TRUE(keys.has_value());
    for (const auto& k : keys.value_or(std::vector<KvKey>{})) out.emplace_back(k.bytes().begin(), k.bytes().end());
    return out;
  }

  // Destroyed with the fixture, after the test body has returned, so it outlives the services held
  // in local variables there.
  std::unique_ptr<api::Database> db_;
};

// `created` tells whether a live value was missing before the put, not whether the key is new to
// storage. An empty value counts as live, so the second put reports false, while a put over a
// tombstone reports true again.
TEST_F(KvServiceTest, WritesReportWhatTheyFoundAndDeletesOfNothingCommitNothing) {
  KvService service = kv();
  ASSERT_OK_AND_ASSIGN(auto first, service.put(key("k"), {}));
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.commit.put_count, 1u);
  EXPECT_EQ(first.commit.delete_count, 0u);
  EXPECT_EQ(first.commit.durability, DataCommitDurability::NotDurable);
  // The outer optional says whether the key is live, the inner value may have no bytes. Both
  // checks are needed to tell an empty value from a missing key.
  ASSERT_OK_AND_ASSIGN(auto empty, service.get_versioned(key("k")));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->value.empty());
  ASSERT_OK_AND_ASSIGN(auto second, service.put(key("k"), {1}));
  EXPECT_FALSE(second.created);
  ASSERT_OK_AND_ASSIGN(auto removed, service.remove(key("k")));
  EXPECT_TRUE(removed.deleted);
  ASSERT_TRUE(removed.commit.has_value());
  EXPECT_EQ(removed.commit->put_count, 0u);
  EXPECT_EQ(removed.commit->delete_count, 1u);
  // Two kinds of nothing: "k" has history but ends in a tombstone, "never" has no rows at all.
  // Both must answer without a commit.
  for (std::string_view k : {"k", "never"}) {
    ASSERT_OK_AND_ASSIGN(auto again, service.remove(key(k)));
    EXPECT_FALSE(again.deleted);
    EXPECT_FALSE(again.commit.has_value());
  }
  // History comes newest first: index 0 is the delete, 1 the put of {1}, 2 the first, empty put.
  // The tombstone's value is nullopt, which keeps it apart from a stored empty value.
  ASSERT_OK_AND_ASSIGN(auto history, service.get_versions(key("k")));
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->size(), 3u);  // the second delete added nothing
  EXPECT_TRUE((*history)[0].tombstone);
  EXPECT_FALSE((*history)[0].value.has_value());
  EXPECT_EQ((*history)[1].value, Bytes{1});
  ASSERT_OK_AND_ASSIGN(auto revived, service.put(key("k"), {2}));
  EXPECT_TRUE(revived.created);
  // A key that was not written at all gives nullopt rather than an empty list, so callers must
  // check the optional before they read the rows.
  ASSERT_OK_AND_ASSIGN(auto never, service.get_versions(key("never")));
  EXPECT_FALSE(never.has_value());
}

// A space enters the catalog through its first write, not when a service for it is built. The test
// uses its own store because it has to read the catalog row and compare commit versions.
TEST_F(KvServiceTest, FirstWriteRegistersItsSpaceInTheSameCommit) {
  auto store = persistence::StoragePersistence::open_with_budget(persistence::PersistenceTarget::cache(), {}).value();
  ASSERT_OK_AND_ASSIGN(auto plane, control::bootstrap_or_load(*store, true, std::nullopt));
  KvService service(DataServiceView(*store, plane, name("default"), space("fresh")));
  ASSERT_OK_AND_ASSIGN(auto record, service.branch_record());
  ASSERT_OK_AND_ASSIGN(auto before, control::registered_spaces(*store, record));
  // The one space is "default", as the list after the put shows. Building the service for "fresh"
  // and fetching its branch record have registered nothing.
  EXPECT_EQ(before.size(), 1u);
  ASSERT_OK_AND_ASSIGN(auto put, service.put(key("a"), {1}));
  // The receipt counts the caller's own row only. The catalog row written in the same commit is
  // left out, so put_count stays 1 for a put that also registers its space.
  EXPECT_EQ(put.commit.put_count, 1u);
  ASSERT_OK_AND_ASSIGN(auto after, control::registered_spaces(*store, record));
  EXPECT_EQ(after, (std::vector<ProductSpace>{space("default"), space("fresh")}));
  // Catalog rows lie in the same storage branch as the data but under their own row class, so the
  // address needs all three parts: key, branch id and class.
  ASSERT_OK_AND_ASSIGN(auto row, store->read_row(persistence::RowAddress{persistence::space_catalog_key("fresh"),
                                                                         record.storage_branch_id,
                                                                         persistence::RowClass::SpaceControl},
                                                 std::nullopt));
  ASSERT_TRUE(row.has_value());
  // Equal versions show that the catalog row and the KV row landed in one commit. With two commits
  // a reader could meet one without the other.
  EXPECT_EQ(row->commit_version, put.commit.version.get());
  // The second write registers nothing more.
  ASSERT_OK_AND_ASSIGN(auto again, service.put(key("b"), {1}));
  ASSERT_OK_AND_ASSIGN(auto row_again, store->read_row(persistence::RowAddress{persistence::space_catalog_key("fresh"),
                                                                               record.storage_branch_id,
                                                                               persistence::RowClass::SpaceControl},
                                                       std::nullopt));
  // The catalog row still carries the version of the first put although the second put has moved
  // on to a later one, so it was not rewritten.
  EXPECT_EQ(row_again->commit_version, put.commit.version.get());
  EXPECT_GT(again.commit.version, put.commit.version);
}

// Building the view by hand does not fail for an unknown branch; the refusal comes from the
// operations. An absent record and a record marked deleted must give the same code and message.
TEST_F(KvServiceTest, DeletedBranchIsTreatedAsMissing) {
  auto store = persistence::StoragePersistence::open_with_budget(persistence::PersistenceTarget::cache(), {}).value();
  ASSERT_OK_AND_ASSIGN(auto plane, control::bootstrap_or_load(*store, true, std::nullopt));
  KvService service(DataServiceView(*store, plane, name("gone"), space("default")));
  expect_error(service.put(key("a"), {}), "not_found.engine.branch", "branch `gone` does not exist");
  // Puts a record with Deleted status straight into the control plane. The name now leads to a
  // record, so the calls below go through the status check rather than the plain absence tested
  // above.
  auto gone = branch::BranchCatalogRecord::root(name("gone"), 1);
  gone.status = branch::BranchStatus::Deleted;
  plane.store_record(gone);
  expect_error(service.put(key("a"), {}), "not_found.engine.branch", "branch `gone` does not exist");
  expect_error(service.get_versioned(key("a")), "not_found.engine.branch", "branch `gone` does not exist");
  expect_error(service.count(std::nullopt), "not_found.engine.branch", "branch `gone` does not exist");
  // A limit of 0 answers before the lookup.
  EXPECT_OK(service.list_page(std::nullopt, std::nullopt, 0));
}

// Reads at a timestamp include the commit made at that timestamp. The versions of "a" and the
// order of the four puts matter: the last one overwrites "a", so a timed read that returned the
// latest state would show {9}.
TEST_F(KvServiceTest, ReadsAsOfTimestampsAndPagesAcrossDeletions) {
  KvService service = kv();
  ASSERT_OK_AND_ASSIGN(auto a, service.put(key("a"), {1}));
  ASSERT_OK_AND_ASSIGN(auto b, service.put(key("b"), {2}));
  ASSERT_OK_AND_ASSIGN(auto c, service.put(key("c"), {3}));
  ASSERT_OK(service.put(key("a"), {9}));
  ASSERT_OK_AND_ASSIGN(auto at_a, service.get_versioned_at(key("a"), a.commit.timestamp));
  ASSERT_TRUE(at_a.has_value());
  EXPECT_EQ(at_a->value, Bytes{1});
  // At b's timestamp "a" and "b" are live and "c" is not yet written, which makes 2.
  ASSERT_OK_AND_ASSIGN(uint64_t count_at_b, service.count_at(std::nullopt, b.commit.timestamp));
  EXPECT_EQ(count_at_b, 2u);
  // Needs a free tick between the two commits. With a at 100 and b at 102, 101 lies after a and
  // before b; with b at 101 there is no such instant and the check is skipped.
  if (b.commit.timestamp.get() > a.commit.timestamp.get() + 1) {
    ASSERT_OK_AND_ASSIGN(auto before_b, service.get_versioned_at(key("b"), core::Timestamp(b.commit.timestamp.get() - 1)));
    EXPECT_FALSE(before_b.has_value());
  }
  // Four puts but three keys: the overwrite of "a" adds a version, not a key.
  ASSERT_OK_AND_ASSIGN(uint64_t latest, service.count(std::nullopt));
  EXPECT_EQ(latest, 3u);
  // A timestamp ahead of the committed history is an error, not a read of the latest state. The
  // value stays one below the 64-bit maximum.
  auto future = service.get_versioned_at(key("a"), core::Timestamp(UINT64_MAX - 1));
  ASSERT_FALSE(future.has_value());
  EXPECT_EQ(future.error().code(), "history_unavailable.engine.persistence_history");
  EXPECT_EQ(future.error().message(), "requested persistence history is unavailable");

  ASSERT_OK_AND_ASSIGN(auto first, service.list_page(std::nullopt, std::nullopt, 2));
  EXPECT_EQ(first.keys, (std::vector<KvKey>{key("a"), key("b")}));
  ASSERT_TRUE(first.has_more);
  // The cursor is the last key handed out, and the next page starts strictly after it.
  EXPECT_EQ(first.cursor, key("b"));
  // Removes the very key the cursor names. The cursor is a position in key order, not a reference
  // to a live row, so the next page still goes on to "c".
  ASSERT_OK(service.remove(key("b")));
  ASSERT_OK_AND_ASSIGN(auto second, service.list_page(std::nullopt, first.cursor, 2));
  EXPECT_EQ(second.keys, std::vector<KvKey>{key("c")});
  // The last page reports no more rows and carries no cursor, so a loop over pages can end on
  // either sign.
  EXPECT_FALSE(second.has_more);
  EXPECT_FALSE(second.cursor.has_value());
  // With a limit of 0 has_more is false even though "a" and "c" are live, so it must not be taken
  // as a sign that the space is empty.
  ASSERT_OK_AND_ASSIGN(auto empty, service.list_page(std::nullopt, std::nullopt, 0));
  EXPECT_TRUE(empty.keys.empty());
  EXPECT_FALSE(empty.has_more);
  // A cursor below the prefix starts at the prefix; one past every key ends.
  ASSERT_OK_AND_ASSIGN(auto below, service.list_page(bytes_of("c"), key("a"), 5));
  EXPECT_EQ(below.keys, std::vector<KvKey>{key("c")});
  ASSERT_OK_AND_ASSIGN(auto past, service.list_page(std::nullopt, key("zzz"), 5));
  EXPECT_TRUE(past.keys.empty());
  // The timestamp of c still sees b.
  ASSERT_OK_AND_ASSIGN(auto old_page, service.list_at_page(std::nullopt, std::nullopt, 10, c.commit.timestamp));
  EXPECT_EQ(old_page.keys.size(), 3u);
}

// Limits count live rows, not the storage rows passed on the way. The test lays 1000 tombstones
// between "a" and "z"; a scan that charged markers against its limit would stop among them and
// return too little.
TEST_F(KvServiceTest, ScansPassRunsOfDeletionMarkers) {
  KvService service = kv();
  std::vector<std::pair<KvKey, KvValue>> pairs;
  // Adding 10000 gives each number five digits, d10000 to d10999, so byte order and numeric order
  // agree and the keys form one unbroken run.
  for (int i = 0; i < 1000; ++i) pairs.emplace_back(key("d" + std::to_string(10000 + i)), KvValue{1});
  ASSERT_OK(service.put_batch(std::move(pairs)));
  ASSERT_OK_AND_ASSIGN(auto record, service.branch_record());
  SeenKeys seen;
  std::vector<persistence::RowMutation> deletes;
  for (int i = 0; i < 1000; ++i) {
    // Builds the deletes from the service's lower-level steps: encode the key, turn it into a row
    // address, then hand all mutations to commit_batch as one commit.
    ASSERT_OK_AND_ASSIGN(auto row_key, service.encode_batch_key(key("d" + std::to_string(10000 + i)), seen));
    deletes.push_back(persistence::RowDelete{service.row_address(record, row_key)});
  }
  ASSERT_OK_AND_ASSIGN(auto receipt, service.commit_batch(record, std::move(deletes)));
  EXPECT_EQ(receipt.delete_count, 1000u);
  ASSERT_OK(service.put(key("z"), {2}));
  ASSERT_OK(service.put(key("a"), {3}));
  // Starts at "b", so the first storage rows met are the 1000 markers; the single row asked for is
  // "z" behind them.
  ASSERT_OK_AND_ASSIGN(auto one, service.scan_range(key("b"), std::nullopt, 1));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].key, key("z"));
  // The prefix holds nothing but markers, so the page is empty even though storage still has rows
  // under it.
  ASSERT_OK_AND_ASSIGN(auto page, service.list_page(bytes_of("d"), std::nullopt, 1));
  EXPECT_TRUE(page.keys.empty());
  // The same run crossed from a cursor instead of a start key.
  ASSERT_OK_AND_ASSIGN(auto after_a, service.list_page(std::nullopt, key("a"), 1));
  EXPECT_EQ(after_a.keys, std::vector<KvKey>{key("z")});
  ASSERT_OK_AND_ASSIGN(uint64_t count, service.count(std::nullopt));
  EXPECT_EQ(count, 2u);
  // The upper bound is exclusive: "a" is live, yet a range from "a" to "a" holds nothing.
  ASSERT_OK_AND_ASSIGN(auto equal_bounds, service.scan_range(key("a"), key("a"), std::nullopt));
  EXPECT_TRUE(equal_bounds.empty());
  // Answers line up with the request by position. A repeated key is answered twice here, whereas
  // put_batch and delete_batch refuse duplicates, and a missing key leaves an empty slot.
  std::vector<KvKey> asked = {key("a"), key("never"), key("a")};
  ASSERT_OK_AND_ASSIGN(auto got, service.batch_get(asked));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].has_value() && !got[1].has_value() && got[2].has_value());
}

// The lent rows of scan_each are the rows scan returns, in its order: past
// deletions, overwrites, empty values, keys of any bytes, and not another
// space's rows; an early false ends the read; a missing branch refuses alike.
TEST_F(KvServiceTest, ScanEachLendsTheRowsScanReturns) {
  KvService service = kv();
  // A row in a second space of the same database. It must not appear in the results, nor in the
  // count of 222 below.
  ASSERT_OK(kv("elsewhere").put(key("m"), {9}));
  std::vector<std::pair<KvKey, KvValue>> pairs;
  // Value lengths cycle from 0 to 6 bytes, so empty values occur throughout the run and not just
  // at its end.
  for (int i = 0; i < 300; ++i) pairs.emplace_back(key("r" + std::to_string(1000 + i)), KvValue(i % 7, 0xAB));
  // Braces make the value the two bytes 00 FF; the parentheses in the loop above mean a length and
  // a fill byte. The zero and FF bytes in the key check that the key encoding brings back
  // arbitrary bytes.
  pairs.emplace_back(KvKey::create(Bytes{0x00, 0xFF, 0x00}).value(), KvValue{0, 0xFF});
  pairs.emplace_back(KvKey::create(Bytes{0xFF}).value(), KvValue{});
  ASSERT_OK(service.put_batch(std::move(pairs)));
  for (int i = 0; i < 300; i += 3) ASSERT_OK(service.remove(key("r" + std::to_string(1000 + i))));
  // Writes 60 keys, i = 1, 6, 11 up to 296. Those also divisible by 3 (6, 21, 36 up to 291) are 20
  // removed keys brought back; the other 40 overwrite live rows and leave the count unchanged.
  for (int i = 1; i < 300; i += 5) ASSERT_OK(service.put(key("r" + std::to_string(1000 + i)), {7, 7}));
  ASSERT_OK_AND_ASSIGN(auto scanned, service.scan(std::nullopt, std::nullopt));
  std::vector<KvScanRow> lent;
  ASSERT_OK(service.scan_each([&](const KvScanRowView& row) {
    // Copies the lent key and value into an owning row, so the comparison after the scan does not
    // depend on memory that was lent for the callback.
    lent.push_back(KvScanRow{KvKey::create(Bytes(row.key.begin(), row.key.end())).value(),
                             KvValue(row.value.begin(), row.value.end()), row.version, row.timestamp});
    return true;
  }));
  EXPECT_EQ(lent, scanned);
  EXPECT_EQ(lent.size(), 222u);  // 302 put, 100 removed, 20 of those put again
  size_t visits = 0;
  // Returns true four times and false on the fifth call, so the visit that stops the scan is
  // counted too. Stopping early is a success, not an error.
  ASSERT_OK(service.scan_each([&](const KvScanRowView&) { return ++visits < 5; }));
  EXPECT_EQ(visits, 5u);

  auto store = persistence::StoragePersistence::open_with_budget(persistence::PersistenceTarget::cache(), {}).value();
  ASSERT_OK_AND_ASSIGN(auto plane, control::bootstrap_or_load(*store, true, std::nullopt));
  KvService gone(DataServiceView(*store, plane, name("gone"), space("default")));
  expect_error(gone.scan_each([](const KvScanRowView&) { return true; }), "not_found.engine.branch",
               "branch `gone` does not exist");
}

// A prefix matches bytes, and a key equal to the prefix is part of the result. An empty prefix and
// no prefix at all both list the whole space.
TEST_F(KvServiceTest, ListsByBytePrefix) {
  KvService service = kv();
  for (std::string_view k : {"a", "ab", "abc", "abd", "b"}) ASSERT_OK(service.put(key(k), {}));
  EXPECT_EQ(listed(service, bytes_of("ab")), (std::vector<std::string>{"ab", "abc", "abd"}));
  EXPECT_EQ(listed(service, Bytes{}).size(), 5u);
  EXPECT_EQ(listed(service).size(), 5u);
  // Samples are spread evenly over key order. Three of five keys take positions i x 5 / 3 rounded
  // down, that is 0, 1 and 3 of a, ab, abc, abd, b; total reports all matching keys, not the
  // number returned.
  ASSERT_OK_AND_ASSIGN(auto sample, service.sample(std::nullopt, 3));
  EXPECT_EQ(sample.total, 5u);
  ASSERT_EQ(sample.items.size(), 3u);
  EXPECT_EQ(sample.items[0].key, key("a"));   // position 0
  EXPECT_EQ(sample.items[1].key, key("ab"));  // position 1
  EXPECT_EQ(sample.items[2].key, key("abd")); // position 3
  // The same rule without storage: 0, 10 / 3 = 3 and 20 / 3 = 6. Asking for as many as there are
  // gives each position once, asking for 0 gives none.
  EXPECT_EQ(sample_positions(10, 3), (std::vector<uint64_t>{0, 3, 6}));
  EXPECT_EQ(sample_positions(10, 10).size(), 10u);
  EXPECT_TRUE(sample_positions(10, 0).empty());
}

// Each refused request leaves storage exactly as it was.
TEST_F(KvServiceTest, BadInputIsRefusedAndChangesNothing) {
  KvService service = kv();
  ASSERT_OK(service.put(key("keep"), {1}));
  // Captures one string per live key, such as "default:keep#1@" followed by its newest version.
  // The version count and newest version reveal a rewrite that would leave the list of keys the
  // same. "fresh" is included because several refused batches aim at it, so a partial write would
  // show up there.
  auto snapshot = [&] {
    std::vector<std::string> state;
    for (std::string space_name : {"default", "fresh"}) {
      KvService view = kv(space_name);
      auto keys = view.list(std::nullopt);
      EXPECT_TRUE(keys.has_value());
      for (const auto& k : keys.value_or(std::vector<KvKey>{})) {
        auto history = view.get_versions(k);
        std::vector<KvHistoryRow> versions = history.has_value() ? history->value_or(std::vector<KvHistoryRow>{})
                                                                 : std::vector<KvHistoryRow>{};
        // History is newest first, so index 0 holds the latest version.
        std::string newest = versions.empty() ? "none" : std::to_string(versions[0].version.get());
        state.push_back(space_name + ":" + std::string(k.bytes().begin(), k.bytes().end()) + "#" +
                        std::to_string(versions.size()) + "@" + newest);
      }
    }
    return state;
  };
  const auto before = snapshot();
  // Two different values for one key in a single batch. The whole batch must be refused rather
  // than letting either value win.
  auto dup = [&] {
    std::vector<std::pair<KvKey, KvValue>> pairs;
    pairs.emplace_back(key("x"), KvValue{1});
    pairs.emplace_back(key("x"), KvValue{2});
    return kv("fresh").put_batch(std::move(pairs));
  };
  // One row over the bound of 4096; none of the first 4096 may be stored.
  auto oversized_batch = [&] {
    std::vector<std::pair<KvKey, KvValue>> pairs;
    for (int i = 0; i < 4097; ++i) pairs.emplace_back(key("k" + std::to_string(i)), KvValue{});
    return kv().put_batch(std::move(pairs));
  };
  // Each request is held as a function so that it runs inside the loop, after the state to compare
  // with has been taken, and not while the table is being built.
  struct Case {
    std::string label;
    std::function<diagnostics::EngineResult<void>()> run;
    std::string_view code;
    std::string_view message;
  };
  // The requests return different value types. Dropping the value and keeping the error gives them
  // one common type for the table.
  auto drop_value = [](auto result) -> diagnostics::EngineResult<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  // An empty mutation list is tried at two levels, put_batch and commit_batch, and both must
  // refuse it alike. The missing branch is refused by db_->kv itself, before there is a service to
  // call.
  const Case cases[] = {
      {"empty key", [&] { return drop_value(KvKey::create(Bytes{})); }, "invalid_argument.engine.kv_key",
       "KV key must not be empty"},
      {"empty text key", [&] { return drop_value(KvKey::from_text("")); }, "invalid_argument.engine.kv_key",
       "KV key must not be empty"},
      {"empty batch", [&] { return drop_value(kv("fresh").put_batch({})); }, "invalid_argument.engine.kv_batch",
       "KV batch must contain at least one mutation"},
      {"empty commit", [&] { return drop_value(service.commit_batch(service.branch_record().value(), {})); },
       "invalid_argument.engine.kv_batch", "KV batch must contain at least one mutation"},
      {"duplicate keys", [&] { return drop_value(dup()); }, "invalid_argument.engine.kv_batch_duplicate_key",
       "KV batch contains duplicate keys"},
      {"reserved space", [&] { return drop_value(ProductSpace::create("_system_")); },
       "invalid_argument.engine.product_space_reserved", "product space is reserved for engine control data"},
      {"missing branch", [&] { return drop_value(db_->kv(name("nope"), space("default"))); }, "not_found.engine.branch",
       "branch `nope` does not exist"},
      {"batch over 4096 rows", [&] { return drop_value(oversized_batch()); }, "invalid_argument.engine.persistence",
       "persistence request was invalid: a commit of 4097 row mutations exceeds the bound of 4096"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_error(c.run(), c.code, c.message);
    // Compared after each request, so the trace label names the first one that changed something.
    EXPECT_EQ(snapshot(), before);
  }
}

// Takes both storage limits at their exact edge: the largest batch and the largest row are
// accepted, and one byte more in the row is refused.
TEST_F(KvServiceTest, StorageBoundsAtTheEdge) {
  KvService service = kv();
  std::vector<std::pair<KvKey, KvValue>> pairs;
  for (int i = 0; i < 4096; ++i) pairs.emplace_back(key("k" + std::to_string(i)), KvValue{});
  ASSERT_OK_AND_ASSIGN(auto batch, service.put_batch(std::move(pairs)));
  EXPECT_EQ(batch.commit.put_count, 4096u);
  // The first and last keys share the receipt's version, so the 4096 rows went in as one commit
  // and were not split.
  ASSERT_OK_AND_ASSIGN(auto first, service.get_versioned(key("k0")));
  ASSERT_OK_AND_ASSIGN(auto last, service.get_versioned(key("k4095")));
  EXPECT_EQ(first->version, batch.commit.version);
  EXPECT_EQ(last->version, batch.commit.version);

  // A row is its storage key + value + 38 encoded bytes, at most 16 MiB. The
  // storage key: the 16-byte branch id, the 3 bytes naming the storage space
  // and its 2 framing bytes, the engine row key (0x01 'k' u16 length
  // "default" "big") with its one zero byte escaped, and a 2-byte terminator.
  constexpr size_t kRowLimit = 16'777'216;
  // 4 bytes for 0x01, 'k' and the u16 length, 7 for "default", 3 for "big": 14 in all. Another
  // space or key name changes these figures.
  const size_t row_key_bytes = 4 + 7 + 3;
  // 16 + 3 + 2 + 14 + 1 + 2 = 38. The one zero byte that needs an escape is in the u16 length,
  // since 7 is stored as 00 and 07.
  const size_t storage_key_bytes = 16 + 3 + 2 + row_key_bytes + 1 + 2;
  // 16,777,216 - 38 - 38 = 16,777,140 bytes of value, where the first 38 is the row encoding and
  // the second the storage key.
  const size_t largest = kRowLimit - 38 - storage_key_bytes;
  ASSERT_OK(service.put(key("big"), KvValue(largest, 0xAB)));
  ASSERT_OK_AND_ASSIGN(auto stored, service.get_versioned(key("big")));
  ASSERT_TRUE(stored.has_value());
  const KvVersionedValue stored_value = *stored;
  EXPECT_EQ(stored_value.value.size(), largest);
  auto refused = service.put(key("big"), KvValue(largest + 1, 0xCD));
  expect_error(refused, "invalid_argument.engine.persistence", "persistence request was invalid: a single committed row exceeds the maximum encodable size");
  ASSERT_OK_AND_ASSIGN(auto unchanged, service.get_versioned(key("big")));
  ASSERT_TRUE(unchanged.has_value());
  // The version is still that of the accepted put, so the refused one left no new row behind.
  EXPECT_EQ(unchanged->version, stored_value.version);
}

// Results match the request by position, and only live keys turn into deletes. When none is live
// there is no commit, as with a single remove.
TEST_F(KvServiceTest, DeleteBatchDeletesTheLiveKeysInOneCommit) {
  KvService service = kv();
  std::vector<std::pair<KvKey, KvValue>> pairs;
  // One key more than a commit may hold, so the puts have to be split in two: 4096 rows, then the
  // last one alone.
  for (int i = 0; i < 4097; ++i) pairs.emplace_back(key("d" + std::to_string(i)), KvValue{});
  // Collected before pop_back below, so that it names all 4097 keys.
  std::vector<KvKey> all;
  for (const auto& pair : pairs) all.push_back(pair.first);
  // Copies the last pair before it is popped; the rest then fits one batch exactly.
  std::vector<std::pair<KvKey, KvValue>> last{pairs.back()};
  pairs.pop_back();
  ASSERT_OK(service.put_batch(std::move(pairs)));
  ASSERT_OK(service.put_batch(std::move(last)));

  // One mutation too many: refused whole, every key still there.
  expect_error(service.delete_batch(all), "invalid_argument.engine.persistence", "persistence request was invalid: a commit of 4097 row mutations exceeds the bound of 4096");
  ASSERT_OK_AND_ASSIGN(auto count, service.count(std::nullopt));
  EXPECT_EQ(count, 4097u);

  const std::vector<KvKey> mixed{key("d0"), key("never"), key("d1")};
  ASSERT_OK_AND_ASSIGN(auto deleted, service.delete_batch(mixed));
  // "never" gets false in its own slot and adds no mutation, so three keys asked for give a
  // delete_count of 2.
  EXPECT_EQ(deleted.deleted, (std::vector<bool>{true, false, true}));
  ASSERT_TRUE(deleted.commit.has_value());
  EXPECT_EQ(deleted.commit->delete_count, 2u);
  ASSERT_OK_AND_ASSIGN(auto again, service.delete_batch(mixed));
  EXPECT_EQ(again.deleted, (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(again.commit.has_value());

  // A batch with no keys is an error, whereas the batch above with keys but nothing live succeeds
  // without a commit.
  expect_error(service.delete_batch({}), "invalid_argument.engine.kv_batch", "KV batch must contain at least one mutation");
  const std::vector<KvKey> twice{key("d2"), key("d2")};
  expect_error(service.delete_batch(twice), "invalid_argument.engine.kv_batch_duplicate_key",
               "KV batch contains duplicate keys");
  // The duplicate is refused before the first mention of "d2" takes effect.
  ASSERT_OK_AND_ASSIGN(auto still, service.exists(key("d2")));
  EXPECT_TRUE(still);
}

}  // namespace
}  // namespace morvex::engine::data::kv
