/*
 * Checks how a batch answer and its items are written, read back and refused, with the item's
 * payload type as a template parameter. Accepted records go through a shared round trip that
 * compares the exact text, the sorted tree form and the records read from each. Refusals come from
 * tables that hold the message for buffered reading and, where it differs, the one for the tree.
 * The later tests build on the item record: a batch holds a list of items, so an item's fault
 * surfaces as the batch's own refusal.
 */
#include "executor/types/common/batch_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "executor/types/kv_branch/batch_item_results.h"
#include "fixtures/executor_values.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::common {
namespace {

using test::text_of;
using test::from_text;
using test::from_tree;

namespace json = core::json;
using kv_branch::BatchGetItemResult;
using kv_branch::BatchItemResult;
using Item = BatchItem<BatchItemResult>;
using Result_ = BatchResult<BatchItemResult>;

using test::bytes;

// Text and tree forms carry the same members and read back to the record,
// the tree's keys in byte order.
template <class R>
void expect_round_trip(const R& record, std::string_view expected_text, std::string_view expected_tree) {
  // The written forms are compared before anything is read, so a writer fault shows up as a text
  // difference and not only as a failed read.
  const std::string text = text_of(record);
  EXPECT_EQ(text, expected_text);
  const nlohmann::json tree = record.to_value_tree();
  EXPECT_EQ(tree.dump(), expected_tree);
  // Each of the two forms is read by both readers, four reads in all. The tree's sorted keys thus
  // also reach the buffered reader, which has to accept members in an order other than the written
  // one.
  for (const std::string& form : {text, tree.dump()}) {
    auto buffered = from_text<R>(form);
    ASSERT_TRUE(buffered.has_value()) << form << ": " << buffered.error().message();
    EXPECT_EQ(*buffered, record) << form;
    auto parsed = from_tree<R>(form);
    ASSERT_TRUE(parsed.has_value()) << form << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, record) << form;
  }
}

// Version, timestamp and commit time all differ (7, 70, 71), so a mix-up among them changes the
// text.
CommitReceipt receipt() { return CommitReceipt{7, 70, 71, CommitDurability::standard, 2, 0}; }

// The text members all hold different strings, so a reader that put one in another's place would
// break the equality check.
error::ErrorStatus status() {
  error::ErrorStatus s;
  s.error_class = error::ErrorClass::InvalidArgument;
  s.code = "invalid_argument.engine.kv_key";
  s.retry_policy = error::RetryPolicy::Never;
  s.commit_outcome = error::CommitOutcomeStatus::NotStarted;
  s.message = "KV key must not be empty";
  s.suggested_fix = "fix";
  s.docs_url = "https://docs.morvex.dev/e/invalid_argument.engine.kv_key";
  s.reference_id = "ref";
  return s;
}

TEST(BatchItemRecord, WritesEveryMemberAndReadsBack) {
  // Absent optional members are written as null, not left out, so an item shows all seven keys
  // whatever its outcome.
  expect_round_trip(Item{0, BatchItemStatus::ok, false, {}, {}, {}, {}},
                    R"({"index":0,"status":"ok","applied":false,"effect":null,"commit":null,"result":null,"error":null})",
                    R"({"applied":false,"commit":null,"effect":null,"error":null,"index":0,"result":null,"status":"ok"})");
  // The one-byte key k appears as aw== in the expected forms, since bytes are written in base64.
  const Item written{3,
                     BatchItemStatus::ok,
                     true,
                     MutationEffect{true, MutationEffectKind::created, false, 1},
                     receipt(),
                     BatchItemResult{bytes("k")},
                     {}};
  expect_round_trip(
      written,
      R"({"index":3,"status":"ok","applied":true,"effect":{"applied":true,"kind":"created","matched":false,)"
      R"("affected_count":1},"commit":{"version":7,"timestamp":70,"committed_at":71,"durability":"standard",)"
      R"("put_count":2,"delete_count":0},"result":{"key":"aw=="},"error":null})",
      R"({"applied":true,"commit":{"committed_at":71,"delete_count":0,"durability":"standard","put_count":2,)"
      R"("timestamp":70,"version":7},"effect":{"affected_count":1,"applied":true,"kind":"created",)"
      R"("matched":false},"error":null,"index":3,"result":{"key":"aw=="},"status":"ok"})");
  // Result and error together are kept as they are.
  const Item both{1, BatchItemStatus::error, false, {}, {}, BatchItemResult{bytes("")}, status()};
  // No literal text is compared for this item; the check is that the error status and the empty
  // key survive both ways.
  const std::string text = text_of(both);
  auto back = from_text<Item>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, both);
  // Reads the tree as built, without printing it first, so a fault in the tree itself cannot be
  // hidden by the parser.
  auto tree_back = Item::deserialize(both.to_value_tree());
  ASSERT_TRUE(tree_back.has_value()) << tree_back.error().message();
  EXPECT_EQ(*tree_back, both);
}

