// The decoded form's top_k against score_entries over the same rows, under
// every metric: seeded runs of puts, replacements, erases and re-inserts of
// a few hundred keys, queried with filters whose selectivity runs from no
// row to every row, so that blocks with any number of admitted lanes and
// every reach of the filter (none, some, all) meet many exact ties.
#include "engine/data/vector/vector_decoded_form.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/data/vector/exact_vector_source.h"

namespace morvex::engine::data::vector {
namespace vector_decoded_form_test {

constexpr size_t kFormDimension = 11;
constexpr int kFormKeys = 600;

struct FormRow {
  std::vector<float> embedding;
  std::optional<VectorMetadata> metadata;
  uint64_t revision = 0;
  uint64_t version = 0;
};

class VectorDecodedFormRun {
 public:
  VectorDecodedFormRun(uint64_t seed, VectorDistanceMetric metric)
      : rng_(seed), metric_(metric), form_(kFormDimension) {}

  void run() {
    for (int step = 0; step < 3000; ++step) {
      change(step);
      if (step % 10 == 0) {
        SCOPED_TRACE("step " + std::to_string(step));
        compare();
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }

 private:
  // Quarter steps in a small range: many exact ties, so the key order decides often.
  std::vector<float> embedding() {
    std::vector<float> values(kFormDimension);
    for (float& value : values) value = static_cast<float>(static_cast<int>(rng_() % 9) - 4) * 0.25f;
    return values;
  }
  // "p1", "p10" and "p50" take one of 100, 10 and 2 values, "all" is the same
  // everywhere; about one row in twenty has no metadata.
  std::optional<VectorMetadata> metadata() {
    if (rng_() % 20 == 0) return std::nullopt;
    nlohmann::json value = {{"p1", "v" + std::to_string(rng_() % 100)},
                            {"p10", static_cast<int>(rng_() % 10)},
                            {"p50", rng_() % 2 == 0},
                            {"all", "x"}};
    return VectorMetadata::create(std::move(value)).value();
  }
  std::optional<VectorFilter> filter() {
    const uint64_t roll = rng_() % 10;
    if (roll == 0) return std::nullopt;
    VectorFilter filter;
    auto add = [&filter](std::string field, VectorScalar value) {
      filter.conditions.push_back(VectorFilterCondition::create(std::move(field), std::move(value)).value());
    };
    switch (roll) {
      case 1: break;  // no conditions: every row, metadata or not
      case 2: add("p1", "v" + std::to_string(rng_() % 100)); break;
      case 3: add("p10", static_cast<double>(rng_() % 10)); break;
      case 4: add("p50", rng_() % 2 == 0); break;
      case 5: add("all", std::string("x")); break;
      case 6: add("p1", std::string("absent")); break;
      case 7:
        add("p10", static_cast<double>(rng_() % 10));
        add("p50", rng_() % 2 == 0);
        break;
      case 8:
        add("all", std::string("x"));
        add("p50", true);
        add("all", std::string("x"));
        break;
      default:
        add("p10", static_cast<double>(rng_() % 10));
        add("p1", "v" + std::to_string(rng_() % 100));
        break;
    }
    return filter;
  }

  void change(int step) {
    const std::string key = "k" + std::to_string(rng_() % kFormKeys);
    // Mostly growth at first, then as many erases as puts.
    if (step > 1000 && rng_() % 2 == 0) {
      form_.erase(key);
      rows_.erase(key);
      return;
    }
    FormRow row{embedding(), metadata(), rng_() % 5, static_cast<uint64_t>(step + 1)};
    form_.put(VectorKey::create(key).value(), row.embedding, row.metadata, row.revision,
              core::CommitVersion(row.version), core::Timestamp(row.version * 10));
    rows_[key] = std::move(row);
  }

  void compare() {
    std::vector<VectorRowPair> pairs;
    for (const auto& [key, row] : rows_) {
      persistence::PersistenceReadRow read;
      read.commit_version = row.version;
      read.commit_timestamp = row.version * 10;
      pairs.push_back(VectorRowPair{std::move(read), VectorEntry{key, row.embedding, row.metadata, row.revision}});
    }
    ASSERT_EQ(form_.size(), pairs.size());
    const std::vector<float> query = embedding();
    const std::optional<VectorFilter> chosen = filter();
    for (uint64_t limit : {uint64_t{1}, uint64_t{10}, uint64_t{kFormKeys}}) {
      const auto found = form_.top_k(query, metric_, limit, chosen);
      const auto expected = score_entries(pairs, {}, query, metric_, limit, chosen).value();
      ASSERT_EQ(found.size(), expected.size()) << "limit " << limit;
      for (size_t i = 0; i < found.size(); ++i) {
        ASSERT_EQ(found[i].key, expected[i].key) << "limit " << limit << " rank " << i;
        ASSERT_EQ(found[i].entry, expected[i].entry) << "limit " << limit << " rank " << i;
        ASSERT_EQ(found[i].version, expected[i].version);
        ASSERT_EQ(found[i].timestamp, expected[i].timestamp);
        ASSERT_EQ(std::bit_cast<uint32_t>(found[i].score), std::bit_cast<uint32_t>(expected[i].score));
        ASSERT_FALSE(found[i].tombstone);
      }
    }
  }

  std::mt19937_64 rng_;
  VectorDistanceMetric metric_;
  VectorDecodedForm form_;
  std::map<std::string, FormRow> rows_;
};

TEST(VectorDecodedFormTest, FilteredTopKIsTheRowScansAnswer) {
  for (VectorDistanceMetric metric :
       {VectorDistanceMetric::Cosine, VectorDistanceMetric::Euclidean, VectorDistanceMetric::DotProduct}) {
    SCOPED_TRACE("metric " + std::to_string(static_cast<int>(metric)));
    VectorDecodedFormRun(31 + static_cast<uint64_t>(metric), metric).run();
    if (HasFatalFailure()) return;
  }
}

// A copy answers as its original did and goes on alone: changing either
// leaves the other's answers and postings as they were.
TEST(VectorDecodedFormTest, CopiesKeepTheirOwnPostings) {
  VectorDecodedForm form(2);
  auto metadata = [](const char* group) { return VectorMetadata::create(nlohmann::json{{"g", group}}).value(); };
  const std::vector<float> values = {1.0f, 0.0f};
  for (int i = 0; i < 20; ++i) {
    form.put(VectorKey::create("k" + std::to_string(i)).value(), values, metadata(i % 2 == 0 ? "even" : "odd"), 1,
             core::CommitVersion(1), core::Timestamp(1));
  }
  auto copy = std::make_unique<VectorDecodedForm>(form);
  const VectorFilter odd{{VectorFilterCondition::create("g", std::string("odd")).value()}};
  for (int i = 1; i < 20; i += 2) form.erase("k" + std::to_string(i));
  EXPECT_TRUE(form.top_k(values, VectorDistanceMetric::DotProduct, 20, odd).empty());
  EXPECT_EQ(copy->top_k(values, VectorDistanceMetric::DotProduct, 20, odd).size(), 10u);
  form.put(VectorKey::create("k1").value(), values, metadata("odd"), 2, core::CommitVersion(2), core::Timestamp(2));
  const VectorDecodedForm again(*copy);
  copy.reset();
  EXPECT_EQ(again.top_k(values, VectorDistanceMetric::DotProduct, 20, odd).size(), 10u);
  ASSERT_EQ(form.top_k(values, VectorDistanceMetric::DotProduct, 20, odd).size(), 1u);
}

}  // namespace vector_decoded_form_test
}  // namespace morvex::engine::data::vector
