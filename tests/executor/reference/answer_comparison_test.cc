// The reference check's comparison of a printed answer with a new run's:
// what differs from run to run is held by its kind only, everything else
// exactly, and each difference is named by where it lies.
#include "executor/reference/answer_comparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_parser.h"

namespace morvex::executor::reference {
namespace {

core::json::JsonContent parsed_answer(const std::string& text) {
  auto content = core::json::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return content ? *content : core::json::JsonContent{};
}

TEST(AnswerComparison, MasksOnlyTheRunDependentMembersAndNamesWhereTheRestParts) {
  struct Case {
    std::string printed;
    std::string fresh;
    std::vector<std::string> differences;
  };
  const Case cases[] = {
      // A commit's wall clock, an event's time and hashes, the host's memory: any value of the same kind.
      {R"({"data":{"commit":{"version":3,"committed_at":17}}})",
       R"({"data":{"commit":{"version":3,"committed_at":99}}})",
       {}},
      {R"({"event":{"timestamp":1,"hash":"ab","previous_hash":"00"},"timestamp":4})",
       R"({"event":{"timestamp":2,"hash":"cd","previous_hash":"11"},"timestamp":4})",
       {}},
      {R"({"memory_budget":{"total_bytes":1,"source":"derived_from_host"}})",
       R"({"memory_budget":{"total_bytes":2,"source":"derived_from_host"}})",
       {}},
      // A commit timestamp is not an event's: it is compared.
      {R"({"event":{"timestamp":1},"timestamp":4})",
       R"({"event":{"timestamp":1},"timestamp":5})",
       {"timestamp: the page has 4, the run 5"}},
      // A masked member of another kind is a difference.
      {R"({"committed_at":17})", R"({"committed_at":null})", {"committed_at: the page has 17, the run null"}},
      {R"({"data":{"found":true,"items":[1,2]}})",
       R"({"data":{"found":false,"items":[1,3]}})",
       {"data.found: the page has true, the run false", "data.items[1]: the page has 2, the run 3"}},
      {R"({"items":[1,2]})", R"({"items":[1]})", {"items: the page has 2 items, the run 1"}},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", {"the answer: the page has the member `a` where the run has `b`"}},
      {R"({"a":1})", R"({"a":1,"b":2})", {"the answer: the page has {\"a\":1}, the run {\"a\":1,\"b\":2}"}},
      {R"({"score":0.5})", R"({"score":0.5})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed + " / " + c.fresh);
    EXPECT_EQ(answer_differences(parsed_answer(c.printed), parsed_answer(c.fresh)), c.differences);
  }
}

TEST(AnswerComparison, StopsAtTheLimit) {
  const auto printed = parsed_answer(R"([1,2,3,4])");
  const auto fresh = parsed_answer(R"([5,6,7,8])");
  EXPECT_EQ(answer_differences(printed, fresh, 2).size(), 2u);
}

}  // namespace
}  // namespace morvex::executor::reference