TEST(BatchItemRecord, ReadsTheAcceptedForms) {
  const Item bare{2, BatchItemStatus::miss, false, {}, {}, {}, {}};
  // All five texts mean the same item. Optional members may be absent or null, an unknown key is
  // skipped, the last of two status values wins (miss over ok), and a status may be a map from its
  // name to null. The array form spells out all seven elements.
  for (const char* text : {R"({"index":2,"status":"miss","applied":false})",
                           R"({"index":2,"status":"miss","applied":false,"effect":null})",
                           R"({"note":[1],"status":"ok","status":"miss","applied":false,"index":2})",
                           R"({"index":2,"status":{"miss":null},"applied":false})",
                           R"([2,"miss",false,null,null,null,null])"}) {
    // Runs the same check on the buffered read first and on the tree read second.
    for (auto read : {from_text<Item>(text), from_tree<Item>(text)}) {
      ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
      EXPECT_EQ(*read, bare) << text;
    }
  }
}

TEST(BatchItemRecord, RefusesBadItemsWithExactMessages) {
  // Two columns are kept because the readers do not agree on everything. A null in the buffered
  // column marks a text that the buffered reader accepts and only the tree reader refuses.
  struct Case {
    const char* text;
    const char* buffered;
    const char* tree;  // nullptr: same as buffered
  } cases[] = {
      {R"({"index":0,"status":"ok"})", "missing field `applied`", nullptr},
      {R"({"index":0})", "missing field `status`", nullptr},
      {R"({})", "missing field `index`", nullptr},
      {R"({"index":-1,"status":"ok","applied":false})", "invalid value: integer `-1`, expected u64", nullptr},
      {R"({"index":1.5,"status":"ok","applied":false})", "invalid type: floating point `1.5`, expected u64", nullptr},
      {R"({"index":0,"status":"OK","applied":false})", "unknown variant `OK`, expected one of `ok`, `miss`, `error`",
       nullptr},
      {R"({"index":0,"status":{"ok":null,"miss":null},"applied":false})",
       "invalid value: map, expected map with a single key", nullptr},
      {R"({"index":0,"status":{"ok":{}},"applied":false})", nullptr, "invalid type: map, expected unit"},
      {R"({"index":0,"status":7,"applied":false})", "invalid type: integer `7`, expected string or map", nullptr},
      {R"({"index":0,"status":"ok","applied":"true"})", "invalid type: string \"true\", expected a boolean", nullptr},
      {R"([0,"ok",false,null,null,null])", "invalid length 6, expected struct BatchItem with 7 elements", nullptr},
      {R"([0,"ok",false,null,null,null,null,1])", "invalid length 8, expected 7 elements in sequence",
       "invalid length 8, expected fewer elements in array"},
      {R"([0,"bad",false,null,null,null,null,1])", "unknown variant `bad`, expected one of `ok`, `miss`, `error`",
       nullptr},
      {R"("x")", "invalid type: string \"x\", expected struct BatchItem", nullptr},
  };
  for (const auto& c : cases) {
    auto buffered = from_text<Item>(c.text);
    // This column has to be tested before it is used, as it may be null, and a null cannot be
    // compared with a message.
    if (c.buffered == nullptr) {
      EXPECT_TRUE(buffered.has_value()) << c.text;  // an empty object stands for unit in buffered content
    } else {
      ASSERT_FALSE(buffered.has_value()) << c.text;
      EXPECT_EQ(buffered.error().message(), c.buffered) << c.text;
    }
    // The tree reader must refuse every row, including the one that the buffered reader accepted
    // above.
    auto tree = from_tree<Item>(c.text);
    ASSERT_FALSE(tree.has_value()) << c.text;
    EXPECT_EQ(tree.error().message(), c.tree ? c.tree : c.buffered) << c.text;
  }
}

