/*
 * Pins the JSON that an Output produces on two paths, a text writer that keeps declaration order
 * and a value tree that sorts its keys, and the way back through Output::deserialize. The fixtures
 * created() and receipt() build values whose exact JSON sits in kEffect and kCommit, and fill()
 * splices those texts into the expected data of the table cases. The table test compares a case's
 * full text with to_text(), hands the output to expect_both_writers_agree(), then parses,
 * deserializes and writes it again. Other tests cover the tag list, default payloads, nested
 * writing and the paging invariant.
 */
#include "executor/output/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/json/json_content.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "fixtures/executor_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::output {
namespace {

using core::json::JsonContent;
using types::common::CommitDurability;
using types::common::MutationEffectKind;
using types::kv_branch::VersionedValue;

using test::bytes;

// The four values are positional: applied, kind, matched, affected_count. kEffect is the exact
// text of this value, so the two must change together; a case that writes $E in its data relies on
// that.
MutationEffect created() { return MutationEffect{true, MutationEffectKind::created, false, 1}; }

// Fields that are easy to confuse carry different values, so swapping two of them changes the
// text: timestamp ends in 000 and committed_at in 123, put_count is 1 and delete_count is 0.
// kCommit spells the same numbers, and cases that write $C fail if one side changes alone.
CommitReceipt receipt() {
  CommitReceipt commit;
  commit.version = 7;
  commit.timestamp = 1700000000000000;
  commit.committed_at = 1700000000000123;
  commit.durability = CommitDurability::standard;
  commit.put_count = 1;
  commit.delete_count = 0;
  return commit;
}

// The keys stand in the text writer's order and without white space, because the comparison with
// to_text() is a plain string comparison. The tree writer sorts the same keys and starts with
// affected_count.
constexpr std::string_view kEffect = R"({"applied":true,"kind":"created","matched":false,"affected_count":1})";
// The two literals are adjacent, so the compiler joins them with nothing in between. A comma
// between keys therefore has to sit at the end of one literal or the start of the next, as it does
// after durability; the same goes for the split texts in the case table.
constexpr std::string_view kCommit =
    R"({"version":7,"timestamp":1700000000000000,"committed_at":1700000000000123,"durability":"standard",)"
    R"("put_count":1,"delete_count":0})";

// The sequence is the one part that varies. kStoredEvent3 is the exact text of stored_event(3), so
// it does not fit another sequence number, and a change to a field here has to be made there too.
types::event::EventVersionedData stored_event(uint64_t sequence) {
  types::event::EventVersionedData record;
  record.event.sequence = sequence;
  record.event.event_type = "click";
  // An nlohmann::json object keeps its members sorted by key, so "z" before "a" in this text is
  // already "a" before "z" once parsed, and that is the order kStoredEvent3 expects. The array
  // inside keeps its own order.
  record.event.payload = std::make_shared<const nlohmann::json>(nlohmann::json::parse(R"({"z":1,"a":[true]})"));
  // The event has its own timestamp, ending in 001, while the surrounding record has version and
  // timestamp 9. In the text the first sits inside "event" and the other two follow it, so writing
  // the wrong timestamp in either place changes the result.
  record.event.timestamp = 1700000000000001;
  record.event.previous_hash = std::string(64, '0');
  record.event.hash = std::string(64, 'f');
  record.version = 9;
  record.timestamp = 9;
  return record;
}

// The two empty optionals leave no key behind: the text is
// {"graph":"g","node_id":"n","object_type":"T","version":1,"timestamp":2}. Version and timestamp
// differ, so swapping them would show. The hit and page cases for graph nodes both spell out this
// text.
types::graph::GraphNodeDataOutput graph_node() {
  return {"g", "n", std::nullopt, std::nullopt, "T", 1, 2};
}

// The payload's keys come out in byte order, whatever order they were given in.
constexpr std::string_view kStoredEvent3 =
    R"({"event":{"sequence":3,"event_type":"click","payload":{"a":[true],"z":1},"timestamp":1700000000000001,)"
    R"("previous_hash":"0000000000000000000000000000000000000000000000000000000000000000",)"
    R"("hash":"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},"version":9,"timestamp":9})";

// Works on a copy of the pattern and expands its markers: {"space":"s","effect":$E} becomes
// {"space":"s","effect":{"applied":true, and so on. Text without markers comes back unchanged,
// which lets the hub texts take the same path. A lone dollar sign is left alone: in
// "field_path":"$" it is followed by a quote, so neither $E nor $C matches.
std::string fill(std::string_view pattern) {
  std::string text(pattern);
  for (auto [name, value] : {std::pair{std::string_view("$E"), kEffect}, std::pair{std::string_view("$C"), kCommit}}) {
    // The search starts again from the beginning after a replacement, so a marker that occurs
    // twice, such as $C in the batch cases, is replaced both times. The loop ends because neither
    // kEffect nor kCommit contains a dollar sign; a value holding its own marker would keep it
    // running forever. The 2 is the length of a marker, so a longer marker name needs another
    // count.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name)) text.replace(at, 2, value);
  }
  return text;
}

// Every map of the content, checked for keys in ascending byte order.
bool keys_sorted(const JsonContent& content) {
  // A sequence has no keys of its own, but its items may be maps, so the check goes down into
  // them. An empty sequence passes, as std::all_of is true for an empty range.
  if (content.kind == JsonContent::Kind::sequence) {
    return std::all_of(content.items.begin(), content.items.end(), keys_sorted);
  }
  // Scalars hold no keys, so the recursion ends here.
  if (content.kind != JsonContent::Kind::map) return true;
  for (size_t i = 0; i < content.entries.size(); ++i) {
    // The order is strict: two equal neighbours fail as well, so a repeated key is caught along
    // with a misplaced one. The first entry has no left neighbour and is skipped by i > 0.
    // Comparing neighbours is enough because the order is transitive.
    if (i > 0 && !(content.entries[i - 1].key < content.entries[i].key)) return false;
    // A map can be ordered outside and not inside: {"a":{"z":1,"b":2}} passes the neighbour test
    // at the outer level and fails here, where "b" follows "z".
    if (!keys_sorted(content.entries[i].value)) return false;
  }
  return true;
}

