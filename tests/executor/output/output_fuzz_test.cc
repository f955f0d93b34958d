// Owner responses damaged at random must never crash the client's decoders:
// each damaged response either fails with a reader message or decodes to an
// output whose own text decodes back to the same output. The seeds are real
// results of every family a client can decode today, produced by running
// commands in process, and the graph results as the owner writes them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "executor/executor_test_support.h"
#include "graph_result_texts.h"
#include "payload_case_reading.h"

namespace morvex::executor::output {
namespace {

// Commands whose results cover the KV, space, branch, JSON-document, event,
// vector collection and query, graph ontology, analytics and bulk, and the
// system and admin result kinds, run in order on one fresh database.
constexpr const char* kOutputFuzzCommands[] = {
    R"({"type":"kv_put","key":"a2V5","value":"dmFsdWU="})",
    R"({"type":"kv_get","key":"a2V5"})",
    R"({"type":"kv_history","key":"a2V5"})",
    R"({"type":"kv_list"})",
    R"({"type":"kv_scan"})",
    R"({"type":"kv_count"})",
    R"({"type":"kv_batch_get","keys":["a2V5","bWlzc2luZw=="]})",
    R"({"type":"kv_batch_put","entries":[{"key":"aw==","value":"dg=="}]})",
    R"({"type":"kv_delete","key":"aw=="})",
    R"({"type":"space_create","space":"other"})",
    R"({"type":"space_list"})",
    R"({"type":"branch_create","branch":"b1"})",
    R"({"type":"branch_list"})",
    R"({"type":"branch_get","branch":"b1"})",
    R"({"type":"branch_diff","branch_a":"default","branch_b":"b1"})",
    R"({"type":"branch_delete","branch":"b1"})",
    R"({"type":"json_set","key":"doc","path":"$","value":{"a":1.5,"b":[true,null,"x"]}})",
    R"({"type":"json_get","key":"doc","path":"$"})",
    R"({"type":"json_history","key":"doc"})",
    R"({"type":"json_list"})",
    R"({"type":"json_scan"})",
    R"({"type":"json_sample"})",
    R"({"type":"json_create_index","name":"by_a","field_path":"$.a","index_type":"numeric"})",
    R"({"type":"json_list_indexes"})",
    R"({"type":"event_append","event_type":"created","payload":{"n":1}})",
    R"({"type":"event_get","sequence":0})",
    R"({"type":"event_list","event_type":"created"})",
    R"({"type":"event_range","start_seq":0,"end_seq":5,"direction":"forward"})",
    R"({"type":"event_list_types"})",
    R"({"type":"event_count"})",
    R"({"type":"event_verify_chain"})",
    R"({"type":"vector_create_collection","collection":"c","dimension":2,"metric":"cosine"})",
    R"({"type":"vector_list_collections"})",
    R"({"type":"vector_collection_stats","collection":"c"})",
    R"({"type":"vector_query","collection":"c","query":[1.0,0.5],"k":3})",
    R"({"type":"vector_index_query","collection":"c","query":[1.0,0.5],"k":3})",
    R"({"type":"graph_create","graph":"g"})",
    R"({"type":"graph_define_object_type","graph":"g","name":"P","properties":{"n":{"value_type":"string"}}})",
    R"({"type":"graph_define_link_type","graph":"g","name":"k","source":"P","target":"P"})",
    R"({"type":"graph_define_link_type","graph":"g","name":"tmp","source":"P","target":"P"})",
    R"({"type":"graph_delete_link_type","graph":"g","name":"tmp"})",
    R"({"type":"graph_bulk_insert","graph":"g","nodes":[{"node_id":"a","object_type":"P"},{"node_id":"b"},)"
    R"({"node_id":"c","binding":{"target":{"primitive":"kv","space":"default","key":"a2V5"}}}],)"
    R"("edges":[{"src":"a","edge_type":"k","dst":"b","weight":0.5},{"src":"b","edge_type":"k","dst":"c"}]})",
    R"({"type":"graph_freeze_ontology","graph":"g"})",
    R"({"type":"graph_get_ontology","graph":"g"})",
    R"({"type":"graph_ontology_summary","graph":"g"})",
    R"({"type":"graph_nodes_by_type","graph":"g","object_type":"P"})",
    R"({"type":"graph_bfs","graph":"g","start":"a","direction":"both"})",
    R"({"type":"graph_sssp","graph":"g","source":"a"})",
    R"({"type":"graph_wcc","graph":"g"})",
    R"({"type":"graph_lcc","graph":"g"})",
    R"({"type":"graph_cdlp","graph":"g"})",
    R"({"type":"graph_pagerank","graph":"g","personalization":{"a":1.0}})",
    R"({"type":"graph_apply_delete_policy","target":{"primitive":"kv","space":"default","key":"a2V5"},)"
    R"("policy":"detach"})",
    R"({"type":"ping"})",
    R"({"type":"info"})",
    R"({"type":"health"})",
    R"({"type":"metrics"})",
    R"({"type":"describe"})",
    R"({"type":"config_get"})",
    R"({"type":"configure_get_key","key":"durable"})",
    R"({"type":"ipc_status"})",
    R"({"type":"ipc_stop"})",
    R"({"type":"remote_get"})",
};

TEST(OutputFuzzTest, DamagedOwnerResponsesFailOrDecodeToTheirOwnText) {
  executor::Executor executor = executor::testing::open();
  std::vector<std::string> seeds;
  for (const char* text : kOutputFuzzCommands) {
    std::string result = executor::testing::run_ok(executor, text);
    if (!result.empty()) seeds.push_back(std::move(result));
  }
  ASSERT_EQ(seeds.size(), std::size(kOutputFuzzCommands));
  for (std::string& text : payload_cases::graph_result_texts()) seeds.push_back(std::move(text));
  EXPECT_GT(payload_cases::fuzz_owner_responses(seeds, 0x07e0000u, 300), 0);
}

}  // namespace
}  // namespace morvex::executor::output
