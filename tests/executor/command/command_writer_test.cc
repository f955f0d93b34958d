/*
 * Runs sample commands through `Command::serialize` and `Command::deserialize` and checks the JSON
 * text between them. `writer_cases` builds the table of samples, with small helpers turning
 * literal text into bytes, JSON content or event payloads. The round-trip test writes each row,
 * reads the text back, and requires an equal command and the same text on a second write. It also
 * gathers the kinds it met and compares them with the kinds the reader accepts, so the table has
 * to grow along with the reader. The remaining tests pin exact output text, appending to a
 * caller's buffer, and the refusal of a body that does not belong to the command's kind.
 */
#include "executor/command/command_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json_parser.h"
#include "executor/command/command.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::command {
namespace {

namespace kv = types::kv_branch;
namespace ev = types::event;
namespace js = types::json;
namespace vr = types::vector_commands;
namespace gc = types::graph_commands;
namespace gi = types::graph_input;
using types::common::Bytes;

// 18446744073709551615 is above both the signed 64-bit maximum and 2^53, so a version or limit
// that passed through an `int64_t` or a `double` on its way would come back changed and fail the
// equality check.
constexpr uint64_t kWriterMaxU64 = std::numeric_limits<uint64_t>::max();
// Every byte value, so base64 of the whole range is exercised.
Bytes writer_all_bytes() {
  Bytes bytes;
  // The counter is an `int` because a `uint8_t` would wrap from 255 to 0 and the loop would not
  // end. The 256 bytes are 85 groups of three plus one byte over, so the base64 form also ends in
  // padding.
  for (int value = 0; value < 256; ++value) bytes.data.push_back(static_cast<uint8_t>(value));
  return bytes;
}
// Each `char` is converted to `uint8_t`, so "\xff" becomes 255 even where `char` is signed. A
// literal passed here ends at its first NUL, because `string_view` measures it as a C string; use
// `writer_all_bytes` when a zero byte is wanted.
Bytes writer_bytes(std::string_view text) { return Bytes{std::vector<uint8_t>(text.begin(), text.end())}; }

// A JSON value as the reader holds it: members in text order, repeats kept.
core::json::JsonContent writer_content(std::string_view text) {
  auto parsed = core::json::parse_content(text);
  // This has to be a non-fatal check, since gtest's ASSERT macros cannot be used in a function
  // that returns a value. A bad literal therefore marks the test failed here, and the caller
  // carries on with default content.
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.has_value() ? std::move(parsed).value() : core::json::JsonContent();
}

// Unlike `writer_content`, this goes through `nlohmann::json`, whose objects keep their keys
// sorted: `{"z":1,"a":2}` is held with `a` first. The payload sits behind a pointer of its own, so
// a command read back can equal the original only if the comparison looks at the JSON held and not
// at the pointer.
ev::JsonValue writer_payload(std::string_view text) {
  auto parsed = core::json::parse_value_tree(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return std::make_shared<const nlohmann::json>(parsed.has_value() ? std::move(parsed).value() : nlohmann::json());
}

// Texts that need escaping, non-ASCII (written as raw UTF-8) and DEL.
const std::string kWriterOddText = "q\"uo\\te\n\t\x01\x1f\x7f caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80";

// One row of the round-trip table. A kind may have several rows, typically one with its optional
// fields set and one without.
struct WriterCase {
  // Used only in the failure trace, so it need not match the command name exactly.
  std::string label;
  Command command;
};

// Rows are only written and read, never executed, so the branches, collections and paths they name
// need not exist. Values are mostly positional and follow the member order of each record; two
// neighbouring members of the same type are easy to swap without a compile error. A kind the
// reader learns to build needs at least one row here, or the coverage check at the end of the
// round-trip test fails.
std::vector<WriterCase> writer_cases() {
  std::vector<WriterCase> cases;
  // The kind and the body are given separately and nothing compares them at this point. A row that
  // pairs a kind with another kind's record compiles, and fails only when `written` serializes it.
  auto add = [&](std::string label, CommandKind kind, CommandBody body) {
    cases.push_back({std::move(label), Command(kind, std::move(body))});
  };
  // These kinds take no field values, so `without_fields` builds the command from the kind alone
  // and the command name doubles as the label.
  for (CommandKind kind : {CommandKind::ping, CommandKind::config_get, CommandKind::ipc_status, CommandKind::ipc_stop,
                           CommandKind::remote_get, CommandKind::branch_list, CommandKind::inference_models_list,
                           CommandKind::inference_models_local, CommandKind::inference_cache_status,
                           CommandKind::inference_status})
    cases.push_back({std::string(command_name(kind)), Command::without_fields(kind)});

  // The database questions: optional scope both ways, the key text escaped.
  add("info", CommandKind::info, Info{"main"});
  // An empty initializer leaves both scope names unset, which must read back as unset and not as
  // empty strings.
  add("health", CommandKind::health, Health{});
  add("metrics", CommandKind::metrics, Metrics{kWriterOddText});
  add("describe full", CommandKind::describe, Describe{"b", "s"});
  add("describe bare", CommandKind::describe, Describe{});
  add("configure_get_key", CommandKind::configure_get_key, ConfigureGetKey{kWriterOddText});

  // KV: bytes of every value, empty bytes, large versions, optional fields both ways.
  add("kv_put full", CommandKind::kv_put, kv::KvPut{"main", kWriterOddText, writer_all_bytes(), Bytes{}});
  add("kv_put bare", CommandKind::kv_put, kv::KvPut{std::nullopt, std::nullopt, writer_bytes("k"), writer_bytes("v")});
  // The final 0 is a value that is present, unlike the `{}` in the bare row below. If zero were
  // treated as absent, the field would come back empty and the two commands would differ.
  add("kv_get full", CommandKind::kv_get, kv::KvGet{"b", "s", writer_bytes("k"), kWriterMaxU64, 0});
  add("kv_get bare", CommandKind::kv_get, kv::KvGet{std::nullopt, std::nullopt, writer_bytes("k"), {}, {}});
  // A lone 0xff byte is not valid UTF-8, so it could not stand in a JSON string as it is. Base64
  // carries it as `/w==`.
  add("kv_delete", CommandKind::kv_delete, kv::KvDelete{{"b", std::nullopt, writer_bytes("\xff")}});
  add("kv_exists", CommandKind::kv_exists, kv::KvExists{{std::nullopt, "s", Bytes{}}});
  add("kv_history", CommandKind::kv_history, kv::KvHistory{{"b", "s", writer_all_bytes()}});
  // The three numbers differ on purpose of the check: with 7, max and max - 1, a writer that
  // swapped two of these fields would produce an unequal command, while equal numbers would let
  // the swap through.
  add("kv_list full", CommandKind::kv_list,
      kv::KvList{"b", "s", writer_bytes("p"), writer_bytes("c"), 7, kWriterMaxU64, kWriterMaxU64 - 1});
  add("kv_list bare", CommandKind::kv_list, kv::KvList{});
  add("kv_scan full", CommandKind::kv_scan, kv::KvScan{"b", "s", writer_bytes("a"), 0});
  add("kv_scan bare", CommandKind::kv_scan, kv::KvScan{});
  add("kv_count", CommandKind::kv_count, kv::KvCount{std::nullopt, "s", Bytes{}, 1, std::nullopt});
  add("kv_sample", CommandKind::kv_sample, kv::KvSample{"b", std::nullopt, std::nullopt, 3});
  // The second entry has both an empty key and an empty value, so empty byte strings are covered
  // inside a list as well as at the top level.
  add("kv_batch_put full", CommandKind::kv_batch_put,
      kv::KvBatchPut{"b", "s", {{writer_bytes("k1"), writer_all_bytes()}, {Bytes{}, Bytes{}}}});
  // A list with no entries is still written, as `"entries":[]`; the compact-form test below pins
  // that text.
  add("kv_batch_put empty", CommandKind::kv_batch_put, kv::KvBatchPut{});
  add("kv_batch_get", CommandKind::kv_batch_get, kv::KvBatchGet{{"b", "s", {writer_bytes("a"), Bytes{}}}});
  add("kv_batch_delete", CommandKind::kv_batch_delete, kv::KvBatchDelete{{std::nullopt, std::nullopt, {}}});
  add("kv_batch_exists", CommandKind::kv_batch_exists, kv::KvBatchExists{{"b", std::nullopt, {writer_bytes("x")}}});

  // Spaces and branches.
  add("space_list full", CommandKind::space_list, SpaceList{"main"});
  add("space_list bare", CommandKind::space_list, SpaceList{});
  add("space_create", CommandKind::space_create, SpaceCreate{{"b", kWriterOddText}});
  add("space_exists", CommandKind::space_exists, SpaceExists{{std::nullopt, "s"}});
  add("space_delete force", CommandKind::space_delete, SpaceDelete{"b", "s", true});
  // A false `force` is left out of the text, so this row passes only if the reader fills in false
  // for the missing member. The row above covers the case where it is written.
  add("space_delete plain", CommandKind::space_delete, SpaceDelete{std::nullopt, "", false});
  add("branch_get", CommandKind::branch_get, BranchGet{{kWriterOddText}});
  add("branch_create", CommandKind::branch_create, BranchCreate{{"feature/x"}});
  add("branch_delete", CommandKind::branch_delete, BranchDelete{{""}});
  add("branch_diff full", CommandKind::branch_diff, BranchDiff{"a", "b", kWriterMaxU64});
  add("branch_diff bare", CommandKind::branch_diff, BranchDiff{"a", "b", std::nullopt});
  add("branch_fork_current", CommandKind::branch_fork_current, BranchForkCurrent{"main", "f"});
  add("branch_fork_at_version", CommandKind::branch_fork_at_version, BranchForkAtVersion{"main", "f", kWriterMaxU64});
  add("branch_fork_at_timestamp", CommandKind::branch_fork_at_timestamp, BranchForkAtTimestamp{"main", "f", 0});
  add("branch_merge", CommandKind::branch_merge, BranchMerge{{"f", "main", kv::PromotionStrategy::source_wins}});
  add("branch_preview", CommandKind::branch_preview, BranchPreview{{"f", "main", kv::PromotionStrategy::strict}});

  // Events: payloads of every JSON kind, directions, the continuation field.
  add("event_append full", CommandKind::event_append,
      ev::EventAppend{"b", "s", kWriterOddText,
                      writer_payload(R"({"z":[1,-2,2.5,null,true],"a":{"k":"\u00e9"},"big":18446744073709551615})")});
  // The payload here is the JSON value null, which is something different from having no payload,
  // and it has to survive as a value.
  add("event_append scalar", CommandKind::event_append,
      ev::EventAppend{std::nullopt, std::nullopt, "t", writer_payload("null")});
  add("event_batch_append full", CommandKind::event_batch_append,
      ev::EventBatchAppend{"b", "s", {{"t1", writer_payload(R"({"x":1})")}, {"t2", writer_payload("[]")}}});
  add("event_batch_append empty", CommandKind::event_batch_append, ev::EventBatchAppend{});
  // 42 and 43 are kept apart so that exchanging the two time fields would show up as an unequal
  // command.
  add("event_get full", CommandKind::event_get, ev::EventGet{"b", "s", kWriterMaxU64, 42, 43});
  add("event_get bare", CommandKind::event_get, ev::EventGet{std::nullopt, std::nullopt, 0, {}, {}});
  add("event_exists", CommandKind::event_exists, ev::EventExists{std::nullopt, "s", 9});
  add("event_count", CommandKind::event_count, ev::EventCount{{"b", std::nullopt, std::nullopt, kWriterMaxU64}});
  add("event_list_types", CommandKind::event_list_types, ev::EventListTypes{{std::nullopt, "s", 5, std::nullopt}});
  add("event_verify_chain full", CommandKind::event_verify_chain, ev::EventVerifyChain{"b", "s"});
  add("event_verify_chain bare", CommandKind::event_verify_chain, ev::EventVerifyChain{});
  add("event_range full", CommandKind::event_range,
      ev::EventRange{{"b", "s", 1, kWriterMaxU64, 10, ev::EventRangeDirection::reverse, "t"}});
  add("event_range bare", CommandKind::event_range,
      ev::EventRange{{std::nullopt, std::nullopt, 0, {}, {}, ev::EventRangeDirection::forward, {}}});
  add("event_range_by_time", CommandKind::event_range_by_time,
      ev::EventRangeByTime{{std::nullopt, "s", kWriterMaxU64, 5, std::nullopt, ev::EventRangeDirection::forward,
                            kWriterOddText}});
  add("event_list full", CommandKind::event_list, ev::EventList{"b", "s", "t", 3, kWriterMaxU64, 1, 2});
  add("event_list bare", CommandKind::event_list, ev::EventList{});

  // JSON documents: values of every kind, members left in their read order.
  auto scope = [](std::optional<std::string> branch, std::optional<std::string> space) {
    // An argument of `{}` becomes an empty optional, so `scope({}, {})` names neither a branch nor
    // a space.
    return js::JsonScope{std::move(branch), std::move(space)};
  };
  // The members stand as `z`, `a`, `m`, which is not sorted order, so a path that sorted the keys
  // would change the text. The array mixes the number forms that are easiest to lose: a negative
  // integer, a fraction, negative zero and the largest unsigned 64-bit value.
  add("json_set full", CommandKind::json_set,
      js::JsonSet{scope("b", "s"), kWriterOddText, "$.a[0]",
                  writer_content(R"({"z":1,"a":[true,null,-3,0.5,-0.0,18446744073709551615],"m":{"\u00e9":"\n"}})")});
  add("json_set null value", CommandKind::json_set, js::JsonSet{scope({}, {}), "k", "$", writer_content("null")});
  add("json_get full", CommandKind::json_get, js::JsonGet{scope("b", "s"), "k", "$.x", kWriterMaxU64, 0});
  add("json_get bare", CommandKind::json_get, js::JsonGet{scope({}, {}), "k", "$", {}, {}});
  add("json_delete", CommandKind::json_delete, js::JsonDelete{scope({}, "s"), "k", ""});
  add("json_history", CommandKind::json_history, js::JsonHistory{{scope("b", {}), "k"}});
  add("json_exists", CommandKind::json_exists, js::JsonExists{{scope({}, {}), kWriterOddText}});
  add("json_batch_exists", CommandKind::json_batch_exists, js::JsonBatchExists{scope("b", "s"), {"a", "", "\xc3\xa9"}});
  add("json_batch_exists empty", CommandKind::json_batch_exists, js::JsonBatchExists{scope({}, {}), {}});
  add("json_batch_set", CommandKind::json_batch_set,
      js::JsonBatchSet{scope("b", {}), {{"k1", "$", writer_content(R"({"b":1,"a":2})")}, {"k2", "$.x", {}}}});
  add("json_batch_set empty", CommandKind::json_batch_set, js::JsonBatchSet{scope({}, {}), {}});
  add("json_batch_get full", CommandKind::json_batch_get,
      js::JsonBatchGet{scope({}, "s"), {{{"k", "$"}}, {{"k2", "$.y"}}}, 4, kWriterMaxU64});
  add("json_batch_get bare", CommandKind::json_batch_get, js::JsonBatchGet{scope({}, {}), {}, {}, {}});
  add("json_batch_delete", CommandKind::json_batch_delete, js::JsonBatchDelete{scope("b", "s"), {{{"k", "$.a"}}}});
  add("json_list full", CommandKind::json_list, js::JsonList{scope("b", "s"), "p", "c", 5, 6, 7});
  add("json_list bare", CommandKind::json_list, js::JsonList{});
  add("json_scan", CommandKind::json_scan, js::JsonScan{scope({}, {}), "start", kWriterMaxU64});
  add("json_count", CommandKind::json_count, js::JsonCount{scope("b", {}), {}, {}, 9});
  add("json_sample", CommandKind::json_sample, js::JsonSample{scope({}, "s"), "p", {}});
  // `text` and `numeric` make the round trip in these two rows; the text of `tag` is pinned in the
  // compact-form test.
  add("json_create_index", CommandKind::json_create_index,
      js::JsonCreateIndex{scope("b", "s"), "idx", "$.price", js::JsonIndexType::text});
  add("json_create_index numeric", CommandKind::json_create_index,
      js::JsonCreateIndex{scope({}, {}), "i", "$.n", js::JsonIndexType::numeric});
  add("json_drop_index", CommandKind::json_drop_index, js::JsonDropIndex{scope({}, "s"), "idx"});
  add("json_list_indexes full", CommandKind::json_list_indexes, js::JsonListIndexes{scope("b", "s")});
  add("json_list_indexes bare", CommandKind::json_list_indexes, js::JsonListIndexes{});
  // Vector reads.
  add("vector_count", CommandKind::vector_count, vr::VectorCount{"b", "s", kWriterOddText, 0, kWriterMaxU64});
  add("vector_sample", CommandKind::vector_sample, vr::VectorSample{{}, {}, "", 0});
  add("vector_get", CommandKind::vector_get, vr::VectorGet{{}, "s", "c", kWriterOddText, 1, {}});
  add("vector_history", CommandKind::vector_history, vr::VectorHistory{"b", {}, "c", "k"});
  add("vector_exists", CommandKind::vector_exists, vr::VectorExists{{}, {}, "c", ""});
  add("vector_list_keys", CommandKind::vector_list_keys,
      vr::VectorListKeys{"b", "s", "c", "p", kWriterOddText, kWriterMaxU64, 3, 4});
  add("vector_scan", CommandKind::vector_scan, vr::VectorScan{{}, {}, "c", "a", {}});
  add("vector_query", CommandKind::vector_query,
      vr::VectorQuery{"b", "s", kWriterOddText, {1.0, -0.0, 1e-7}, kWriterOddText, kWriterMaxU64,
                      types::vector_input::VectorMetadataFilter{}, 0, 1});
  add("vector_query bare", CommandKind::vector_query, vr::VectorQuery{{}, {}, "c", {}, {}, 0, {}, {}, {}});
  add("vector_index_query", CommandKind::vector_index_query,
      vr::VectorIndexQuery{{}, {}, "c", {0.5}, 3, {}, kWriterMaxU64, {}});
  // Vector collection, point-write and batch commands.
  namespace vc = types::vector_commands;
  namespace vi = types::vector_input;
  add("vector_create_collection", CommandKind::vector_create_collection,
      vc::VectorCreateCollection{{"b", "s"}, "c", kWriterMaxU64, vi::VectorDistanceMetric::euclidean, "m"});
  add("vector_delete_collection", CommandKind::vector_delete_collection, vc::VectorDeleteCollection{{}, "c", true});
  add("vector_list_collections", CommandKind::vector_list_collections, vc::VectorListCollections{});
  add("vector_collection_stats", CommandKind::vector_collection_stats, vc::VectorCollectionStats{{{}, "s"}, "c"});
  add("vector_set_embedding_model", CommandKind::vector_set_embedding_model,
      vc::VectorSetEmbeddingModel{{}, "c", kWriterOddText});
  // 0.1 and 1e-7 have no exact binary form, so enough digits must be written for the reader to
  // land on the same stored number. 1.5e20 is a whole number too large for a 64-bit integer, so it
  // cannot take an integer path.
  add("vector_upsert", CommandKind::vector_upsert,
      vc::VectorUpsert{{"b", {}}, "c", "k", {0.1, -0.0, 1e-7, 1.5e20}, "t", writer_content(R"({"a":[1,-2,2.5]})")});
  add("vector_update_metadata", CommandKind::vector_update_metadata,
      vc::VectorUpdateMetadata{{}, "c", "k", core::json::JsonContent::null()});
  add("vector_update_embedding", CommandKind::vector_update_embedding, vc::VectorUpdateEmbedding{{}, "c", "k", {}, {}});
  add("vector_delete", CommandKind::vector_delete, vc::VectorDelete{{}, "c", ""});
  // The filter holds a single condition, that `f` equals -2.5. That number is exact in binary, so
  // this row is about the nesting of the filter and not about rounding.
  add("vector_delete_by_filter", CommandKind::vector_delete_by_filter,
      vc::VectorDeleteByFilter{{}, "c", {{{"f", vi::VectorFilterOp::eq, vi::VectorScalar::number(-2.5)}}}});
  add("vector_delete_all", CommandKind::vector_delete_all, vc::VectorDeleteAll{{}, "c"});
  // One entry has an embedding and no metadata, the other an empty embedding and metadata
  // `[null]`. Having both in one list shows that optional parts are decided per entry, not once
  // for the whole batch.
  add("vector_batch_upsert", CommandKind::vector_batch_upsert,
      vc::VectorBatchUpsert{{}, "c", {{"a", {1.0}, std::nullopt}, {"b", {}, writer_content("[null]")}}});
  // The same key appears twice on purpose. Both must be kept, because dropping the repeat would
  // give a shorter list and an unequal command.
  add("vector_batch_get", CommandKind::vector_batch_get, vc::VectorBatchGet{{{}, "c", {"a", "a"}}});
  add("vector_batch_exists", CommandKind::vector_batch_exists, vc::VectorBatchExists{{{}, "c", {}}});
  add("vector_batch_delete", CommandKind::vector_batch_delete, vc::VectorBatchDelete{{{"b", "s"}, "c", {"k"}}});

  // Graphs: every command once, nested records and odd texts included.
  const gi::GraphBindingTarget target{gi::GraphBindingPrimitive::vector, "b2", kWriterOddText, "k"};
  add("graph_create", CommandKind::graph_create, gc::GraphCreate{"b", "s", kWriterOddText});
  add("graph_delete", CommandKind::graph_delete, gc::GraphDelete{std::nullopt, std::nullopt, "g", true});
  add("graph_list", CommandKind::graph_list, gc::GraphList{"b", std::nullopt, "c", 0, kWriterMaxU64, 1});
  add("graph_get_meta", CommandKind::graph_get_meta, gc::GraphGetMeta{std::nullopt, "s", "g", std::nullopt, 2});
  // `target` is the binding declared above; the entity lookup and delete policy rows further down
  // use it too, so changing it changes all three.
  add("graph_add_node", CommandKind::graph_add_node,
      gc::GraphAddNode{"b", "s", "g", "a", writer_content(R"({"a":[1,-2,0.5,null]})"), gi::GraphEntityBinding{target},
                       "Person"});
  add("graph_get_node", CommandKind::graph_get_node, gc::GraphGetNode{std::nullopt, std::nullopt, "g", "a", 3, {}});
  add("graph_remove_node", CommandKind::graph_remove_node, gc::GraphRemoveNode{"b", std::nullopt, "g", ""});
  add("graph_list_nodes", CommandKind::graph_list_nodes, gc::GraphListNodes{{}, {}, "g", "p", "c", 5, {}, {}});
  add("graph_sample", CommandKind::graph_sample, gc::GraphSample{{}, {}, "g", 0});
  add("graph_add_edge", CommandKind::graph_add_edge,
      gc::GraphAddEdge{{}, {}, "g", "a", "knows", "b", -2.5, writer_content(R"({"w":true})")});
  add("graph_get_edge", CommandKind::graph_get_edge, gc::GraphGetEdge{"b", "s", "g", "a", "t", "b", {}, kWriterMaxU64});
  add("graph_remove_edge", CommandKind::graph_remove_edge, gc::GraphRemoveEdge{{}, {}, "g", "a", "t", "b"});
  add("graph_neighbors", CommandKind::graph_neighbors,
      gc::GraphNeighbors{{}, {}, "g", "a", gi::GraphDirection::incoming, "t", {}, 10, {}, {}});
  add("graph_bindings_for_entity", CommandKind::graph_bindings_for_entity,
      gc::GraphBindingsForEntity{"b", {}, target, "c", {}, 1, {}});
  // The two operations have different shapes, one name for a node against three for an edge, so
  // each list element must say which alternative it is for the reader to rebuild it.
  add("graph_batch_write", CommandKind::graph_batch_write,
      gc::GraphBatchWrite{{}, {}, "g",
                          {gi::GraphBatchOperation{gi::GraphBatchOperation::DeleteNode{"a"}},
                           gi::GraphBatchOperation{gi::GraphBatchOperation::DeleteEdge{"a", "t", "b"}}}});
  add("graph_define_object_type", CommandKind::graph_define_object_type,
      gc::GraphDefineObjectType{{}, "s", "g", kWriterOddText, {{"b", {"int", true}}, {"A", {}}}});
  add("graph_define_link_type", CommandKind::graph_define_link_type,
      gc::GraphDefineLinkType{"b", {}, "g", "knows", "A", "B", "many_to_one", {}});
  add("graph_delete_object_type", CommandKind::graph_delete_object_type, gc::GraphDeleteObjectType{{}, {}, "g", "A"});
  add("graph_delete_link_type", CommandKind::graph_delete_link_type, gc::GraphDeleteLinkType{"b", "s", "g", "k"});
  add("graph_freeze_ontology", CommandKind::graph_freeze_ontology, gc::GraphFreezeOntology{{}, {}, "g"});
  add("graph_get_ontology", CommandKind::graph_get_ontology, gc::GraphGetOntology{{}, {}, "g", 4, {}});
  add("graph_ontology_summary", CommandKind::graph_ontology_summary,
      gc::GraphOntologySummary{"b", {}, "g", {}, kWriterMaxU64});
  add("graph_nodes_by_type", CommandKind::graph_nodes_by_type,
      gc::GraphNodesByType{{}, {}, "g", "Person", "", 0, {}, {}});
  // Only the node limit is set, so a half-filled nested record is covered. The WCC, CDLP and BFS
  // rows share this budget, while the LCC row passes `{}` in its place.
  const gi::GraphAnalyticsBudget budget{.max_nodes = 5, .max_edges = std::nullopt};
  add("graph_wcc", CommandKind::graph_wcc, gc::GraphWcc{"b", {}, "g", budget, 1, {}});
  add("graph_lcc", CommandKind::graph_lcc, gc::GraphLcc{{}, "s", "g", {}, {}, kWriterMaxU64});
  add("graph_cdlp", CommandKind::graph_cdlp, gc::GraphCdlp{{}, {}, "g", 0, gi::GraphDirection::both, budget, {}, {}});
  // Naming the vector type matters where a field is optional: `std::vector<std::string>{}` is a
  // list that is present but empty, while a bare `{}` leaves the field unset.
  add("graph_sssp", CommandKind::graph_sssp,
      gc::GraphSssp{{}, {}, "g", "a", gi::GraphDirection::incoming, std::vector<std::string>{}, {}, {}, {}});
  add("graph_pagerank", CommandKind::graph_pagerank,
      gc::GraphPagerank{{}, {}, "g", 0.85, 20, 1e-6, std::map<std::string, double>{{"a", 1.0}}, {}, {}, {}});
  add("graph_bfs", CommandKind::graph_bfs,
      gc::GraphBfs{{}, {}, "g", "a", 0, 10, std::vector<std::string>{"t"}, {}, budget, {}, {}});
  add("graph_bulk_insert", CommandKind::graph_bulk_insert,
      gc::GraphBulkInsert{{}, {}, "g", {gi::GraphBulkNode{"a", {}, {}, "T"}}, {}, 0});
  add("graph_apply_delete_policy", CommandKind::graph_apply_delete_policy,
      gc::GraphApplyDeletePolicy{"b", {}, target, gi::GraphDeletePolicy::keep_dangling});
  // The file commands: optional members left out, every member given.
  namespace ar = types::arrow;
  // The format is left out although the path ends in `.csv`. The row passes only if the reader
  // leaves the format unset and does not work it out from the file name.
  add("arrow_import", CommandKind::arrow_import, ar::ArrowImport{{}, {}, "a.csv", {}, ar::ArrowImportTarget::kv, {}, {}, {}, {}});
  add("arrow_import full", CommandKind::arrow_import,
      ar::ArrowImport{"main", "s", "d/x.parquet", ar::ArrowFileFormat::parquet, ar::ArrowImportTarget::vector, "k", "v",
                      "c", "g"});
  add("arrow_export", CommandKind::arrow_export,
      ar::ArrowExport{{}, {}, ar::ArrowExportPrimitive::graph, ar::ArrowFileFormat::jsonl, "o", "p", 0, {}, "g", "t"});
  // The inference commands with fields; their request records have tests of their own.
  {
    inference::wire::ChatRequest chat;
    chat.prompt = "hi";
    // As a `float` this is about 0.69999999, not the `double` 0.7. The text has to lead back to
    // the same `float`, or the commands differ.
    chat.temperature = 0.7f;
    // `std::map` iterates by key, so 7 comes before 42 whatever the order in this literal. That
    // keeps the order of the entries stable between the two writes.
    chat.logit_bias = std::map<uint32_t, float>{{42, -100.0f}, {7, 2.5f}};
    add("inference_generate", CommandKind::inference_generate, InferenceGenerate{"openai:gpt-4o", chat});
  }
  add("inference_models_pull", CommandKind::inference_models_pull, InferenceModelsPull{"bge-small"});
  add("inference_model_capability", CommandKind::inference_model_capability, InferenceModelCapability{""});
  add("inference_tokenize", CommandKind::inference_tokenize, InferenceTokenize{"m", "hi", false});
  // The token ids are the two ends of the unsigned 32-bit range; 4294967295 would turn negative in
  // a signed 32-bit integer.
  add("inference_detokenize", CommandKind::inference_detokenize, InferenceDetokenize{"m", {0, 4294967295u}});
  add("inference_embed", CommandKind::inference_embed,
      InferenceEmbed{"m", inference::wire::EmbeddingsRequest{inference::wire::EmbedInput::single("t"), 8, {}, {}, {}}});
  add("inference_rank", CommandKind::inference_rank, InferenceRank{"m", {"q", {"a", "b"}}});
  add("inference_unload", CommandKind::inference_unload, InferenceUnload{std::nullopt});
  add("hub_clone", CommandKind::hub_clone, HubClone{"trips", "dev", "dest", std::nullopt});
  add("hub_info", CommandKind::hub_info, HubInfo{"http://h/"});
  // Filled by member name because only three members are set; the others keep their defaults and
  // must come back as those defaults.
  HubListDatasets listing;
  listing.tags = {"a"};
  listing.sort = types::hub::HubDatasetSort::name;
  listing.limit = 5;
  add("hub_list_datasets", CommandKind::hub_list_datasets, listing);
  add("hub_get_dataset", CommandKind::hub_get_dataset, HubGetDataset{"trips", std::nullopt});
  add("hub_list_refs", CommandKind::hub_list_refs, HubListRefs{"trips", "http://h/"});
  add("hub_list_yanked", CommandKind::hub_list_yanked, HubListYanked{"2026-09-02T00:00:00Z", std::nullopt});
  return cases;
}

// Starts from an empty buffer, so the result is the text of this one command. A refusal is
// recorded as a non-fatal failure and whatever the buffer holds is returned, so the caller's own
// checks still run.
std::string written(const Command& command) {
  std::string out;
  auto result = command.serialize(out);
  // The message is streamed through a condition because `error()` may be asked for only when the
  // result holds no value.
  EXPECT_TRUE(result.has_value()) << (result.has_value() ? "" : result.error().message());
  return out;
}

// Kinds the reader can build: a body-less text is refused for a missing
// field or accepted, never refused as not built.
std::set<CommandKind> writer_built_kinds() {
  std::set<CommandKind> built;
  // Relies on the kinds being numbered from 0 to `kCommandKindCount` - 1 without gaps, since each
  // index is cast straight to a `CommandKind`.
  for (size_t index = 0; index < kCommandKindCount; ++index) {
    auto kind = static_cast<CommandKind>(index);
    // The probe holds the tag and nothing else, for instance `{"type":"ping"}`, so no valid field
    // values have to be supplied for each kind.
    auto read = Command::deserialize(R"({"type":")" + std::string(command_name(kind)) + R"("})");
    // `has_value()` comes first so that `error()` is reached only on a failed read.
    if (read.has_value() || read.error().kind() != CommandReadErrorKind::command_not_built) built.insert(kind);
  }
  return built;
}

TEST(CommandWriterTest, EveryBuiltCommandRoundTripsThroughTheReader) {
  // Several rows of one kind collapse into one entry here. The final comparison is between whole
  // sets, so it fails both when the reader builds a kind that has no row and when a row uses a
  // kind the reader cannot build.
  std::set<CommandKind> covered;
  for (const auto& c : writer_cases()) {
    // Puts the row's label into the failure output, including failures raised inside `written`,
    // which knows nothing of the table.
    SCOPED_TRACE(c.label);
    covered.insert(c.command.kind());
    std::string text = written(c.command);
    ASSERT_OK_AND_ASSIGN(Command read, Command::deserialize(text));
    EXPECT_EQ(read, c.command) << text;
    // Comparing the text as well catches differences that equality can hide: -0.0 and 0.0 compare
    // equal as floating point but are spelt differently.
    EXPECT_EQ(written(read), text);
    // "type" with the tag always leads.
    EXPECT_EQ(text.rfind(R"({"type":")" + std::string(command_name(c.command.kind())) + "\"", 0), 0u) << text;
  }
  // A family that joins the reader must join the writer (and this table).
  EXPECT_EQ(covered, writer_built_kinds());
}

// A round trip cannot notice a mistake that writer and reader share, such as the same wrong member
// name on both sides, so these rows pin literal text. They show the rules: no spaces, `type`
// first, unset optionals and a false `force` left out, empty lists kept. Keys are base64: "ab" is
// the bytes 0x61 0x62, whose sixteen bits split into 24, 22 and 8, giving `YWI` and one padding
// sign.
TEST(CommandWriterTest, WritesTheCompactFormInDeclarationOrder) {
  struct Case {
    Command command;
    std::string text;
  } cases[] = {
      {Command::without_fields(CommandKind::ping), R"({"type":"ping"})"},
      {Command(CommandKind::kv_get, kv::KvGet{std::nullopt, std::nullopt, writer_bytes("ab"), {}, {}}),
       R"({"type":"kv_get","key":"YWI="})"},
      {Command(CommandKind::kv_get, kv::KvGet{"main", "s", writer_bytes("ab"), kWriterMaxU64, std::nullopt}),
       R"({"type":"kv_get","branch":"main","space":"s","key":"YWI=","as_of":18446744073709551615})"},
      {Command(CommandKind::kv_batch_put, kv::KvBatchPut{}), R"({"type":"kv_batch_put","entries":[]})"},
      {Command(CommandKind::space_delete, SpaceDelete{"main", "tmp", true}),
       R"({"type":"space_delete","branch":"main","space":"tmp","force":true})"},
      {Command(CommandKind::space_delete, SpaceDelete{"main", "tmp", false}),
       R"({"type":"space_delete","branch":"main","space":"tmp"})"},
      {Command(CommandKind::branch_merge, BranchMerge{{"f", "main", kv::PromotionStrategy::strict}}),
       R"({"type":"branch_merge","source":"f","target":"main","strategy":"strict"})"},
      {Command(CommandKind::event_get, ev::EventGet{std::nullopt, "default", 7, 42, std::nullopt}),
       R"({"type":"event_get","space":"default","sequence":7,"as_of":42})"},
      {Command(CommandKind::event_list, ev::EventList{std::nullopt, std::nullopt, std::nullopt, 2, 9, {}, {}}),
       R"({"type":"event_list","limit":2,"after_sequence":9})"},
      {Command(CommandKind::json_set,
               js::JsonSet{{std::nullopt, "s"}, "doc", "$.a", writer_content(R"({"z":1,"a":[null,-1]})")}),
       R"({"type":"json_set","space":"s","key":"doc","path":"$.a","value":{"z":1,"a":[null,-1]}})"},
      {Command(CommandKind::json_create_index,
               js::JsonCreateIndex{{}, "by_tag", "$.tag", js::JsonIndexType::tag}),
       R"({"type":"json_create_index","name":"by_tag","field_path":"$.tag","index_type":"tag"})"},
      {Command(CommandKind::json_batch_get, js::JsonBatchGet{{}, {{{"k", "$"}}}, std::nullopt, 3}),
       R"({"type":"json_batch_get","entries":[{"key":"k","path":"$"}],"as_of_time":3})"},
      {Command(CommandKind::branch_get, BranchGet{{kWriterOddText}}),
       "{\"type\":\"branch_get\",\"branch\":\"q\\\"uo\\\\te\\n\\t\\u0001\\u001f\x7f caf\xc3\xa9 "
       "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.command), c.text);
}

TEST(CommandWriterTest, AppendsToTheBufferItIsGiven) {
  // A non-empty start shows that `serialize` adds to the end and does not clear or replace what
  // the caller already has.
  std::string out = "prefix;";
  ASSERT_OK(Command::without_fields(CommandKind::ping).serialize(out));
  ASSERT_OK(Command(CommandKind::kv_exists, kv::KvExists{{std::nullopt, std::nullopt, Bytes{}}}).serialize(out));
  // No separator is put between the two commands, so a caller who wants one must add it. The empty
  // key is still written as `"key":""`, because a required field is not dropped for being empty.
  EXPECT_EQ(out, R"(prefix;{"type":"ping"}{"type":"kv_exists","key":""})");
}

// Constructing a `Command` accepts any of these pairs; the mismatch is found when it is
// serialized. The `kv_delete` row is the telling one: `KvExists` is filled with the same branch,
// space and key as `KvDelete`, yet it is refused, so what counts is the record's type and not its
// fields.
TEST(CommandWriterTest, RefusesARecordThatIsNotTheKindsOwnAndWritesNothing) {
  struct Case {
    Command command;
    // Compared in full, so a change to the wording, or to a command or record name inside it, has
    // to be made here as well.
    std::string message;
  } cases[] = {
      {Command(CommandKind::hub_info, NoFields{}), "command `hub_info` does not hold a `HubInfo` record"},
      {Command(CommandKind::graph_bfs, kv::KvPut{}), "command `graph_bfs` does not hold a `GraphBfs` record"},
      {Command(CommandKind::vector_upsert, kv::KvPut{}), "command `vector_upsert` does not hold a `VectorUpsert` record"},
      {Command(CommandKind::kv_get, kv::KvPut{}), "command `kv_get` does not hold a `KvGet` record"},
      {Command(CommandKind::kv_delete, kv::KvExists{}), "command `kv_delete` does not hold a `KvDelete` record"},
      {Command(CommandKind::ping, SpaceList{}), "command `ping` does not hold a `Ping` record"},
      {Command(CommandKind::json_list, NoFields{}), "command `json_list` does not hold a `JsonList` record"},
  };
  for (const auto& c : cases) {
    // Starting with text in the buffer makes both kinds of damage visible: clearing it, or leaving
    // a partial command behind such as an opening brace and the tag.
    std::string out = "kept";
    auto result = c.command.serialize(out);
    // Must be fatal, because the next line asks for `error()`, which is valid only on a failed
    // result.
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(out, "kept");
  }
}

}  // namespace
}  // namespace morvex::executor::command
