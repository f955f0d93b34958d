/*
 * Checks the records for a branch preview and for the outcome of a promotion, which share the
 * conflict record and the lists on coverage and derived state. Values are written as text and as a
 * tree, then read back from object and array forms. Much of the rest concerns what may be left
 * out: the four trailing lists default to empty, the two commit members of an outcome default to
 * none, and the conflicts are required in both records.
 */
#include "executor/types/kv_branch/branch_preview_item.h"

#include <gtest/gtest.h>

#include "executor/types/kv_branch/branch_record_test_support.h"

namespace morvex::executor::types::kv_branch {
namespace {

using namespace kv_branch::testing;

// One of the values is none, so the preview and the outcome below both carry a conflict with a
// missing value.
const PreviewConflictItem kConflict{ComparedCapability::kv,        "s", bytes("k"), bytes("a"), std::nullopt,
                                    ConflictKind::modify_delete_divergence, ConflictStrategyResult::source_wins};

const BranchPreviewItem kPreview{"f",
                                 "main",
                                 18446744073709551615ull,
                                 PromotionStrategy::source_wins,
                                 {kConflict},
                                 {"default", "s"},
                                 {ComparedCapability::kv, ComparedCapability::json, ComparedCapability::vector},
                                 {ComparedCapability::event},
                                 {{ComparedCapability::json, DerivedStateDisposition::rebuild_required}}};

TEST(BranchPreviewRecords, WrittenBothWaysAndReadBack) {
  // The conflict's own text is taken from the writer and pasted into the expected string. This
  // test therefore fixes where the conflict sits in a preview, not how it is spelled.
  const std::string conflict = text_of(kConflict);
  const std::string text = text_of(kPreview);
  EXPECT_EQ(text, R"({"source":"f","target":"main","branch_point":18446744073709551615,"strategy":"source_wins",)"
                  R"("conflicts":[)" + conflict + R"(],"spaces_covered":["default","s"],)"
                  R"("capabilities_covered":["kv","json","vector"],"capabilities_unsupported":["event"],)"
                  R"("derived_state":[{"capability":"json","disposition":"rebuild_required"}]})");
  const std::string tree = kPreview.to_value_tree().dump();
  // Forty characters are enough to show the sorted order: 16 for the brace, key and colon, 20
  // digits, then `,"ca`, where the text form would go on with `strategy`. The remainder is checked
  // by reading the tree back below.
  EXPECT_EQ(tree.substr(0, 40), R"({"branch_point":18446744073709551615,"ca)");
  expect_reads(text, kPreview);
  expect_reads(tree, kPreview);
  // The four coverage lists default to empty, in either form.
  const BranchPreviewItem bare{"f", "main", 0, PromotionStrategy::strict, {}, {}, {}, {}, {}};
  expect_reads(R"({"source":"f","target":"main","branch_point":0,"strategy":"strict","conflicts":[]})", bare);
  // Five elements are the shortest array accepted, since the conflicts at index 4 have no default;
  // the four-element array in the refusals below stops there.
  expect_reads(R"(["f","main",0,{"strict":null},[]])", bare);
}

TEST(BranchPreviewRecords, Refusals) {
  // A list that defaults when absent is still refused when it is null. An unknown key is reported
  // ahead of missing fields: `{"note":1}` lacks the five required ones, yet the message is about
  // `note`.
  const struct {
    const char* body;
    const char* message;
    const char* tree_message = "";
  } cases[] = {
      {R"({"source":"f","target":"main","branch_point":0,"strategy":"strict"})", "missing field `conflicts`"},
      {R"({"source":"f","target":"main","branch_point":0,"strategy":"strict","conflicts":[],"spaces_covered":null})",
       "invalid type: null, expected a sequence"},
      {R"({"source":"f","target":"main","branch_point":-1,"strategy":"strict","conflicts":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"(["f","main",0,"strict"])", "invalid length 4, expected struct BranchPreviewItem with 9 elements"},
      {R"(["f","main",0,"strict",[],[],[],[],[],1])", "invalid length 10, expected 9 elements in sequence",
       "invalid length 10, expected fewer elements in array"},
      {R"({"note":1})",
       "unknown field `note`, expected one of `source`, `target`, `branch_point`, `strategy`, `conflicts`, "
       "`spaces_covered`, `capabilities_covered`, `capabilities_unsupported`, `derived_state`"},
  };
  for (const auto& c : cases) expect_refused<BranchPreviewItem>(c.body, c.message, c.tree_message);
}

TEST(PromotionOutcomeRecords, WrittenBothWaysAndReadBack) {
  const PromotedEntityItem applied{ComparedCapability::kv, "s", bytes("k"), bytes("v")};
  // A deleted entity carries no value, unlike the applied one above.
  const PromotedEntityItem deleted{ComparedCapability::json, "s", bytes("d"), std::nullopt};
  PromotionOutcomeItem outcome{"f", "main", 3, PromotionStrategy::strict, 9, 12, {applied}, {deleted}, {kConflict},
                               {"s"}, {ComparedCapability::kv}, {}, {}};
  // The nested records are inserted through their own writer, so the literal parts pin the outer
  // keys, their order and the two commit members after `strategy`.
  EXPECT_EQ(text_of(outcome), R"({"source":"f","target":"main","branch_point":3,"strategy":"strict",)"
                              R"("target_version":9,"target_timestamp":12,"applied":[)" + text_of(applied) +
                                  R"(],"deleted":[)" + text_of(deleted) + R"(],"conflicts":[)" + text_of(kConflict) +
                                  R"(],"spaces_covered":["s"],"capabilities_covered":["kv"],)"
                                  R"("capabilities_unsupported":[],"derived_state":[]})");
  expect_reads(text_of(outcome), outcome);
  expect_reads(outcome.to_value_tree().dump(), outcome);
  // Nothing committed: both commit members are left out and read back as none.
  PromotionOutcomeItem empty{"f", "main", 3, PromotionStrategy::strict, std::nullopt, std::nullopt, {}, {}, {},
                             {}, {}, {}, {}};
  // The two commit members disappear from the text, while empty lists are still written as `[]`.
  EXPECT_EQ(text_of(empty), R"({"source":"f","target":"main","branch_point":3,"strategy":"strict","applied":[],)"
                            R"("deleted":[],"conflicts":[],"spaces_covered":[],"capabilities_covered":[],)"
                            R"("capabilities_unsupported":[],"derived_state":[]})");
  expect_reads(text_of(empty), empty);
  // In an array the commit members can't be skipped when more values follow, so nulls hold their
  // places. The last four lists may simply be missing.
  expect_reads(R"(["f","main",3,"strict",null,null,[],[],[]])", empty);
  // Four and six elements give the same length 6. With four, the commit members at indexes 4 and 5
  // default to none, so both arrays stop at the applied list at index 6.
  for (const char* short_form : {R"(["f","main",3,"strict"])", R"(["f","main",3,"strict",null,null])"}) {
    expect_refused<PromotionOutcomeItem>(short_form,
                                         "invalid length 6, expected struct PromotionOutcomeItem with 13 elements");
  }
  // The applied and deleted lists are given, so the missing conflicts are the first fault, ahead
  // of the coverage lists, which may be absent.
  expect_refused<PromotionOutcomeItem>(R"({"source":"f","target":"main","branch_point":3,"strategy":"strict",)"
                                       R"("applied":[],"deleted":[]})",
                                       "missing field `conflicts`");
}

}  // namespace
}  // namespace morvex::executor::types::kv_branch
