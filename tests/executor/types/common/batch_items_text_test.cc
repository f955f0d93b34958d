// A batch answer's items array, written with its repeated middle kept, is
// byte for byte the array of the items each written by its own description:
// over items whose status, applied flag, effect and receipt change in every
// order, with results and errors present and absent, for the KV and the
// JSON-document item, and for answers in turn on one thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor/error/executor_error.h"
#include "executor/types/common/batch_result.h"
#include "executor/types/json/json_records.h"
#include "executor/types/kv_branch/batch_item_results.h"
#include "fixtures/executor_values.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::common {
namespace batch_items_text_test {

CommitReceipt receipt(uint64_t version, CommitDurability durability, uint64_t puts) {
  return CommitReceipt{version, version * 10, version * 100, durability, puts, 0};
}

// The items array as the items' own writer writes each of them.
template <class T>
std::string items_one_by_one(const BatchResult<T>& result) {
  std::string out = "\"items\":[";
  for (size_t i = 0; i < result.items.size(); ++i) {
    if (i > 0) out += ',';
    out += test::text_of(result.items[i]);
  }
  return out + "]}";
}

template <class T>
void expect_items_as_one_by_one(const BatchResult<T>& result) {
  const std::string text = test::text_of(result);
  const std::string expected = items_one_by_one(result);
  ASSERT_GE(text.size(), expected.size()) << text;
  EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
  auto back = test::from_text<BatchResult<T>>(text);
  ASSERT_TRUE(back.has_value()) << text;
  EXPECT_EQ(*back, result);
}

// The middles: each row changes one of the four members from the row before.
struct Middle {
  BatchItemStatus status;
  bool applied;
  std::optional<MutationEffect> effect;
  std::optional<CommitReceipt> commit;
  bool with_error;
};

std::vector<Middle> middles() {
  const MutationEffect created{true, MutationEffectKind::created, false, 1};
  const MutationEffect updated{true, MutationEffectKind::updated, true, 1};
  const MutationEffect missing{false, MutationEffectKind::not_found, false, 0};
  return {
      {BatchItemStatus::ok, true, created, receipt(3, CommitDurability::not_durable, 4), false},
      {BatchItemStatus::ok, true, created, receipt(3, CommitDurability::not_durable, 4), false},
      {BatchItemStatus::ok, true, updated, receipt(3, CommitDurability::not_durable, 4), false},
      {BatchItemStatus::ok, true, updated, receipt(3, CommitDurability::standard, 4), false},
      {BatchItemStatus::ok, true, updated, receipt(4, CommitDurability::standard, 4), false},
      {BatchItemStatus::error, false, std::nullopt, std::nullopt, true},
      {BatchItemStatus::error, false, std::nullopt, std::nullopt, true},
      {BatchItemStatus::ok, false, missing, std::nullopt, false},
      {BatchItemStatus::miss, false, missing, std::nullopt, false},
      {BatchItemStatus::miss, true, missing, std::nullopt, false},
      {BatchItemStatus::ok, true, created, receipt(3, CommitDurability::not_durable, 4), false},
  };
}

template <class T>
BatchItem<T> item_of(uint64_t index, const Middle& middle, std::optional<T> result) {
  BatchItem<T> item;
  item.index = index;
  item.status = middle.status;
  item.applied = middle.applied;
  item.effect = middle.effect;
  item.commit = middle.commit;
  item.result = std::move(result);
  if (middle.with_error) {
    item.error = error::render_status("invalid_argument.engine.kv_key", "KV key must not be \"empty\"").status();
  }
  return item;
}

TEST(BatchItemsTextTest, KvItemsAreTheirOwnTextsInOrder) {
  BatchResult<kv_branch::BatchItemResult> result;
  expect_items_as_one_by_one(result);  // no items
  const auto rows = middles();
  for (size_t i = 0; i < rows.size(); ++i) {
    std::optional<kv_branch::BatchItemResult> value;
    if (i % 4 != 3) value = kv_branch::BatchItemResult{test::bytes(i % 2 == 0 ? "k\"\n" + std::to_string(i) : "")};
    result.items.push_back(item_of(i * 1000003, rows[i], value));
  }
  expect_items_as_one_by_one(result);
  // Another answer between two writes of this one: nothing kept leaks across.
  BatchResult<kv_branch::BatchItemResult> other;
  other.items.push_back(item_of(0, rows[5], std::optional(kv_branch::BatchItemResult{test::bytes("z")})));
  expect_items_as_one_by_one(other);
  expect_items_as_one_by_one(result);
}

TEST(BatchItemsTextTest, DocumentItemsAreTheirOwnTextsInOrder) {
  BatchResult<json::JsonBatchItemResult> result;
  const auto rows = middles();
  for (size_t i = 0; i < rows.size(); ++i) {
    std::optional<json::JsonBatchItemResult> value;
    if (i % 3 != 0) value = json::JsonBatchItemResult{i % 2 == 0 ? std::optional<uint64_t>(i) : std::nullopt};
    result.items.push_back(item_of(i, rows[rows.size() - 1 - i], value));
  }
  expect_items_as_one_by_one(result);
}

}  // namespace batch_items_text_test
}  // namespace morvex::executor::types::common