// The host text and the value tree carry the same JSON value; the text leads
// with "type", the tree's rendering with "data" and sorted keys throughout.
void expect_both_writers_agree(const Output& output) {
  // The text comes straight from the output, while tree_text is the value tree printed compactly.
  // For Pong with version 1.2.5 the two strings are {"type":"pong","data":{"version":"1.2.5"}} and
  // {"data":{"version":"1.2.5"},"type":"pong"}.
  const std::string text = output.to_text();
  const nlohmann::json tree = output.to_value_tree();
  const std::string tree_text = core::json::to_compact_text(tree);
  // Parsing both strings into nlohmann::json sorts the keys on both sides, which removes the one
  // permitted difference, key order, and leaves the values to compare.
  ASSERT_OK_AND_ASSIGN(const nlohmann::json from_text, core::json::parse_value_tree(text));
  ASSERT_OK_AND_ASSIGN(const nlohmann::json from_tree_text, core::json::parse_value_tree(tree_text));
  // Equality covers the number values and not just the shape. A payload that holds floats needs
  // numbers that float and double both represent exactly, such as the 0.5 and -0.25 used in the
  // table; 0.1f widened to double is not equal to 0.1.
  EXPECT_EQ(from_text, tree) << text;
  // Tests the printing of the tree by itself. If this fails while the comparison above passes, the
  // trouble lies in how the tree is rendered and not in the text writer.
  EXPECT_EQ(from_tree_text, tree) << tree_text;
  const std::string tag(output.tag());
  // This works on the raw strings because the parsed trees no longer show which key came first.
  // The tag is pasted between the quotes without escaping, which holds because tags consist of
  // lower-case letters and underscores, as the tag test checks.
  EXPECT_TRUE(text.starts_with(R"({"type":")" + tag + R"(","data":)")) << text;
  // In byte order "data" precedes "type", so the tree's rendering has the tag at its very end, the
  // reverse of the host text.
  EXPECT_TRUE(tree_text.starts_with(R"({"data":)")) << tree_text;
  EXPECT_TRUE(tree_text.ends_with(R"(,"type":")" + tag + R"("})")) << tree_text;
  // The order checks need a parser that keeps entries as they stand in the text. parse_content
  // does: the host text below must give "type" before "data", which a sorting parser would turn
  // round. Such a parser would also let keys_sorted pass whatever the writer produced.
  ASSERT_OK_AND_ASSIGN(const JsonContent tree_content, core::json::parse_content(tree_text));
  EXPECT_TRUE(keys_sorted(tree_content)) << tree_text;
  ASSERT_OK_AND_ASSIGN(const JsonContent text_content, core::json::parse_content(text));
  // A third key beside "type" and "data" fails here. It is an ASSERT because the next lines index
  // entries 0 and 1, which a shorter map does not have. A gtest ASSERT returns from this void
  // helper but not from the calling test, so the caller goes on with its next step.
  ASSERT_EQ(text_content.entries.size(), 2u);
  EXPECT_EQ(text_content.entries[0].key, "type");
  EXPECT_EQ(text_content.entries[1].key, "data");
}

