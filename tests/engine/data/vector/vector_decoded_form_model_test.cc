// The decoded forms against the rows: seeded runs of upserts, batch upserts,
// metadata and embedding updates, deletes, commits of another data model,
// forks, promotes, reopens and queries (latest, filtered by up to three
// equalities on numbers, strings, booleans and nulls, as of an earlier
// commit), where every query is answered twice, once through the decoded
// forms and once by a view that reads the rows, and both answers (matches and
// diagnostics) must be equal. And the forms' memory bound with more
// collections than fit.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/api/database.h"
#include <nlohmann/json.hpp>
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/vector_service_values.h"

namespace morvex::engine::data::vector {
namespace vector_decoded_form_model_test {

using test::vector_collection;
using test::vector_config;
using test::vector_key;

constexpr size_t kModelDimension = 5;
// A small key space makes random writes meet existing rows often, so upserts overwrite and updates
// and deletes find something to change.
constexpr int kModelKeys = 40;
constexpr int kModelSteps = 400;

// Drives one database through a random run. Choices come from the single generator, so an added or
// removed draw shifts everything after it for the same seed.
class VectorDecodedFormModel {
 public:
  // The seed also picks the metric: seeds 1, 2 and 3 give enumerator values 1, 2 and 0.
  VectorDecodedFormModel(uint64_t seed, bool durable)
      : rng_(seed), durable_(durable), metric_(static_cast<VectorDistanceMetric>(seed % 3)) {}

