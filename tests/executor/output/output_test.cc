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

MutationEffect created() { return MutationEffect{true, MutationEffectKind::created, false, 1}; }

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

constexpr std::string_view kEffect = R"({"applied":true,"kind":"created","matched":false,"affected_count":1})";
constexpr std::string_view kCommit =
    R"({"version":7,"timestamp":1700000000000000,"committed_at":1700000000000123,"durability":"standard",)"
    R"("put_count":1,"delete_count":0})";

std::string fill(std::string_view pattern) {
  std::string text(pattern);
  for (auto [name, value] : {std::pair{std::string_view("$E"), kEffect}, std::pair{std::string_view("$C"), kCommit}}) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name)) text.replace(at, 2, value);
  }
  return text;
}

// Every map of the content, checked for keys in ascending byte order.
bool keys_sorted(const JsonContent& content) {
  if (content.kind == JsonContent::Kind::sequence) {
    return std::all_of(content.items.begin(), content.items.end(), keys_sorted);
  }
  if (content.kind != JsonContent::Kind::map) return true;
  for (size_t i = 0; i < content.entries.size(); ++i) {
    if (i > 0 && !(content.entries[i - 1].key < content.entries[i].key)) return false;
    if (!keys_sorted(content.entries[i].value)) return false;
  }
  return true;
}

// The host text and the value tree carry the same JSON value; the text leads
// with "type", the tree's rendering with "data" and sorted keys throughout.
void expect_both_writers_agree(const Output& output) {
  const std::string text = output.to_text();
  const nlohmann::json tree = output.to_value_tree();
  const std::string tree_text = core::json::to_compact_text(tree);
  ASSERT_OK_AND_ASSIGN(const nlohmann::json from_text, core::json::parse_value_tree(text));
  ASSERT_OK_AND_ASSIGN(const nlohmann::json from_tree_text, core::json::parse_value_tree(tree_text));
  EXPECT_EQ(from_text, tree) << text;
  EXPECT_EQ(from_tree_text, tree) << tree_text;
  const std::string tag(output.tag());
  EXPECT_TRUE(text.starts_with(R"({"type":")" + tag + R"(","data":)")) << text;
  EXPECT_TRUE(tree_text.starts_with(R"({"data":)")) << tree_text;
  EXPECT_TRUE(tree_text.ends_with(R"(,"type":")" + tag + R"("})")) << tree_text;
  ASSERT_OK_AND_ASSIGN(const JsonContent tree_content, core::json::parse_content(tree_text));
  EXPECT_TRUE(keys_sorted(tree_content)) << tree_text;
  ASSERT_OK_AND_ASSIGN(const JsonContent text_content, core::json::parse_content(text));
  ASSERT_EQ(text_content.entries.size(), 2u);
  EXPECT_EQ(text_content.entries[0].key, "type");
  EXPECT_EQ(text_content.entries[1].key, "data");
}

TEST(OutputKinds, AllTagsInDeclarationOrder) {
  const auto tags = output_tags();
  ASSERT_EQ(tags.size(), 114u);
  EXPECT_EQ(std::set<std::string_view>(tags.begin(), tags.end()).size(), 114u);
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
  const size_t indexes[] = {0, 5, 11, 16, 26, 31, 40, 44, 100, 113};
  for (size_t i = 0; i < std::size(pinned); ++i) {
    EXPECT_EQ(static_cast<size_t>(pinned[i].first), indexes[i]);
    EXPECT_EQ(output_tag(pinned[i].first), pinned[i].second);
    EXPECT_EQ(find_output_kind(pinned[i].second), pinned[i].first);
  }
  for (const std::string_view tag : tags) {
    EXPECT_EQ(tag.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << tag;
    const auto kind = find_output_kind(tag);
    ASSERT_TRUE(kind.has_value()) << tag;
    EXPECT_EQ(output_tag(*kind), tag);
  }
  EXPECT_FALSE(find_output_kind("Bool").has_value());
  EXPECT_FALSE(find_output_kind("write_result ").has_value());
}

TEST(OutputWriting, ExactHostTextPerKind) {
  RemoteOriginInfo origin{"https://hub.example", "films", "main", "sha256:ab", 1700000000000000,
                          {{"main", "v1", 12}, {"dev", "v2", std::nullopt}}};
  struct Case {
    Output output;
    std::string data;  // $E and $C stand for the effect and the receipt
  };
  const Case cases[] = {
      {RemoteOriginResult{origin},
       R"({"origin":{"remote_url":"https://hub.example","dataset":"films","branch":"main",)"
       R"("manifest_hash":"sha256:ab","fetched_at_micros":1700000000000000,"base_frontier":[)"
       R"({"branch":"main","base":"v1","local_version":12},{"branch":"dev","base":"v2"}]}})"},
      {RemoteOriginResult{std::nullopt}, R"({"origin":null})"},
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
      {InferenceTokenIds{{0, 1, std::numeric_limits<uint32_t>::max()}}, "[0,1,4294967295]"},
      {InferenceTokenIds{{}}, "[]"},
      {InferenceText{"hello"}, R"("hello")"},
      {InferenceUnload{{true}}, R"({"unloaded":true})"},
  };
  std::set<OutputKind> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output.tag()));
    covered.insert(c.output.kind());
    const std::string expected = R"({"type":")" + std::string(c.output.tag()) + R"(","data":)" + fill(c.data) + "}";
    EXPECT_EQ(c.output.to_text(), expected);
    expect_both_writers_agree(c.output);
  }
  EXPECT_EQ(covered.size(), std::variant_size_v<OutputPayload>) << "a built kind has no exact case";
}

template <size_t... I>
void check_every_alternative(std::index_sequence<I...>) {
  (expect_both_writers_agree(Output(std::variant_alternative_t<I, OutputPayload>{})), ...);
}

TEST(OutputWriting, EveryBuiltKindAgreesAcrossWritersWithDefaults) {
  check_every_alternative(std::make_index_sequence<std::variant_size_v<OutputPayload>>());
}

TEST(OutputWriting, TreeOrdersKeysWhereTextKeepsDeclarationOrder) {
  const Output output = WriteResult{bytes("k"), created(), receipt()};
  EXPECT_EQ(core::json::to_compact_text(output.to_value_tree()),
            R"({"data":{"commit":{"committed_at":1700000000000123,"delete_count":0,"durability":"standard",)"
            R"("put_count":1,"timestamp":1700000000000000,"version":7},)"
            R"("effect":{"affected_count":1,"applied":true,"kind":"created","matched":false},"key":"aw=="},)"
            R"("type":"write_result"})");
  std::string appended = "[";
  core::json::JsonWriter writer(appended);
  writer.begin_array();
  output.serialize(writer);
  writer.end_array();
  EXPECT_EQ(appended, "[[" + output.to_text() + "]");
}

TEST(OutputWriting, PageInvariantIsEnforced) {
  EXPECT_DEATH(PageInfo<std::string>::make(true, std::nullopt), "non-terminal pages must carry a continuation cursor");
  EXPECT_DEATH(PageInfo<std::string>::make(false, "c"), "terminal pages must not carry a continuation cursor");
}

}  // namespace
}  // namespace morvex::executor::output