// The number of tags, their uniqueness and the numeric value of some kinds are pinned separately.
// Adding a kind changes 114 in both checks, and adding it anywhere but at the end also shifts the
// pinned positions behind it.
TEST(OutputKinds, AllTagsInDeclarationOrder) {
  const auto tags = output_tags();
  ASSERT_EQ(tags.size(), 114u);
  // A set drops duplicates, so a size equal to that of the list means that no two kinds share a
  // tag. With a shared tag, the lookup from tag to kind could not give both kinds back.
  EXPECT_EQ(std::set<std::string_view>(tags.begin(), tags.end()).size(), 114u);
  // The samples include the first kind, pong at 0, and the last, inference_status at 113. boolean
  // is the pair whose enumerator and tag differ: bool is a C++ keyword and cannot name an
  // enumerator, yet the tag is "bool".
  const std::pair<OutputKind, std::string_view> pinned[] = {
      {OutputKind::pong, "pong"},
      {OutputKind::hub_clone_progress, "hub_clone_progress"},
      {OutputKind::remote_origin_result, "remote_origin_result"},
      {OutputKind::config_value, "config_value"},
      {OutputKind::kv_versioned_value, "kv_versioned_value"},
      {OutputKind::write_result, "write_result"},
      {OutputKind::boolean, "bool"},
      {OutputKind::uint, "uint"},
      {OutputKind::graph_ontology_freeze_result, "graph_ontology_freeze_result"},
      {OutputKind::inference_status, "inference_status"},
  };
  // Runs parallel to pinned, entry by entry: write_result is 31 and boolean is 40. The loop takes
  // its bound from pinned alone, so a new pair needs its index here as well, or the loop would
  // read past the end of this array.
  const size_t indexes[] = {0, 5, 11, 16, 26, 31, 40, 44, 100, 113};
  for (size_t i = 0; i < std::size(pinned); ++i) {
    EXPECT_EQ(static_cast<size_t>(pinned[i].first), indexes[i]);
    EXPECT_EQ(output_tag(pinned[i].first), pinned[i].second);
    EXPECT_EQ(find_output_kind(pinned[i].second), pinned[i].first);
  }
  for (const std::string_view tag : tags) {
    // npos means that no character falls outside the set, so digits, capitals, hyphens and spaces
    // cannot occur in a tag. That is what allows the tests to paste tags into JSON text without
    // escaping.
    EXPECT_EQ(tag.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << tag;
    const auto kind = find_output_kind(tag);
    // The lookup result is dereferenced on the next line, so an empty one has to stop the test
    // first.
    ASSERT_TRUE(kind.has_value()) << tag;
    EXPECT_EQ(output_tag(*kind), tag);
  }
  // Lookup is exact. "bool" and "write_result" are tags, but a capital letter or a trailing space
  // yields no kind instead of being folded or trimmed.
  EXPECT_FALSE(find_output_kind("Bool").has_value());
  EXPECT_FALSE(find_output_kind("write_result ").has_value());
}

// Runs in three stages: a table of outputs built directly, the hub outputs read from text, and one
// loop over both that checks writing and reading. The coverage count at the end ties the cases to
// the payload list, so a payload added to MORVEX_OUTPUT_PAYLOADS needs a case here too.
TEST(OutputWriting, ExactHostTextPerKind) {
  namespace admin = types::admin;
  // The two base entries differ in their last field: 12 is written as "local_version":12, while
  // the empty one leaves out the key instead of writing null. A RemoteOriginResult without an
  // origin goes the other way and writes "origin":null.
  RemoteOriginInfo origin{"https://hub.example", "films", "main", "sha256:ab", 1700000000000000,
                          {{"main", "v1", 12}, {"dev", "v2", std::nullopt}}};
  // Holds an output and the text of its data part. The loop adds the envelope from the output's
  // own tag, so a case never states a tag itself.
  struct Case {
    // The payload structs convert to Output implicitly, which is why a table row can start with
    // the payload itself.
    Output output;
    // Compared character by character once filled, so it has to keep the writer's key order,
    // contain no white space and spell numbers as the writer does: the coefficient 1.0 keeps its
    // decimal point, the integer 0 has none.
    std::string data;  // $E and $C stand for the effect and the receipt
  };
  // Empty optionals differ by field: a write result without a receipt drops "commit", whereas a
  // batch writes "commit":null, and a last page writes "cursor":null. GraphDeleteResult shows the
  // dropping form twice, once with node_id and once with src, edge_type and dst. Byte strings come
  // out as base64, so the bytes of "k" read "aw==". The largest uint64_t, 18446744073709551615,
  // has to stay an integer throughout, as a double cannot hold it. In the ConfigValue case the
  // control byte and the quote are escaped, while the slash and the two UTF-8 bytes stay as they
  // are.
  const Case cases[] = {
      {RemoteOriginResult{origin},
       R"({"origin":{"remote_url":"https://hub.example","dataset":"films","branch":"main",)"
       R"("manifest_hash":"sha256:ab","fetched_at_micros":1700000000000000,"base_frontier":[)"
       R"({"branch":"main","base":"v1","local_version":12},{"branch":"dev","base":"v2"}]}})"},
      {RemoteOriginResult{std::nullopt}, R"({"origin":null})"},
      {Pong{admin::AdminPing{"1.2.5"}}, R"({"version":"1.2.5"})"},
      {ArrowImportDone{{types::arrow::ArrowImportTarget::event, "e.jsonl", 9, 1, 1}},
       R"({"target":"event","file_path":"e.jsonl","rows_imported":9,"rows_skipped":1,"batches_processed":1})"},
      {ArrowExportDone{{types::arrow::ArrowExportPrimitive::graph, types::arrow::ArrowFileFormat::csv,
                        {"g_nodes.csv", "g_edges.csv"}, 4, 120}},
       R"({"primitive":"graph","format":"csv","paths":["g_nodes.csv","g_edges.csv"],"row_count":4,"size_bytes":120})"},
      {DatabaseInfo{admin::AdminDatabaseInfo{
           "1.2.5", admin::AdminOpenTarget::cache, true, false, "main", 1, 1,
           admin::AdminMemoryBudget{1048576, admin::AdminMemoryBudgetSource::explicit_budget, std::nullopt}, true,
           std::nullopt}},
       R"({"version":"1.2.5","target":"cache","created":true,"durable":false,"default_branch":"main",)"
       R"("branch_count":1,"space_count":1,"memory_budget":{"total_bytes":1048576,"source":"explicit"},"open":true})"},
      {Health{admin::AdminHealth{admin::AdminHealthStatus::degraded, admin::AdminControlStatus::healthy,
                                 admin::AdminControlStatus::missing, admin::AdminControlStatus::healthy,
                                 admin::AdminControlStatus::corrupt, "main", 2, std::nullopt}},
       R"({"status":"degraded","identity":"healthy","registry":"missing","branch_catalog":"healthy",)"
       R"("space_catalog":"corrupt","default_branch":"main","branch_count":2})"},
      {Metrics{admin::AdminMetrics{admin::AdminOpenTarget::durable_local, true, true, 2, 3,
                                   admin::AdminHealthStatus::healthy}},
       R"({"target":"durable_local","durable":true,"open":true,"branch_count":2,"space_count":3,)"
       R"("control_status":"healthy"})"},
      {Described{admin::AdminDescribe{}},
       R"({"version":"","target":"cache","default_branch":"","branch":"","branches":[],"spaces":[],)"
       R"("primitives":{"kv_count":0,"json_count":0,"event_count":0,"vector_collections":[],"graphs":[]},)"
       R"("config":{"target":"cache","created":false,"durable":false,"default_branch":""},"capabilities":{)"
       R"("kv":false,"json":false,"event":false,"vector":false,"vector_index":false,"graph_core":false,)"
       R"("arrow":false,"inference":false}})"},
      {Config{admin::AdminConfig{admin::AdminOpenTarget::cache, false, false, "main"}},
       R"({"target":"cache","created":false,"durable":false,"default_branch":"main"})"},
      {IpcStatus{admin::AdminIpcStatus{}}, R"({"is_owner":true,"hosting":false,"client_count":0})"},
      {IpcStop{admin::AdminIpcStop{false}}, R"({"stopped":false})"},
      {ConfigValue{std::nullopt}, "null"},
      {ConfigValue{"x\x01\"/\xc3\xa9"}, "\"x\\u0001\\\"/\xc3\xa9\""},
      {SpaceList{{"a", "b"}, PageInfo<std::string>::make(true, "b")}, R"({"items":["a","b"],"has_more":true,"cursor":"b"})"},
      {SpaceList{}, R"({"items":[],"has_more":false,"cursor":null})"},
      {SpaceCreateResult{"s", created(), std::nullopt}, R"({"space":"s","effect":$E})"},
      {SpaceCreateResult{"s", created(), receipt()}, R"({"space":"s","effect":$E,"commit":$C})"},
      {SpaceDeleteResult{"s", true, 42, created(), receipt()},
       R"({"space":"s","force":true,"deleted_rows":42,"effect":$E,"commit":$C})"},
      {KvVersionedValue{Maybe<VersionedValue>::hit({bytes("value"), 7, 99})},
       R"({"found":true,"value":{"value":"dmFsdWU=","version":7,"timestamp":99}})"},
      {KvVersionedValue{Maybe<VersionedValue>::miss()}, R"({"found":false,"value":null})"},
      {VersionHistory{std::nullopt}, "null"},
      {VersionHistory{types::kv_branch::HistoryResult{
           {{std::nullopt, true, 9, 90, std::nullopt}, {bytes(""), false, 8, 80, 81}}}},
       R"({"items":[{"value":null,"tombstone":true,"version":9,"timestamp":90},)"
       R"({"value":"","tombstone":false,"version":8,"timestamp":80,"committed_at":81}]})"},
      {KeysPage{{bytes("k1"), bytes("k")}, PageInfo<Bytes>::make(true, bytes("k"))},
       R"({"items":["azE=","aw=="],"has_more":true,"cursor":"aw=="})"},
      {WriteResult{bytes("key"), created(), receipt()}, R"({"key":"a2V5","effect":$E,"commit":$C})"},
      {DeleteResult{bytes("key"), MutationEffect{false, MutationEffectKind::not_found, false, 0}, std::nullopt},
       R"({"key":"a2V5","effect":{"applied":false,"kind":"not_found","matched":false,"affected_count":0}})"},
      {JsonWriteResult{"doc", created(), receipt()}, R"({"key":"doc","effect":$E,"commit":$C})"},
      {JsonDeleteResult{"doc", created(), receipt()}, R"({"key":"doc","effect":$E,"commit":$C})"},
      {BoolValue{false}, "false"},
      {UintValue{0}, "0"},
      {UintValue{std::numeric_limits<uint64_t>::max()}, "18446744073709551615"},
      {JsonListResult{{"d1"}, PageInfo<std::string>::last()}, R"({"items":["d1"],"has_more":false,"cursor":null})"},
      {VectorWriteResult{"c", "k", created(), receipt(), 3},
       R"({"collection":"c","key":"k","effect":$E,"commit":$C,"vector_revision":3})"},
      {VectorMetadataUpdateResult{"c", "k", created(), std::nullopt, std::nullopt},
       R"({"collection":"c","key":"k","effect":$E})"},
      {VectorEmbeddingUpdateResult{"c", "k", created(), receipt(), 4},
       R"({"collection":"c","key":"k","effect":$E,"commit":$C,"vector_revision":4})"},
      {VectorDeleteResult{"c", "k", created(), receipt(), {}}, R"({"collection":"c","key":"k","effect":$E,"commit":$C})"},
      {VectorBulkDeleteResult{"c", created(), std::nullopt}, R"({"collection":"c","effect":$E})"},
      {VectorKeyPage{{"v"}, PageInfo<std::string>::last()}, R"({"items":["v"],"has_more":false,"cursor":null})"},
      {EventAppendResult{5, "click", created(), receipt()},
       R"({"sequence":5,"event_type":"click","effect":$E,"commit":$C})"},
      {EventCount{12}, R"({"count":12})"},
      {EventTypeList{{"click"}, PageInfo<std::string>::make(true, "click")},
       R"({"items":["click"],"has_more":true,"cursor":"click"})"},
      {GraphNamePage{{}, PageInfo<std::string>::last()}, R"({"items":[],"has_more":false,"cursor":null})"},
      {GraphNodeWriteResult{"g", "n1", created(), receipt()}, R"({"graph":"g","node_id":"n1","effect":$E,"commit":$C})"},
      {GraphEdgeWriteResult{"g", "a", "knows", "b", created(), receipt()},
       R"({"graph":"g","src":"a","edge_type":"knows","dst":"b","effect":$E,"commit":$C})"},
      {GraphDeleteResult{"g", "n1", std::nullopt, std::nullopt, std::nullopt, created(), receipt()},
       R"({"graph":"g","node_id":"n1","effect":$E,"commit":$C})"},
      {GraphDeleteResult{"g", std::nullopt, "a", "knows", "b", created(), std::nullopt},
       R"({"graph":"g","src":"a","edge_type":"knows","dst":"b","effect":$E})"},
      {GraphOntologyWriteResult{"g", "object", "Person", created(), receipt()},
       R"({"graph":"g","kind":"object","type_name":"Person","effect":$E,"commit":$C})"},
      {GraphBulkInsertResult{"g", 10, 20, 2, receipt()},
       R"({"graph":"g","nodes_inserted":10,"edges_inserted":20,"commits":2,"commit":$C})"},
      {GraphDeletePolicyResult{"detach", created(), std::nullopt}, R"({"policy":"detach","effect":$E})"},
      {GraphOntologyDeleteResult{"g", "link", "Knows", created(), std::nullopt},
       R"({"graph":"g","kind":"link","type_name":"Knows","effect":$E})"},
      {GraphOntologyFreezeResult{"g", 3, 2, receipt()},
       R"({"graph":"g","object_types":3,"link_types":2,"commit":$C})"},
      {InferenceModels{{inference::registry::ModelInfo{"bge", inference::registry::ModelTask::rank, "bert", "Q8_0",
                                                       0, false, false, std::nullopt, 5, "o/bge"}},
                       PageInfo<std::string>::last()},
       R"({"items":[{"name":"bge","task":"rank","architecture":"bert","default_quant":"Q8_0","embedding_dim":0,)"
       R"("is_local":false,"runnable":false,"local_path":null,"size_bytes":5,"hf_repo":"o/bge"}],)"
       R"("has_more":false,"cursor":null})"},
      // The graph reads and the batch write, whose batch members stand beside `graph`.
      {GraphNodeResult{Maybe<types::graph::GraphNodeDataOutput>::hit(graph_node())},
       R"({"found":true,"value":{"graph":"g","node_id":"n","object_type":"T","version":1,"timestamp":2}})"},
      {GraphEdgeResult{Maybe<types::graph::GraphEdgeDataOutput>::miss()}, R"({"found":false,"value":null})"},
      {GraphNodePage{{graph_node()}, PageInfo<std::string>::make(true, "n")},
       R"({"items":[{"graph":"g","node_id":"n","object_type":"T","version":1,"timestamp":2}],)"
       R"("has_more":true,"cursor":"n"})"},
      {GraphSampleResult{9, {}, PageInfo<std::string>::last()},
       R"({"total_count":9,"items":[],"has_more":false,"cursor":null})"},
      {GraphNeighborPage{{}, PageInfo<std::string>::last()}, R"({"items":[],"has_more":false,"cursor":null})"},
      {GraphBindingPage{{}, PageInfo<std::string>::last()}, R"({"items":[],"has_more":false,"cursor":null})"},
      {GraphInfoResult{std::nullopt}, "null"},
      {GraphOntologyResult{std::nullopt}, "null"},
      {GraphOntologySummaryResult{std::nullopt}, "null"},
      {GraphOntologyResult{types::graph::GraphOntologyData{"g", "draft", {{"P", {}}}, {}, 1, 2}},
       R"({"graph":"g","status":"draft","object_types":[{"name":"P"}],"version":1,"timestamp":2})"},
      {GraphOntologySummaryResult{types::graph::GraphOntologySummaryData{
           "g", "frozen", {}, {{{"k", "P", "P", std::nullopt, {}}, 4}}, 1, 2}},
       R"({"graph":"g","status":"frozen","link_types":[{"name":"k","source":"P","target":"P","edge_count":4}],)"
       R"("version":1,"timestamp":2})"},
      {GraphBfsResult{{"g", "a", {"a"}, {{"a", 0}}, {}, false}},
       R"({"graph":"g","start":"a","visited":["a"],"depths":{"a":0},"edges":[],"truncated":false})"},
      {GraphWccResult{{"g", {}, 0}}, R"({"graph":"g","components":{},"component_count":0})"},
      {GraphLccResult{{"g", {{"a", 1.0}}}}, R"({"graph":"g","coefficients":{"a":1.0}})"},
      {GraphSsspResult{{"g", "a", types::graph_input::GraphDirection::outgoing, {{"a", 0.0}}, {}}},
       R"({"graph":"g","source":"a","direction":"outgoing","distances":{"a":0.0},"predecessors":{}})"},
      {GraphPagerankResult{{"g", {{"a", 0.15}}, 2, false}},
       R"({"graph":"g","ranks":{"a":0.15},"iterations":2,"personalized":false})"},
      {GraphCdlpResult{{"g", {{"a", "a"}}}}, R"({"graph":"g","labels":{"a":"a"}})"},
      {GraphCreateResult{{"g", 0, 0, 7, 8, 7, 8, false}, created(), receipt()},
       R"({"info":{"graph":"g","node_count":0,"edge_count":0,"created_version":7,"created_timestamp":8,)"
       R"("updated_version":7,"updated_timestamp":8,"import_pending":false},"effect":$E,"commit":$C})"},
      {GraphBatchWriteResult{"g",
                             {types::common::BatchMode::atomic, types::common::BatchStatus::ok, true, receipt(),
                              {{0, types::common::BatchItemStatus::ok, true, created(), receipt(),
                                types::graph::GraphBatchItemResult{0, "upsert_node", true, std::nullopt},
                                std::nullopt}}}},
       R"({"graph":"g","mode":"atomic","status":"ok","applied":true,"commit":$C,"items":[{"index":0,"status":"ok",)"
       R"("applied":true,"effect":$E,"commit":$C,"result":{"operation_index":0,"operation":"upsert_node",)"
       R"("created":true},"error":null}]})"},
      {InferenceTokenIds{{0, 1, std::numeric_limits<uint32_t>::max()}}, "[0,1,4294967295]"},
      {InferenceTokenIds{{}}, "[]"},
      {InferenceText{"hello"}, R"("hello")"},
      {InferenceUnload{{true}}, R"({"unloaded":true})"},
      // The runtime's one-record answers (floats exact in both widths).
      {InferenceGeneration{{"m", {}, {1, 2, 3}}},
       R"({"model":"m","choices":[],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})"},
      {InferenceEmbeddings{{"m", {{0, {0.5f, -0.25f}}}, 2, {}}},
       R"({"model":"m","data":[{"index":0,"embedding":[0.5,-0.25]}],"dimension":2,)"
       R"("usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {InferenceRanking{{{inference::runtime::RankRuntimeOutcome::ok(0, 0.5f)}}},
       R"({"items":[{"status":"ok","index":0,"score":0.5}]})"},
      {InferenceCacheStatus{{{"g"}, {}, {}}}, R"({"generation_models":["g"],"embedding_models":[],"ranking_models":[]})"},
      // The records holding a path, carried once both writers are known to succeed.
      {InferenceModelPulled{*WrittenRecord<inference::runtime::PullModelOutput>::checked({"bge-small", "/m/bge.gguf"})},
       R"({"model":"bge-small","path":"/m/bge.gguf"})"},
      {InferenceStatusReport{*WrittenRecord<inference::runtime::InferenceStatus>::checked(
           {false, false, {}, "/m", 0, 11, std::nullopt, std::nullopt})},
       R"({"local_execution":false,"model_download":false,"providers":[],"models_dir":"/m","models_downloaded":0,)"
       R"("models_catalogued":11,"local_remedy":null,"config_file":null})"},
      {InferenceCapabilityResult{inference::registry::InferenceCapability{}},
       R"({"provider":"local","model":"","availability":"ready","can_generate":false,"can_tokenize":false,)"
       R"("can_embed":false,"can_rank":false,"requires_network":false,"requires_api_key":false,)"
       R"("provider_feature_enabled":false,"network_enabled":false,"embedding_dim":0,"supports_tools":false,)"
       R"("supports_json_object":false,"supports_json_schema":false,"supports_logprobs":false})"},
      // A document's keys come out in byte order whatever order it was built in.
      {JsonVersionedValueResult{types::json::MaybeJsonVersionedValue::hit(
           {core::json::from_value_tree(nlohmann::json{{"b", 1}, {"a", {1.5, nullptr}}}), 7, 8, 2})},
       R"({"found":true,"value":{"value":{"a":[1.5,null],"b":1},"version":7,"timestamp":8,"document_version":2}})"},
      {JsonVersionedValueResult{types::json::MaybeJsonVersionedValue::miss()}, R"({"found":false,"value":null})"},
      {JsonVersionHistory{std::nullopt}, "null"},
      {JsonVersionHistory{std::vector<types::json::JsonHistoryItem>{
           {std::nullopt, 9, 10, std::nullopt, true, std::nullopt},
           {JsonContent::string("x"), 7, 8, 1, false, 99}}},
       R"([{"value":null,"version":9,"timestamp":10,"document_version":null,"tombstone":true},)"
       R"({"value":"x","version":7,"timestamp":8,"document_version":1,"tombstone":false,"committed_at":99}])"},
      {JsonScanResult{{{"d1", JsonContent::null(), 3, 4, 5}}, PageInfo<std::string>::make(true, "d2")},
       R"({"items":[{"key":"d1","value":null,"version":3,"timestamp":4,"document_version":5}],)"
       R"("has_more":true,"cursor":"d2"})"},
      {JsonSampleResult{3, {}}, R"({"total_count":3,"items":[],"has_more":false,"cursor":null})"},
      {JsonIndexDefinitionResult{{"by_age", "default", "age", types::json::JsonIndexType::numeric, 4, 5}},
       R"({"name":"by_age","space":"default","field_path":"age","index_type":"numeric",)"
       R"("created_version":4,"created_timestamp":5})"},
      {JsonIndexList{{{"t", "s", "$", types::json::JsonIndexType::text, 1, 2}}, PageInfo<std::string>::last()},
       R"({"items":[{"name":"t","space":"s","field_path":"$","index_type":"text","created_version":1,)"
       R"("created_timestamp":2}],"has_more":false,"cursor":null})"},
      {KvScanResult{{types::kv_branch::ScanItem{bytes("k"), bytes("v"), 3, 30}}, PageInfo<Bytes>::make(true, bytes("l"))},
       R"({"items":[{"key":"aw==","value":"dg==","version":3,"timestamp":30}],"has_more":true,"cursor":"bA=="})"},
      {SampleResult{100, {types::kv_branch::SampleItem{bytes("k"), bytes("v"), 3, 30}}, PageInfo<Bytes>::last()},
       R"({"total_count":100,"items":[{"key":"aw==","value":"dg==","version":3,"timestamp":30}],"has_more":false,)"
       R"("cursor":null})"},
      {BatchResults{{types::common::BatchMode::itemwise, types::common::BatchStatus::ok, true, receipt(),
                     {{0, types::common::BatchItemStatus::ok, true, created(), receipt(),
                       types::kv_branch::BatchItemResult{bytes("k")}, std::nullopt}}}},
       R"({"mode":"itemwise","status":"ok","applied":true,"commit":$C,"items":[{"index":0,"status":"ok",)"
       R"("applied":true,"effect":$E,"commit":$C,"result":{"key":"aw=="},"error":null}]})"},
      {BatchGetResults{}, R"({"mode":"itemwise","status":"ok","applied":false,"commit":null,"items":[]})"},
      {BatchExistsResults{{types::common::BatchMode::itemwise, types::common::BatchStatus::ok, false, std::nullopt,
                           {{1, types::common::BatchItemStatus::ok, false, std::nullopt, std::nullopt,
                             types::kv_branch::BatchExistsItemResult{bytes("k"), true}, std::nullopt}}}},
       R"({"mode":"itemwise","status":"ok","applied":false,"commit":null,"items":[{"index":1,"status":"ok",)"
       R"("applied":false,"effect":null,"commit":null,"result":{"key":"aw==","exists":true},"error":null}]})"},
      {BranchValue{{"b", "i", 1, types::kv_branch::BranchStatus::active, {}, {}, 5, {}, 0}},
       R"({"name":"b","branch_id":"i","generation":1,"status":"active","parent":null,"created_at":5,)"
       R"("deleted_at":null,"state_revision":0})"},
      {Branches{{}, PageInfo<std::string>::last()}, R"({"items":[],"has_more":false,"cursor":null})"},
      {BranchDeleteResult{true, created(), {"b", "i", 1, types::kv_branch::BranchStatus::deleted, {}, {}, {}, 9, 2},
                          std::nullopt, std::nullopt, std::nullopt},
       R"({"deleted":true,"effect":$E,"branch":{"name":"b","branch_id":"i","generation":1,"status":"deleted",)"
       R"("parent":null,"created_at":null,"deleted_at":9,"state_revision":2},"generation_before":null,)"
       R"("generation_after":null,"cleanup":null})"},
      {BranchDeleteResult{true, created(), {}, 1, 2, types::kv_branch::BranchCleanupItem{0, 0, 0}},
       R"({"deleted":true,"effect":$E,"branch":{"name":"","branch_id":"","generation":0,"status":"active",)"
       R"("parent":null,"created_at":null,"deleted_at":null,"state_revision":0},"generation_before":1,)"
       R"("generation_after":2,"cleanup":{"removed_refs":0,"releasable_tables":0,"protected_tables":0}})"},
      {BranchComparison{{"a", "b", {}}}, R"({"branch_a":"a","branch_b":"b","spaces":[]})"},
      {BranchPreview{{"s", "t", 4, types::kv_branch::PromotionStrategy::strict, {}, {"default"}, {}, {}, {}}},
       R"({"source":"s","target":"t","branch_point":4,"strategy":"strict","conflicts":[],)"
       R"("spaces_covered":["default"],"capabilities_covered":[],"capabilities_unsupported":[],"derived_state":[]})"},
      {BranchMerge{{"s", "t", 4, types::kv_branch::PromotionStrategy::source_wins, 7, 8, {}, {}, {}, {}, {}, {}, {}}},
       R"({"source":"s","target":"t","branch_point":4,"strategy":"source_wins","target_version":7,)"
       R"("target_timestamp":8,"applied":[],"deleted":[],"conflicts":[],"spaces_covered":[],)"
       R"("capabilities_covered":[],"capabilities_unsupported":[],"derived_state":[]})"},
      {EventRecord{Maybe<types::event::EventVersionedData>::miss()}, R"({"found":false,"value":null})"},
      {EventRecord{Maybe<types::event::EventVersionedData>::hit(stored_event(3))},
       R"({"found":true,"value":)" + std::string(kStoredEvent3) + "}"},
      {EventRecords{{stored_event(3)}, PageInfo<uint64_t>::make(true, 3)},
       R"({"items":[)" + std::string(kStoredEvent3) + R"(],"has_more":true,"cursor":3})"},
      {EventRangeResult{{}, PageInfo<uint64_t>::last()}, R"({"items":[],"has_more":false,"cursor":null})"},
      {EventChainVerificationResult{{false, 4, 2, "event sequence is not dense"}},
       R"({"valid":false,"length":4,"first_invalid":2,"error":"event sequence is not dense"})"},
      {EventBatchAppendResults{{types::common::BatchMode::itemwise, types::common::BatchStatus::ok, true, receipt(),
                                {{0, types::common::BatchItemStatus::ok, true, created(), receipt(),
                                  types::event::EventBatchAppendItemResult{7, "created"}, std::nullopt}}}},
       R"({"mode":"itemwise","status":"ok","applied":true,"commit":$C,"items":[{"index":0,"status":"ok",)"
       R"("applied":true,"effect":$E,"commit":$C,"result":{"sequence":7,"event_type":"created"},"error":null}]})"},
      {JsonBatchResults{{types::common::BatchMode::itemwise, types::common::BatchStatus::ok, true, receipt(),
                         {{0, types::common::BatchItemStatus::ok, true, created(), receipt(),
                           types::json::JsonBatchItemResult{2}, std::nullopt}}}},
       R"({"mode":"itemwise","status":"ok","applied":true,"commit":$C,"items":[{"index":0,"status":"ok",)"
       R"("applied":true,"effect":$E,"commit":$C,"result":{"document_version":2},"error":null}]})"},
      {JsonBatchGetResults{{types::common::BatchMode::itemwise, types::common::BatchStatus::partial, false,
                            std::nullopt,
                            {{0, types::common::BatchItemStatus::miss, false, std::nullopt, std::nullopt,
                              types::json::JsonBatchGetItemResult{}, std::nullopt}}}},
       R"({"mode":"itemwise","status":"partial","applied":false,"commit":null,"items":[{"index":0,"status":"miss",)"
       R"("applied":false,"effect":null,"commit":null,"result":{"found":false,"value":null,"version":null,)"
       R"("timestamp":null,"document_version":null},"error":null}]})"},
      {JsonBatchExistsResults{{types::common::BatchMode::itemwise, types::common::BatchStatus::ok, false,
                               std::nullopt,
                               {{0, types::common::BatchItemStatus::ok, false, std::nullopt, std::nullopt,
                                 types::common::BatchExistsPresence{true}, std::nullopt}}}},
       R"({"mode":"itemwise","status":"ok","applied":false,"commit":null,"items":[{"index":0,"status":"ok",)"
       R"("applied":false,"effect":null,"commit":null,"result":{"exists":true},"error":null}]})"},
      // The vector answers (values exact in both widths, so text and tree agree).
      {VectorDataResult{Maybe<types::vector::VectorVersionedData>::hit({"k", {{0.5f}, std::nullopt}, 1, 2, 3})},
       R"({"found":true,"value":{"key":"k","data":{"embedding":[0.5]},"version":1,"timestamp":2,"vector_revision":3}})"},
      {VectorSampleResult{4, {}, PageInfo<std::string>::last()},
       R"({"total_count":4,"items":[],"has_more":false,"cursor":null})"},
      {VectorVersionHistory{std::nullopt}, "null"},
      {VectorMatches{{{"a", 0.5f, std::nullopt}}}, R"([{"key":"a","score":0.5}])"},
      {VectorIndexQuery{{{}, {}}},
       R"({"matches":[],"diagnostics":{"collection":"","manifest_status":"","manifest_ref_count":0,)"
       R"("manifest_inherited_ref_count":0,"manifest_owned_ref_count":0,"active_delta_count":0,"policy_mode":"",)"
       R"("collection_exact_threshold":0,"source_flat_threshold":0,"source_hnsw_threshold":0,"overfetch_factor":0,)"
       R"("filtered_underfill_fallback":false,"active_delta_seal_threshold":0,"hnsw_memory_budget_bytes":0,)"
       R"("source_candidate_limit":0,"resolved_index_kind_summary":"","exact_fallback_count":0,"hnsw_graph_builds":0,)"
       R"("indexed_source_count":0,"exact_source_count":0,"flat_source_count":0,"hnsw_source_count":0,)"
       R"("active_delta_source_count":0,"indexed_vector_count":0,"derived_bytes":0,"last_query_used_index":false,)"
       R"("artifact_sources":[]}})"},
      {VectorScanResult{{}, PageInfo<std::string>::last()}, R"({"items":[],"has_more":false,"cursor":null})"},
      {VectorCollectionList{{{"c", 2, engine::data::vector::VectorDistanceMetric::Cosine, 1, std::nullopt}},
                            PageInfo<std::string>::last()},
       R"({"items":[{"name":"c","dimension":2,"metric":"cosine","count":1}],"has_more":false,"cursor":null})"},
      {VectorBatchUpsertResults{{types::common::BatchMode::atomic, types::common::BatchStatus::ok, true, std::nullopt,
                                 {{0, types::common::BatchItemStatus::ok, true, std::nullopt, std::nullopt,
                                   types::vector::VectorBatchItemResult{5}, std::nullopt}}}},
       R"({"mode":"atomic","status":"ok","applied":true,"commit":null,"items":[{"index":0,"status":"ok",)"
       R"("applied":true,"effect":null,"commit":null,"result":{"vector_revision":5},"error":null}]})"},
      {VectorBatchGetResults{{types::common::BatchMode::itemwise, types::common::BatchStatus::ok, false, std::nullopt,
                              {{0, types::common::BatchItemStatus::miss, false, std::nullopt, std::nullopt,
                                types::vector::VectorBatchGetItemResult{}, std::nullopt}}}},
       R"({"mode":"itemwise","status":"ok","applied":false,"commit":null,"items":[{"index":0,"status":"miss",)"
       R"("applied":false,"effect":null,"commit":null,"result":{"found":false,"value":null},"error":null}]})"},
      {VectorBatchDeleteResults{{types::common::BatchMode::atomic, types::common::BatchStatus::ok, true, std::nullopt,
                                 {{0, types::common::BatchItemStatus::ok, true, std::nullopt, std::nullopt,
                                   types::vector::VectorBatchItemResult{}, std::nullopt}}}},
       R"({"mode":"atomic","status":"ok","applied":true,"commit":null,"items":[{"index":0,"status":"ok",)"
       R"("applied":true,"effect":null,"commit":null,"result":{"vector_revision":null},"error":null}]})"},
      {VectorBatchExistsResults{{types::common::BatchMode::itemwise, types::common::BatchStatus::ok, false,
                                 std::nullopt,
                                 {{0, types::common::BatchItemStatus::ok, false, std::nullopt, std::nullopt,
                                   types::common::BatchExistsPresence{false}, std::nullopt}}}},
       R"({"mode":"itemwise","status":"ok","applied":false,"commit":null,"items":[{"index":0,"status":"ok",)"
       R"("applied":false,"effect":null,"commit":null,"result":{"exists":false},"error":null}]})"},
  };
  // The hub's kinds, each built by reading the owner's text as a brokered
  // client does (their records' own writers are tested with the records).
  const std::string hash = "blake3:" + std::string(64, 'e');
  // Pairs a tag with its exact data text. The keys must stand in the writer's order, because the
  // same text is the expectation after a read and a write. Values keep their form as well: the
  // list ["b","a"] stays unsorted and a last_updated with offset +02:00 is not converted. hash is
  // a runtime string and is joined with +, after the compiler has joined neighbouring literals, so
  // the quotes around it belong to the literals on either side.
  const std::vector<std::pair<std::string, std::string>> hub_texts = {
      {"hub_clone_result", R"({"dataset":"trips","branch":"dev","dest":"d","manifest_hash":")" + hash +
                               R"(","object_count":3,"total_bytes":70})"},
      {"hub_clone_progress", R"({"stage":"object_fetched","dataset":"trips","object_count":3,"index":1,"bytes":9})"},
      {"hub_info", R"({"protocol_version":"1","server_implementation":"hubd","server_version":"2",)"
                   R"("hash_algorithm":"blake3","max_object_size_bytes":1,"max_manifest_size_bytes":2,)"
                   R"("max_dataset_size_bytes":3,"supported_object_content_types":["b","a"],)"
                   R"("telemetry_endpoint_enabled":true})"},
      {"hub_datasets", R"({"total":7,"offset":0,"limit":1,"items":[{"name":"trips","description":"d",)"
                       R"("size_bytes":1,"downloads":2,"primitives":["kv","graph"],"tasks":[],"tags":[],)"
                       R"("license":"mit","default_branch":"main","last_updated":"2024-05-01T10:00:00Z",)"
                       R"("badge":"official"}]})"},
      {"hub_dataset", R"({"name":"trips","description":"d","size_bytes":10,"downloads":0,"primitives":["kv"],)"
                      R"("tasks":[],"tags":[],"license":"mit","default_branch":"main",)"
                      R"("last_updated":"2024-05-01T10:00:00Z","owner":"ana","summary_excerpt":"s",)"
                      R"("created":"2024-04-01T08:00:00Z","manifest_hash":")" + hash +
                          R"(","engine_version_required":">=0.3","format_version":"1",)"
                          R"("capability_registry_version":4,"clone_command":"morvex clone trips",)"
                          R"("readme":"# trips","schema":{"json":{"fields":{"a":"text","b":"int"}}}})"},
      {"hub_refs", R"({"dataset":"trips","default_branch":"main","refs":[{"branch":"team/main",)"
                   R"("manifest_hash":")" + hash + R"(","last_updated":"2024-05-01T10:00:00+02:00"}]})"},
      {"hub_yanked", R"({"generated_at":"2024-06-01T00:00:00Z","total":0,"items":[]})"},
  };
  // The table is const, so its outputs are copied here. The hub outputs are moved in afterwards
  // and go through the same loop.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const auto& [tag, data] : hub_texts) {
    // Reading takes the whole envelope, so the tag is wrapped around the data first. The parsed
    // tree has sorted keys, which means that the order in the text written later comes from the
    // payload's writer and not from this input.
    auto tree = core::json::parse_value_tree(R"({"type":")" + tag + R"(","data":)" + data + "}");
    ASSERT_TRUE(tree.has_value()) << data;
    auto read = Output::deserialize(*tree);
    // The value is moved out just below, so a failed read has to end the test here; the message
    // names the tag and the reader's error.
    ASSERT_TRUE(read.has_value()) << tag << ": " << read.error().message();
    // The input text doubles as the expected text, so a field that gets lost while reading shows
    // up as a difference in the loop below.
    all.push_back({std::move(*read), data});
  }
  // A set, because several cases can share a kind: the two BranchDeleteResult cases count once in
  // the comparison at the end.
  std::set<OutputKind> covered;
  for (const Case& c : all) {
    // Attaches the tag to failures raised during this iteration, including those inside
    // expect_both_writers_agree, whose checks look the same whichever case is running.
    SCOPED_TRACE(std::string(c.output.tag()));
    covered.insert(c.output.kind());
    // Puts the envelope around the filled data: BoolValue{false} gives
    // {"type":"bool","data":false}. Filling happens here and not in the table, so the markers stay
    // readable there.
    const std::string expected = R"({"type":")" + std::string(c.output.tag()) + R"(","data":)" + fill(c.data) + "}";
    EXPECT_EQ(c.output.to_text(), expected);
    expect_both_writers_agree(c.output);
    // A brokered client reads every kind back from the owner's text.
    auto tree = core::json::parse_value_tree(expected);
    // The EXPECT checks above let the loop go on to further cases, but a failed ASSERT here ends
    // the whole test, since the next line dereferences the tree.
    ASSERT_TRUE(tree.has_value()) << expected;
    auto read = Output::deserialize(*tree);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    // Compares texts and not payloads. It shows that a read and a second write change nothing: an
    // absent "commit" stays absent, a null cursor stays null, and the key order is restored
    // although the parsed tree had sorted it.
    EXPECT_EQ(read->to_text(), expected);
  }
