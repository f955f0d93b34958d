/*
 * Checks the JSON of a branch record, with its optional parent and merge parent, and of a small
 * cleanup record with three counters. Most reads go through one helper that either reads the
 * parsed text as it stands or first turns it into a value tree, so the same input is tried on both
 * routes. Expected output is spelled out in full, and the refusal tables fix the messages word for
 * word. Unlike an unknown variant or a wrong type, an unknown key is accepted and dropped.
 */
#include "executor/types/kv_branch/branch_item.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "executor/types/kv_branch/branch_cleanup_item.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::kv_branch {
namespace {

using test::text_of;

namespace json = core::json;
using json::ContentSource;

// Two different ids, so that mixing up a branch's own id with that of its parent would show. The
// reader does not check the id format: the tests below also read `i` as an id.
constexpr const char* kId = "0f4e9a4c-1c2d-5e6f-8a9b-0c1d2e3f4a5b";
constexpr const char* kParentId = "11111111-2222-5333-8444-555555555555";

// Reads a record from text through both routes: the buffered copy, and the
// value tree the text parses into (keys sorted, one per key).
template <class Record>
Result<Record, json::JsonReadError> read_text(std::string_view text, ContentSource source) {
  // Callers must pass valid JSON. A failure here is recorded but does not stop the function, and
  // the content is dereferenced next; ASSERT_TRUE can't be used in a function that returns a
  // value.
  auto content = json::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  if (source == ContentSource::buffered) return Record::deserialize(*content, ContentSource::buffered);
  // Going to a tree and back is what sorts the keys and drops repeated ones. The source is passed
  // along too, because some messages, and whether `{}` counts as a unit, depend on it.
  return Record::deserialize(json::from_value_tree(json::to_value_tree(*content)), ContentSource::value_tree);
}

// Returns the error message, or an empty string after recording a failure if the text was
// accepted, so error() is not called on a successful read.
template <class Record>
std::string refusal(std::string_view text, ContentSource source) {
  auto read = read_text<Record>(text, source);
  EXPECT_FALSE(read.has_value()) << text;
  return read ? std::string() : read.error().message();
}

// The four empty initialisers are the parent, the merge parent, the creation and the deletion
// time, in declaration order.
BranchItem root_branch() { return BranchItem{"default", kId, 1, BranchStatus::active, {}, {}, {}, {}, 0}; }

// Fills in the optional members of the branch itself but leaves the parent's fork timestamp empty,
// so a null inside a nested record is covered as well. The revision is the largest u64, which a
// reader going through a signed or floating type would not keep.
BranchItem full_branch() {
  BranchItem item{"b1", kId, 3, BranchStatus::deleted, {}, {}, 12, 40, 18446744073709551615ull};
  item.parent = BranchParentItem{"default", kParentId, 1, 11, std::nullopt};
  item.merge_parent = BranchMergeItem{"feature", kParentId, 2, 30, 1700000000000000};
  return item;
}

TEST(BranchItemRecords, TextIsInDeclarationOrderAndTheTreeSortsKeys) {
  // An absent parent, creation or deletion time is written as null, but an absent merge parent
  // leaves its key out altogether.
  EXPECT_EQ(text_of(root_branch()),
            std::string(R"({"name":"default","branch_id":")") + kId +
                R"(","generation":1,"status":"active","parent":null,"created_at":null,"deleted_at":null,)"
                R"("state_revision":0})");
  EXPECT_EQ(text_of(full_branch()),
            std::string(R"({"name":"b1","branch_id":")") + kId + R"(","generation":3,"status":"deleted",)" +
                R"("parent":{"name":"default","branch_id":")" + kParentId +
                R"(","generation":1,"fork_version":11,"fork_timestamp":null},)" +
                R"("merge_parent":{"source_name":"feature","source_branch_id":")" + kParentId +
                R"(","source_generation":2,"merged_at":30,"merged_timestamp":1700000000000000},)" +
                R"("created_at":12,"deleted_at":40,"state_revision":18446744073709551615})");
  // Sorting applies inside the nested records too: `fork_timestamp` comes before `fork_version`
  // here, the reverse of the text.
  EXPECT_EQ(full_branch().to_value_tree().dump(),
            std::string(R"({"branch_id":")") + kId + R"(","created_at":12,"deleted_at":40,"generation":3,)" +
                R"("merge_parent":{"merged_at":30,"merged_timestamp":1700000000000000,"source_branch_id":")" +
                kParentId + R"(","source_generation":2,"source_name":"feature"},"name":"b1",)" +
                R"("parent":{"branch_id":")" + kParentId +
                R"(","fork_timestamp":null,"fork_version":11,"generation":1,"name":"default"},)" +
                R"("state_revision":18446744073709551615,"status":"deleted"})");
  // The tree must leave the key out just as the text does; a null member would still count as
  // contained.
  EXPECT_FALSE(root_branch().to_value_tree().contains("merge_parent"));
}

