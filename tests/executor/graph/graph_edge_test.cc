// The graph edge handlers end to end through Executor::execute: the records
// they answer, the order in which a command's problems are reported, and
// reads as of an earlier commit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor/graph/graph_handler_test_support.h"

namespace morvex::executor::executor {
namespace graph_edge_test {

using testing::add_node;
using testing::create_graph;
using testing::expect_graph_refusal;
using testing::graph_data;
using testing::masked;
using testing::open;
using testing::run_ok;
using testing::SeenReceipt;
using testing::write_version;

// Sends edge commands as JSON text to an executor that each test opens for itself, holding graph g
// with nodes a and b. One test takes a single edge from creation through rewrite to removal, one
// runs commands that must be refused and then checks that no edge was left behind, and one notes
// the commit version of each write and reads the edge back at those versions. Commit numbers vary,
// so whole texts are compared after masked has replaced them. This constant is the read that the
// first test repeats after its writes.
constexpr std::string_view kGetEdge =
    R"({"type":"graph_get_edge","graph":"g","src":"a","edge_type":"knows","dst":"b"})";

// The order matters: nodes need an existing graph, and an edge is refused unless both of its
// endpoints exist.
Executor graph_with_two_nodes() {
  Executor executor = open();
  create_graph(executor, "g");
  add_node(executor, "g", "a");
  add_node(executor, "g", "b");
  return executor;
}

TEST(GraphEdgeHandlers, AddReadRewriteAndRemoveOneEdge) {
  Executor executor = graph_with_two_nodes();
  // Filled by masked, which appends one entry per receipt found in a text. Indexes therefore count
  // across calls until the vector is cleared.
  std::vector<SeenReceipt> receipts;
  // Without a weight the edge weighs 1.0; both rows of the edge are one commit.
  EXPECT_EQ(masked(run_ok(executor, R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"b"})"),
                   &receipts),
            R"({"type":"graph_edge_write_result","data":{"graph":"g","src":"a","edge_type":"knows","dst":"b",)"
            R"("effect":{"applied":true,"kind":"created","matched":false,"affected_count":1},"commit":$C}})");
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].puts, 1u);
  EXPECT_EQ(receipts[0].deletes, 0u);
  // The edge was added without properties, so the text has no properties key, while the default
  // weight is written out.
  EXPECT_EQ(masked(run_ok(executor, kGetEdge)),
            R"({"type":"graph_edge_result","data":{"found":true,"value":{"graph":"g","src":"a","edge_type":"knows",)"
            R"("dst":"b","weight":1.0,"version":$V,"timestamp":$T}}})");

  // The same graph, source, type and target name the same edge, so this rewrites it and reports
  // "updated" with matched true instead of adding a second one.
  EXPECT_EQ(masked(run_ok(executor, R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"b",)"
                                    R"("weight":2.5,"properties":{"since":2020,"by":"x"}})"),
                   &receipts),
            R"({"type":"graph_edge_write_result","data":{"graph":"g","src":"a","edge_type":"knows","dst":"b",)"
            R"("effect":{"applied":true,"kind":"updated","matched":true,"affected_count":1},"commit":$C}})");
  ASSERT_EQ(receipts.size(), 2u);
  auto read = graph_data(executor, kGetEdge);
  EXPECT_EQ(read["value"]["weight"], 2.5);
  // Compared as parsed JSON, so the order of the keys plays no part.
  EXPECT_EQ(read["value"]["properties"], nlohmann::json::parse(R"({"by":"x","since":2020})"));
  // The edge must carry the numbers of the commit that last wrote it, the second receipt, not
  // those of its creation.
  EXPECT_EQ(read["value"]["version"], receipts[1].version);
  EXPECT_EQ(read["value"]["timestamp"], receipts[1].timestamp);

  // Direction matters: the reverse triple is another edge, and absent.
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_get_edge","graph":"g","src":"b","edge_type":"knows","dst":"a"})"),
            R"({"type":"graph_edge_result","data":{"found":false,"value":null}})");

  // Kept in a variable because the same command is run again once the edge is gone.
  const std::string remove = R"({"type":"graph_remove_edge","graph":"g","src":"a","edge_type":"knows","dst":"b"})";
  // Starts the count afresh, so that receipts[0] is the removal's receipt.
  receipts.clear();
  EXPECT_EQ(masked(run_ok(executor, remove), &receipts),
            R"({"type":"graph_delete_result","data":{"graph":"g","src":"a","edge_type":"knows","dst":"b",)"
            R"("effect":{"applied":true,"kind":"deleted","matched":true,"affected_count":1},"commit":$C}})");
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].deletes, 1u);
  EXPECT_EQ(graph_data(executor, kGetEdge)["found"], false);
  // The graph's edge count has to fall back to 0 along with the lookup; otherwise the count and
  // the stored edges would disagree.
  EXPECT_EQ(graph_data(executor, R"({"type":"graph_get_meta","graph":"g"})")["edge_count"], 0);
  // Nothing left to delete: no commit, node_id absent, the triple echoed.
  EXPECT_EQ(run_ok(executor, remove),
            R"({"type":"graph_delete_result","data":{"graph":"g","src":"a","edge_type":"knows","dst":"b",)"
            R"("effect":{"applied":false,"kind":"not_found","matched":false,"affected_count":0}}})");
}