// MORVEX_OUTPUT_PAYLOADS applies the macro it is given to the payloads in its list. With this one
// it expands to +1 +1 and so on, and the leading 0 turns that into a constant expression that
// counts the payloads.
#define MORVEX_COUNT_PAYLOAD(Payload) +1
  // The expected number comes from the payload list and not from the 114 tags, so it follows the
  // list by itself. A payload without a case makes covered smaller than the count, and the message
  // says so.
  EXPECT_EQ(covered.size(), size_t{0 MORVEX_OUTPUT_PAYLOADS(MORVEX_COUNT_PAYLOAD)}) << "a built kind has no exact case";
#undef MORVEX_COUNT_PAYLOAD
}

// Complements the exact cases: the payloads are default-constructed, and the check is that the two
// writers agree, not what the text says. It depends on the payloads having usable defaults;
// SpaceList{}, for instance, is a last page with no items and a null cursor, which satisfies the
// paging rule.
TEST(OutputWriting, EveryBuiltKindAgreesAcrossWritersWithDefaults) {
// The semicolon is part of the macro because the list places the expansions one after another
// without a separator of its own.
#define MORVEX_CHECK_PAYLOAD_DEFAULT(Payload) expect_both_writers_agree(Output(Payload{}));
  MORVEX_OUTPUT_PAYLOADS(MORVEX_CHECK_PAYLOAD_DEFAULT)
#undef MORVEX_CHECK_PAYLOAD_DEFAULT
}

