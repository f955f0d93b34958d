/*
 * Checks the reader of whole outputs, from the envelope of "type" and "data" down to the records
 * inside it. Sample values are written by both writers and read back as text in declaration order,
 * as a sorted value tree and as a two-element array. Literal cases then fix what the envelope
 * accepts and the exact words of its refusals. The route matters: a value tree has already dropped
 * repeated keys and sorted the rest, while parsed content keeps the text's own order and repeats,
 * so the two give different answers for the same text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "executor/output/output.h"
#include "fixtures/executor_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::output {
namespace {

namespace json = core::json;
using types::common::BatchExistsPresence;
using types::common::BatchItem;
using types::common::BatchItemStatus;
using types::common::BatchMode;
using types::common::BatchResult;
using types::common::BatchStatus;
using types::common::CommitDurability;
using types::common::MutationEffectKind;
using types::kv_branch::BatchExistsItemResult;
using types::kv_branch::BatchGetItemResult;
using types::kv_branch::BatchItemResult;
using types::kv_branch::HistoryItem;
using types::kv_branch::HistoryResult;
using types::kv_branch::SampleItem;
using types::kv_branch::ScanItem;
using types::kv_branch::VersionedValue;

using test::bytes;

// The optional commit time is the one part that varies. The other values are fixed and differ from
// one another, so members read into the wrong place break equality.
CommitReceipt reader_receipt(std::optional<uint64_t> committed_at) {
  return CommitReceipt{.version = 12,
                       .timestamp = 1700000000000000,
                       .committed_at = committed_at,
                       .durability = CommitDurability::always,
                       .put_count = 2,
                       .delete_count = 1};
}

MutationEffect reader_effect(MutationEffectKind kind) {
  // Only not_found leaves the store unchanged, so it gives applied false and an affected count of
  // 0; the other kinds give true and 1.
  bool applied = kind != MutationEffectKind::not_found;
  return MutationEffect{applied, kind, kind != MutationEffectKind::created, applied ? 1u : 0u};
}

// Every KV result kind, as the owner's handlers build them, and the common
// records nested in them (receipts with and without committed_at, effects of
// each kind, batch items with and without optional members).
std::vector<Output> kv_reader_outputs() {
  std::vector<Output> outputs;
  // The key ends in a control byte and a later one is empty, so keys that are not plain printable
  // text have to cross both writers unchanged.
  outputs.emplace_back(WriteResult{bytes("k\x01"), reader_effect(MutationEffectKind::created), reader_receipt(99)});
  outputs.emplace_back(DeleteResult{bytes("k"), reader_effect(MutationEffectKind::deleted), reader_receipt(std::nullopt)});
  // Nothing was deleted, so there is no receipt at all. That differs from the line before, where a
  // receipt exists but lacks its commit time.
  outputs.emplace_back(DeleteResult{bytes(""), reader_effect(MutationEffectKind::not_found), std::nullopt});
  outputs.emplace_back(KeysPage{{bytes("a"), bytes("")}, PageInfo<Bytes>::make(true, bytes("b"))});
  outputs.emplace_back(KeysPage{{}, PageInfo<Bytes>::last()});
  // The cursor is present but holds zero bytes. It has to come back as an empty cursor, not as a
  // missing one, or the page would no longer be a valid continuing page.
  outputs.emplace_back(KvScanResult{{ScanItem{bytes("a"), bytes("1"), 3, 4}, ScanItem{bytes("b"), bytes(""), 5, 6}},
                                    PageInfo<Bytes>::make(true, bytes(""))});
  // UINT64_MAX is 18446744073709551615, too large for a signed 64-bit integer and not exact as a
  // double, so the count has to stay unsigned all the way through.
  outputs.emplace_back(SampleResult{UINT64_MAX, {SampleItem{bytes("s"), bytes("v"), 7, 8}}, PageInfo<Bytes>::last()});
  outputs.emplace_back(KvVersionedValue{Maybe<VersionedValue>::hit(VersionedValue{bytes("v"), 1, 2})});
  outputs.emplace_back(KvVersionedValue{Maybe<VersionedValue>::miss()});
  // A deleted version has no value but does have an expiry-like last member, and the live one is
  // the reverse, so both optionals are seen present and absent within one history.
  outputs.emplace_back(VersionHistory{HistoryResult{{HistoryItem{std::nullopt, true, 9, 10, 11},
                                                     HistoryItem{bytes("v"), false, 8, 9, std::nullopt}}}});
  // No history at all, which is written as null data and is distinct from a history with an empty
  // list.
  outputs.emplace_back(VersionHistory{std::nullopt});
  outputs.emplace_back(BoolValue{true});
  outputs.emplace_back(UintValue{UINT64_MAX});

  // The batch and its single item hold separate receipts, so both places where a receipt can be
  // nested are read back.
  BatchResult<BatchItemResult> puts{BatchMode::atomic, BatchStatus::ok, true, reader_receipt(5), {}};
  puts.items.push_back(BatchItem<BatchItemResult>{0, BatchItemStatus::ok, true,
                                                  reader_effect(MutationEffectKind::updated), reader_receipt(5),
                                                  BatchItemResult{bytes("x")}, std::nullopt});
  outputs.emplace_back(BatchResults{puts});
  // One hit and one miss make the overall status partial.
  BatchResult<BatchGetItemResult> gets{BatchMode::itemwise, BatchStatus::partial, false, std::nullopt, {}};
  gets.items.push_back(BatchItem<BatchGetItemResult>{
      0, BatchItemStatus::ok, false, std::nullopt, std::nullopt, BatchGetItemResult{bytes("x"), true, bytes("1"), 3, 4},
      std::nullopt});
  // A miss still carries a result record: it names the key and says not found, and its value and
  // both numbers are absent.
  gets.items.push_back(BatchItem<BatchGetItemResult>{1, BatchItemStatus::miss, false, std::nullopt, std::nullopt,
                                                     BatchGetItemResult{bytes("y"), false, std::nullopt, std::nullopt,
                                                                        std::nullopt},
                                                     std::nullopt});
  outputs.emplace_back(BatchGetResults{gets});
  BatchResult<BatchExistsItemResult> exists{BatchMode::itemwise, BatchStatus::ok, false, std::nullopt, {}};
  exists.items.push_back(BatchItem<BatchExistsItemResult>{0, BatchItemStatus::ok, false, std::nullopt, std::nullopt,
                                                          BatchExistsItemResult{bytes("x"), true}, std::nullopt});
  outputs.emplace_back(BatchExistsResults{exists});
  BatchResult<BatchExistsPresence> presence{BatchMode::itemwise, BatchStatus::ok, false, std::nullopt, {}};
  // Index 3 in a list of one item: the index is data carried by the item and must not be
  // recomputed from its position.
  presence.items.push_back(BatchItem<BatchExistsPresence>{3, BatchItemStatus::ok, false, std::nullopt, std::nullopt,
                                                          BatchExistsPresence{true}, std::nullopt});
  outputs.emplace_back(JsonBatchExistsResults{presence});
  outputs.emplace_back(ConfigValue{std::string("v")});
  outputs.emplace_back(InferenceUnload{InferenceUnloadResult{true}});
  return outputs;
}

// Reads every sample by three routes and compares both the values and the text written again.
TEST(OutputReaderTest, EveryKvResultReadsBackFromBothKeyOrdersAndTheArrayForm) {
  for (const Output& original : kv_reader_outputs()) {
    SCOPED_TRACE(std::string(original.tag()));
    // The host's compact text, keys in declaration order ("type" first).
    std::string text = original.to_text();
    ASSERT_OK_AND_ASSIGN(json::JsonContent text_content, json::parse_content(text));
    ASSERT_OK_AND_ASSIGN(Output from_text, Output::deserialize(text_content));
    EXPECT_EQ(from_text, original);
    // Equal values alone would not show a change in formatting or key order, so the rewritten text
    // is compared as well.
    EXPECT_EQ(from_text.to_text(), text);

    // The owner's value tree, keys in byte order ("data" first), as the
    // client parses the response text.
    std::string wire = json::to_compact_text(original.to_value_tree());
    ASSERT_OK_AND_ASSIGN(nlohmann::json tree, json::parse_value_tree(wire));
    ASSERT_OK_AND_ASSIGN(Output from_tree, Output::deserialize(tree));
    EXPECT_EQ(from_tree, original);
    // Input with sorted keys still has to be written in declaration order: the order read must not
    // leak into the order written.
    EXPECT_EQ(from_tree.to_text(), text);

    // [tag, payload].
    nlohmann::json array = nlohmann::json::array({std::string(original.tag()), tree["data"]});
    // The payload inside the array keeps its object form; positional payloads are covered by the
    // envelope cases below.
    ASSERT_OK_AND_ASSIGN(Output from_array, Output::deserialize(array));
    EXPECT_EQ(from_array, original);
  }
}

// The IPC client's road: response text parsed into a value tree, then read.
std::string read_output_wire(std::string_view text) {
  // Folds three outcomes into one string so that a table can compare them: "parse: " for text that
  // is not JSON, "ok: " plus the rewritten text for a successful read, and the bare message for a
  // refusal. The text ["uint",7] gives ok: {"type":"uint","data":7}.
  auto tree = json::parse_value_tree(text);
  if (!tree) return "parse: " + tree.error().message();
  auto output = Output::deserialize(*tree);
  return output.has_value() ? "ok: " + output->to_text() : output.error().message();
}

// Both members are views and own nothing. The tables below fill them from string literals, which
// outlive the cases.
struct OutputReaderCase {
  std::string_view text;
  std::string_view expected;  // "ok: <written back>" or the refusal
};

TEST(OutputReaderTest, EnvelopeFormsAndRefusals) {
  // Missing data is read as null for kinds whose payload may be absent, such as config_value, and
  // refused for pong. Of two "data" members the tree keeps the last, so 1 then 2 gives 2. The kind
  // may also be written as {"uint":null}, but not in the array form. An overlong positional
  // payload is worded "in sequence" under an object envelope and "in array" under an array one.
  // The token 4294967296 is 2^32, one past the largest u32. Ontology properties b and a come back
  // as a and b, with the omitted "required" written as false.
  const OutputReaderCase cases[] = {
      {R"({"type":"config_value"})", R"(ok: {"type":"config_value","data":null})"},
      {R"({"type":"config_value","data":null})", R"(ok: {"type":"config_value","data":null})"},
      {R"({"type":"version_history"})", R"(ok: {"type":"version_history","data":null})"},
      {R"({"type":"pong"})", "missing field `data`"},
      {R"(["config_value"])", "invalid length 1, expected adjacently tagged enum Output"},
      {R"({})", "missing field `type`"},
      {R"({"data":1})", "missing field `type`"},
      {R"({"type":"bool","data":true,"zzz":[1,2]})", R"(ok: {"type":"bool","data":true})"},
      {R"({"type":"uint","data":1,"data":2})", R"(ok: {"type":"uint","data":2})"},
      {R"({"type":{"uint":null},"data":7})", R"(ok: {"type":"uint","data":7})"},
      {R"({"type":{"uint":0},"data":7})", "invalid type: integer `0`, expected unit"},
      {R"({"type":{},"data":7})", "invalid value: map, expected map with a single key"},
      {R"({"type":5,"data":7})", "invalid type: integer `5`, expected string or map"},
      {R"(["uint",7])", R"(ok: {"type":"uint","data":7})"},
      {R"([])", "invalid length 0, expected adjacently tagged enum Output"},
      {R"(["uint",7,8])", "invalid length 3, expected fewer elements in array"},
      {R"([{"uint":null},7])", "invalid type: map, expected variant identifier"},
      {R"({"type":"uint","data":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"uint","data":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"("done")", R"(invalid type: string "done", expected adjacently tagged enum Output)"},
      {R"(null)", "invalid type: null, expected adjacently tagged enum Output"},
      {R"({"type":"inference_unload_result","data":{"unloaded":true,"note":null}})",
       R"(ok: {"type":"inference_unload_result","data":{"unloaded":true}})"},
      {R"({"type":"inference_unload_result","data":[true]})",
       R"(ok: {"type":"inference_unload_result","data":{"unloaded":true}})"},
      {R"({"type":"inference_unload_result","data":[]})",
       "invalid length 0, expected struct InferenceUnloadResult with 1 element"},
      {R"({"type":"inference_unload_result","data":[true,false]})", "invalid length 2, expected 1 element in sequence"},
      {R"(["inference_unload_result",[true,false]])", "invalid length 2, expected fewer elements in array"},
      {R"({"type":"inference_unload_result","data":{}})", "missing field `unloaded`"},
      {R"({"type":"inference_unload_result","data":{"unloaded":"true"}})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"type":"inference_token_ids","data":[1,4294967296]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"inference_token_ids","data":{}})", "invalid type: map, expected a sequence"},
      // Graph reads carrying one record come back in declaration order.
      {R"({"data":null,"type":"graph_info_result"})", R"(ok: {"type":"graph_info_result","data":null})"},
      {R"({"type":"graph_ontology_result"})", R"(ok: {"type":"graph_ontology_result","data":null})"},
      {R"({"data":null,"type":"graph_ontology_summary_result"})",
       R"(ok: {"type":"graph_ontology_summary_result","data":null})"},
      {R"({"data":{"timestamp":2,"version":1,"status":"draft","object_types":[{"properties":{"b":{},"a":)"
       R"({"required":true}},"name":"P"}],"graph":"g"},"type":"graph_ontology_result"})",
       R"(ok: {"type":"graph_ontology_result","data":{"graph":"g","status":"draft","object_types":[{"name":"P",)"
       R"("properties":{"a":{"required":true},"b":{"required":false}}}],"version":1,"timestamp":2}})"},
      {R"({"data":["g","d",[],[],1,2,3],"type":"graph_ontology_result"})",
       "invalid length 7, expected 6 elements in sequence"},
      {R"(["graph_ontology_summary_result",["g","d",[],[],1,2,3]])",
       "invalid length 7, expected fewer elements in array"},
      {R"({"type":"graph_ontology_summary_result","data":{"graph":"g","status":"d","version":1,"timestamp":2,)"
       R"("object_types":[{"name":"P"}]}})",
       "missing field `node_count`"},
      {R"({"data":{"found":true,"value":{"graph":"g","node_id":"n","timestamp":2,"version":1}},)"
       R"("type":"graph_node_result"})",
       R"(ok: {"type":"graph_node_result","data":{"found":true,"value":{"graph":"g","node_id":"n","version":1,)"
       R"("timestamp":2}}})"},
      {R"({"data":{"found":true,"value":{"graph":"g","node_id":"n","version":-1,"timestamp":2}},)"
       R"("type":"graph_node_result"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"graph_ontology_freeze_result","data":{"graph":"g"}})", "missing field `object_types`"},
      {R"(["graph_ontology_write_result",5])",
       "invalid type: integer `5`, expected struct variant Output::GraphOntologyWriteResult"},
      {R"({"type":"graph_ontology_delete_result","data":{"graph":"g","kind":"object","type_name":"P",)"
       R"("effect":{"applied":false,"kind":"not_found","matched":false,"affected_count":0}}})",
       R"(ok: {"type":"graph_ontology_delete_result","data":{"graph":"g","kind":"object","type_name":"P",)"
       R"("effect":{"applied":false,"kind":"not_found","matched":false,"affected_count":0}}})"},
      {R"({"type":"pong","data":null})", "invalid type: null, expected struct AdminPing"},
      {R"({"type":"hub_clone_progress","data":null})", "invalid type: null, expected struct HubCloneProgress"},
  };
  // EXPECT rather than ASSERT keeps going after a mismatch, so one run reports all failing cases,
  // with the input text attached.
  for (const auto& c : cases) EXPECT_EQ(read_output_wire(c.text), c.expected) << c.text;
}

TEST(OutputReaderTest, UnknownTagListsEveryKindAndLeavesThePayloadUnread) {
  // Tags are case-sensitive, so "Pong" is not "pong". The payload comes first in the tree, yet the
  // complaint is about the tag and not about {"bad":true}.
  std::string message = read_output_wire(R"({"data":{"bad":true},"type":"Pong"})");
  // Only the first three names and the last two are pinned. Kinds added in the middle leave the
  // test alone; a new first or last kind requires an update here.
  EXPECT_TRUE(message.starts_with("unknown variant `Pong`, expected one of `pong`, `database_info`, `ipc_status`, "))
      << message;
  EXPECT_TRUE(message.ends_with("`inference_cache_status`, `inference_status`")) << message;
}

// Text read in its own order (not through a value tree) keeps repeats, which
// the envelope refuses, and may give "type" first.
TEST(OutputReaderTest, TextOrderContentRefusesRepeatedEnvelopeMembers) {
  // The first text is accepted with the value 2 when it goes through a value tree, as the envelope
  // cases show, and is refused here. Repeats are tried on either side of the other member, and the
  // last case shows that the same route accepts an envelope without repeats.
  const OutputReaderCase cases[] = {
      {R"({"type":"uint","data":1,"data":2})", "duplicate field `data`"},
      {R"({"data":1,"data":2,"type":"uint"})", "duplicate field `data`"},
      {R"({"type":"uint","type":"uint","data":2})", "duplicate field `type`"},
      {R"({"data":1,"type":"uint","type":"uint"})", "duplicate field `type`"},
      {R"({"type":"uint","data":3})", R"(ok: {"type":"uint","data":3})"},
  };
  for (const auto& c : cases) {
    // read_output_wire cannot be used here, because its value tree would drop the repeats before
    // the envelope reader saw them.
    ASSERT_OK_AND_ASSIGN(json::JsonContent content, json::parse_content(c.text));
    auto output = Output::deserialize(content);
    // Needs no "parse: " outcome, since the assertion above has already ended the test if the text
    // did not parse.
    std::string got = output.has_value() ? "ok: " + output->to_text() : output.error().message();
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace morvex::executor::output
