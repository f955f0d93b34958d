// The KV service against a simple versioned model: seeded random puts,
// deletes and batch puts over several spaces, then every read at the latest
// state, at commit versions and at commit timestamps, on an in-memory and a
// durable database; the durable one again after close and reopen.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/api/database.h"
#include "engine/data/kv/kv_service.h"
#include "fixtures/rows.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::engine::data::kv {
namespace {

using Bytes = std::vector<uint8_t>;

using test::bytes_of;
KvKey key(const Bytes& raw) { return KvKey::create(raw).value(); }

// One write of one key. An empty `value` vector is a live value of length zero and differs from an
// absent one.
struct ModelVersion {
  uint64_t version;
  uint64_t timestamp;
  std::optional<Bytes> value;  // absent: deleted
};

// One entry per commit, not per key: a batch put of three keys adds three ModelVersions but a
// single Commit.
struct Commit {
  uint64_t version;
  uint64_t timestamp;
  std::optional<core::Timestamp> committed_at;
};

// Per space, per key: every written version in commit order.
class KvModel {
 public:
  // Appends, so calls must come in commit order; at() and history() rely on it. Each receipt must
  // also go to commit() once, as timestamps are resolved from there.
  void record(const std::string& space, const Bytes& k, const DataCommitReceipt& receipt, std::optional<Bytes> value) {
    rows_[space][k].push_back({receipt.version.get(), receipt.timestamp.get(), std::move(value)});
  }
  void commit(const DataCommitReceipt& receipt) {
    commits_.push_back({receipt.version.get(), receipt.timestamp.get(), receipt.committed_at});
  }

  // The version a timestamp selector resolves to among this test's commits.
  uint64_t version_at_timestamp(uint64_t t) const {
    // Commits may share a timestamp, so the highest version wins. With commits (version 5, time
    // 10), (6, 10) and (7, 12), time 10 gives 6 and time 9 gives 0, which matches no commit.
    uint64_t best = 0;
    for (const auto& c : commits_) {
      if (c.timestamp <= t) best = std::max(best, c.version);
    }
    return best;
  }

  // Null means no write at or below `version`; a non-null result may still be a deletion. The
  // pointer goes into the row's vector, so a later record() of that key can invalidate it.
  const ModelVersion* at(const std::string& space, const Bytes& k, uint64_t version) const {
    auto s = rows_.find(space);
    if (s == rows_.end()) return nullptr;
    auto r = s->second.find(k);
    if (r == s->second.end()) return nullptr;
    const ModelVersion* found = nullptr;
    // The last match is the newest, since versions ascend: with 3, 8 and 12 stored, a read at 10
    // finds 8.
    for (const auto& v : r->second) {
      if (v.version <= version) found = &v;
    }
    return found;
  }
  // Folds "never written" and "deleted" into one empty result. Callers pass UINT64_MAX for the
  // latest state.
  std::optional<Bytes> live(const std::string& space, const Bytes& k, uint64_t version) const {
    const ModelVersion* v = at(space, k, version);
    if (v == nullptr) return std::nullopt;
    return v->value;
  }
  // The map sorts keys by unsigned bytes, so the result is already in the order the service's
  // listings are compared against.
  std::vector<Bytes> keys(const std::string& space, uint64_t version, const Bytes& prefix) const {
    std::vector<Bytes> out;
    auto s = rows_.find(space);
    if (s == rows_.end()) return out;
    for (const auto& [k, versions] : s->second) {
      // The length test must come first, because std::equal reads prefix.size() bytes from `k`.
      // live() is tested for presence only, so a key with an empty value is listed.
      if (k.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), k.begin()) && live(space, k, version)) {
        out.push_back(k);
      }
    }
    return out;
  }
  const std::vector<ModelVersion>* history(const std::string& space, const Bytes& k) const {
    auto s = rows_.find(space);
    if (s == rows_.end()) return nullptr;
    auto r = s->second.find(k);
    return r == s->second.end() ? nullptr : &r->second;
  }
  // Empty both for an unknown version and for a commit whose receipt carried no time.
  std::optional<core::Timestamp> committed_at(uint64_t version) const {
    for (const auto& c : commits_) {
      if (c.version == version) return c.committed_at;
    }
    return std::nullopt;
  }
  const std::vector<Commit>& commits() const { return commits_; }

 private:
  std::map<std::string, std::map<Bytes, std::vector<ModelVersion>>> rows_;
  std::vector<Commit> commits_;
};