// Spells out both differences in order for one output. The text has type before data and key,
// effect, commit inside; the tree has data before type and commit, effect, key. The receipt is
// sorted as well, so committed_at comes first there and version last.
TEST(OutputWriting, TreeOrdersKeysWhereTextKeepsDeclarationOrder) {
  const Output output = WriteResult{bytes("k"), created(), receipt()};
  EXPECT_EQ(core::json::to_compact_text(output.to_value_tree()),
            R"({"data":{"commit":{"committed_at":1700000000000123,"delete_count":0,"durability":"standard",)"
            R"("put_count":1,"timestamp":1700000000000000,"version":7},)"
            R"("effect":{"affected_count":1,"applied":true,"kind":"created","matched":false},"key":"aw=="},)"
            R"("type":"write_result"})");
  // Starts with a bracket that the writer did not produce, to show that JsonWriter appends to the
  // string it is given and neither clears it nor counts that bracket as an open array of its own.
  std::string appended = "[";
  core::json::JsonWriter writer(appended);
  writer.begin_array();
  // Writes into a document that is already under way, here as the first item of an array, where
  // to_text() returns a string of its own. The two must give the same bytes, with no comma before
  // a first item.
  output.serialize(writer);
  writer.end_array();
  // The first bracket is the one already in the string, the second comes from begin_array(), and
  // the single closing bracket from end_array(). The writer is still alive at this point, so its
  // output has to reach the string without waiting for its destructor.
  EXPECT_EQ(appended, "[[" + output.to_text() + "]");
}

// A page either has more items and a cursor to continue from, or has neither. make() ends the
// process when the two arguments contradict each other, so a page built through it cannot send a
// mixed pair to a client.
TEST(OutputWriting, PageInvariantIsEnforced) {
  // EXPECT_DEATH runs the call in a child process and passes if that process dies with error
  // output matching the pattern, so the test itself carries on. The pattern is a regular
  // expression, and changing the wording of the message breaks this check. Here more items are
  // announced with no cursor to fetch them by.
  EXPECT_DEATH(PageInfo<std::string>::make(true, std::nullopt), "non-terminal pages must carry a continuation cursor");
  // The opposite contradiction: a cursor on a page that says nothing follows. A terminal page, as
  // last() builds it in the table, writes "has_more":false and "cursor":null.
  EXPECT_DEATH(PageInfo<std::string>::make(false, "c"), "terminal pages must not carry a continuation cursor");
}

}  // namespace
}  // namespace morvex::executor::output
