// The graph batch write end to end through Executor::execute: one item per
// operation sharing one commit, the batch status over applied and unapplied
// items, all-or-nothing refusals, and the one-commit storage bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/data/graph/graph_type_def.h"
#include "executor/graph/graph_handler_test_support.h"
#include "fixtures/vector_service_values.h"

namespace morvex::executor::executor {
namespace graph_batch_test {

using testing::add_node;
using testing::create_graph;
using testing::expect_graph_refusal;
using testing::graph_data;
using testing::masked;
using testing::open;
using testing::run_ok;
using testing::SeenReceipt;

// These short forms keep the operation lists readable. They fix the edge type as "e", which is why
// the reads below ask for that type, and pass `data` on as the text of a JSON object, empty unless
// given.
std::string batch(const std::vector<std::string>& operations, std::string_view graph = "g") {
  return testing::batch_text(operations, graph);
}
std::string upsert_node(const std::string& id, std::string_view data = "{}") {
  return testing::upsert_node_op(id, data);
}
std::string delete_node(const std::string& id) { return testing::delete_node_op(id); }
std::string upsert_edge(const std::string& src, const std::string& dst, std::string_view data = "{}") {
  return testing::upsert_edge_op(src, "e", dst, data);
}
std::string delete_edge(const std::string& src, const std::string& dst) {
  return testing::delete_edge_op(src, "e", dst);
}

// The reply holds the node and edge counts along with the version of the last update, so comparing
// it whole before and after a refusal catches a stray commit as well as a stray row.
nlohmann::json meta(Executor& executor) { return graph_data(executor, R"({"type":"graph_get_meta","graph":"g"})"); }

TEST(GraphBatchWriteHandler, AGoodBatchIsOneCommitEveryItemShares) {
  Executor executor = open();
  create_graph(executor, "g");
  std::vector<SeenReceipt> receipts;
  // masked() puts $C where a commit receipt stood and collects the receipts, so the text can be
  // compared literally although versions and times differ from run to run.
  EXPECT_EQ(masked(run_ok(executor, batch({upsert_node("a", R"({"properties":{"n":1}})"), upsert_node("b"),
                                           upsert_edge("a", "b", R"({"weight":2})")})),
                   &receipts),
            R"({"type":"graph_batch_write_result","data":{"graph":"g","mode":"atomic","status":"ok","applied":true,)"
            R"("commit":$C,"items":[)"
            R"({"index":0,"status":"ok","applied":true,"effect":{"applied":true,"kind":"created","matched":false,)"
            R"("affected_count":1},"commit":$C,"result":{"operation_index":0,"operation":"upsert_node",)"
            R"("created":true},"error":null},)"
            R"({"index":1,"status":"ok","applied":true,"effect":{"applied":true,"kind":"created","matched":false,)"
            R"("affected_count":1},"commit":$C,"result":{"operation_index":1,"operation":"upsert_node",)"
            R"("created":true},"error":null},)"
            R"({"index":2,"status":"ok","applied":true,"effect":{"applied":true,"kind":"created","matched":false,)"
            R"("affected_count":1},"commit":$C,"result":{"operation_index":2,"operation":"upsert_edge",)"
            R"("created":true},"error":null}]}})");
  // One receipt belongs to the batch and three to its items. The check is fatal because
  // receipts[0] is read next.
  ASSERT_EQ(receipts.size(), 4u);
  for (const auto& receipt : receipts) EXPECT_EQ(receipt.version, receipts[0].version);
  auto info = meta(executor);
  EXPECT_EQ(info["node_count"], 2);
  EXPECT_EQ(info["edge_count"], 1);
  auto edge = graph_data(executor, R"({"type":"graph_get_edge","graph":"g","src":"a","edge_type":"e","dst":"b"})");
  EXPECT_EQ(edge["value"]["weight"], 2.0);
  // The stored edge carries the version of the batch's commit, which ties the receipt to what was
  // really written.
  EXPECT_EQ(edge["value"]["version"], receipts[0].version);

  // Later operations see earlier ones: a rewrite, then a delete of what was just written.
  auto second = graph_data(executor, batch({upsert_node("a"), upsert_node("c"), upsert_edge("a", "c"),
                                            delete_edge("a", "c"), delete_node("c")}));
  EXPECT_EQ(second["status"], "ok");
  std::vector<nlohmann::json> results;
  for (const auto& item : second["items"]) results.push_back(item["result"]);
  EXPECT_EQ(results[0], nlohmann::json::parse(R"({"operation_index":0,"operation":"upsert_node","created":false})"));
  EXPECT_EQ(second["items"][0]["effect"]["kind"], "updated");
  EXPECT_EQ(second["items"][0]["effect"]["matched"], true);
  // Item 3 found the edge written by item 2, although that edge had not been committed when the
  // delete was evaluated.
  EXPECT_EQ(results[3], nlohmann::json::parse(R"({"operation_index":3,"operation":"delete_edge","deleted":true})"));
  EXPECT_EQ(second["items"][4]["effect"]["kind"], "deleted");
  // Nodes a and b remain; c leaves no trace in the count.
  EXPECT_EQ(meta(executor)["node_count"], 2);
}

TEST(GraphBatchWriteHandler, StatusAndCommitFollowWhichItemsApplied) {
  Executor executor = open();
  create_graph(executor, "g");
  std::vector<SeenReceipt> receipts;
  // A delete of something absent is an unapplied item, never an error.
  EXPECT_EQ(masked(run_ok(executor, batch({upsert_node("a"), delete_node("z")})), &receipts),
            R"({"type":"graph_batch_write_result","data":{"graph":"g","mode":"atomic","status":"partial",)"
            R"("applied":true,"commit":$C,"items":[)"
            R"({"index":0,"status":"ok","applied":true,"effect":{"applied":true,"kind":"created","matched":false,)"
            R"("affected_count":1},"commit":$C,"result":{"operation_index":0,"operation":"upsert_node",)"
            R"("created":true},"error":null},)"
            R"({"index":1,"status":"ok","applied":false,"effect":{"applied":false,"kind":"not_found","matched":false,)"
            R"("affected_count":0},"commit":null,"result":{"operation_index":1,"operation":"delete_node",)"
            R"("deleted":false},"error":null}]}})");
  // One receipt comes from the batch and one from item 0. The unapplied delete has a null commit
  // and adds none.
  EXPECT_EQ(receipts.size(), 2u);

  // Nothing applied: status ok, no commit anywhere.
  for (const auto& operations : std::vector<std::vector<std::string>>{{delete_node("z"), delete_edge("a", "z")}, {}}) {
    auto data = graph_data(executor, batch(operations));
    EXPECT_EQ(data["status"], "ok");
    EXPECT_EQ(data["applied"], false);
    EXPECT_TRUE(data["commit"].is_null());
    EXPECT_EQ(data["items"].size(), operations.size());
    for (const auto& item : data["items"]) EXPECT_TRUE(item["commit"].is_null());
  }
  // The last update is still the first batch's commit, so a batch that changes nothing does not
  // move the graph's version.
  EXPECT_EQ(meta(executor)["updated_version"], receipts[0].version);
}

TEST(GraphBatchWriteHandler, AnyRefusalFailsTheWholeBatchAndWritesNothing) {
  Executor executor = open();
  create_graph(executor, "g");
  // A node that is there from the start lets the final listing tell an untouched graph from an
  // emptied one.
  add_node(executor, "g", "keep");
  const auto before = meta(executor);
  struct Case {
    std::vector<std::string> operations;
    std::string code;
    std::string message;
  };
  // The first two cases differ in where the absent endpoint is. Node z occurs nowhere, which gives
  // the plain message, while b does appear but after the edge that needs it, which gives the
  // advice on sorting.
  const std::vector<Case> cases = {
      {{upsert_node("a"), upsert_node("b"), upsert_node("c"), upsert_edge("a", "z")},
       "invalid_argument.engine.graph_edge_endpoint",
       "graph edge endpoints must exist before an edge can be written"},
      {{upsert_node("a"), upsert_edge("a", "b"), upsert_node("b")},
       "invalid_argument.engine.graph_edge_endpoint",
       "graph edge endpoints must be upserted before the edge within the same batch; a node upserted later in the "
       "batch is not yet visible \u2014 sort nodes before edges"},
      // Conversion refusals come before anything is read, wherever the operation stands.
      {{upsert_node("a"), upsert_node("b"), upsert_node(""), upsert_node("c")},
       "invalid_argument.engine.graph_node_id",
       "graph node id must not be empty"},
      {{upsert_node("a"), upsert_node("b", R"({"properties":"text"})")},
       "invalid_argument.engine.graph_properties",
       "graph properties must be a JSON object"},
      {{upsert_node("a", R"({"binding":{"target":{"primitive":"kv","branch":"other","space":"default","key":"k"}}})")},
       "unsupported.engine.graph_binding_cross_branch",
       "graph relationship binding targets branch `other` but the node lives on branch `default`; cross-branch "
       "bindings are not supported"},
  };
  // The cases share one graph and rely on each other's failure: a node b left behind by the first
  // would make the second's edge valid and its refusal would vanish.
  for (const auto& c : cases) {
    auto text = batch(c.operations);
    expect_graph_refusal(executor, text, c.code, c.message);
  }
  expect_graph_refusal(executor, batch({upsert_node("a")}, "h"), "not_found.engine.graph", "graph does not exist");
  // The empty node id is a second fault in this request. The reserved graph name is reported, so
  // the name is checked ahead of the operations.
  expect_graph_refusal(executor, batch({upsert_node("")}, "_h"), "invalid_argument.engine.graph_name_reserved",
                       "graph name is reserved for engine internals");
  EXPECT_EQ(meta(executor), before);
  // The one item left is "keep", so none of the valid upserts that came ahead of a faulty
  // operation survived.
  EXPECT_EQ(graph_data(executor, R"({"type":"graph_list_nodes","graph":"g"})")["items"].size(), 1u);
}

TEST(GraphBatchWriteHandler, AFrozenOntologyRefusingOneOperationRefusesTheBatch) {
  auto database = test::open_vector_test_database();
  // The raw pointer is taken before the move, since `database` gives up its object on the next
  // line. It is usable for as long as the executor keeps the database alive.
  engine::api::Database* db = database.get();
  Executor executor = Executor::from_database(std::move(database));
  create_graph(executor, "g");
  // The ontology commands have their own handlers; here the engine declares and freezes it.
  namespace eg = engine::data::graph;
  const auto graph = eg::GraphName::create("g").value();
  // The branch and space must be the ones the commands fall back to when they name none. Otherwise
  // the ontology would be declared for a different graph than the one the batch writes to.
  auto service = db->graph(test::name("default"), test::space("default")).value();
  ASSERT_TRUE(service.ontologies().define_object_type(graph, eg::GraphObjectTypeDef{eg::GraphTypeName::create("person").value(), {}})
                  .has_value());
  // Freezing comes after the declaration, so "person" is part of the frozen set. The metadata is
  // read after both steps, which leaves the batch as the one thing that could change it.
  ASSERT_TRUE(service.ontologies().freeze_ontology(graph).has_value());
  const auto before = meta(executor);
  // The batch mixes a declared type, a node without a type and a delete that finds nothing. The
  // refusal names `robot`, so none of those three is what stops it.
  expect_graph_refusal(executor,
                       batch({upsert_node("a", R"({"object_type":"person"})"), upsert_node("b"), delete_node("z"),
                              upsert_node("c", R"({"object_type":"robot"})")}),
                       "failed_precondition.engine.graph_ontology_node_type",
                       "node object type `robot` is not declared in the frozen ontology");
  EXPECT_EQ(meta(executor), before);
  // Node a was valid in itself and came first, so finding it absent shows that the refusal undid
  // the whole batch.
  EXPECT_EQ(graph_data(executor, R"({"type":"graph_get_node","graph":"g","node_id":"a"})")["found"], false);
}

TEST(GraphBatchWriteHandler, ABatchAboveOneCommitsRowBoundIsRefusedWhole) {
  Executor executor = open();
  create_graph(executor, "g");
  // Each new node is one row, and the graph's metadata row is rewritten once.
  std::vector<std::string> operations;
  // Together with "last" this makes 4,096 new nodes, and the metadata row brings the commit to
  // 4,097 rows, one above the bound of 4,096.
  for (int i = 0; i < 4'095; ++i) operations.push_back(upsert_node("n" + std::to_string(10'000 + i)));
  operations.push_back(upsert_node("last"));
  // run() hands back the refusal as a value, where run_ok() is for commands expected to succeed.
  auto refused = testing::run(executor, batch(operations));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_argument.engine.persistence");
  EXPECT_EQ(meta(executor)["node_count"], 0);
  // One node fewer gives 4,095 rows plus the metadata row, exactly 4,096, so the bound itself is
  // still allowed. The two runs pin it from both sides.
  operations.pop_back();
  auto data = graph_data(executor, batch(operations));
  EXPECT_EQ(data["items"].size(), 4'095u);
  EXPECT_EQ(meta(executor)["node_count"], 4'095);
}

}  // namespace graph_batch_test
}  // namespace morvex::executor::executor
