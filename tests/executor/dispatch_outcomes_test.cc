// The dispatch's outcome table against what the handlers really answer:
// commands that run answer the result kind their row names, and commands
// refused for each sort of cause (a shared group or a command's own code)
// fail with a code their row lists. The reference check holds the
// reference's examples against the same table; this covers the refusals no
// example shows.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/record_registry.h"
#include "executor/dispatch_outcomes.h"
#include "executor/error/error_registry.h"
#include "executor/executor_test_support.h"
#include "executor/reference/command_reference.h"
#include "executor/reference/outcome_check.h"

namespace morvex::executor::executor {
namespace {

using command::CommandKind;

std::string kv_batch_over_the_commit_bound() {
  std::string entries;
  for (int i = 0; i < 4097; ++i) {
    if (i > 0) entries += ",";
    entries += "{\"key\":[" + std::to_string(i / 256) + "," + std::to_string(i % 256) + "],\"value\":\"dg==\"}";
  }
  return "{\"type\":\"kv_batch_put\",\"entries\":[" + entries + "]}";
}

// Runs a command that must be refused; the code must be `expected` and one
// its row lists.
void expect_refusal(Executor& executor, const std::string& text, std::string_view expected) {
  auto command = command::Command::deserialize(text);
  ASSERT_TRUE(command.has_value()) << text.substr(0, 200);
  const CommandKind kind = command->kind();
  auto answer = executor.execute(std::move(*command));
  ASSERT_FALSE(answer.has_value()) << text.substr(0, 200) << " answered " << answer->to_text().substr(0, 200);
  EXPECT_EQ(answer.error().code(), expected) << text.substr(0, 200) << ": " << answer.error().message();
  EXPECT_TRUE(command_may_fail_with(kind, answer.error().code()))
      << command::command_name(kind) << " failed with " << answer.error().code() << ", which its row does not list";
}

// Runs a command that must succeed with its row's result kind.
void expect_answer(Executor& executor, const std::string& text) {
  auto command = command::Command::deserialize(text);
  ASSERT_TRUE(command.has_value()) << text;
  const CommandKind kind = command->kind();
  auto answer = executor.execute(std::move(*command));
  ASSERT_TRUE(answer.has_value()) << text << ": " << answer.error().to_string();
  EXPECT_EQ(answer->kind(), command_result_kind(kind)) << text;
}

TEST(DispatchOutcomesTest, RefusalsOfEverySortCarryACodeTheCommandsRowLists) {
  Executor executor = testing::open();
  for (const char* setup : {
           R"({"type":"kv_put","key":"a2V5","value":"dg=="})",
           R"({"type":"json_set","key":"doc","path":"$","value":{"a":1}})",
           R"({"type":"json_create_index","name":"by_a","field_path":"$.a","index_type":"numeric"})",
           R"({"type":"event_append","event_type":"signup","payload":{"user":"ada"}})",
           R"({"type":"graph_create","graph":"g"})",
           R"({"type":"graph_add_node","graph":"g","node_id":"a"})",
           R"({"type":"vector_create_collection","collection":"c","dimension":2,"metric":"cosine"})",
           R"({"type":"vector_upsert","collection":"c","key":"k","vector":[1.0,0.0]})",
       }) {
    expect_answer(executor, setup);
  }
  struct Case {
    std::string text;
    std::string_view code;
  };
  const Case cases[] = {
      // branch, space and as_of groups
      {R"({"type":"kv_get","branch":"nope","key":"a2V5"})", "not_found.engine.branch"},
      {R"({"type":"json_get","branch":"   ","key":"doc","path":"$"})", "invalid_argument.engine.branch_name"},
      {R"({"type":"kv_put","space":"","key":"a2V5","value":"dg=="})", "invalid_argument.engine.product_space"},
      {R"({"type":"graph_create","space":"_x","graph":"h"})", "invalid_argument.engine.product_space_reserved"},
      {R"({"type":"kv_get","key":"a2V5","as_of":1,"as_of_time":1})", "invalid_argument.executor.as_of_conflict"},
      {R"({"type":"event_count","as_of":1,"as_of_time":1})", "invalid_argument.executor.as_of_conflict"},
      // commit group: one commit holds at most 4,096 row mutations
      {kv_batch_over_the_commit_bound(), "invalid_argument.engine.persistence"},
      // codes of the commands' own
      {R"({"type":"kv_put","key":"","value":"dg=="})", "invalid_argument.engine.kv_key"},
      {R"({"type":"kv_batch_put","entries":[{"key":"a2V5","value":"dg=="},{"key":"a2V5","value":"dg=="}]})",
       "invalid_argument.executor.kv_batch_duplicate_key"},
      {R"({"type":"json_get","key":"doc","path":"$$"})", "invalid_argument.engine.json_path"},
      {R"({"type":"json_create_index","name":"by_a","field_path":"$.a","index_type":"numeric"})",
       "already_exists.engine.json_index"},
      {R"({"type":"event_append","event_type":"","payload":{}})", "invalid_argument.engine.event_type"},
      {R"({"type":"graph_get_meta","graph":"missing"})", "not_found.engine.graph"},
      {R"({"type":"graph_create","graph":"g"})", "already_exists.engine.graph"},
      {R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"nobody"})",
       "invalid_argument.engine.graph_edge_endpoint"},
      {R"({"type":"vector_get","collection":"missing","key":"k"})", "not_found.engine.vector_collection"},
      {R"({"type":"vector_upsert","collection":"c","key":"k","vector":[1.0,0.0,0.0]})",
       "invalid_argument.engine.vector_dimension"},
      {R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"x","vector":[1.0,0.0]},{"key":"x","vector":[0.0,1.0]}]})",
       "invalid_argument.executor.vector_batch_duplicate_key"},
      {R"({"type":"branch_create","branch":"default"})", "already_exists.engine.branch"},
      {R"({"type":"space_delete","space":"default"})", "invalid_argument.engine.space_delete_default"},
      {R"({"type":"inference_generate","model":"no-such-model","request":{"prompt":"hi"}})",
       "inference.unknown_model"},
  };
  for (const Case& refused : cases) expect_refusal(executor, refused.text, refused.code);
  ASSERT_TRUE(executor.close().has_value());
  // store group: every command that reaches a closed database.
  expect_refusal(executor, R"({"type":"ping"})", "failed_precondition.engine.runtime_closed");
  expect_refusal(executor, R"({"type":"kv_get","key":"a2V5"})", "failed_precondition.engine.runtime_closed");
}