TEST(BranchItemRecords, BothKeyOrdersAndTheArrayFormReadBack) {
  for (const BranchItem& item : {root_branch(), full_branch()}) {
    // Both written forms are read by both routes, so each branch is read four times here and once
    // more below straight from its tree.
    for (ContentSource source : {ContentSource::buffered, ContentSource::value_tree}) {
      auto from_text = read_text<BranchItem>(text_of(item), source);
      ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
      EXPECT_EQ(*from_text, item);
      auto from_tree = read_text<BranchItem>(item.to_value_tree().dump(), source);
      ASSERT_TRUE(from_tree.has_value()) << from_tree.error().message();
      EXPECT_EQ(*from_tree, item);
    }
    // This overload takes the value tree itself, with no content conversion and no source
    // argument.
    auto direct = BranchItem::deserialize(item.to_value_tree());
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, item);
  }
  // Array form, nested records as arrays too; unknown keys are dropped; a null
  // merge parent is none, and writing again leaves the key out.
  const std::string array = std::string(R"(["b1",")") + kId + R"(",3,{"deleted":null},["default",")" + kParentId +
                            R"(",1,11,null],["feature",")" + kParentId +
                            R"(",2,30,1700000000000000],12,40,18446744073709551615])";
  // The array gives the nine values in declaration order, with the status as a one-key object. In
  // the nested parent the version 11 comes before the null timestamp, so swapping those two fields
  // would break the comparison.
  for (ContentSource source : {ContentSource::buffered, ContentSource::value_tree}) {
    auto read = read_text<BranchItem>(array, source);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, full_branch());
    // The creation and deletion times and the parent's fork timestamp are missing, not null, and
    // must still read as none. An unknown key is dropped at the top level (`x`) and inside the
    // parent (`z`).
    auto extra = read_text<BranchItem>(std::string(R"({"x":{"y":[1]},"name":"default","branch_id":")") + kId +
                                           R"(","generation":1,"status":"active","merge_parent":null,)"
                                           R"("parent":{"name":"p","branch_id":"i","generation":0,"fork_version":0,"z":1},)"
                                           R"("state_revision":0})",
                                       source);
    ASSERT_TRUE(extra.has_value()) << extra.error().message();
    EXPECT_FALSE(extra->merge_parent.has_value());
    EXPECT_EQ(extra->parent, (BranchParentItem{"p", "i", 0, 0, std::nullopt}));
    EXPECT_EQ(text_of(*extra).find("merge_parent"), std::string::npos);
  }
  // The empty list of "branches".
  auto empty = read_branch_items(json::JsonContent::sequence({}), ContentSource::buffered);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // Null is not taken for an empty list.
  auto not_list = read_branch_items(json::JsonContent::null(), ContentSource::value_tree);
  ASSERT_FALSE(not_list.has_value());
  EXPECT_EQ(not_list.error().message(), "invalid type: null, expected a sequence");
}

