/*
 * Compares scans, paged key listings, counts and samples of a vector collection with expected
 * results, in the largest test with an in-memory map changed in step with the database. The
 * fixture opens a database holding one collection of dimension 2; tests write through the service
 * or commit raw rows through its store, then read back through scans(). Raw commits supply the
 * deletes, the markers on unwritten keys and the undecodable rows. Receipts carry the version and
 * timestamp used by later as-of reads, so the model copied beside a receipt has to be taken before
 * the next commit changes it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/data/vector/vector_service.h"
#include "engine/persistence/data_model_keys.h"
#include "fixtures/result_matchers.h"
#include "fixtures/vector_service_values.h"

namespace morvex::engine::data::vector {
namespace {

using test::expect_error;
using test::vector_collection;
using test::vector_config;
using test::vector_embedding;
using test::vector_key;
using test::vector_metadata;

// Live vectors by key; std::string orders by unsigned bytes, as storage does.
using VectorScanModel = std::map<std::string, VectorVersionedEntry>;

// The map's order carries over to the result, so comparing with it checks the order of a listing
// as well as its content. The default empty prefix matches every key.
std::vector<std::string> keys_of(const VectorScanModel& model, const std::string& prefix = "") {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : model) {
    if (key.starts_with(prefix)) keys.push_back(key);
  }
  return keys;
}

// Keeps the order of the entries as given instead of sorting, so an out-of-order scan fails the
// comparison.
std::vector<std::string> keys_of(const std::vector<VectorVersionedEntry>& entries) {
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.entry.key);
  return keys;
}

class VectorScanTest : public ::testing::Test {
 protected:
  // Keeps the timestamp of the creating commit, because reading one unit earlier must find no
  // collection.
  void SetUp() override {
    db_ = test::open_vector_test_database();
    ASSERT_OK_AND_ASSIGN(auto created, service().collections().create_collection(docs_, vector_config(2)));
    created_at_ = created.timestamp;
  }
  VectorService service() { return test::vector_service_of(*db_); }
  // Commits rows without going through writes(), so a test can store bytes or deletes of its own
  // making. The check is an EXPECT because the fatal ASSERT macros cannot be used in a function
  // that returns a value.
  DataCommitReceipt commit_raw(std::vector<persistence::RowMutation> mutations) {
    VectorService s = service();
    auto receipt = s.store().commit_batch(s.branch_record().value(), std::move(mutations));
    EXPECT_TRUE(receipt.has_value()) << receipt.error().debug_string();
    return receipt.value();
  }
  persistence::RowAddress address(const std::string& key, const VectorCollectionName& collection) {
    VectorService s = service();
    return s.store().vector_address(s.branch_record().value(), collection, vector_key(key));
  }
  // Puts a delete for each key into one commit without looking whether the key is stored, so the
  // single receipt marks the point at which they all vanish.
  DataCommitReceipt remove(const std::vector<std::string>& keys) {
    std::vector<persistence::RowMutation> mutations;
    for (const auto& key : keys) mutations.push_back(persistence::RowDelete{address(key, docs_)});
    return commit_raw(std::move(mutations));
  }
  // The fixed embedding has two values to fit collections of dimension 2. ASSERT_OK returns only
  // from this helper; the calling test runs on after a failure.
  void write(const std::string& key, const VectorCollectionName& collection = vector_collection("docs")) {
    ASSERT_OK(service().writes().upsert(collection, vector_key(key), vector_embedding({1, 2}), std::nullopt));
  }
  // Every key of the pages chained by cursor, checking each page's shape.
  std::vector<std::string> page_through(const std::optional<std::string>& prefix, uint64_t limit,
                                        const ReadSelector& selector) {
    // An absent prefix stays absent instead of turning into an empty key, so both forms reach the
    // service and can be tested apart.
    std::optional<VectorKey> prefix_key;
    if (prefix) prefix_key = vector_key(*prefix);
    std::optional<VectorKey> cursor;
    std::vector<std::string> keys;
    // The bound turns a cursor that never advances into a failure instead of an endless loop. The
    // model test has 127 possible keys, so even a limit of 1 stays far below 1000 pages.
    for (int pages = 0; pages < 1000; ++pages) {
      auto page = service().scans().list_keys_with_selector(docs_, prefix_key, cursor, limit, selector);
      EXPECT_TRUE(page.has_value()) << page.error().debug_string();
      // EXPECT does not stop the function, so this return keeps the code below from reading a page
      // that is not there.
      if (!page) return keys;
      EXPECT_LE(page->keys.size(), limit);
      EXPECT_EQ(page->has_more, page->next_cursor.has_value());
      for (const auto& key : page->keys) keys.push_back(key.as_str());
      if (!page->has_more) return keys;
      // A page that announces more must be full, and its cursor is its last listed key. The next
      // page starts after that key; including it again would duplicate it in the joined list.
      EXPECT_EQ(page->keys.size(), limit);
      EXPECT_EQ(*page->next_cursor, page->keys.back());
      cursor = page->next_cursor;
    }
    ADD_FAILURE() << "pages never ended";
    return keys;
  }

  std::unique_ptr<api::Database> db_;
  const VectorCollectionName docs_ = vector_collection("docs");
  core::Timestamp created_at_;
};

// Runs six rounds of one batch upsert and one delete commit, saving a copy of the model after each
// commit. That leaves twelve states for the as-of reads, while the last model serves the latest
// reads.
TEST_F(VectorScanTest, ReadsAgreeWithAModelLatestAndAsOfEachCommit) {
  // More keys than one batch holds, prefixes of each other, the empty key,
  // a control byte and a multi-byte character.
  std::vector<std::string> pool = {"", "a", "a\x01", "ab", "b", "\xc3\xa9", "zz"};
  // Zero padding makes byte order equal numeric order and gives k000 to k119 shared prefixes such
  // as k0 and k11. With the seven keys above, the pool holds 127.
  for (int i = 0; i < 120; ++i) {
    char name[8];
    std::snprintf(name, sizeof(name), "k%03d", i);
    pool.emplace_back(name);
  }
  // The fixed seed repeats the same sequence of numbers on each run, so a failure can be
  // reproduced.
  std::mt19937_64 rng(37);
  VectorScanModel model;
  struct State {
    core::CommitVersion version;
    core::Timestamp timestamp;
    VectorScanModel model;
  };
  std::vector<State> states;
  for (int round = 0; round < 6; ++round) {
    std::vector<std::string> chosen = pool;
    std::shuffle(chosen.begin(), chosen.end(), rng);
    // Cutting a shuffled pool leaves 70 distinct keys, so no batch names a key twice. Two rounds
    // pick 140 keys out of 127, so at least 13 are picked again, which exercises overwriting and
    // writing after a delete.
    chosen.resize(70);
    std::vector<VectorUpsertEntry> entries;
    for (const auto& key : chosen) {
      std::optional<VectorMetadata> metadata;
      if (rng() % 2) metadata = vector_metadata("{\"round\":" + std::to_string(round) + "}");
      entries.push_back(VectorUpsertEntry{vector_key(key),
                                          vector_embedding({static_cast<float>(round), static_cast<float>(rng() % 9)}),
                                          metadata});
    }
    ASSERT_OK_AND_ASSIGN(auto written, service().writes().batch_upsert(docs_, entries));
    for (size_t i = 0; i < entries.size(); ++i) {
      // Revisions line up with the entries by index, while the whole batch shares one commit
      // version and timestamp. Assigning replaces the old entry completely, so a rewrite without
      // metadata must also drop the earlier metadata.
      model.insert_or_assign(chosen[i], VectorVersionedEntry{VectorEntry{chosen[i], entries[i].embedding.values(),
                                                                         entries[i].metadata,
                                                                         written.vector_revisions()[i]},
                                                             written.commit()->version, written.commit()->timestamp});
    }
    states.push_back({written.commit()->version, written.commit()->timestamp, model});

    // Deletes of live keys, and markers over keys that hold no vector.
    std::set<std::string> doomed;
    // Keys are gathered first and erased after the commit, since erasing from the map inside this
    // loop would invalidate its iterator. The set also merges the random pick below with a key
    // already chosen, leaving one delete per key.
    for (const auto& [key, entry] : model) {
      if (rng() % 5 == 0) doomed.insert(key);
    }
    doomed.insert(pool[rng() % pool.size()]);
    doomed.insert("never-written-" + std::to_string(round));
    const auto removed = remove({doomed.begin(), doomed.end()});
    for (const auto& key : doomed) model.erase(key);
    states.push_back({removed.version, removed.timestamp, model});
  }
  // With 64 keys or fewer, the limits of 64 and 65 below would no longer cut the full scan short.
  ASSERT_GT(model.size(), 64u);

  std::vector<VectorVersionedEntry> all;
  for (const auto& [key, entry] : model) all.push_back(entry);
  ASSERT_OK_AND_ASSIGN(auto scanned, service().scans().scan(docs_, std::nullopt, std::nullopt));
  EXPECT_EQ(scanned, all);
  // "aa" is not stored and falls between "a\x01" and "ab"; "k05" sorts just before "k050". "zzz"
  // is not past the end: the multi-byte key starts with 0xC3 and sorts after it in unsigned byte
  // order.
  for (const std::optional<std::string>& start : std::vector<std::optional<std::string>>{
           std::nullopt, "", "a", "aa", "k05", "k050", "zz", "zzz"}) {
    for (const std::optional<uint64_t> limit : {std::optional<uint64_t>(), std::optional<uint64_t>(1),
                                                std::optional<uint64_t>(5), std::optional<uint64_t>(64),
                                                std::optional<uint64_t>(65), std::optional<uint64_t>(UINT64_MAX)}) {
      SCOPED_TRACE("start " + start.value_or("(none)") + " limit " + (limit ? std::to_string(*limit) : "(none)"));
      // lower_bound finds the first key equal to or above the start, so the expected scan includes
      // its start key, unlike a page cursor, which is left out.
      auto from = start ? model.lower_bound(*start) : model.begin();
      std::vector<VectorVersionedEntry> expected;
      for (; from != model.end() && (!limit || expected.size() < *limit); ++from) expected.push_back(from->second);
      std::optional<VectorKey> start_key;
      if (start) start_key = vector_key(*start);
      ASSERT_OK_AND_ASSIGN(auto got, service().scans().scan(docs_, start_key, limit));
      EXPECT_EQ(got, expected);
    }
  }

  for (const std::optional<std::string>& prefix :
       std::vector<std::optional<std::string>>{std::nullopt, "", "a", "k0", "k11", "nothing"}) {
    // 1000 exceeds the pool and must give a single page. UINT64_MAX is the limit that would wrap
    // to 0 if one were added to it.
    for (uint64_t limit : {uint64_t{1}, uint64_t{7}, uint64_t{64}, uint64_t{1000}, UINT64_MAX}) {
      SCOPED_TRACE("prefix " + prefix.value_or("(none)") + " limit " + std::to_string(limit));
      EXPECT_EQ(page_through(prefix, limit, read_latest()), keys_of(model, prefix.value_or("")));
    }
  }
  ASSERT_OK_AND_ASSIGN(auto count, service().scans().count(docs_));
  EXPECT_EQ(count, model.size());

  // Reads old states after later commits have overwritten and deleted their keys, by timestamp and
  // by version, so both selectors must reach the same history.
  for (const auto& state : states) {
    SCOPED_TRACE("as of version " + std::to_string(state.version.get()));
    EXPECT_EQ(page_through(std::nullopt, 9, read_at_timestamp(state.timestamp)), keys_of(state.model));
    EXPECT_EQ(page_through("k0", 4, read_at_version(state.version)), keys_of(state.model, "k0"));
    ASSERT_OK_AND_ASSIGN(auto page,
                         service().scans().list_keys_at(docs_, std::nullopt, std::nullopt, 5, state.timestamp));
    std::vector<std::string> first = keys_of(state.model);
    first.resize(std::min<size_t>(first.size(), 5));
    std::vector<std::string> listed;
    for (const auto& key : page.keys) listed.push_back(key.as_str());
    EXPECT_EQ(listed, first);
    ASSERT_OK_AND_ASSIGN(auto then, service().scans().count_at(docs_, state.timestamp));
    EXPECT_EQ(then, state.model.size());
  }
  // The first state follows a batch of 70 distinct keys into an empty collection, so this count is
  // 70 whatever was deleted later.
  ASSERT_OK_AND_ASSIGN(auto before,
                       service().scans().count_with_selector(docs_, read_at_version(states.front().version)));
  EXPECT_EQ(before, states.front().model.size());

  for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{3}, all.size() - 1, all.size(), all.size() + 5}) {
    SCOPED_TRACE("sample of " + std::to_string(n));
    ASSERT_OK_AND_ASSIGN(auto sample, service().scans().sample(docs_, n));
    EXPECT_EQ(sample.total, all.size());
    std::vector<VectorVersionedEntry> expected;
    if (n >= all.size()) expected = all;
    // Picks the entry at i * total / n, rounded down. For n = total - 1 the indexes are 0 to total
    // - 2, so only the last entry is left out. The loop does not run for n = 0, so nothing is
    // divided by zero, nor for n >= total, where the whole list is expected.
    for (uint64_t i = 0; i < n && n < all.size(); ++i) expected.push_back(all[i * all.size() / n]);
    EXPECT_EQ(sample.entries, expected);
  }
}

// Spells out by hand small cases of start keys, cursors, limits and sample positions, with deleted
// rows lying between the live ones.
TEST_F(VectorScanTest, PagesSkipDeletesAndSamplesSpreadEvenly) {
  for (const char* key : {"", "a", "b", "c", "d", "e", "f", "g"}) write(key);
  remove({"b", "d", "f"});
  ASSERT_OK_AND_ASSIGN(auto count, service().scans().count(docs_));
  EXPECT_EQ(count, 5u);
  ASSERT_OK_AND_ASSIGN(auto scanned, service().scans().scan(docs_, std::nullopt, std::nullopt));
  EXPECT_EQ(keys_of(scanned), (std::vector<std::string>{"", "a", "c", "e", "g"}));
  // A start key that is not stored starts at the next stored key.
  ASSERT_OK_AND_ASSIGN(auto from_b, service().scans().scan(docs_, vector_key("b"), 2));
  EXPECT_EQ(keys_of(from_b), (std::vector<std::string>{"c", "e"}));
  ASSERT_OK_AND_ASSIGN(auto none, service().scans().scan(docs_, std::nullopt, 0));
  EXPECT_TRUE(none.empty());

  // The limit equals the number of live keys: the page is full, yet has no cursor. Whether more
  // follows depends on a further live key, not on the page being full.
  ASSERT_OK_AND_ASSIGN(auto whole, service().scans().list_keys(docs_, std::nullopt, std::nullopt, 5));
  EXPECT_EQ(whole, (VectorListPage{{vector_key(""), vector_key("a"), vector_key("c"), vector_key("e"), vector_key("g")},
                                   std::nullopt, false}));
  ASSERT_OK_AND_ASSIGN(auto first, service().scans().list_keys(docs_, std::nullopt, std::nullopt, 4));
  EXPECT_EQ(first, (VectorListPage{{vector_key(""), vector_key("a"), vector_key("c"), vector_key("e")},
                                   vector_key("e"), true}));
  // Resumes after "e", passes the deleted "f" and ends with "g".
  ASSERT_OK_AND_ASSIGN(auto rest, service().scans().list_keys(docs_, std::nullopt, first.next_cursor, 4));
  EXPECT_EQ(rest, (VectorListPage{{vector_key("g")}, std::nullopt, false}));
  // The empty key sorts first and is not listed again after itself.
  ASSERT_OK_AND_ASSIGN(auto after_empty, service().scans().list_keys(docs_, std::nullopt, vector_key(""), 1));
  EXPECT_EQ(after_empty, (VectorListPage{{vector_key("a")}, vector_key("a"), true}));
  ASSERT_OK_AND_ASSIGN(auto unmatched, service().scans().list_keys(docs_, vector_key("zz"), std::nullopt, 3));
  EXPECT_EQ(unmatched, VectorListPage{});
  // A limit of 0 gives the same empty page as a prefix without matches, with no sign that five
  // keys exist.
  ASSERT_OK_AND_ASSIGN(auto empty_page, service().scans().list_keys(docs_, std::nullopt, std::nullopt, 0));
  EXPECT_EQ(empty_page, VectorListPage{});

  const auto hundred = vector_collection("hundred");
  ASSERT_OK(service().collections().create_collection(hundred, vector_config(2)));
  std::vector<VectorUpsertEntry> entries;
  // The keys run from "000" to "099", so a key spells its own position and the sample table below
  // can be read as indexes.
  for (int i = 0; i < 100; ++i) {
    char name[8];
    std::snprintf(name, sizeof(name), "%03d", i);
    entries.push_back(VectorUpsertEntry{vector_key(name), vector_embedding({1, static_cast<float>(i)}), std::nullopt});
  }
  ASSERT_OK(service().writes().batch_upsert(hundred, entries));
  struct Case {
    uint64_t n;
    std::vector<std::string> keys;
  };
  // With 100 entries and n = 3 the positions are 0, 100 / 3 = 33 and 200 / 3 = 66, so a sample
  // starts at the first key and need not reach the last.
  for (const auto& [n, keys] : std::vector<Case>{
           {10, {"000", "010", "020", "030", "040", "050", "060", "070", "080", "090"}},
           {3, {"000", "033", "066"}},
           {1, {"000"}},
           {0, {}}}) {
    ASSERT_OK_AND_ASSIGN(auto sample, service().scans().sample(hundred, n));
    EXPECT_EQ(sample.total, 100u);
    EXPECT_EQ(keys_of(sample.entries), keys) << n;
  }
  ASSERT_OK_AND_ASSIGN(auto all_of_few, service().scans().sample(docs_, 20));
  EXPECT_EQ(all_of_few.total, 5u);
  EXPECT_EQ(all_of_few.entries, scanned);
}

// The name "a" is a prefix of "ab". If names and keys were simply joined, the rows of "ab" would
// also match a scan of "a"; the empty key is the tightest case.
TEST_F(VectorScanTest, CollectionsStayApartAndMustExistAtTheReadPoint) {
  const auto a = vector_collection("a");
  const auto ab = vector_collection("ab");
  ASSERT_OK(service().collections().create_collection(a, vector_config(2)));
  ASSERT_OK(service().collections().create_collection(ab, vector_config(2)));
  write("x", a);
  write("", ab);
  write("bx", ab);
  ASSERT_OK_AND_ASSIGN(auto in_a, service().scans().scan(a, std::nullopt, std::nullopt));
  EXPECT_EQ(keys_of(in_a), std::vector<std::string>{"x"});
  ASSERT_OK_AND_ASSIGN(auto in_ab, service().scans().scan(ab, std::nullopt, 10));
  EXPECT_EQ(keys_of(in_ab), (std::vector<std::string>{"", "bx"}));
  ASSERT_OK_AND_ASSIGN(auto keys_a, service().scans().list_keys(a, std::nullopt, std::nullopt, 10));
  EXPECT_EQ(keys_a.keys, std::vector<VectorKey>{vector_key("x")});
  ASSERT_OK_AND_ASSIGN(auto count_a, service().scans().count(a));
  EXPECT_EQ(count_a, 1u);
  ASSERT_OK_AND_ASSIGN(auto count_ab, service().scans().count(ab));
  EXPECT_EQ(count_ab, 2u);
  // Another space of the same branch holds other rows.
  VectorService other_space = test::vector_service_of(*db_, "other");
  ASSERT_OK(other_space.collections().create_collection(a, vector_config(2)));
  ASSERT_OK_AND_ASSIGN(auto other_count, other_space.scans().count(a));
  EXPECT_EQ(other_count, 0u);

  // Generic, because scans, pages, counts and samples return different result types that must all
  // carry the same error.
  const auto missing = [](auto result) {
    expect_error(result, "not_found.engine.vector_collection", "vector collection does not exist");
  };
  const auto nowhere = vector_collection("nowhere");
  // Even a limit of 0, which needs no rows, must report the missing collection instead of an empty
  // success.
  missing(service().scans().scan(nowhere, std::nullopt, 0));
  missing(service().scans().scan(nowhere, std::nullopt, std::nullopt));
  missing(service().scans().list_keys(nowhere, std::nullopt, std::nullopt, 0));
  missing(service().scans().count(nowhere));
  missing(service().scans().sample(nowhere, 0));
  // One unit before the creating commit the collection does not exist yet, although it does now,
  // so as-of reads must check existence at their own point in time.
  const core::Timestamp before(created_at_.get() - 1);
  missing(service().scans().list_keys_at(docs_, std::nullopt, std::nullopt, 5, before));
  missing(service().scans().count_at(docs_, before));
}

TEST_F(VectorScanTest, DamagedRowsFailDecodingReadsButNotKeyPagesOrCounts) {
  write("a");
  VectorService s = service();
  const auto record = s.branch_record().value();
  std::vector<persistence::RowMutation> mutations;
  mutations.push_back(persistence::RowPut{address("broken", docs_), {0x01, '[', ']'}});
  commit_raw(std::move(mutations));
  ASSERT_OK_AND_ASSIGN(auto count, service().scans().count(docs_));
  // The unreadable value counts as a live row, and the key page lists it too, since neither needs
  // to decode the value.
  EXPECT_EQ(count, 2u);
  ASSERT_OK_AND_ASSIGN(auto keys, service().scans().list_keys(docs_, std::nullopt, std::nullopt, 10));
  EXPECT_EQ(keys.keys, (std::vector<VectorKey>{vector_key("a"), vector_key("broken")}));
  EXPECT_ERROR_CODE(service().scans().scan(docs_, std::nullopt, std::nullopt), "data_loss.engine.vector_record");
  EXPECT_ERROR_CODE(service().scans().scan(docs_, std::nullopt, 5), "data_loss.engine.vector_record");
  // A sample of one from two rows takes index 0, the intact "a", yet it fails: sampling also
  // decodes rows it would not return.
  EXPECT_ERROR_CODE(service().scans().sample(docs_, 1), "data_loss.engine.vector_record");
  // Stops before the damaged row: nothing past the limit is decoded.
  ASSERT_OK_AND_ASSIGN(auto first, service().scans().scan(docs_, std::nullopt, 1));
  EXPECT_EQ(keys_of(first), std::vector<std::string>{"a"});

  // A row holding another key's record, and a row key that does not decode.
  mutations.clear();
  // The record encodes correctly but names the key "moved" while it is stored at the address of
  // "broken", so only comparing the two can expose it.
  const VectorRecord moved{docs_, vector_key("moved"), 1, vector_embedding({1, 2}), std::nullopt};
  mutations.push_back(persistence::RowPut{address("broken", docs_), encode_vector_record(moved).value()});
  // The collection's own key prefix keeps this row inside the range being read, while the appended
  // byte does not decode as a vector key. The space must be the one the fixture's service uses.
  auto bad_key = persistence::encode_vector_collection_entry_prefix(test::space("default"), docs_);
  bad_key.push_back(0xFF);
  mutations.push_back(
      persistence::RowPut{persistence::RowAddress{bad_key, record.storage_branch_id, persistence::RowClass::Vector},
                          {0x01}});
  commit_raw(std::move(mutations));
  // Starting at "broken" meets the mismatched record before the bad row key, so the record error
  // is the one reported.
  EXPECT_ERROR_CODE(service().scans().scan(docs_, vector_key("broken"), std::nullopt),
                    "data_loss.engine.vector_record");
  EXPECT_ERROR_CODE(service().scans().list_keys(docs_, std::nullopt, std::nullopt, 10), "data_loss.engine.vector_key");
  // Starting at "c" passes over "broken" but still runs into the bad key, as no valid row fills
  // the limit before it.
  EXPECT_ERROR_CODE(service().scans().scan(docs_, vector_key("c"), 3), "data_loss.engine.vector_key");
  ASSERT_OK_AND_ASSIGN(auto counted, service().scans().count(docs_));
  // Counts "a", "broken" and the row with the undecodable key, so counting depends on neither keys
  // nor values being readable.
  EXPECT_EQ(counted, 3u);
}

}  // namespace
}  // namespace morvex::engine::data::vector