TEST(DispatchOutcomesTest, EveryCodeOfTheTableIsRegistered) {
  EXPECT_EQ(reference::unregistered_outcome_codes(), std::vector<std::string>{});
  for (size_t at = 0; at < kErrorGroupCount; ++at) {
    EXPECT_FALSE(error_group_codes(static_cast<ErrorGroup>(at)).empty()) << error_group_name(static_cast<ErrorGroup>(at));
  }
}

// The page lists the inference group in an order of its own; it must still
// hold exactly the inference table, so a code the table gains cannot be
// missing from every command that asks a model. (The stored-row groups are
// held against the engine's catalogue while the table compiles.)
TEST(DispatchOutcomesTest, TheInferenceGroupHoldsExactlyTheInferenceTable) {
  std::set<std::string_view> table;
  for (const auto& entry : error::inference_error_codes()) table.insert(entry.code);
  const auto group = error_group_codes(ErrorGroup::inference);
  EXPECT_EQ(std::set<std::string_view>(group.begin(), group.end()), table);
  EXPECT_EQ(group.size(), table.size()) << "the inference group repeats a code";
}

TEST(DispatchOutcomesTest, TheReferenceCheckNamesAnswersAndCodesTheTableDoesNotHold) {
  auto lines = reference::read_example_lines(
      "# a heading\n"
      R"({"request":{"type":"kv_get","key":"a2V5"},"answer":{"type":"kv_versioned_value","data":null}})" "\n"
      R"({"request":{"type":"kv_get","key":"a2V5"},"answer":{"type":"bool","data":true}})" "\n"
      R"({"request":{"type":"kv_get","key":""},"error":{"code":"invalid_argument.engine.kv_key"}})" "\n"
      R"({"request":{"type":"kv_get","key":"a2V5"},"error":{"code":"already_exists.engine.graph"}})" "\n"
      R"({"request":{"type":"kv_get","key":"a2V5"},"error":{"code":"invalid_argument.executor.json_number"}})" "\n");
  ASSERT_TRUE(lines.has_value()) << lines.error();
  EXPECT_EQ(reference::outcome_mismatches(*lines),
            (std::vector<std::string>{
                "`kv_get` answered `bool`; its dispatch row says `kv_versioned_value`",
                "`kv_get` failed with `already_exists.engine.graph`, which its dispatch row does not list"}));
}

// A field type the page neither links to a record nor explains under Types
// leaves the reader guessing; the check names the field, its record and the
// type, looking inside lists and both sides of maps.
TEST(DispatchOutcomesTest, TheReferenceCheckNamesFieldTypesThePageDoesNotDescribe) {
  auto type_gaps = [] {
    std::vector<std::string> gaps;
    for (std::string& gap : reference::reference_gaps({})) {
      if (gap.starts_with("field ")) gaps.push_back(std::move(gap));
    }
    return gaps;
  };
  EXPECT_EQ(type_gaps(), std::vector<std::string>{});
  ASSERT_TRUE(core::json::register_record(core::json::DescribedRecordEntry{
      "ReferenceCheckProbe", [] { return std::string(); }, [] {
        std::vector<core::json::FieldDoc> fields;
        for (const auto& [name, type] : {std::pair{"plain", "map of string to list of u64"},
                                         {"described", "list of ModelInfo"},
                                         {"record", "list of BranchItem"},
                                         {"enumeration", "one of `a`, `b`"},
                                         {"hidden", "list of map of Mystery to string"},
                                         {"unknown", "Enigma"}}) {
          fields.push_back(core::json::FieldDoc{name, type, core::json::FieldPresence::required, ""});
        }
        return fields;
      }}));
  EXPECT_EQ(type_gaps(), (std::vector<std::string>{
                             "field `hidden` of `ReferenceCheckProbe` has the type `Mystery`, which the page does "
                             "not describe",
                             "field `unknown` of `ReferenceCheckProbe` has the type `Enigma`, which the page does not "
                             "describe"}));
}

}  // namespace
}  // namespace morvex::executor::executor
