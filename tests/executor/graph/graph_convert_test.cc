// The graph record converters: which field a record with several faults is
// refused for, with the engine's exact code and message, and the result
// records and Outputs the engine's answers become.
#include "executor/graph/graph_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "executor/error/executor_error.h"
#include "executor/handler/kv_json_convert.h"
#include "fixtures/record_texts.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::executor {
namespace graph_convert_test {

namespace eg = engine::data::graph;
using error::ExecutorResult;
using test::from_text;
using test::text_of;

// Feeds hand-built records to the converters and compares what comes out with exact texts, codes
// and numbers. The input half parses JSON text into a graph_input record, converts it to the
// engine's type and checks either the value or the refusal, for which each table row holds one
// Refusal and expect_refusal does the comparing. The result half goes the other way: node, edge
// and receipt build engine values with fixed numbers through valid, and the tests compare the
// records or Output texts made from them. The tests share no state, so they can run in any order.
struct Refusal {
  // Parsed as JSON by the table-driven tests and printed with each failed check to show which case
  // broke. Where the record is built in code, it is just a label such as "both bad".
  const char* input;
  const char* code;
  const char* message;  // nullptr: the code alone is asserted
};

// Returns void because GoogleTest's fatal ASSERT macros need that. A fatal failure therefore
// leaves only this helper, and a caller's loop goes on to its next case.
template <class T>
void expect_refusal(const ExecutorResult<T>& result, const Refusal& expected) {
  // Must come first and be fatal: the lines below read error(), which is there only when the
  // conversion was refused.
  ASSERT_FALSE(result.has_value()) << expected.input;
  EXPECT_EQ(result.error().code(), expected.code) << expected.input;
  // The code is compared in either case; a null message skips just the text comparison.
  if (expected.message != nullptr) {
    EXPECT_EQ(result.error().message(), expected.message) << expected.input;
  }
}

TEST(GraphConvertInputs, NodeDataIsRefusedForItsFirstBadFieldInOrder) {
  // Each row but the last keeps faults in later fields too, so it passes only if the earlier field
  // is judged first. The order pinned is properties, then the binding's branch, space and key,
  // then object_type. The fourth row, for instance, has a good branch and space, an empty key and
  // the type "_x", and must be refused for the key.
  const Refusal cases[] = {
      {R"({"properties":[1],"binding":{"target":{"primitive":"kv","space":"","key":""}},"object_type":"_x"})",
       "invalid_argument.engine.graph_properties", "graph properties must be a JSON object"},
      {R"({"properties":{},"binding":{"target":{"primitive":"kv","branch":"","space":"_bad","key":""}}})",
       "invalid_argument.engine.branch_name", nullptr},
      {R"({"binding":{"target":{"primitive":"json","space":"_bad","key":""}},"object_type":"_x"})",
       "invalid_argument.engine.product_space_reserved", nullptr},
      {R"({"binding":{"target":{"primitive":"kv","branch":"main","space":"default","key":""}},"object_type":"_x"})",
       "invalid_argument.engine.graph_binding", "graph binding key must not be empty"},
      {R"({"object_type":"_x"})", "invalid_argument.engine.graph_type_name_reserved",
       "graph type name is reserved for engine internals"},
  };
  for (const auto& refusal : cases) {
    // Parsing has to succeed even for these bad values: the faults are for the converter to find,
    // not the JSON reader.
    ASSERT_OK_AND_ASSIGN(auto data, from_text<graph_input::GraphNodeData>(refusal.input));
    expect_refusal(engine_graph_node_data(std::move(data)), refusal);
  }
}

TEST(GraphConvertInputs, NodeDataKeepsWhatWasSentAndABranchlessTargetStaysBranchless) {
  ASSERT_OK_AND_ASSIGN(auto data, from_text<graph_input::GraphNodeData>(
                                      R"({"properties":{"b":1,"a":[true]},"object_type":"Person",)"
                                      R"("binding":{"target":{"primitive":"event","space":"logs","key":"+7"}}})"));
  // Passed without std::move because data.binding is compared with the converted binding further
  // down.
  ASSERT_OK_AND_ASSIGN(auto node, engine_graph_node_data(data));
  ASSERT_TRUE(node.properties.has_value());
  // The keys were sent as b, a and are dumped as a, b, since nlohmann::json keeps object keys
  // sorted. Only the content survives, not the order in which it was sent.
  EXPECT_EQ(node.properties->value().dump(), R"({"a":[true],"b":1})");
  ASSERT_TRUE(node.object_type.has_value());
  EXPECT_EQ(node.object_type->as_str(), "Person");
  ASSERT_TRUE(node.binding.has_value());
  EXPECT_EQ(node.binding->target.primitive(), eg::GraphBindingPrimitive::Event);
  // A target without a branch must stay that way: filling in a default name here would make the
  // written-back binding differ from the one sent.
  EXPECT_FALSE(node.binding->target.branch().has_value());
  EXPECT_EQ(node.binding->target.space().as_str(), "logs");
  EXPECT_EQ(node.binding->target.key(), "+7");
  // Written back exactly as it came, without a branch.
  EXPECT_EQ(output_graph_entity_binding(*node.binding), *data.binding);

  // Every field of the node record is optional, so an empty one is accepted and equals a
  // default-constructed engine record.
  ASSERT_OK_AND_ASSIGN(auto empty, engine_graph_node_data({}));
  EXPECT_EQ(empty, eg::GraphNodeData{});
}

// Complements the previous test by giving the target a branch, so the round trip covers that field
// as well.
TEST(GraphConvertInputs, EveryBindingPrimitiveCrossesUnchanged) {
  // The list is written out by hand, so a primitive added to the enum is not covered until it is
  // added here.
  for (auto primitive : {graph_input::GraphBindingPrimitive::kv, graph_input::GraphBindingPrimitive::json,
                         graph_input::GraphBindingPrimitive::vector, graph_input::GraphBindingPrimitive::event,
                         graph_input::GraphBindingPrimitive::graph}) {
    graph_input::GraphBindingTarget target{primitive, "feature", "space", "key"};
    ASSERT_OK_AND_ASSIGN(auto engine_target, engine_graph_binding_target(target));
    // The two enums are different types, so they are compared by name. That catches a mapping that
    // swaps two members, which the round trip alone would miss if the way back swapped them too.
    EXPECT_EQ(eg::name(engine_target.primitive()), graph_input::name(primitive));
    EXPECT_EQ(output_graph_entity_binding(eg::GraphEntityBinding{engine_target}).target, target);
  }
}

TEST(GraphConvertInputs, EdgeDataWeighsOneWithoutAWeightAndRefusesANonFiniteOne) {
  ASSERT_OK_AND_ASSIGN(auto plain, engine_graph_edge_data({}));
  // The default is filled in during conversion, so engine code reading weight() gets a number even
  // when none was sent.
  EXPECT_EQ(plain.weight(), 1.0);
  EXPECT_FALSE(plain.properties().has_value());

  // A negative weight is valid input; finiteness is the only limit on the weight tested here.
  ASSERT_OK_AND_ASSIGN(auto sent, from_text<graph_input::GraphEdgeData>(R"({"weight":-2.5,"properties":{"k":"v"}})"));
  ASSERT_OK_AND_ASSIGN(auto weighted, engine_graph_edge_data(sent));
  EXPECT_EQ(weighted.weight(), -2.5);
  EXPECT_EQ(weighted.properties()->value().dump(), R"({"k":"v"})");

  // JSON has no notation for NaN or infinity, so these records are built directly instead of
  // parsed.
  for (double weight : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    expect_refusal(engine_graph_edge_data({weight, std::nullopt}),
                   {"non-finite weight", "invalid_argument.engine.graph_edge_weight",
                    "graph edge weight must be finite"});
  }
  // Properties are judged before the weight.
  ASSERT_OK_AND_ASSIGN(auto both_bad, from_text<graph_input::GraphEdgeData>(R"({"properties":"text"})"));
  // Set after parsing for the same reason. The record now has two faults, and the expected code
  // shows which one is reported.
  both_bad.weight = std::nan("");
  expect_refusal(engine_graph_edge_data(both_bad),
                 {"both bad", "invalid_argument.engine.graph_properties", "graph properties must be a JSON object"});
}

TEST(GraphConvertInputs, BatchOperationsAreCheckedFieldByFieldAndStopAtTheFirstBadOne) {
  const Refusal cases[] = {
      {R"({"type":"upsert_node","node_id":" ","data":{"properties":1}})", "invalid_argument.engine.graph_node_id",
       "graph node id must not be empty"},
      {R"({"type":"upsert_node","node_id":"a","data":{"properties":1}})", "invalid_argument.engine.graph_properties",
       "graph properties must be a JSON object"},
      {R"({"type":"delete_node","node_id":"a\u0085"})", "invalid_argument.engine.graph_node_id",
       "graph node id contains an unsupported control byte"},
      {R"({"type":"upsert_edge","src":"","edge_type":"_r","dst":"","data":{}})",
       "invalid_argument.engine.graph_node_id", "graph node id must not be empty"},
      {R"({"type":"upsert_edge","src":"a","edge_type":"_r","dst":"","data":{}})",
       "invalid_argument.engine.graph_edge_type_reserved", "graph edge type is reserved for engine internals"},
      {R"({"type":"upsert_edge","src":"a","edge_type":"r","dst":"","data":{"properties":[]}})",
       "invalid_argument.engine.graph_node_id", "graph node id must not be empty"},
      {R"({"type":"upsert_edge","src":"a","edge_type":"r","dst":"b","data":{"properties":[]}})",
       "invalid_argument.engine.graph_properties", "graph properties must be a JSON object"},
      {R"({"type":"delete_edge","src":"a","edge_type":"","dst":""})", "invalid_argument.engine.graph_edge_type",
       "graph edge type must not be empty"},
  };
  for (const auto& refusal : cases) {
    ASSERT_OK_AND_ASSIGN(auto operation, from_text<graph_input::GraphBatchOperation>(refusal.input));
    expect_refusal(engine_graph_batch_operation(std::move(operation)), refusal);
  }

  std::vector<graph_input::GraphBatchOperation> operations;
  // One good operation, then two bad ones with different codes. Had the conversion gone on to the
  // third, the error would be graph_node_id instead of graph_edge_type.
  for (const char* text : {R"({"type":"upsert_node","node_id":"a","data":{}})",
                           R"({"type":"delete_edge","src":"a","edge_type":"","dst":"b"})",
                           R"({"type":"delete_node","node_id":""})"}) {
    ASSERT_OK_AND_ASSIGN(auto operation, from_text<graph_input::GraphBatchOperation>(text));
    operations.push_back(std::move(operation));
  }
  // The second operation's error, without its position.
  expect_refusal(engine_graph_batch_operations(operations),
                 {"batch", "invalid_argument.engine.graph_edge_type", "graph edge type must not be empty"});
  // Drops both bad operations and leaves the first, showing that it was acceptable by itself.
  operations.erase(operations.begin() + 1, operations.end());
  ASSERT_OK_AND_ASSIGN(auto batch, engine_graph_batch_operations(operations));
  // Fatal, because the next line indexes the batch.
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(std::get<eg::GraphBatchUpsertNode>(batch[0]).node_id.as_str(), "a");
}

TEST(GraphConvertInputs, DirectionsMapOntoTheEngineMembersAndBack) {
  for (auto direction : {graph_input::GraphDirection::outgoing, graph_input::GraphDirection::incoming,
                         graph_input::GraphDirection::both}) {
    // Checking the name as well as the way back catches outgoing and incoming being swapped in
    // both mappings.
    EXPECT_EQ(eg::name(engine_graph_direction(direction)), graph_input::name(direction));
    EXPECT_EQ(output_graph_direction(engine_graph_direction(direction)), direction);
  }
}

// --- results ---

template <class T>
T valid(engine::diagnostics::EngineResult<T> result) {
  // A check macro instead of ASSERT_TRUE, because GoogleTest's fatal assertions cannot be used in
  // a function that returns a value.
  MORVEX_CHECK(result.has_value(), "test value is valid");
  return std::move(result).value();
}

// The version 7 and timestamp 7007 differ from those of edge (8, 8008) and receipt (9, 9009), so a
// converter that takes a number from the wrong record shows up in the expected text.
eg::GraphNode node(std::string id, eg::GraphNodeData data = {}) {
  return eg::GraphNode{valid(eg::GraphName::create("g")), valid(eg::GraphNodeId::create(std::move(id))),
                       std::move(data), 7, 7007};
}

// The graph, edge type, weight and properties are fixed; callers choose only the two ends.
eg::GraphEdge edge(std::string src, std::string dst) {
  auto properties = valid(eg::GraphProperties::create(nlohmann::json::parse(R"({"since":2020})")));
  return eg::GraphEdge{valid(eg::GraphName::create("g")), valid(eg::GraphNodeId::create(std::move(src))),
                       valid(eg::GraphEdgeType::create("knows")), valid(eg::GraphNodeId::create(std::move(dst))),
                       valid(eg::GraphEdgeData::create(0.5, properties)), 8, 8008};
}

// The delete count and committed_at are left at their defaults, which the expected texts show as 0
// and null. put_count is 2 while the effects expect an affected_count of 1, so the effect cannot
// have been copied from the puts.
engine::data::DataCommitReceipt receipt() {
  engine::data::DataCommitReceipt out;
  out.version = core::CommitVersion(9);
  out.timestamp = core::Timestamp(9009);
  out.put_count = 2;
  out.durability = engine::data::DataCommitDurability::NotDurable;
  return out;
}

TEST(GraphConvertResults, NodesEdgesAndHitsAreCopiedFieldForField) {
  eg::GraphNodeData data;
  // A property whose value is null must be kept as null; it is not the same as a property that is
  // absent.
  data.properties = valid(eg::GraphProperties::create(nlohmann::json::parse(R"({"z":1,"a":null})")));
  data.binding = eg::GraphEntityBinding{valid(eg::GraphBindingTarget::create(
      eg::GraphBindingPrimitive::Kv, std::nullopt, valid(engine::data::kv::ProductSpace::create("default")), "k1"))};
  data.object_type = valid(eg::GraphTypeName::create("Person"));
  EXPECT_EQ(text_of(graph_node_data_output(node("n1", data))),
            R"({"graph":"g","node_id":"n1","properties":{"a":null,"z":1},)"
            R"("binding":{"target":{"primitive":"kv","space":"default","key":"k1"}},"object_type":"Person",)"
            R"("version":7,"timestamp":7007})");
  // Without data, the properties, binding and object_type keys are left out of the text
  // altogether, not written as null.
  EXPECT_EQ(text_of(graph_node_data_output(node("bare"))),
            R"({"graph":"g","node_id":"bare","version":7,"timestamp":7007})");
  EXPECT_EQ(text_of(graph_edge_data_output(edge("a", "b"))),
            R"({"graph":"g","src":"a","edge_type":"knows","dst":"b","weight":0.5,"properties":{"since":2020},)"
            R"("version":8,"timestamp":8008})");

  // The edge runs from a to b and the neighbor is b, which would suggest outgoing. Expecting
  // incoming shows that the hit copies the direction it is given and does not work it out from the
  // edge's ends.
  eg::GraphNeighbor neighbor{node("b"), edge("a", "b"), eg::GraphDirection::Incoming, std::nullopt};
  auto hit = graph_neighbor_hit(neighbor);
  EXPECT_EQ(hit.direction, graph_input::GraphDirection::incoming);
  EXPECT_EQ(hit.node_id, "b");
  EXPECT_EQ(hit.src, "a");
  EXPECT_FALSE(hit.target_status.has_value());
  // An unset status drops the key from the text.
  EXPECT_EQ(text_of(hit).find("target_status"), std::string::npos);
  const std::pair<eg::GraphBindingTargetStatus, const char*> statuses[] = {
      {eg::GraphBindingTargetStatus::Present, "present"},
      {eg::GraphBindingTargetStatus::Deleted, "deleted"},
      {eg::GraphBindingTargetStatus::Missing, "missing"},
      {eg::GraphBindingTargetStatus::MalformedTarget, "malformed_target"},
      {eg::GraphBindingTargetStatus::Unsupported, "unsupported"},
  };
  for (const auto& [status, text] : statuses) {
    // Only the status changes between rounds, so one neighbor serves all of them.
    neighbor.target_status = status;
    EXPECT_EQ(graph_neighbor_hit(neighbor).target_status, text);
  }

  eg::GraphBinding binding{valid(eg::GraphName::create("g")), valid(eg::GraphNodeId::create("n1")), *data.binding, 3,
                           3003};
  EXPECT_EQ(text_of(graph_binding_hit(binding)),
            R"({"graph":"g","node_id":"n1","binding":{"target":{"primitive":"kv","space":"default","key":"k1"}},)"
            R"("version":3,"timestamp":3003})");
}

TEST(GraphConvertResults, PagesKeepTheirOrderAndCursor) {
  eg::GraphNodePage nodes{{node("a"), node("b")}, std::string("b"), true};
  auto page = graph_node_page_output(nodes);
  // A reference into page, which therefore has to outlive the checks below.
  const auto& payload = page.get<output::GraphNodePage>();
  ASSERT_EQ(payload.items.size(), 2u);
  EXPECT_EQ(payload.items[1].node_id, "b");
  EXPECT_TRUE(payload.page.has_more());
  EXPECT_EQ(payload.page.cursor(), "b");

  // For an empty last page the cursor is written as an explicit null, unlike the optional record
  // fields above, which disappear.
  eg::GraphNeighborPage neighbors{{}, std::nullopt, false};
  EXPECT_EQ(graph_neighbor_page_output(neighbors).to_text(),
            R"({"type":"graph_neighbor_page","data":{"items":[],"has_more":false,"cursor":null}})");
  eg::GraphBindingPage bindings{{}, std::nullopt, false};
  EXPECT_EQ(graph_binding_page_output(bindings).to_text(),
            R"({"type":"graph_binding_page","data":{"items":[],"has_more":false,"cursor":null}})");
}

TEST(GraphConvertResults, WritesAndDeletesReportTheirEffects) {
  auto graph = valid(eg::GraphName::create("g"));
  // The outcome's last flag says whether the write created something. True gives kind "created"
  // with matched false; false, as in the edge write below, gives "updated" with matched true.
  // Either way the write applied and affected one record.
  EXPECT_EQ(graph_node_write_output(eg::GraphWriteOutcome{receipt(), graph, "n", true}).to_text(),
            R"({"type":"graph_node_write_result","data":{"graph":"g","node_id":"n","effect":{"applied":true,)"
            R"("kind":"created","matched":false,"affected_count":1},"commit":{"version":9,"timestamp":9009,)"
            R"("committed_at":null,"durability":"not_durable","put_count":2,"delete_count":0}}})");
  auto updated = graph_edge_write_output(eg::GraphEdgeWriteOutcome{
      receipt(), graph, valid(eg::GraphNodeId::create("a")), valid(eg::GraphEdgeType::create("r")),
      valid(eg::GraphNodeId::create("b")), false});
  const auto& edge_write = updated.get<output::GraphEdgeWriteResult>();
  EXPECT_EQ(edge_write.dst, "b");
  // The extra parentheses keep the preprocessor from splitting the braced initializer at its
  // commas into several macro arguments.
  EXPECT_EQ(edge_write.effect,
            (types::common::MutationEffect{true, types::common::MutationEffectKind::updated, true, 1}));

  // With no receipt and nothing deleted, the text has no commit key, and the edge fields that were
  // not passed are missing too.
  EXPECT_EQ(graph_delete_output(eg::GraphDeleteOutcome{std::nullopt, graph, false}, "n").to_text(),
            R"({"type":"graph_delete_result","data":{"graph":"g","node_id":"n","effect":{"applied":false,)"
            R"("kind":"not_found","matched":false,"affected_count":0}}})");
  // After the outcome come node_id, src, edge_type and dst. An edge removal passes nullopt for the
  // node id and fills the other three.
  auto deleted = graph_delete_output(eg::GraphDeleteOutcome{receipt(), graph, true}, std::nullopt, "a", "r", "b");
  const auto& removal = deleted.get<output::GraphDeleteResult>();
  EXPECT_FALSE(removal.node_id.has_value());
  EXPECT_EQ(removal.edge_type, "r");
  EXPECT_EQ(removal.effect, (types::common::MutationEffect{true, types::common::MutationEffectKind::deleted, true, 1}));
  ASSERT_TRUE(removal.commit.has_value());
  EXPECT_EQ(removal.commit->version, 9u);
}

TEST(GraphConvertResults, BatchItemsNameTheirOperationAndCarryTheBatchCommitWhenTheyApplied) {
  const std::vector<std::string> names = {"upsert_node", "delete_edge"};
  const std::optional<types::common::CommitReceipt> commit = commit_receipt(receipt());
  // An item holds its operation's index, then a created flag for upserts and a deleted flag for
  // deletes, with the one that does not apply left empty. The index picks the operation's name
  // from names.
  auto created = graph_batch_item_result({0, true, std::nullopt}, names, commit);
  EXPECT_EQ(created.result->operation, "upsert_node");
  EXPECT_TRUE(created.applied);
  EXPECT_EQ(created.effect->kind, types::common::MutationEffectKind::created);
  EXPECT_EQ(created.commit, commit);

  // The batch did commit, but this delete found nothing, so its own commit must be null. The
  // created key is absent from the result because the flag was empty.
  auto absent = graph_batch_item_result({1, std::nullopt, false}, names, commit);
  EXPECT_EQ(text_of(absent),
            R"({"index":1,"status":"ok","applied":false,"effect":{"applied":false,"kind":"not_found",)"
            R"("matched":false,"affected_count":0},"commit":null,)"
            R"("result":{"operation_index":1,"operation":"delete_edge","deleted":false},"error":null})");
  auto removed = graph_batch_item_result({1, std::nullopt, true}, names, commit);
  EXPECT_TRUE(removed.applied);
  EXPECT_EQ(removed.commit, commit);
  EXPECT_EQ(removed.effect->kind, types::common::MutationEffectKind::deleted);

  // Index 5 lies past the two names and must yield "unknown" instead of reading beyond the vector.
  // The false created flag still gives an update that matched.
  auto past_end = graph_batch_item_result({5, false, std::nullopt}, names, std::nullopt);
  EXPECT_EQ(past_end.result->operation, "unknown");
  EXPECT_EQ(past_end.effect->kind, types::common::MutationEffectKind::updated);
  EXPECT_TRUE(past_end.effect->matched);
  EXPECT_FALSE(past_end.commit.has_value());
}

}  // namespace graph_convert_test
}  // namespace morvex::executor::executor