TEST(BranchItemRecords, RefusalsCarryTheReaderMessages) {
  // Nine valid elements without brackets, so a row can close them as they are or add a tenth to
  // get an array that is too long.
  const std::string item9 = std::string(R"("b1",")") + kId + R"(",3,"active",null,null,12,40,7)";
  // An object left open after a comma: each row adds the remaining members and the closing brace.
  const std::string good_prefix = std::string(R"({"name":"b","branch_id":"i","generation":1,)");
  // For a short array, the reported length is the position of the first element that can't be
  // defaulted, not the count given. With five elements the merge parent at index 5 falls back to
  // none and reading stops at the creation time, giving 6. With four it stops at the parent, which
  // has no such fallback in the array form, giving 4.
  struct Case {
    std::string text;
    // Empty means the text must be accepted.
    std::string buffered;
    std::string value_tree;  // empty: same as buffered
  } cases[] = {
      {"[" + item9 + "]", "", ""},
      {std::string(R"(["b1","i",3,"active",null,null,12,40])"),
       "invalid length 8, expected struct BranchItem with 9 elements", ""},
      {std::string(R"(["b1","i",3,"active",null])"), "invalid length 6, expected struct BranchItem with 9 elements",
       ""},
      {std::string(R"(["b1","i",3,"active"])"), "invalid length 4, expected struct BranchItem with 9 elements", ""},
      {"[" + item9 + ",1]", "invalid length 10, expected 9 elements in sequence",
       "invalid length 10, expected fewer elements in array"},
      {R"("b1")", R"(invalid type: string "b1", expected struct BranchItem)", ""},
      {good_prefix + R"("status":"active"})", "missing field `state_revision`", ""},
      {R"({"generation":1})", "missing field `name`", ""},
      {good_prefix + R"("status":"Active","state_revision":0})",
       "unknown variant `Active`, expected `active` or `deleted`", ""},
      {good_prefix + R"("status":{"deleted":null},"state_revision":0})", "", ""},
      {good_prefix + R"("status":{"deleted":{}},"state_revision":0})", "", "invalid type: map, expected unit"},
      {good_prefix + R"("status":{"deleted":1},"state_revision":0})", "invalid type: integer `1`, expected unit", ""},
      {good_prefix + R"("status":{"active":null,"deleted":null},"state_revision":0})",
       "invalid value: map, expected map with a single key", ""},
      {good_prefix + R"("status":true,"state_revision":0})", "invalid type: boolean `true`, expected string or map",
       ""},
      {R"({"name":"b","branch_id":"i","generation":-1,"status":"active","state_revision":0})",
       "invalid value: integer `-1`, expected u64", ""},
      {R"({"name":"b","branch_id":"i","generation":null,"status":"active","state_revision":0})",
       "invalid type: null, expected u64", ""},
      {R"({"name":7,"branch_id":"i","generation":1,"status":"active","state_revision":0})",
       "invalid type: integer `7`, expected a string", ""},
      {good_prefix + R"("status":"active","state_revision":0,"parent":["p","i",0,0]})",
       "invalid length 4, expected struct BranchParentItem with 5 elements", ""},
      {good_prefix + R"("status":"active","state_revision":0,"parent":{"name":"p"}})", "missing field `branch_id`",
       ""},
      {good_prefix + R"("status":"active","state_revision":0,"merge_parent":1})",
       "invalid type: integer `1`, expected struct BranchMergeItem", ""},
      {good_prefix + R"("status":"active","state_revision":0,"created_at":1.5})",
       "invalid type: floating point `1.5`, expected u64", ""},
  };
  for (const auto& c : cases) {
    for (ContentSource source : {ContentSource::buffered, ContentSource::value_tree}) {
      // For `{"deleted":{}}` the buffered text is empty, so that read must succeed, while the tree
      // read expects `invalid type: map, expected unit`. An empty tree entry falls back to the
      // buffered one, so a row can't say that only the tree accepts.
      const std::string& expected =
          source == ContentSource::value_tree && !c.value_tree.empty() ? c.value_tree : c.buffered;
      auto read = read_text<BranchItem>(c.text, source);
      if (expected.empty()) {
        // The streamed message is evaluated only when the check fails, so error() is reached just
        // when there is one.
        EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
      } else {
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().message(), expected) << c.text;
      }
    }
  }
}

TEST(BranchCleanupRecord, WrittenAndReadInBothKeyOrdersAndAsAnArray) {
  // The empty braces must leave the three counters at zero, which the expected text relies on.
  const BranchCleanupItem zero{};
  EXPECT_EQ(text_of(zero), R"({"removed_refs":0,"releasable_tables":0,"protected_tables":0})");
  const BranchCleanupItem item{3, 2, 18446744073709551615ull};
  EXPECT_EQ(item.to_value_tree().dump(),
            R"({"protected_tables":18446744073709551615,"releasable_tables":2,"removed_refs":3})");
  for (ContentSource source : {ContentSource::buffered, ContentSource::value_tree}) {
    // Four spellings of the same record: declaration order, sorted keys, an array, and an object
    // with an unknown key. The elements must all be std::string for the braced list to have one
    // type, hence the explicit wrapping.
    for (const std::string& text :
         {text_of(item), item.to_value_tree().dump(), std::string("[3,2,18446744073709551615]"),
          std::string(R"({"extra":{"a":[1]},"protected_tables":18446744073709551615,"removed_refs":3,)"
                      R"("releasable_tables":2})")}) {
      auto read = read_text<BranchCleanupItem>(text, source);
      ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
      EXPECT_EQ(*read, item) << text;
    }
  }
  auto direct = BranchCleanupItem::deserialize(item.to_value_tree());
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(*direct, item);

  // Here a null pointer, not an empty string, stands for the same message on both routes. When
  // several counters are missing, the first in declaration order is named, and a null counter is
  // refused instead of being read as 0.
  struct Case {
    const char* text;
    const char* buffered;
    const char* value_tree;
  } cases[] = {
      {R"({"releasable_tables":1})", "missing field `removed_refs`", nullptr},
      {"[1,2]", "invalid length 2, expected struct BranchCleanupItem with 3 elements", nullptr},
      {"[1,2,3,4]", "invalid length 4, expected 3 elements in sequence",
       "invalid length 4, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct BranchCleanupItem", nullptr},
      {R"("x")", R"(invalid type: string "x", expected struct BranchCleanupItem)", nullptr},
      {"[1,-1,3]", "invalid value: integer `-1`, expected u64", nullptr},
      {"[1,null,3]", "invalid type: null, expected u64", nullptr},
      {R"([1,"2",3])", R"(invalid type: string "2", expected u64)", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal<BranchCleanupItem>(c.text, ContentSource::buffered), c.buffered) << c.text;
    // Both sides compare by content, since the returned message is a std::string.
    EXPECT_EQ(refusal<BranchCleanupItem>(c.text, ContentSource::value_tree),
              c.value_tree != nullptr ? c.value_tree : c.buffered)
        << c.text;
  }
}

}  // namespace
}  // namespace morvex::executor::types::kv_branch