const std::vector<std::string> kSpaces = {"default", "s1", "s\t2"};
// Twelve keys are few enough that random steps keep overwriting and deleting the same ones. They
// include nested prefixes, an embedded zero byte and keys of 0xFF.
const std::vector<Bytes> kUniverse = {bytes_of("a"),  bytes_of("ab"), bytes_of("abc"), bytes_of("abd"), bytes_of("b"),
                                      bytes_of("ba"), bytes_of("c"),  Bytes{0x00},   Bytes{'a', 0x00, 'z'},
                                      Bytes{0xFF}, Bytes{0xFF, 0xFF}, bytes_of("zz")};
// The empty prefix matches every key and "q" none. 0xFF is the edge case where no larger byte
// exists to bound the range from above.
const std::vector<Bytes> kPrefixes = {Bytes{}, bytes_of("a"), bytes_of("ab"), Bytes{0xFF}, bytes_of("q")};

// The parameter is true for the durable database and false for the in-memory one.
class KvModelTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { open(); }

  // Runs from SetUp and again after a close; `dir_` outlives both calls, so the second finds the
  // same path.
  void open() {
    api::DatabaseOpenSettings settings;
    settings.memory_budget_bytes = uint64_t{64} << 20;
    auto opened = GetParam() ? api::Database::open_local((dir_.path() / "db").string(), settings)
                             : api::Database::open_cache(settings);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    db_ = std::move(opened).value();
  }

  // Asks the current `db_` each time, so after a reopen a fresh service must be taken.
  KvService kv(const std::string& space) {
    auto service = db_->kv(branch::BranchName::create("default").value(), ProductSpace::create(space).value());
    EXPECT_TRUE(service.has_value());
    return std::move(service).value();
  }

  void run_workload(uint32_t seed, int steps) {
    std::mt19937 rng(seed);
    // `n` must not be zero, as it is the divisor.
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int step = 0; step < steps; ++step) {
      const std::string& space = kSpaces[pick(kSpaces.size())];
      KvService service = kv(space);
      const int action = static_cast<int>(pick(10));
      // Draws 0 to 4 put, 5 to 7 delete, 8 and 9 batch: about 50, 30 and 20 percent of the steps.
      if (action < 5) {
        Bytes k = kUniverse[pick(kUniverse.size())];
        // Zero to five copies of one random byte, so empty values occur.
        Bytes value(pick(6), static_cast<uint8_t>(rng()));
        ASSERT_OK_AND_ASSIGN(auto outcome, service.put(key(k), value));
        // Must be read before record(), after which the key would always count as live.
        const bool was_live = model_.live(space, k, UINT64_MAX).has_value();
        EXPECT_EQ(outcome.created, !was_live);
        EXPECT_EQ(outcome.commit.put_count, 1u);
        EXPECT_EQ(outcome.commit.delete_count, 0u);
        model_.record(space, k, outcome.commit, value);
        model_.commit(outcome.commit);
      } else if (action < 8) {
        Bytes k = kUniverse[pick(kUniverse.size())];
        ASSERT_OK_AND_ASSIGN(auto outcome, service.remove(key(k)));
        const bool was_live = model_.live(space, k, UINT64_MAX).has_value();
        EXPECT_EQ(outcome.deleted, was_live);
        // Deleting a key that is not live must produce no commit, so the model then records
        // neither a tombstone nor a version.
        EXPECT_EQ(outcome.commit.has_value(), was_live);
        if (outcome.commit) {
          EXPECT_EQ(outcome.commit->delete_count, 1u);
          model_.record(space, k, *outcome.commit, std::nullopt);
          model_.commit(*outcome.commit);
        }
      } else {
        std::vector<Bytes> chosen;
        // Picks one to five distinct keys; duplicates are drawn again, which ends because the
        // universe holds twelve. Distinct keys keep each expected `created` flag independent of
        // the rest of the batch.
        for (size_t n = 1 + pick(5); chosen.size() < n;) {
          Bytes k = kUniverse[pick(kUniverse.size())];
          if (std::find(chosen.begin(), chosen.end(), k) == chosen.end()) chosen.push_back(k);
        }
        std::vector<std::pair<KvKey, KvValue>> pairs;
        std::vector<bool> expected_created;
        for (const auto& k : chosen) {
          pairs.emplace_back(key(k), Bytes(pick(4), static_cast<uint8_t>(rng())));
          expected_created.push_back(!model_.live(space, k, UINT64_MAX).has_value());
        }
        // The service takes `pairs` by move, so the model needs its own copy.
        auto values = pairs;
        ASSERT_OK_AND_ASSIGN(auto outcome, service.put_batch(std::move(pairs)));
        EXPECT_EQ(outcome.created, expected_created);
        EXPECT_EQ(outcome.commit.put_count, chosen.size());
        for (auto& [k, v] : values) model_.record(space, k.bytes(), outcome.commit, v);
        model_.commit(outcome.commit);
      }
    }
  }

  // Every read form of every space against the model at `version`; the
  // point reads go through the form that `selector` names.
  void check_keys_at(const std::string& space, const KvService& service, uint64_t version,
                     const ReadSelector& selector, std::optional<core::Timestamp> at) {
    for (const auto& k : kUniverse) {
      // A set `at` chooses the timestamp calls here and in the listings below, otherwise
      // `selector` is used. The caller must pass the `version` that this choice resolves to.
      auto got = at ? service.get_versioned_at(key(k), *at) : service.get_versioned_with_selector(key(k), selector);
      ASSERT_TRUE(got.has_value()) << got.error().debug_string();
      const ModelVersion* expected = model_.at(space, k, version);
      if (expected == nullptr || !expected->value) {
        EXPECT_FALSE(got->has_value());
      } else {
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ((*got)->value, *expected->value);
        // The row reports the version that wrote it, not the one read at: a row written at 8 and
        // read at 10 still says 8.
        EXPECT_EQ((*got)->version.get(), expected->version);
        EXPECT_EQ((*got)->timestamp.get(), expected->timestamp);
      }
    }
    for (const auto& prefix : kPrefixes) {
      std::vector<Bytes> expected = model_.keys(space, version, prefix);
      auto listed = at ? service.list_at(prefix, *at) : service.list_with_selector(prefix, selector);
      ASSERT_TRUE(listed.has_value()) << listed.error().debug_string();
      std::vector<Bytes> got;
      for (const auto& k : *listed) got.push_back(k.bytes());
      EXPECT_EQ(got, expected);
      auto counted = at ? service.count_at(prefix, *at) : service.count_with_selector(prefix, selector);
      ASSERT_TRUE(counted.has_value());
      EXPECT_EQ(*counted, expected.size());
      // Paged by cursor: nothing lost, nothing repeated.
      for (uint64_t limit : {1u, 2u, 5u}) {
        std::vector<Bytes> paged;
        std::optional<KvKey> cursor;
        // Twelve keys need far fewer than 100 pages, so a cursor that never advances ends in a
        // failed comparison instead of an endless loop.
        for (int guard = 0; guard < 100; ++guard) {
          auto page = at ? service.list_at_page(prefix, cursor, limit, *at)
                         : service.list_page_with_selector(prefix, cursor, limit, selector);
          ASSERT_TRUE(page.has_value()) << page.error().debug_string();
          EXPECT_LE(page->keys.size(), limit);
          for (const auto& k : page->keys) paged.push_back(k.bytes());
          EXPECT_EQ(page->has_more, page->cursor.has_value());
          if (!page->has_more) break;
          // The cursor is the last key returned, and the next page starts after it: for ab, abc,
          // abd with limit 2, the first page ends at abc and the second holds abd.
          EXPECT_EQ(*page->cursor, page->keys.back());
          cursor = page->cursor;
        }
        EXPECT_EQ(paged, expected) << "limit " << limit;
      }
    }
  }

  void check_latest(const std::string& space, const KvService& service) {
    check_keys_at(space, service, UINT64_MAX, read_latest(), std::nullopt);
    // Batch reads, with a key asked twice and one never written.
    std::vector<KvKey> asked;
    for (const auto& k : kUniverse) asked.push_back(key(k));
    asked.push_back(key(kUniverse[0]));
    asked.push_back(key(bytes_of("never")));
    ASSERT_OK_AND_ASSIGN(auto got, service.batch_get(asked));
    ASSERT_OK_AND_ASSIGN(auto present, service.batch_exists(asked));
    ASSERT_EQ(got.size(), asked.size());
    // Answers are matched to questions by position, so the repeated key must be answered in both
    // of its slots.
    for (size_t i = 0; i < asked.size(); ++i) {
      auto expected = model_.live(space, asked[i].bytes(), UINT64_MAX);
      EXPECT_EQ(got[i].has_value(), expected.has_value());
      // EXPECT does not stop the test, so this guards the dereferences after a mismatch.
      if (got[i] && expected) {
        EXPECT_EQ(got[i]->value, *expected);
      }
      EXPECT_EQ(present[i], expected.has_value());
      ASSERT_OK_AND_ASSIGN(bool exists, service.exists(asked[i]));
      EXPECT_EQ(exists, expected.has_value());
    }
    // History: newest first, deletions included, absent when never written.
    for (const auto& k : kUniverse) {
      ASSERT_OK_AND_ASSIGN(auto history, service.get_versions(key(k)));
      const auto* expected = model_.history(space, k);
      if (expected == nullptr) {
        EXPECT_FALSE(history.has_value());
        continue;
      }
      ASSERT_TRUE(history.has_value());
      ASSERT_EQ(history->size(), expected->size());
      for (size_t i = 0; i < expected->size(); ++i) {
        // The model stores oldest first, so the index is mirrored: of three versions, i = 0 reads
        // index 2.
        const auto& want = (*expected)[expected->size() - 1 - i];
        const auto& row = (*history)[i];
        EXPECT_EQ(row.tombstone, !want.value.has_value());
        EXPECT_EQ(row.value, want.value);
        EXPECT_EQ(row.version.get(), want.version);
        EXPECT_EQ(row.timestamp.get(), want.timestamp);
        EXPECT_EQ(row.committed_at, model_.committed_at(want.version));
      }
    }
    // Range scans between every pair of bounds, with and without limits.
    std::vector<Bytes> live = model_.keys(space, UINT64_MAX, {});
    // An absent bound is open. Pairs such as start "b" with end "a" are included and must yield no
    // rows rather than an error.
    std::vector<std::optional<Bytes>> bounds = {std::nullopt, bytes_of("a"), bytes_of("ab"), bytes_of("b"), Bytes{0xFF}};
    for (const auto& start : bounds) {
      for (const auto& end : bounds) {
        for (std::optional<uint64_t> limit : {std::optional<uint64_t>(), std::optional<uint64_t>(0),
                                              std::optional<uint64_t>(1), std::optional<uint64_t>(3)}) {
          std::vector<Bytes> expected;
          for (const auto& k : live) {
            // Start is inclusive and end exclusive: "ab" to "b" covers ab, abc and abd if live,
            // but not b.
            if (start && k < *start) continue;
            if (end && !(k < *end)) continue;
            // Tested before the push, so limit 0 yields nothing.
            if (limit && expected.size() >= *limit) break;
            expected.push_back(k);
          }
          std::optional<KvKey> start_key = start ? std::optional(key(*start)) : std::nullopt;
          std::optional<KvKey> end_key = end ? std::optional(key(*end)) : std::nullopt;
          ASSERT_OK_AND_ASSIGN(auto rows, service.scan_range(start_key, end_key, limit));
          std::vector<Bytes> got;
          for (const auto& row : rows) {
            got.push_back(row.key.bytes());
            EXPECT_EQ(row.value, *model_.live(space, row.key.bytes(), UINT64_MAX));
          }
          EXPECT_EQ(got, expected);
        }
      }
    }
    // Samples: evenly spaced positions in key order.
    for (uint64_t n : {0u, 1u, 3u, 100u}) {
      ASSERT_OK_AND_ASSIGN(auto sample, service.sample(std::nullopt, n));
      // The total counts all live keys, whatever sample size was asked for; 100 exceeds what a
      // space can hold.
      EXPECT_EQ(sample.total, live.size());
      std::vector<Bytes> expected;
      for (uint64_t position : sample_positions(live.size(), n)) expected.push_back(live[position]);
      std::vector<Bytes> got;
      for (const auto& row : sample.items) got.push_back(row.key.bytes());
      EXPECT_EQ(got, expected);
    }
  }

  void check_everything() {
    for (const auto& space : kSpaces) {
      SCOPED_TRACE(space);
      KvService service = kv(space);
      check_latest(space, service);
      const auto& commits = model_.commits();
      // Commits of all spaces are sampled, so a space is also read at versions written by another
      // one.
      for (size_t i = 0; i < commits.size(); i += 7) {
        SCOPED_TRACE("commit " + std::to_string(i));
        check_keys_at(space, service, commits[i].version, read_at_version(core::CommitVersion(commits[i].version)),
                      std::nullopt);
        const uint64_t t = commits[i].timestamp;
        // Resolved anew instead of using commits[i].version, since a later commit may share the
        // timestamp and then wins.
        check_keys_at(space, service, model_.version_at_timestamp(t), read_at_timestamp(core::Timestamp(t)),
                      core::Timestamp(t));
      }
    }
  }

  // Declared before `db_`, so it is destroyed after it and the directory outlasts the open
  // database.
  morvex::testing::ScopedTempDir dir_;
  std::unique_ptr<api::Database> db_;
  KvModel model_;
};

TEST_P(KvModelTest, AgreesWithTheModelAndAfterReopen) {
  run_workload(GetParam() ? 23 : 7, 160);
  // Deletes of absent keys commit nothing, so 160 steps give fewer commits; this makes sure enough
  // history remains to check.
  ASSERT_GT(model_.commits().size(), 100u);
  check_everything();
  if (!GetParam()) return;
  ASSERT_OK(db_->close());
  // The old handle is released before the same path is opened again. `model_` is kept, so the
  // second check compares against writes made before the close.
  db_.reset();
  open();
  // Shows that the existing database was found and not a new one made in its place.
  EXPECT_FALSE(db_->created());
  check_everything();
}

INSTANTIATE_TEST_SUITE_P(Storage, KvModelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Durable" : "InMemory"; });

}  // namespace
}  // namespace morvex::engine::data::kv
