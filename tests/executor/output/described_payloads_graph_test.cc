/*
 * Checks how graph result payloads are read back from response text, and which message a bad
 * payload gives. The checks are mainly tables whose rows hold a result tag, the JSON payload under
 * it and the expected outcome: either an error message or `ok: ` followed by the full response
 * text. graph_case fills placeholders into payloads and graph_ok builds the matching success text,
 * so both sides of a row share the same effect and commit. A payload may hold several faults at
 * once, so the rows also fix the order in which faults are found. The last check follows one
 * refusal through ipc::decode_wire_response.
 */
#include "executor/output/described_payloads.h"

#include <gtest/gtest.h>

#include <string>

#include "graph_result_texts.h"
#include "payload_case_reading.h"

namespace morvex::executor::output {
namespace {

using payload_cases::kCaseGraphBareNode;
using payload_cases::kCaseGraphNode;
using payload_cases::PayloadCase;

// `$E` and `$C` stand for a mutation effect and a commit receipt.
std::string graph_case(std::string_view pattern) {
  // Replacement works in place on this copy; a pattern without placeholders comes back as it was.
  std::string text(pattern);
  // `$E` is filled in before `$C`, so a `$C` inside the effect text would be expanded as well,
  // while a `$E` inside the commit text would stay.
  for (auto [name, value] : {std::pair{std::string_view("$E"), payload_cases::kCaseEffect},
                             std::pair{std::string_view("$C"), payload_cases::kCaseCommit}}) {
    // The search starts again from the beginning after a replacement, so repeated placeholders are
    // filled too. It ends only because the value does not contain its own placeholder; one that
    // did would loop forever. The 2 is the length of both names, so a longer name would leave its
    // tail in the text.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name)) text.replace(at, 2, value);
  }
  return text;
}

// Builds the expected outcome of an accepted payload. Placeholders in `data` are expanded here, so
// rows pass the raw pattern, while the payload column needs its own graph_case call. Rows give
// `data` in the form the result is written back in, not the form it was sent in: a delete result
// sent with `"commit":null` expects data without `commit`.
std::string graph_ok(std::string_view tag, std::string_view data) {
  return "ok: " + payload_cases::graph_result_text(tag, graph_case(data));
}

// Works through the shared list of graph results, so a text added to that list is covered here
// without a new test. The tables below deal with refusals and with accepted input that comes back
// changed.
TEST(GraphPayloadReadersTest, EveryResultReadsBackFromEveryKeyOrder) {
  for (const auto& text : payload_cases::graph_result_texts()) payload_cases::expect_result_reads_back(text);
}

TEST(GraphPayloadReadersTest, WriteResultsRefuseWithTheFirstFaultAndKeepWhatTheyDeclare) {
  // The accepted rows show what survives a read. 18446744073709551615 is the largest u64 and must
  // come back digit for digit, which a detour through a signed or floating point number would
  // break. A delete policy keeps whatever text it was given. Keys are case-sensitive, so `Graph`
  // with the value 5 is dropped while `graph` is read, and of `"graph":"a"` and `"graph":"b"` the
  // later `b` stays. Where `info` is 7 and `commit` is null, the null is reported, again because
  // `commit` sorts first.
  const PayloadCase cases[] = {
      // The payload must be an object.
      {"graph_create_result", "null", "invalid type: null, expected struct variant Output::GraphCreateResult"},
      {"graph_batch_write_result", R"(["g","atomic","ok",true,null,[]])",
       "invalid type: sequence, expected struct variant Output::GraphBatchWriteResult"},
      {"graph_delete_policy_result", "2.5",
       "invalid type: floating point `2.5`, expected struct variant Output::GraphDeletePolicyResult"},
      {"graph_edge_write_result", R"("g")",
       R"(invalid type: string "g", expected struct variant Output::GraphEdgeWriteResult)"},
      // An empty object misses the first declared key.
      {"graph_create_result", "{}", "missing field `info`"},
      {"graph_node_write_result", "{}", "missing field `graph`"},
      {"graph_edge_write_result", "{}", "missing field `graph`"},
      {"graph_delete_result", "{}", "missing field `graph`"},
      {"graph_batch_write_result", "{}", "missing field `graph`"},
      {"graph_bulk_insert_result", "{}", "missing field `graph`"},
      {"graph_delete_policy_result", "{}", "missing field `policy`"},
      // Wrong values in key byte order, before any missing key.
      {"graph_edge_write_result",
       graph_case(R"({"graph":"g","src":1,"edge_type":"t","dst":2,"effect":$E,"commit":$C})"),
       "invalid type: integer `2`, expected a string"},
      {"graph_node_write_result", R"({"node_id":5})", "invalid type: integer `5`, expected a string"},
      {"graph_create_result", graph_case(R"({"info":7,"effect":null,"commit":$C})"),
       "invalid type: null, expected struct MutationEffect"},
      {"graph_create_result", graph_case(R"({"info":7,"effect":$E,"commit":$C})"),
       "invalid type: integer `7`, expected struct GraphInfoData"},
      {"graph_bulk_insert_result", R"({"graph":"g","nodes_inserted":-1,"edges_inserted":1,"commits":2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {"graph_bulk_insert_result", R"({"graph":"g","nodes_inserted":-1,"edges_inserted":1,"commits":2})",
       "invalid value: integer `-1`, expected u64"},
      {"graph_delete_result", graph_case(R"({"graph":null,"effect":$E})"), "invalid type: null, expected a string"},
      {"graph_delete_policy_result", graph_case(R"({"policy":"keep_dangling","effect":$E,"commit":{}})"),
       "missing field `version`"},
      // Missing keys in declaration order.
      {"graph_edge_write_result", graph_case(R"({"graph":"g","edge_type":"t","dst":"b","effect":$E})"),
       "missing field `src`"},
      {"graph_create_result", R"({"info":)" + std::string(payload_cases::kCaseGraphInfo) + "}",
       "missing field `effect`"},
      {"graph_bulk_insert_result", R"({"graph":"g","nodes_inserted":1,"edges_inserted":1})", "missing field `commits`"},
      {"graph_delete_policy_result", R"({"policy":"detach"})", "missing field `effect`"},
      // Null is absent for an optional key and a type error for a required one.
      {"graph_delete_result",
       graph_case(R"({"graph":"g","node_id":null,"src":null,"edge_type":null,"dst":null,"effect":$E,"commit":null})"),
       graph_ok("graph_delete_result", R"({"graph":"g","effect":$E})")},
      {"graph_delete_result", graph_case(R"({"commit":null,"node_id":"n","dst":"b","graph":"g","effect":$E})"),
       graph_ok("graph_delete_result", R"({"graph":"g","node_id":"n","dst":"b","effect":$E})")},
      {"graph_bulk_insert_result",
       R"({"graph":"g","nodes_inserted":18446744073709551615,"edges_inserted":0,"commits":1,"commit":null})",
       graph_ok("graph_bulk_insert_result",
                R"({"graph":"g","nodes_inserted":18446744073709551615,"edges_inserted":0,"commits":1})")},
      {"graph_delete_policy_result", graph_case(R"({"policy":"any text","effect":$E,"commit":null})"),
       graph_ok("graph_delete_policy_result", R"({"policy":"any text","effect":$E})")},
      {"graph_create_result", graph_case(R"({"info":7,"effect":$E,"commit":null})"),
       "invalid type: null, expected struct CommitReceipt"},
      {"graph_node_write_result", graph_case(R"({"graph":"g","node_id":"n","effect":$E,"commit":null})"),
       "invalid type: null, expected struct CommitReceipt"},
      {"graph_edge_write_result",
       graph_case(R"({"graph":"g","src":"a","edge_type":"t","dst":"b","effect":$E,"commit":null})"),
       "invalid type: null, expected struct CommitReceipt"},
      // Undeclared keys are dropped unread; a repeated key keeps its last value.
      {"graph_node_write_result",
       graph_case(R"({"Graph":5,"graph":"a","node_id":"n","note":{"x":[1]},"effect":$E,"commit":$C,"graph":"b"})"),
       graph_ok("graph_node_write_result", R"({"graph":"b","node_id":"n","effect":$E,"commit":$C})")},
      // A nested record given as an array one element too long.
      {"graph_edge_write_result",
       graph_case(R"({"graph":"g","src":"a","edge_type":"t","dst":"b","effect":$E,)"
                  R"("commit":[1,2,null,"always",0,0,9]})"),
       "forms differ: invalid length 7, expected 6 elements in sequence | "
       "invalid length 7, expected fewer elements in array"},
      {"graph_create_result", graph_case(R"({"info":["g",1,2,3,4,5,6,false,0],"effect":$E,"commit":$C})"),
       "forms differ: invalid length 9, expected 8 elements in sequence | "
       "invalid length 9, expected fewer elements in array"},
  };
  // A `forms differ` expectation holds two messages split by ` | `, for a payload whose two
  // reading forms disagree. The commit array has 7 elements where 6 are declared: both forms
  // refuse it, but only one message names the 6.
  payload_cases::expect_payload_cases(cases);
}

// `graph` is read first; the batch members beside it are read afterwards.
TEST(GraphPayloadReadersTest, BatchWriteReadsGraphBeforeItsBatchMembers) {
  const std::string tag = "graph_batch_write_result";
  // The item spells out its null members, as the written result does, so the same text serves as
  // input and as part of the expected output.
  const std::string item = R"({"index":0,"status":"ok","applied":true,"effect":null,"commit":null,)"
                           R"("result":{"operation_index":0,"operation":"upsert_node","created":false},"error":null})";
  // A batch result writes an absent commit as `"commit":null`, unlike the delete and bulk insert
  // results above, which leave the key out. The row that sends no `Graph`-free payload but one
  // full of extra keys is expected to shrink to exactly this text.
  const std::string bare_ok =
      "ok: " + payload_cases::graph_result_text(
                   tag, R"({"graph":"g","mode":"atomic","status":"ok","applied":true,"commit":null,"items":[]})");
  // Here a missing `graph` wins over a wrong member, the reverse of the write results above: with
  // `"applied":"yes"` and no `graph`, the missing field is reported. A bad `graph` likewise hides
  // the unknown mode `parallel`. A repeated `mode` of `parallel` then `atomic` is accepted, so
  // only the last value of a key is judged.
  const PayloadCase cases[] = {
      {tag, R"({"graph":"g"})", "missing field `mode`"},
      {tag, R"({"graph":"g","mode":"atomic","status":"ok","applied":true})", "missing field `items`"},
      {tag, R"({"mode":"atomic","status":"ok","applied":"yes","items":[]})", "missing field `graph`"},
      {tag, R"({"graph":5,"mode":"parallel"})", "invalid type: integer `5`, expected a string"},
      {tag, R"({"graph":"g","mode":"parallel","status":"ok","applied":true,"items":[]})",
       "unknown variant `parallel`, expected `atomic` or `itemwise`"},
      {tag, R"({"graph":"g","mode":"atomic","status":"ok","applied":1,"items":[]})",
       "invalid type: integer `1`, expected a boolean"},
      {tag, R"({"graph":"g","mode":"atomic","status":"ok","applied":true,"items":[{"index":0,"status":"ok",)"
            R"("applied":true,"result":{"operation":"upsert_node"}}]})",
       "missing field `operation_index`"},
      {tag, R"({"Graph":"x","graph":"g","mode":"parallel","note":[1],"status":"ok","applied":true,"commit":null,)"
            R"("items":[],"mode":"atomic"})",
       bare_ok},
      {tag, R"({"graph":"g","mode":"atomic","status":"ok","applied":true,"items":[)" + item + "]}",
       "ok: " + payload_cases::graph_result_text(
                    tag, R"({"graph":"g","mode":"atomic","status":"ok","applied":true,"commit":null,"items":[)" +
                             item + "]}")},
  };
  payload_cases::expect_payload_cases(cases);
}

// Covers the results that come in pages. The reading order has three stages: the result's own
// keys, then the page keys, then the rule that ties `has_more` to `cursor`. A fault in an earlier
// stage hides those in later ones, so `{"items":["g",1],"has_more":true}` reports the integer in
// `items` and not the absent cursor.
TEST(GraphPayloadReadersTest, PagesReadTheirOwnKeysThenThePageKeys) {
  // Held as a std::string so that `+` can join it to the raw literals around it.
  const std::string node(kCaseGraphNode);
  // A page without a cursor is written with `"cursor":null`, whether the key was null or absent
  // when read.
  const std::string empty_names = graph_ok("graph_name_page", R"({"items":[],"has_more":false,"cursor":null})");
  // `has_more` true needs a cursor and false forbids one; an empty string still counts as a
  // cursor, so `""` on a terminal page is refused. Own keys differ by result: `total_count` of
  // `"x"` is dropped from a name page, which does not declare it, but refused in a sample result.
  // The bare node row shows an array element read by position and written back as an object.
  const PayloadCase cases[] = {
      {"graph_node_page", "null", "invalid type: null, expected struct variant Output::GraphNodePage"},
      {"graph_sample_result", "true",
       "invalid type: boolean `true`, expected struct variant Output::GraphSampleResult"},
      {"graph_neighbor_page", "[]", "invalid type: sequence, expected struct variant Output::GraphNeighborPage"},
      {"graph_binding_page", "-4", "invalid type: integer `-4`, expected struct variant Output::GraphBindingPage"},
      {"graph_name_page", "{}", "missing field `items`"},
      {"graph_sample_result", "{}", "missing field `total_count`"},
      {"graph_sample_result", R"({"total_count":3})", "missing field `items`"},
      // The page rule, after both page keys are read; null and absent alike.
      {"graph_name_page", R"({"items":[],"has_more":false})", empty_names},
      {"graph_name_page", R"({"items":[],"has_more":false,"cursor":null,"next":5,"total_count":"x"})", empty_names},
      {"graph_name_page", R"({"items":[],"has_more":true})", "non-terminal pages must carry a continuation cursor"},
      {"graph_neighbor_page", R"({"items":[],"has_more":true,"cursor":null})",
       "non-terminal pages must carry a continuation cursor"},
      {"graph_binding_page", R"({"items":[],"has_more":false,"cursor":""})",
       "terminal pages must not carry a continuation cursor"},
      {"graph_sample_result", R"({"total_count":0,"items":[],"has_more":false,"cursor":"c"})",
       "terminal pages must not carry a continuation cursor"},
      // Page keys: missing or mistyped, the cursor's fault before `has_more`'s.
      {"graph_name_page", R"({"items":[],"cursor":"c"})", "missing field `has_more`"},
      {"graph_name_page", R"({"has_more":true,"cursor":"c"})", "missing field `items`"},
      {"graph_node_page", R"({"items":[],"has_more":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {"graph_node_page", R"({"items":[],"has_more":1,"cursor":"c"})", "invalid type: integer `1`, expected a boolean"},
      {"graph_name_page", R"({"items":[],"cursor":7})", "invalid type: integer `7`, expected a string"},
      {"graph_name_page", R"({"items":[],"has_more":"x","cursor":7})", "invalid type: integer `7`, expected a string"},
      {"graph_name_page", R"({"items":[],"has_more":true,"has_more":false})", empty_names},
      // Own values, read before any page key.
      {"graph_name_page", R"({"items":["g",1],"has_more":true})", "invalid type: integer `1`, expected a string"},
      {"graph_node_page", R"({"items":null,"has_more":false})", "invalid type: null, expected a sequence"},
      {"graph_binding_page", R"({"items":{},"has_more":false})", "invalid type: map, expected a sequence"},
      {"graph_node_page", R"({"items":[)" + node + R"(,{"graph":"g","version":1,"timestamp":2}],"has_more":true})",
       "missing field `node_id`"},
      {"graph_sample_result", R"({"total_count":-1,"items":[],"has_more":false})",
       "invalid value: integer `-1`, expected u64"},
      {"graph_sample_result", R"({"total_count":2.5,"items":[],"has_more":false})",
       "invalid type: floating point `2.5`, expected u64"},
      {"graph_sample_result", R"({"total_count":"x","has_more":false})", R"(invalid type: string "x", expected u64)"},
      {"graph_sample_result", R"({"total_count":18446744073709551615,"items":[],"has_more":false})",
       graph_ok("graph_sample_result",
                R"({"total_count":18446744073709551615,"items":[],"has_more":false,"cursor":null})")},
      {"graph_neighbor_page",
       R"({"items":[{"graph":"g","node_id":"n2","src":"n1","edge_type":"t","dst":"n2","direction":"both",)"
       R"("node":null,"edge":)" + std::string(payload_cases::kCaseGraphEdge) + R"(}],"has_more":false})",
       "invalid type: null, expected struct GraphNodeDataOutput"},
      {"graph_binding_page", R"({"items":[{"graph":"g","node_id":"n","version":1,"timestamp":2}],"has_more":false})",
       "missing field `binding`"},
      {"graph_sample_result", R"({"total_count":1,"items":[["g","n",null,null,null,1,2,3]],"has_more":false})",
       "forms differ: invalid length 8, expected 7 elements in sequence | "
       "invalid length 8, expected fewer elements in array"},
      {"graph_node_page", R"({"items":[["g","n2",null,null,null,3,4]],"has_more":false,"cursor":null})",
       graph_ok("graph_node_page", R"({"items":[)" + std::string(kCaseGraphBareNode) +
                                       R"(],"has_more":false,"cursor":null})")},
  };
  payload_cases::expect_payload_cases(cases);

  // A refusal reaches the remote caller as the client's transport failure.
  auto refused = ipc::decode_wire_response(R"({"type":"graph_name_page","data":{"items":[],"has_more":true}})");
  // Stops the test here on an unexpected success, since the lines below read the error.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "unavailable.executor.ipc_transport");
  // The reader's message is passed on word for word behind the transport prefix, so changing its
  // wording changes what remote callers see.
  EXPECT_EQ(refused.error().message(), "IPC transport failure: non-terminal pages must carry a continuation cursor");
}

}  // namespace
}  // namespace morvex::executor::output
