// A batch answer's items written through the kept receipt and effect texts
// read back as the items they are, whatever the order their receipts and
// effects change in, and whatever another answer on the thread wrote last.
#include "executor/types/common/repeated_record_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "executor/types/common/batch_result.h"
#include "executor/types/kv_branch/batch_item_results.h"
#include "fixtures/executor_values.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::common {
namespace repeated_record_text_test {

using kv_branch::BatchItemResult;
using Item = BatchItem<BatchItemResult>;

CommitReceipt receipt(uint64_t version, std::optional<uint64_t> at, CommitDurability durability, uint64_t puts) {
  return CommitReceipt{version, version * 10, at, durability, puts, 0};
}

TEST(RepeatedRecordTextTest, ItemsReadBackAsTheyAreWhateverChangesBetweenThem) {
  // Receipts that differ in one member each, and effects likewise.
  const std::vector<std::optional<CommitReceipt>> receipts = {
      receipt(7, 70, CommitDurability::not_durable, 3), receipt(7, 70, CommitDurability::not_durable, 3),
      receipt(7, 70, CommitDurability::standard, 3),    receipt(7, std::nullopt, CommitDurability::standard, 3),
      std::nullopt,                                     receipt(7, 70, CommitDurability::not_durable, 4),
      receipt(8, 70, CommitDurability::not_durable, 4), receipt(7, 70, CommitDurability::not_durable, 3)};
  const std::vector<std::optional<MutationEffect>> effects = {
      MutationEffect{true, MutationEffectKind::created, false, 1}, MutationEffect{true, MutationEffectKind::updated, true, 1},
      MutationEffect{true, MutationEffectKind::updated, true, 1},  std::nullopt,
      MutationEffect{false, MutationEffectKind::not_found, false, 0},
      MutationEffect{true, MutationEffectKind::updated, true, 2},  MutationEffect{true, MutationEffectKind::created, false, 1},
      MutationEffect{true, MutationEffectKind::created, false, 1}};
  BatchResult<BatchItemResult> result;
  for (size_t i = 0; i < receipts.size(); ++i) {
    Item item;
    item.index = i;
    item.applied = receipts[i].has_value();
    item.effect = effects[i];
    item.commit = receipts[i];
    item.result = BatchItemResult{test::bytes("k" + std::to_string(i))};
    result.items.push_back(std::move(item));
  }
  // The same answer twice, and one of its own items alone between: each text
  // is the whole record's, not what the thread wrote before it.
  for (int round = 0; round < 2; ++round) {
    const std::string text = test::text_of(result);
    auto back = test::from_text<BatchResult<BatchItemResult>>(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message();
    EXPECT_EQ(*back, result) << text;
    EXPECT_EQ(nlohmann::json::parse(text), result.to_value_tree()) << text;
    const std::string last = test::text_of(result.items.back());
    EXPECT_EQ(nlohmann::json::parse(last), result.items.back().to_value_tree()) << last;
    // Each receipt and effect as its own writer writes it.
    for (const auto& item : result.items) {
      if (item.commit) {
        EXPECT_NE(text.find(test::text_of(*item.commit)), std::string::npos);
      }
      if (item.effect) {
        EXPECT_NE(text.find(test::text_of(*item.effect)), std::string::npos);
      }
    }
  }
}

}  // namespace repeated_record_text_test
}  // namespace morvex::executor::types::common