TEST(BatchExistsPresenceRecord, RoundTripsAndRefuses) {
  expect_round_trip(BatchExistsPresence{true}, R"({"exists":true})", R"({"exists":true})");
  // Both texts hold false while the round trip above used true, so a reader that ignored the value
  // would be caught. The first one also has an unknown key in front.
  for (const char* text : {R"({"x":1,"exists":false})", R"([false])"}) {
    auto read = from_text<BatchExistsPresence>(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_FALSE(read->exists);
  }
  struct Case {
    const char* text;
    const char* buffered;
    const char* tree;
  } cases[] = {
      {R"({})", "missing field `exists`", nullptr},
      {R"([])", "invalid length 0, expected struct BatchExistsPresence with 1 element", nullptr},
      {R"([true,1])", "invalid length 2, expected 1 element in sequence",
       "invalid length 2, expected fewer elements in array"},
      {R"(1)", "invalid type: integer `1`, expected struct BatchExistsPresence", nullptr},
  };
  for (const auto& c : cases) {
    auto buffered = from_text<BatchExistsPresence>(c.text);
    ASSERT_FALSE(buffered.has_value()) << c.text;
    EXPECT_EQ(buffered.error().message(), c.buffered);
    auto tree = from_tree<BatchExistsPresence>(c.text);
    ASSERT_FALSE(tree.has_value()) << c.text;
    EXPECT_EQ(tree.error().message(), c.tree ? c.tree : c.buffered);
  }
}

TEST(BatchResultRecord, WritesAllFiveMembersInBothForms) {
  // A default batch is itemwise, ok and not applied; its commit is written as null and its items
  // as an empty array, so all the keys are there.
  expect_round_trip(Result_{}, R"({"mode":"itemwise","status":"ok","applied":false,"commit":null,"items":[]})",
                    R"({"applied":false,"commit":null,"items":[],"mode":"itemwise","status":"ok"})");
  // A mixed batch: one item that succeeded with a receipt and a result, and one that failed with
  // an error status beside its result. The batch carries a receipt of its own as well.
  Result_ partial{BatchMode::atomic, BatchStatus::partial, true, receipt(),
                  {Item{0, BatchItemStatus::ok, true, {}, receipt(), BatchItemResult{bytes("a")}, {}},
                   Item{1, BatchItemStatus::error, false, {}, {}, BatchItemResult{bytes("")}, status()}}};
  auto text = text_of(partial);
  // The first 52 characters run through the opening quote of the key after applied, which fixes
  // the order of the first three members without spelling out the receipt and the items.
  EXPECT_EQ(text.substr(0, 52), R"({"mode":"atomic","status":"partial","applied":true,")");
  // The third read takes the tree directly; the other two start from the text.
  for (auto read : {from_text<Result_>(text), from_tree<Result_>(text), Result_::deserialize(partial.to_value_tree())}) {
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, partial);
  }
  // Flattened beside another member: the five keys go into the caller's object.
  std::string flat;
  json::JsonWriter writer(flat);
  // The caller opens and closes the object, since write_members adds only the keys and their
  // values. Calling it outside an open object would not give a complete JSON value.
  writer.begin_object();
  writer.key("graph");
  writer.string("g");
  Result_{}.write_members(writer);
  writer.end_object();
  EXPECT_EQ(flat, R"({"graph":"g","mode":"itemwise","status":"ok","applied":false,"commit":null,"items":[]})");
  // The flattened object can be read as a batch directly, because the reader skips the graph key
  // it does not know.
  auto from_flat = from_text<Result_>(flat);
  ASSERT_TRUE(from_flat.has_value());
  EXPECT_EQ(*from_flat, Result_{});
}