  // Each step does one write on a random branch and then compares queries on every branch, because
  // a promote changes a branch other than the one drawn and a new fork should be checked at once.
  void run() {
    open();
    ASSERT_OK(vectors("default").collections().create_collection(vector_collection("c"),
                                                                 vector_config(kModelDimension, metric_)));
    branches_ = {"default"};
    for (int step = 0; step < kModelSteps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const std::string branch = branches_[rng_() % branches_.size()];
      write(branch);
      // A failed ASSERT returns only from the helper it stands in, so the loop has to look for the
      // failure itself or it would go on with a broken state.
      if (::testing::Test::HasFatalFailure()) return;
      for (const std::string& queried : branches_) {
        compare_queries(queried);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    // Without this the run could pass with no form ever built, both answers then coming from the
    // rows.
    EXPECT_GT(db_->vector_decoded_forms().stats().forms, 0u);
  }

 private:
  // Serves both the first open and the reopen in write(). The durable path stays the same within a
  // run, so a reopen finds the earlier data.
  void open() {
    api::DatabaseOpenSettings settings;
    settings.memory_budget_bytes = uint64_t{64} << 20;
    if (durable_) {
      ASSERT_OK_AND_ASSIGN(db_, api::Database::open_local((dir_ / "db").string(), settings));
    } else {
      ASSERT_OK_AND_ASSIGN(db_, api::Database::open_cache(settings));
    }
  }

  // Goes through the current db_ on each call, so calls made after a reopen reach the new database
  // object.
  VectorService vectors(const std::string& branch) { return db_->vector(test::name(branch), test::space("default")).value(); }

  // Quarter steps in a small range: many exact ties, so the key order decides often.
  std::vector<float> embedding() {
    std::vector<float> values(kModelDimension);
    // Gives -1 to 1 in steps of 0.25, which floats hold exactly: a draw of 7 becomes 3 and then
    // 0.75. The cast to int comes before the subtraction because the unsigned draw would wrap
    // below zero.
    for (float& value : values) value = static_cast<float>(static_cast<int>(rng_() % 9) - 4) * 0.25f;
    return values;
  }
  // Draws repeat, so one batch can name a key twice and a delete can name a key that holds no row.
  VectorKey key() { return vector_key("k" + std::to_string(rng_() % kModelKeys)); }
  // Numbers stored as integers and as floats, strings, booleans, nulls and an
  // occasional array where a filter expects a scalar; "n" takes 100 values,
  // so a filter on it admits about one row in a hundred.
  std::optional<VectorMetadata> metadata() {
    const int group = static_cast<int>(rng_() % 4);
    // A quarter of the rows carry no metadata at all, which differs from metadata lacking the
    // filtered field.
    if (group == 3) return std::nullopt;
    nlohmann::json value{{"g", group}, {"n", static_cast<int>(rng_() % 100)}};
    if (rng_() % 3 == 0) value["g"] = static_cast<double>(group);
    // Runs after the float case and replaces its value, so group 2 may end up as 2, 2.0 or [2].
    if (rng_() % 8 == 0) value["g"] = nlohmann::json::array({group});
    if (rng_() % 4 != 0) value["s"] = std::string(1, static_cast<char>('a' + rng_() % 3));
    if (rng_() % 2 == 0) value["b"] = rng_() % 2 == 0;
    if (rng_() % 5 == 0) value["z"] = nullptr;
    return VectorMetadata::create(std::move(value)).value();
  }
  // Up to three conditions, each possibly one no row meets ("g" 3, "s" "d").
  std::optional<VectorFilter> filter() {
    if (rng_() % 3 != 0) return std::nullopt;
    VectorFilter filter;
    // The count is 0 to 3, so a filter can be present yet empty, a case apart from nullopt. A
    // field can also be drawn twice, even with two different values.
    for (size_t i = 0, n = rng_() % 4; i < n; ++i) {
      VectorScalar value;
      std::string field;
      switch (rng_() % 5) {
        case 0: field = "g"; value = static_cast<double>(rng_() % 4); break;
        case 1: field = "s"; value = std::string(1, static_cast<char>('a' + rng_() % 4)); break;
        case 2: field = "b"; value = rng_() % 2 == 0; break;
        case 3: field = "n"; value = static_cast<double>(rng_() % 100); break;
        default: field = "z"; value = std::monostate{}; break;
      }
      filter.conditions.push_back(VectorFilterCondition::create(std::move(field), std::move(value)).value());
    }
    return filter;
  }
  // Collects commit times for the as-of queries; a write without a receipt adds none. Times from
  // all branches share one list, so a branch may later be asked about an instant that came from
  // another.
  void remember(const std::optional<DataCommitReceipt>& receipt) {
    if (receipt) instants_.push_back(receipt->timestamp);
  }

  // Twelve equally likely draws, with single and batch upserts taking two each so that rows keep
  // coming in. Some draws do nothing: a fork at four branches, a promote without a fork, and most
  // reopens.
  void write(const std::string& branch) {
    VectorService service = vectors(branch);
    const auto c = vector_collection("c");
    switch (rng_() % 12) {
      case 0:
      case 1: {
        ASSERT_OK_AND_ASSIGN(
            auto outcome, service.writes().upsert(c, key(), VectorEmbedding::create(embedding()).value(), metadata()));
        remember(outcome.commit);
        break;
      }
      case 2:
      case 3: {
        std::vector<VectorUpsertEntry> entries;
        const size_t count = 1 + rng_() % 12;
        for (size_t i = 0; i < count; ++i)
          entries.push_back(VectorUpsertEntry{key(), VectorEmbedding::create(embedding()).value(), metadata()});
        ASSERT_OK_AND_ASSIGN(auto outcome, service.writes().batch_upsert(c, entries));
        remember(outcome.commit());
        break;
      }
      case 4: {
        nlohmann::json members{{"g", static_cast<int>(rng_() % 3)}};
        // The JSON library reads a list of pairs that each start with a string as an object, so
        // this is a patch with members "s" and "b", not an array.
        if (rng_() % 2 == 0) members = {{"s", std::string(1, static_cast<char>('a' + rng_() % 3))}, {"b", true}};
        auto patch = VectorMetadataPatch::create(std::move(members)).value();
        ASSERT_OK_AND_ASSIGN(auto outcome, service.writes().update_metadata(c, key(), patch));
        remember(outcome.commit);
        break;
      }
      case 5: {
        ASSERT_OK_AND_ASSIGN(auto outcome,
                             service.writes().update_embedding(c, key(), VectorEmbedding::create(embedding()).value()));
        remember(outcome.commit);
        break;
      }
      case 6: {
        std::vector<VectorKey> keys;
        for (size_t i = 0, n = 1 + rng_() % 4; i < n; ++i) keys.push_back(key());
        ASSERT_OK_AND_ASSIGN(auto outcome, service.writes().batch_delete(c, keys));
        remember(outcome.commit);
        break;
      }
      case 7: {
        // The condition holds a double while rows store "g" as an integer or a float, so the
        // delete exercises both number forms.
        const VectorFilter filter{{VectorFilterCondition::create("g", double(rng_() % 3)).value()}};
        ASSERT_OK_AND_ASSIGN(auto outcome, service.writes().delete_by_filter(c, filter));
        remember(outcome.commit);
        break;
      }
      case 8: {
        // Another data model's commit moves the branch's head past the form.
        ASSERT_OK_AND_ASSIGN(auto kv, db_->kv(test::name(branch), test::space("default")));
        ASSERT_OK(kv.put(test::key("x" + std::to_string(rng_() % 5)), {1, 2, 3}));
        break;
      }
      case 9: {
        // Branches are never removed and each is queried at every step, so the cap bounds the
        // run's cost. It leaves the main branch and at most three forks.
        if (branches_.size() >= 4) break;
        const std::string fork = "f" + std::to_string(forks_++);
        ASSERT_OK_AND_ASSIGN(auto branches, db_->branches());
        // Forks of the main branch only: promotes need a direct lineage.
        ASSERT_OK(branches.fork_current(test::name("default"), test::name(fork)));
        branches_.push_back(fork);
        break;
      }
      case 10: {
        if (branches_.size() < 2) break;
        // Index 0 is "default", the promote's target, so the draw starts at 1: with four branches
        // it yields 1 to 3.
        const std::string source = branches_[1 + rng_() % (branches_.size() - 1)];
        ASSERT_OK_AND_ASSIGN(auto branches, db_->branches());
        ASSERT_OK(branches.promote(test::name(source), test::name("default"), branch::PromotionStrategy::SourceWins));
        break;
      }
      case 11: {
        // Only durable runs reopen, on about one step in 48. The order matters: the old database
        // is closed and destroyed before the same directory is opened again.
        if (!durable_ || rng_() % 4 != 0) break;
        ASSERT_OK(db_->close());
        db_.reset();
        open();
        break;
      }
    }
  }

  // Both sides get the same query, k and filter, drawn once before either call. Drawing separately
  // for each would compare unrelated questions.
  void compare_queries(const std::string& branch) {
    VectorService service = vectors(branch);
    const VectorService rows = service.without_decoded_forms();
    const auto c = vector_collection("c");
    const auto query = VectorEmbedding::create(embedding()).value();
    // A third of the queries ask for 40 matches, as many as there are keys, so the complete
    // ranking is compared. The others ask for 1 to 6, where ties at the cut decide which rows are
    // returned.
    const uint64_t k = rng_() % 3 == 0 ? kModelKeys : 1 + rng_() % 6;
    const std::optional<VectorFilter> filter = this->filter();
    ASSERT_OK_AND_ASSIGN(auto decoded, service.queries().query_with_index_diagnostics(c, query, k, filter));
    ASSERT_OK_AND_ASSIGN(auto read, rows.queries().query_with_index_diagnostics(c, query, k, filter));
    ASSERT_EQ(decoded.first, read.first) << "branch " << branch;
    ASSERT_EQ(decoded.second, read.second) << "branch " << branch;
    if (!instants_.empty() && rng_() % 4 == 0) {
      const core::Timestamp at = instants_[rng_() % instants_.size()];
      auto then = service.queries().query_at(c, query, k, filter, at);
      auto then_rows = rows.queries().query_at(c, query, k, filter, at);
      // An as-of query may fail, since the instant can come from another branch. The two sides
      // must then fail together, and matches are compared only when both succeeded.
      ASSERT_EQ(then.has_value(), then_rows.has_value());
      if (then) {
        ASSERT_EQ(*then, *then_rows);
      }
    }
  }

  std::mt19937_64 rng_;
  bool durable_;
  VectorDistanceMetric metric_;
  // Declared before db_ because members are destroyed in reverse order: the database goes first,
  // then the directory holding its files.
  testing::ScopedTempDir dir_;
  std::unique_ptr<api::Database> db_;
  // "default" stays at index 0 and forks are appended, which the promote case relies on.
  std::vector<std::string> branches_;
  std::vector<core::Timestamp> instants_;
  int forks_ = 0;
};

class VectorDecodedFormModelTest : public ::testing::TestWithParam<bool> {};

TEST_P(VectorDecodedFormModelTest, QueriesAgreeWithTheRows) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The model is a temporary destroyed at the end of this statement, so each seed starts with
    // its own directory and database.
    VectorDecodedFormModel(seed, GetParam()).run();
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, VectorDecodedFormModelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Durable" : "InMemory"; });

// Sixteen collections of 200 vectors hold 12,800 bytes of floats each, 204,800 in all, which is
// less than the 524,288 bytes of the forms' share. The evictions expected below therefore depend
// on a form being charged for much more than its floats, so check the counts again when changing
// these sizes.
TEST(VectorDecodedFormBudgetTest, EvictsBeyondItsShareAndAnswersTheSame) {
  api::DatabaseOpenSettings settings;
  settings.memory_budget_bytes = uint64_t{2} << 20;
  ASSERT_OK_AND_ASSIGN(auto db, api::Database::open_cache(settings));
  VectorService service = test::vector_service_of(*db);
  const auto& forms = db->vector_decoded_forms();
  std::mt19937_64 rng(5);
  auto random_values = [&rng](size_t n) {
    std::vector<float> values(n);
    // Multiples of 1/512 between about -1.95 and 1.95, exact in a float and fine enough to make
    // ties rare, unlike the model's quarter steps.
    for (float& value : values) value = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 512.0f;
    return values;
  };
  constexpr int kCollections = 16;
  constexpr size_t kDimension = 16;
  for (int c = 0; c < kCollections; ++c) {
    const auto collection = vector_collection("c" + std::to_string(c));
    ASSERT_OK(service.collections().create_collection(collection,
                                                      vector_config(kDimension, VectorDistanceMetric::Euclidean)));
    std::vector<VectorUpsertEntry> entries;
    for (int i = 0; i < 200; ++i)
      entries.push_back(VectorUpsertEntry{vector_key("v" + std::to_string(i)),
                                          VectorEmbedding::create(random_values(kDimension)).value(), std::nullopt});
    ASSERT_OK(service.writes().batch_upsert(collection, entries));
  }
  // The second round returns to collections whose forms may have been evicted in the first, so
  // answers after a rebuild are compared too.
  for (int round = 0; round < 2; ++round) {
    for (int c = 0; c < kCollections; ++c) {
      const auto collection = vector_collection("c" + std::to_string(c));
      const auto query = VectorEmbedding::create(random_values(kDimension)).value();
      ASSERT_OK_AND_ASSIGN(auto decoded, service.queries().query(collection, query, 5, std::nullopt));
      ASSERT_OK_AND_ASSIGN(auto read,
                           service.without_decoded_forms().queries().query(collection, query, 5, std::nullopt));
      ASSERT_EQ(decoded, read) << "collection " << c;
      // Checked after every query, because a form that exceeds the share for a while would not
      // show in the final figures.
      EXPECT_LE(forms.stats().used_bytes, forms.stats().budget_bytes);
    }
  }
  const auto stats = forms.stats();
  // Fixes the share at a quarter of the memory budget: 2 MiB gives 524,288 bytes.
  EXPECT_EQ(stats.budget_bytes, (uint64_t{2} << 20) / 4);
  EXPECT_GT(stats.evictions, 0u);
  // More than one form must stay, so the cache is not simply emptied for each newcomer, and fewer
  // than sixteen, so they did not all fit.
  EXPECT_GT(stats.forms, 1u);
  EXPECT_LT(stats.forms, static_cast<uint64_t>(kCollections));
}

}  // namespace vector_decoded_form_model_test
}  // namespace morvex::engine::data::vector

namespace morvex::engine::data::vector {
namespace vector_decoded_form_model_test {

// The form follows the service's own writes: a query after an upsert, an
// update or a delete finds it under the new stamp instead of reading the
// collection again; another model's commit on the branch makes the next query
// catch up from the rows.
TEST(VectorDecodedFormFollowTest, QueriesAfterWritesFindTheForm) {
  auto db = test::open_vector_test_database();
  VectorService service = test::vector_service_of(*db);
  const auto c = vector_collection("c");
  ASSERT_OK(service.collections().create_collection(c, vector_config(2, VectorDistanceMetric::Euclidean)));
  auto embedding = [](float x) { return VectorEmbedding::create({x, -x}).value(); };
  ASSERT_OK(service.writes().upsert(c, vector_key("a"), embedding(1), std::nullopt));
  const auto& forms = db->vector_decoded_forms();
  // Returns how far the hit counter moved over one query through the forms and one through the
  // rows. A result of 1 means the first found its form and the row view added no hit. Both answers
  // must also be equal, so a stale form fails even when it is found.
  auto query_hits = [&](const char* step) {
    const uint64_t before = forms.stats().hits;
    auto decoded = service.queries().query(c, embedding(0.5f), 10, std::nullopt);
    auto read = service.without_decoded_forms().queries().query(c, embedding(0.5f), 10, std::nullopt);
    EXPECT_TRUE(decoded.has_value() && read.has_value() && *decoded == *read) << step;
    return forms.stats().hits - before;
  };
  // Nothing has queried the collection yet, so no form can be found; this query builds the one
  // that the next finds.
  EXPECT_EQ(query_hits("first query builds"), 0u);
  EXPECT_EQ(query_hits("second query"), 1u);
  // The entries run in order and build on each other: "b" comes from the first and is updated
  // later, and "c" comes from the batch and is deleted last. The batch mixes a new key with an
  // overwrite of "a".
  const struct {
    const char* step;
    std::function<void()> write;
  } writes[] = {
      {"upsert", [&] { ASSERT_OK(service.writes().upsert(c, vector_key("b"), embedding(2), std::nullopt)); }},
      {"batch upsert",
       [&] {
         const VectorUpsertEntry entries[] = {{vector_key("c"), embedding(3), std::nullopt},
                                              {vector_key("a"), embedding(4), std::nullopt}};
         ASSERT_OK(service.writes().batch_upsert(c, entries));
       }},
      {"metadata update",
       [&] {
         ASSERT_OK(service.writes().update_metadata(c, vector_key("a"),
                                                    VectorMetadataPatch::create(nlohmann::json{{"g", 1}}).value()));
       }},
      {"embedding update", [&] { ASSERT_OK(service.writes().update_embedding(c, vector_key("b"), embedding(5))); }},
      {"delete", [&] { ASSERT_OK(service.writes().remove(c, vector_key("c"))); }},
  };
  for (const auto& one : writes) {
    one.write();
    // Had the write left the form behind, this query would have to go to the rows and count 0
    // hits.
    EXPECT_EQ(query_hits(one.step), 1u) << one.step;
  }
  ASSERT_OK_AND_ASSIGN(auto kv, db->kv(test::name("default"), test::space("default")));
  ASSERT_OK(kv.put(test::key("x"), {1}));
  // The first query after the foreign commit misses although no vector changed. The second must
  // hit, which shows that catching up left a form usable at the new head.
  EXPECT_EQ(query_hits("after another model's commit"), 0u);
  EXPECT_EQ(query_hits("caught up"), 1u);
}

}  // namespace vector_decoded_form_model_test
}  // namespace morvex::engine::data::vector