TEST(GraphEdgeHandlers, RefusalsComeInFieldOrderAndWriteNothing) {
  // All cases share this executor, which works only because a refused command leaves nothing
  // behind for the next one to find.
  Executor executor = graph_with_two_nodes();
  struct Case {
    std::string command;
    std::string code;
    std::string message;
  };
  // Several rows carry a second fault that must stay unreported: the third has a reserved type, an
  // empty dst and array properties, and is refused for the type. Node z and graph h are
  // well-formed names that do not exist, so those rows get past the name checks and fail on the
  // lookup. The missing endpoint is tried once as target and once as source.
  const std::vector<Case> cases = {
      // The graph name before the source, the source before the edge type, the edge type before the weight.
      {R"({"type":"graph_add_edge","graph":"","src":"","edge_type":"knows","dst":"b"})",
       "invalid_argument.engine.graph_name", "graph name must not be empty"},
      {R"({"type":"graph_add_edge","graph":"g","src":" ","edge_type":"_x","dst":"b"})",
       "invalid_argument.engine.graph_node_id", "graph node id must not be empty"},
      {R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"_x","dst":"","properties":[1]})",
       "invalid_argument.engine.graph_edge_type_reserved", "graph edge type is reserved for engine internals"},
      {R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"b\u0001"})",
       "invalid_argument.engine.graph_node_id", "graph node id contains an unsupported control byte"},
      {R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"b","properties":[1]})",
       "invalid_argument.engine.graph_properties", "graph properties must be a JSON object"},
      {R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"z"})",
       "invalid_argument.engine.graph_edge_endpoint", "graph edge endpoints must exist before an edge can be written"},
      {R"({"type":"graph_add_edge","graph":"g","src":"z","edge_type":"knows","dst":"b"})",
       "invalid_argument.engine.graph_edge_endpoint", "graph edge endpoints must exist before an edge can be written"},
      {R"({"type":"graph_add_edge","graph":"h","src":"a","edge_type":"knows","dst":"b"})", "not_found.engine.graph",
       "graph does not exist"},
      {R"({"type":"graph_get_edge","graph":"h","src":"a","edge_type":"knows","dst":"b"})", "not_found.engine.graph",
       "graph does not exist"},
      {R"({"type":"graph_remove_edge","graph":"h","src":"a","edge_type":"knows","dst":"b"})", "not_found.engine.graph",
       "graph does not exist"},
      {R"({"type":"graph_get_edge","graph":"g","src":"a","edge_type":"knows","dst":"b","as_of":1,"as_of_time":1})",
       "invalid_argument.executor.as_of_conflict",
       "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both"},
      // Names are judged before the scope: the branch is never looked at.
      {R"({"type":"graph_remove_edge","branch":"nowhere","graph":"g","src":"a","edge_type":"","dst":"b"})",
       "invalid_argument.engine.graph_edge_type", "graph edge type must not be empty"},
  };
  for (const auto& c : cases) {
    // Here testing is this program's own nested namespace, which name lookup finds before
    // GoogleTest's.
    auto result = testing::run(executor, c.command);
    // This check sits in the test body, so a command that is wrongly accepted ends the whole test,
    // and the cases after it do not run against a changed graph.
    ASSERT_FALSE(result.has_value()) << c.command;
    EXPECT_EQ(result.error().code(), c.code) << c.command;
    EXPECT_EQ(result.error().message(), c.message) << c.command;
  }
  auto meta = graph_data(executor, R"({"type":"graph_get_meta","graph":"g"})");
  EXPECT_EQ(meta["edge_count"], 0);
  // Looks for edges themselves as well as the count. Asking for both directions would also reveal
  // one that was stored only as incoming to a.
  EXPECT_EQ(graph_data(executor, R"({"type":"graph_neighbors","graph":"g","node_id":"a","direction":"both"})")["items"],
            nlohmann::json::array());
}

TEST(GraphEdgeHandlers, ReadsAsOfAnEarlierCommitSeeTheEdgeAsItWasThen) {
  Executor executor = graph_with_two_nodes();
  // Adding the unrelated node c gives a commit that lies after the setup but before the edge's
  // first write.
  const uint64_t before = write_version(executor, R"({"type":"graph_add_node","graph":"g","node_id":"c"})");
  const uint64_t first = write_version(
      executor, R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"b","weight":3})");
  const uint64_t second = write_version(
      executor, R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"b","weight":4})");
  const uint64_t removed =
      write_version(executor, R"({"type":"graph_remove_edge","graph":"g","src":"a","edge_type":"knows","dst":"b"})");
  // Splices the version into the command as a bare number, so version 12 would end the text with
  // "as_of":12}.
  auto at = [&](uint64_t version) {
    return graph_data(executor, R"({"type":"graph_get_edge","graph":"g","src":"a","edge_type":"knows","dst":"b",)"
                                R"("as_of":)" +
                                    std::to_string(version) + "}");
  };
  // The graph existed at that commit but the edge did not, so the answer is "not found" as a
  // normal result, not an error.
  EXPECT_EQ(at(before)["found"], false);
  EXPECT_EQ(at(first)["value"]["weight"], 3.0);
  // A read as of a commit includes that commit's own write, so the version returned equals the one
  // asked for.
  EXPECT_EQ(at(first)["value"]["version"], first);
  // These reads run after the removal, so they also show that deleting the edge keeps its earlier
  // states readable.
  EXPECT_EQ(at(second)["value"]["weight"], 4.0);
  EXPECT_EQ(at(second)["value"]["version"], second);
  // The removal counts from its own commit onward, by the same inclusive rule.
  EXPECT_EQ(at(removed)["found"], false);
}

}  // namespace graph_edge_test
}  // namespace morvex::executor::executor