TEST(BatchResultRecord, ReadsAcceptedFormsAndRefusesBadOnes) {
  const Result_ empty_atomic{BatchMode::atomic, BatchStatus::ok, false, {}, {}};
  // The commit may be left out of an object, as in the first two texts, but an array needs a null
  // in its place. Of two mode values the last one wins, so the second text reads as atomic.
  for (const char* text : {R"({"status":"ok","items":[],"applied":false,"mode":"atomic"})",
                           R"({"note":1,"mode":"itemwise","mode":"atomic","status":"ok","applied":false,"items":[]})",
                           R"(["atomic",{"ok":null},false,null,[]])"}) {
    for (auto read : {from_text<Result_>(text), from_tree<Result_>(text)}) {
      ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
      EXPECT_EQ(*read, empty_atomic) << text;
    }
  }
  // The map form of a status works for partial too, checked here on the buffered reader.
  auto partial = from_text<Result_>(R"({"mode":"itemwise","status":{"partial":null},"applied":true,"items":[]})");
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->status, BatchStatus::partial);

  // The tree column is filled only where its message differs from the buffered one, which here is
  // the overlong array.
  struct Case {
    const char* text;
    const char* buffered;
    const char* tree;
  } cases[] = {
      {R"({"mode":"itemwise","applied":false})", "missing field `status`", nullptr},
      {R"({"graph":"g"})", "missing field `mode`", nullptr},
      {R"(["itemwise","ok",true])", "invalid length 3, expected struct BatchResult with 5 elements", nullptr},
      {R"(["itemwise","ok",true,null,[],1])", "invalid length 6, expected 5 elements in sequence",
       "invalid length 6, expected fewer elements in array"},
      {R"({"mode":"Atomic","status":"ok","applied":false,"items":[]})",
       "unknown variant `Atomic`, expected `atomic` or `itemwise`", nullptr},
      {R"({"mode":"atomic","status":"failed","applied":false,"items":[]})",
       "unknown variant `failed`, expected one of `ok`, `partial`, `error`", nullptr},
      {R"({"mode":"atomic","status":{"ok":null,"error":null},"applied":false,"items":[]})",
       "invalid value: map, expected map with a single key", nullptr},
      {R"({"mode":1,"status":"ok","applied":false,"items":[]})", "invalid type: integer `1`, expected string or map",
       nullptr},
      {R"({"mode":"atomic","status":"ok","applied":"true","items":[]})",
       "invalid type: string \"true\", expected a boolean", nullptr},
      {R"({"mode":"atomic","status":"ok","applied":true,"items":[{"index":0,"status":"ok"}]})",
       "missing field `applied`", nullptr},
      {R"(7)", "invalid type: integer `7`, expected struct BatchResult", nullptr},
  };
  for (const auto& c : cases) {
    auto buffered = from_text<Result_>(c.text);
    ASSERT_FALSE(buffered.has_value()) << c.text;
    EXPECT_EQ(buffered.error().message(), c.buffered) << c.text;
    // The same text is read again from the tree, so a row passes only if both readers refuse it.
    auto tree = from_tree<Result_>(c.text);
    ASSERT_FALSE(tree.has_value()) << c.text;
    EXPECT_EQ(tree.error().message(), c.tree ? c.tree : c.buffered) << c.text;
  }
}

// The batch works with another payload type without code of its own for it: the item writes and
// reads its result through that record.
TEST(BatchResultRecord, CarriesAnyItemRecord) {
  BatchResult<BatchGetItemResult> gets;
  // A miss still carries a result that names the key it was asked for, with found set to false and
  // three empty optional members.
  gets.items.push_back({0, BatchItemStatus::miss, false, {}, {}, BatchGetItemResult{bytes("k"), false, {}, {}, {}}, {}});
  auto text = text_of(gets);
  // Searches for the result alone, since the surrounding members are covered above. The payload's
  // empty members show as null, like the item's own.
  EXPECT_NE(text.find(R"("result":{"key":"aw==","found":false,"value":null,"version":null,"timestamp":null})"),
            std::string::npos)
      << text;
  auto read = from_text<BatchResult<BatchGetItemResult>>(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, gets);
}

}  // namespace
}  // namespace morvex::executor::types::common
