#include "executor/handler/batch.h"

#include <gtest/gtest.h>

#include "fixtures/result_matchers.h"

namespace morvex::executor::executor {
namespace {

using types::common::Bytes;
using types::common::CommitDurability;
using types::common::CommitReceipt;
using types::kv_branch::BatchItemResult;
using Item = BatchItem<BatchItemResult>;

CommitReceipt receipt(uint64_t put_count = 1) { return CommitReceipt{5, 50, 51, CommitDurability::standard, put_count, 0}; }

Item item(BatchItemStatus status, bool applied, std::optional<CommitReceipt> commit = std::nullopt) {
  return Item{0, status, applied, {}, std::move(commit), {}, {}};
}

TEST(BatchBuilders, DeriveStatusAppliedAndCommitFromTheItems) {
  using S = BatchItemStatus;
  struct Case {
    std::vector<Item> items;
    BatchStatus status;
    bool applied;
    std::optional<CommitReceipt> commit;
  } cases[] = {
      {{}, BatchStatus::ok, false, std::nullopt},
      {{item(S::error, false), item(S::error, false), item(S::error, false)}, BatchStatus::error, false, std::nullopt},
      {{item(S::ok, true, receipt()), item(S::ok, true, receipt()), item(S::error, false)}, BatchStatus::partial, true,
       receipt()},
      {{item(S::ok, false), item(S::miss, false)}, BatchStatus::partial, false, std::nullopt},
      {{item(S::ok, true, receipt()), item(S::ok, true, receipt()), item(S::ok, false)}, BatchStatus::partial, true,
       receipt()},
      {{item(S::ok, false), item(S::ok, false)}, BatchStatus::ok, false, std::nullopt},
      {{item(S::ok, true, receipt()), item(S::ok, true, receipt())}, BatchStatus::ok, true, receipt()},
      // Receipts that differ in any field give no batch receipt.
      {{item(S::ok, true, receipt(1)), item(S::ok, true, receipt(2))}, BatchStatus::ok, true, std::nullopt},
      {{item(S::ok, true, receipt(1)), item(S::ok, true, receipt(2)), item(S::ok, true, receipt(1))},
       BatchStatus::ok, true, std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto items = cases[i].items;
    auto result = kv_batch_result(std::move(items));
    EXPECT_EQ(result.mode, BatchMode::itemwise) << i;
    EXPECT_EQ(result.status, cases[i].status) << i;
    EXPECT_EQ(result.applied, cases[i].applied) << i;
    EXPECT_EQ(result.commit, cases[i].commit) << i;
    EXPECT_EQ(result.items, cases[i].items) << i;  // moved in unchanged
  }
  EXPECT_EQ(atomic_batch_result(std::vector<Item>{}).mode, BatchMode::atomic);
  EXPECT_EQ(presence_exists_result({}).mode, BatchMode::itemwise);
}

TEST(BatchBuilders, UnwrapSlotsInSlotOrder) {
  BatchSlots<BatchItemResult> slots(3);
  for (uint64_t i : {2, 0, 1}) slots[i] = Item{i, BatchItemStatus::ok, false, {}, {}, {}, {}};
  auto result = finish_batch_results(std::move(slots));
  ASSERT_EQ(result.items.size(), 3u);
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(result.items[i].index, i);
}

TEST(BatchBuildersDeathTest, AnEmptySlotIsABrokenHandler) {
  BatchSlots<BatchItemResult> slots(2);
  slots[0] = item(BatchItemStatus::ok, false);
  EXPECT_DEATH((void)unwrap_slots(std::move(slots), "batch result"), "all batch result slots are filled");
}

KvValidEntry entry(uint64_t index, std::string_view key) {
  std::vector<uint8_t> raw(key.begin(), key.end());
  auto validated = engine::data::kv::KvKey::create(raw);
  return KvValidEntry{index, Bytes{raw}, std::move(validated).value(), std::nullopt};
}

TEST(DuplicateRefusal, RefusesTheSecondOccurrenceWithTheFixedCode) {
  std::vector<KvValidEntry> distinct{entry(0, "a"), entry(1, "ab"), entry(3, "b")};
  ASSERT_OK(reject_duplicate_valid_keys(distinct));
  std::vector<KvValidEntry> repeated{entry(0, "a"), entry(1, "b"), entry(2, "a")};
  auto refused = reject_duplicate_valid_keys(repeated);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_argument.executor.kv_batch_duplicate_key");
  EXPECT_EQ(refused.error().message(), "KV batch contains duplicate keys");
  EXPECT_TRUE(refused.error().status().details.empty());

  // Pairs compare as pairs: the same document under two paths is no repeat.
  using Target = std::pair<std::string, std::string>;
  std::vector<Target> targets{{"doc", "$.a"}, {"doc", "$.b"}};
  auto key_of = [](const Target& t) { return std::pair<std::string_view, std::string_view>(t.first, t.second); };
  const char* code = "invalid_argument.executor.json_batch_duplicate_key";
  const char* message = "JSON batch contains duplicate document targets";
  ASSERT_OK(reject_duplicates(std::span<const Target>(targets), key_of, code, message));
  targets.push_back({"doc", "$.a"});
  auto twice = reject_duplicates(std::span<const Target>(targets), key_of, code, message);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().code(), code);
  EXPECT_EQ(twice.error().message(), message);
}

}  // namespace
}  // namespace morvex::executor::executor
