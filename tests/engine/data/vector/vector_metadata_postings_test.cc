// The postings against VectorFilter::matches, slot by slot: over a table of
// metadata that puts every kind of value side by side (integers and floats of
// one value, the two zeros, integers past 2^53, strings that look like other
// kinds or hold a 0x00, arrays and objects), and over seeded runs of assigns,
// erases and copies, with the byte estimate back at zero once every slot is
// gone.
#include "engine/data/vector/vector_metadata_postings.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace morvex::engine::data::vector {
namespace vector_metadata_postings_test {

using namespace std::string_literals;

// Conditions keep the order of the list, repeated fields included, so a row with n twice stays two
// conditions. The list is taken by value because each scalar is moved out of it.
VectorFilter filter_of(std::vector<std::pair<std::string, VectorScalar>> conditions) {
  VectorFilter filter;
  for (auto& [field, value] : conditions)
    filter.conditions.push_back(VectorFilterCondition::create(field, std::move(value)).value());
  return filter;
}

// A JSON null stands for a slot with no metadata at all; an empty object becomes metadata with no
// fields, so the tables keep the two apart.
std::optional<VectorMetadata> metadata_of(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return VectorMetadata::create(value).value();
}

// Unpacks an admission to one bool per slot. Reach All and None carry the answer alone and return
// before the bitmap is read; Some reads bit slot % 64 of word slot / 64, so slot 70 is bit 6 of
// word 1.
std::vector<bool> admitted_slots(const VectorSlotAdmission& admitted, size_t slots) {
  std::vector<bool> result(slots, admitted.reach == VectorSlotAdmission::Reach::All);
  if (admitted.reach != VectorSlotAdmission::Reach::Some) return result;
  size_t count = 0;
  for (size_t slot = 0; slot < slots; ++slot) {
    result[slot] = (admitted.bits[slot / 64] >> (slot % 64)) & 1u;
    count += result[slot];
  }
  EXPECT_EQ(count, admitted.count);
  EXPECT_GT(count, 0u) << "an admission of no slot is reach None";
  EXPECT_LT(count, slots) << "an admission of every slot is reach All";
  return result;
}

// The filter's own matches is the reference, asked of the same metadata the postings were given. A
// fatal assertion here returns from this helper only, so callers check HasFatalFailure to stop
// their loops.
void expect_agreement(const VectorMetadataPostings& postings, const std::vector<std::optional<VectorMetadata>>& slots,
                      const VectorFilter& filter, const std::string& what) {
  ASSERT_EQ(postings.slots(), slots.size());
  const std::vector<bool> admitted = admitted_slots(postings.admit(filter), slots.size());
  for (size_t slot = 0; slot < slots.size(); ++slot) {
    ASSERT_EQ(admitted[slot], filter.matches(slots[slot])) << what << ", slot " << slot;
  }
}

TEST(VectorMetadataPostingsTest, AdmitsWhatTheFilterMatchesForEveryKindOfValue) {
  // A row's index is its slot. A braced pair that starts with a string becomes an object member,
  // so {{"n", 3}} is the object {"n":3}. The s suffix keeps the full length of a string with a
  // 0x00 in it.
  const nlohmann::json rows[] = {
      {{"n", 3}},
      {{"n", 3.0}},
      {{"n", -0.0}},
      {{"n", 0}},
      {{"n", uint64_t{0}}},
      {{"n", int64_t{9007199254740993}}},
      {{"n", 9007199254740992.0}},
      {{"n", std::numeric_limits<uint64_t>::max()}},
      {{"n", std::numeric_limits<int64_t>::min()}},
      {{"n", "3"}},
      {{"n", true}},
      {{"n", nullptr}},
      {{"n", nlohmann::json::array({3})}},
      {{"n", {{"n", 3}}}},
      nullptr,  // no metadata
      nlohmann::json::object(),
      {{"s", ""}},
      {{"s", "a"}},
      {{"s", "a\0b"s}},
      {{"s", "t"}},
      {{"s", "a"}, {"n", 3}, {"b", true}},
      {{"b", true}},
      {{"b", false}},
      {{"b", "true"}},
      {{"b", 1}},
  };
  VectorMetadataPostings postings;
  std::vector<std::optional<VectorMetadata>> slots;
  for (const auto& row : rows) {
    postings.assign(static_cast<uint32_t>(slots.size()), metadata_of(row));
    slots.push_back(metadata_of(row));
  }
  // Numbers in a filter are doubles, so some rows would equal them only after rounding: 2^53 + 1
  // becomes 2^53, and the largest uint64, 2^64 - 1, becomes 2^64. Which of these count as equal is
  // left to matches.
  const std::vector<std::pair<std::string, VectorScalar>> filters[] = {
      {},
      {{"n", 3.0}},
      {{"n", 0.0}},
      {{"n", -0.0}},
      {{"n", 9007199254740992.0}},
      {{"n", 18446744073709551616.0}},
      {{"n", -9223372036854775808.0}},
      {{"n", "3"s}},
      {{"n", true}},
      {{"n", std::monostate{}}},
      {{"s", ""s}},
      {{"s", "a"s}},
      {{"s", "a\0b"s}},
      {{"s", "a\0"s}},
      {{"s", "t"s}},
      {{"s", true}},
      {{"b", true}},
      {{"b", false}},
      {{"b", 1.0}},
      {{"q", 1.0}},
      {{"s", "a"s}, {"n", 3.0}},
      {{"n", 3.0}, {"b", true}, {"s", "a"s}},
      {{"n", 3.0}, {"n", 3.0}},
      {{"n", 3.0}, {"n", 0.0}},
      {{"s", "a"s}, {"q", 1.0}},
  };
  for (size_t i = 0; i < std::size(filters); ++i) {
    expect_agreement(postings, slots, filter_of(filters[i]), "filter " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
}

// Small value sets share postings; an occasional unique value opens and
// frees one. A copy taken midway outlives the original and goes on alone.
TEST(VectorMetadataPostingsTest, FollowsAssignsErasesAndCopies) {
  // One seeded generator drives the values, the filters and the steps, so adding or dropping a
  // draw anywhere changes the rest of the run.
  std::mt19937_64 rng(17);
  auto metadata = [&rng]() -> std::optional<VectorMetadata> {
    if (rng() % 8 == 0) return std::nullopt;
    nlohmann::json value = nlohmann::json::object();
    if (rng() % 4 != 0) value["g"] = static_cast<int>(rng() % 3);
    if (rng() % 3 != 0) value["s"] = std::string(1, static_cast<char>('a' + rng() % 3));
    if (rng() % 2 == 0) value["b"] = rng() % 2 == 0;
    if (rng() % 10 == 0) value["u"] = "unique" + std::to_string(rng());
    // Runs after the scalar g and replaces it, so a slot can hold an array where others hold a
    // number.
    if (rng() % 10 == 0) value["g"] = nlohmann::json::array({1});
    return VectorMetadata::create(std::move(value)).value();
  };
  // Up to three conditions, possibly on one field twice. g is drawn from 0 to 3 and s from a to d
  // while the rows stop at 2 and c, so some conditions name a value no slot holds.
  auto filter = [&rng] {
    std::vector<std::pair<std::string, VectorScalar>> conditions;
    for (size_t i = 0, n = rng() % 4; i < n; ++i) {
      switch (rng() % 4) {
        case 0: conditions.emplace_back("g", static_cast<double>(rng() % 4)); break;
        case 1: conditions.emplace_back("s", std::string(1, static_cast<char>('a' + rng() % 4))); break;
        case 2: conditions.emplace_back("b", rng() % 2 == 0); break;
        default: conditions.emplace_back("u", std::monostate{}); break;
      }
    }
    return filter_of(std::move(conditions));
  };
  auto postings = std::make_unique<VectorMetadataPostings>();
  std::vector<std::optional<VectorMetadata>> slots;
  for (int step = 0; step < 1500; ++step) {
    const uint64_t roll = rng() % 10;
    // Four rolls in ten append, three reassign and three erase, so the number of slots tends to
    // grow; an empty run can only append.
    if (slots.empty() || roll < 4) {
      slots.push_back(metadata());
      postings->assign(static_cast<uint32_t>(slots.size() - 1), slots.back());
    } else if (roll < 7) {
      const size_t slot = rng() % slots.size();
      slots[slot] = metadata();
      postings->assign(static_cast<uint32_t>(slot), slots[slot]);
    } else {
      const size_t slot = rng() % slots.size();
      postings->erase_moving_last(static_cast<uint32_t>(slot));
      // Mirrors erase_moving_last: the last slot takes the erased one's number and the count drops
      // by one.
      slots[slot] = slots.back();
      slots.pop_back();
    }
    if (step == 750) postings = std::make_unique<VectorMetadataPostings>(*postings);
    expect_agreement(*postings, slots, filter(), "step " + std::to_string(step));
    if (HasFatalFailure()) return;
  }
  while (!slots.empty()) {
    // Only the number of slots matters from here on, so the model drops its last entry whichever
    // slot the postings erase.
    postings->erase_moving_last(static_cast<uint32_t>(rng() % slots.size()));
    slots.pop_back();
  }
  EXPECT_EQ(postings->estimated_bytes(), 0u);
  EXPECT_EQ(postings->admit(filter_of({{"g", 1.0}})).reach, VectorSlotAdmission::Reach::None);
}

}  // namespace vector_metadata_postings_test
}  // namespace morvex::engine::data::vector
