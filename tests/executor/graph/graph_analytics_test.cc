// The graph analytics handlers end to end through Executor::execute: the
// defaults each command fills in, reads as of an earlier commit, the budget
// that bounds the index, and the order in which faults are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "executor/graph/graph_handler_test_support.h"

namespace morvex::executor::executor {
namespace graph_analytics_test {

using testing::batch_text;
using testing::create_graph;
using testing::expect_graph_refusal;
using testing::graph_data;
using testing::open;
using testing::run_ok;
using testing::upsert_edge_op;
using testing::upsert_node_op;

// The refusal a request gets for naming both kinds of read point. The fault table below compares
// it in full, so the wording here must match the executor's message character for character.
constexpr std::string_view kConflict =
    "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both";

// The offset of 100000 keeps the names one width, so text order agrees with number order: 9 and 10
// give n100009 and n100010, whereas plain n9 would sort after n10.
std::string node_name(int i) { return "n" + std::to_string(100000 + i); }

// Writes `operations` in batches small enough for one commit each.
void write_in_batches(Executor& executor, const std::vector<std::string>& operations, std::string_view graph = "g") {
  // A thousand operations stay well inside one commit even if each is an edge: at two rows an edge
  // plus the metadata row that is 2,001 rows, against a bound of 4,096.
  constexpr size_t kPerBatch = 1000;
  for (size_t first = 0; first < operations.size(); first += kPerBatch) {
    // The last batch may be shorter: 20,003 operations go out as twenty batches of 1,000 and one
    // of 3. Slices keep the caller's order, which matters because an edge is refused unless both
    // its endpoints were written before it, in an earlier batch or earlier in its own. An empty
    // list sends nothing.
    const size_t last = std::min(operations.size(), first + kPerBatch);
    run_ok(executor, batch_text({operations.begin() + first, operations.begin() + last}, graph));
  }
}

// A graph "g" whose nodes n100000 .. n(100000+count-1) form a directed chain.
void chain_graph(Executor& executor, int count) {
  create_graph(executor, "g");
  std::vector<std::string> operations;
  // Nodes are queued ahead of the edges, so each edge finds both ends present even where a batch
  // boundary falls among them. The test `i + 1 < count` below gives count - 1 edges, and none for
  // a count of 0 or 1.
  for (int i = 0; i < count; ++i) operations.push_back(upsert_node_op(node_name(i)));
  for (int i = 0; i + 1 < count; ++i) operations.push_back(upsert_edge_op(node_name(i), "next", node_name(i + 1)));
  write_in_batches(executor, operations);
}

// `fields` is spliced in just before the closing brace, so it must bring its own leading comma, as
// in `,"start":"a"`. Nothing is escaped, and the graph is fixed as "g"; a test on another graph
// writes its request out by hand.
std::string command(std::string_view type, std::string_view fields = "") {
  return R"({"type":")" + std::string(type) + R"(","graph":"g")" + std::string(fields) + "}";
}

TEST(GraphAnalyticsHandler, BfsStopsAtDepthOneHundredAndTenThousandNodesByDefault) {
  Executor executor = open();
  // The chain runs from n100000 to n100102, two nodes longer than a walk of depth 100 can cover.
  // The walk takes the start plus one node per level, hence 101 nodes and 100 edges.
  chain_graph(executor, 103);
  auto walk = graph_data(executor, command("graph_bfs", R"(,"start":"n100000")"));
  EXPECT_EQ(walk["visited"].size(), 101u);
  EXPECT_EQ(walk["depths"][node_name(100)], 100);
  EXPECT_EQ(walk["edges"].size(), 100u);
  // Stopping at the depth limit counts as truncation here, because n100101 lies one edge past the
  // last node visited.
  EXPECT_EQ(walk["truncated"], true);
  // Outgoing by default: from the chain's end nothing else is reached.
  walk = graph_data(executor, command("graph_bfs", R"(,"start":"n100102")"));
  // json::array spells out a one-element array; a braced json holding a single value may be read
  // as just that value, depending on the compiler.
  EXPECT_EQ(walk["visited"], nlohmann::json::array({"n100102"}));
  EXPECT_EQ(walk["truncated"], false);
  // Two steps back from the end give n100101 at depth 1 and n100100 at depth 2.
  walk = graph_data(executor, command("graph_bfs", R"(,"start":"n100102","direction":"incoming","max_depth":2)"));
  EXPECT_EQ(walk["visited"], (nlohmann::json{"n100102", "n100101", "n100100"}));
  // An edge is reported the way it was walked, not the way it was stored: the chain holds n100101
  // to n100102, yet src is the node the walk left. The weight of 1.0 is what an edge written
  // without one gets.
  EXPECT_EQ(walk["edges"][0],
            (nlohmann::json{{"src", "n100102"}, {"dst", "n100101"}, {"edge_type", "next"}, {"weight", 1.0}}));
  // An empty selection follows no edge; a type the graph lacks is valid and matches nothing.
  for (const char* types : {R"([])", R"(["other"])"}) {
    // An empty list differs from an absent one: the first walk named no types and followed the
    // "next" edges, while this one stays at its start.
    walk = graph_data(executor, command("graph_bfs", std::string(R"(,"start":"n100000","edge_types":)") + types));
    EXPECT_EQ(walk["visited"], nlohmann::json::array({"n100000"})) << types;
  }

  // command() names graph "g", so the star gets an executor of its own instead of sharing the
  // chain's.
  Executor star = open();
  create_graph(star, "g");
  std::vector<std::string> operations{upsert_node_op("hub")};
  // Each spoke sits one step from the hub, so depth plays no part and the node limit alone can cut
  // the walk. Batches split some pairs: entry 999 is node n100499 and entry 1000 is its edge,
  // which opens the next batch and still finds the node committed.
  for (int i = 0; i < 10'001; ++i) {
    operations.push_back(upsert_node_op(node_name(i)));
    operations.push_back(upsert_edge_op("hub", "spoke", node_name(i)));
  }
  write_in_batches(star, operations);
  walk = graph_data(star, command("graph_bfs", R"(,"start":"hub")"));
  // The hub counts towards the limit, so 9,999 of the 10,001 spokes are visited and two are left
  // over.
  EXPECT_EQ(walk["visited"].size(), 10'000u);
  EXPECT_EQ(walk["truncated"], true);
  // With a limit equal to the hub plus its 10,001 spokes the walk is complete, so reaching the
  // limit exactly does not set the flag.
  walk = graph_data(star, command("graph_bfs", R"(,"start":"hub","max_nodes":10002)"));
  EXPECT_EQ(walk["visited"].size(), 10'002u);
  EXPECT_EQ(walk["truncated"], false);
}

TEST(GraphAnalyticsHandler, ShortestPathsAndLabelPropagationFillInTheirDefaults) {
  Executor executor = open();
  create_graph(executor, "g");
  // The graph gives each outcome a node: b lies downstream of a, c can be reached from a only
  // against its edge, and z has no edge at all.
  run_ok(executor, batch_text({upsert_node_op("a"), upsert_node_op("b"), upsert_node_op("c"), upsert_node_op("z"),
                               upsert_edge_op("a", "e", "b", R"({"weight":2.5})"), upsert_edge_op("c", "e", "a")}));
  // Outgoing unless told otherwise, echoed in the result; unreachable nodes are left out of both maps.
  EXPECT_EQ(run_ok(executor, command("graph_sssp", R"(,"source":"a")")),
            R"({"type":"graph_sssp_result","data":{"graph":"g","source":"a","direction":"outgoing",)"
            R"("distances":{"a":0.0,"b":2.5},"predecessors":{"b":"a"}}})");
  // With both directions c is reached backwards over its own edge into a, so its predecessor is a.
  // The source has no entry in this map, and z is still left out.
  EXPECT_EQ(graph_data(executor, command("graph_sssp", R"(,"source":"a","direction":"both")"))["predecessors"],
            (nlohmann::json{{"b", "a"}, {"c", "a"}}));

  // Two nodes joined by one edge swap labels every round when both directions count: ten rounds
  // bring them back. Along the edge only, a takes b's label once and keeps it.
  create_graph(executor, "pair");
  run_ok(executor, batch_text({upsert_node_op("a"), upsert_node_op("b"), upsert_edge_op("a", "e", "b")}, "pair"));
  // The text is left open without its closing brace, so each request below finishes the object
  // with its own fields or with the brace alone.
  const std::string pair = R"({"type":"graph_cdlp","graph":"pair")";
  EXPECT_EQ(graph_data(executor, pair + "}")["labels"], (nlohmann::json{{"a", "a"}, {"b", "b"}}));
  // Nine rounds is an odd number of swaps, so the labels end up exchanged. Together with the
  // default's even result this shows that the rounds really run and that the updates are
  // synchronous.
  EXPECT_EQ(graph_data(executor, pair + R"(,"max_iterations":9})")["labels"], (nlohmann::json{{"a", "b"}, {"b", "a"}}));
  // Outgoing, b has no neighbour to copy from and keeps its own label, so a reads the same label
  // in round two and after.
  EXPECT_EQ(graph_data(executor, pair + R"(,"direction":"outgoing"})")["labels"],
            (nlohmann::json{{"a", "b"}, {"b", "b"}}));
  // Labels run around a directed ring of seven one step a round: ten rounds move them three steps.
  create_graph(executor, "ring");
  std::vector<std::string> operations;
  for (int i = 0; i < 7; ++i) operations.push_back(upsert_node_op(node_name(i)));
  for (int i = 0; i < 7; ++i) operations.push_back(upsert_edge_op(node_name(i), "e", node_name((i + 1) % 7)));
  run_ok(executor, batch_text(operations, "ring"));
  const auto labels = graph_data(executor, R"({"type":"graph_cdlp","graph":"ring","direction":"outgoing"})")["labels"];
  // A node takes the label of the node it points to, so after r rounds node i holds label i + r
  // modulo 7. Ten rounds leave a remainder of 3: node 5 ends with label (5 + 3) % 7 = 1, that is
  // n100001.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(labels[node_name(i)], node_name((i + 3) % 7)) << i;
}

TEST(GraphAnalyticsHandler, PagerankDefaultsAreThoseWrittenOut) {
  Executor executor = open();
  chain_graph(executor, 30);
  const std::string plain = run_ok(executor, command("graph_pagerank"));
  // The two replies are compared as whole texts, so a change to any of the three defaults shows up
  // as soon as it alters a rank, the iteration count or another field.
  EXPECT_EQ(plain,
            run_ok(executor, command("graph_pagerank", R"(,"damping":0.85,"max_iterations":20,"tolerance":1e-6)")));
  // A tolerance of 0 keeps the run from settling early on this chain, so the reported count is the
  // default cap on iterations.
  EXPECT_EQ(graph_data(executor, command("graph_pagerank", R"(,"tolerance":0)"))["iterations"], 20);
  const auto data = nlohmann::json::parse(plain)["data"];
  EXPECT_EQ(data["personalized"], false);
  EXPECT_EQ(data["ranks"].size(), 30u);
  // The head of the chain has no incoming edge, so its rank comes from the share handed out by
  // weight. The plain run spreads that share over 30 nodes, while this one puts it all on the
  // head, so its rank must be higher.
  const auto personal = graph_data(executor, command("graph_pagerank", R"(,"personalization":{"n100000":1})"));
  EXPECT_EQ(personal["personalized"], true);
  EXPECT_GT(personal["ranks"]["n100000"].get<double>(), data["ranks"]["n100000"].get<double>());
}

TEST(GraphAnalyticsHandler, ReadsTheGraphAsOfAVersionOrAnInstant) {
  Executor executor = open();
  create_graph(executor, "g");
  // Nodes and edges go into separate commits, so a read at the first one sees three unconnected
  // nodes, and a read that slips through to the present shows up as a joined graph.
  const auto first = graph_data(executor, batch_text({upsert_node_op("a"), upsert_node_op("b"), upsert_node_op("c")}));
  const auto second = graph_data(executor, batch_text({upsert_edge_op("a", "e", "b"), upsert_edge_op("b", "e", "c")}));
  const std::string version = std::to_string(first["commit"]["version"].get<uint64_t>());
  // to_string gives the value as JSON text, with quotes if it is a string, so it can be spliced
  // into a request unchanged.
  const std::string instant = to_string(first["commit"]["committed_at"]);
  // The present state is the control: both edges count and the three nodes form one component.
  // Without it the split seen below could come from edges that were not written at all.
  EXPECT_EQ(graph_data(executor, command("graph_wcc"))["component_count"], 1);
  // Both ways of naming the first commit must give the same answers. The commit named is itself
  // included, since its nodes are found.
  for (const std::string& point : {R"(,"as_of":)" + version, R"(,"as_of_time":)" + instant}) {
    EXPECT_EQ(graph_data(executor, command("graph_wcc", point))["components"],
              (nlohmann::json{{"a", "a"}, {"b", "b"}, {"c", "c"}}))
        << point;
    EXPECT_EQ(graph_data(executor, command("graph_bfs", R"(,"start":"a")" + point))["visited"],
              nlohmann::json::array({"a"}))
        << point;
    EXPECT_EQ(graph_data(executor, command("graph_lcc", point))["coefficients"],
              (nlohmann::json{{"a", 0.0}, {"b", 0.0}, {"c", 0.0}}))
        << point;
  }
  // Reading at the second commit's own version includes its edges, so the distances grow by the
  // default weight of 1 for each step from a.
  const std::string later = std::to_string(second["commit"]["version"].get<uint64_t>());
  EXPECT_EQ(graph_data(executor, command("graph_sssp", R"(,"source":"a","as_of":)" + later))["distances"],
            (nlohmann::json{{"a", 0.0}, {"b", 1.0}, {"c", 2.0}}));
}

TEST(GraphAnalyticsHandler, AGraphOneOverTheBudgetIsRefusedWhole) {
  Executor executor = open();
  // Ten nodes and nine edges equal the limits used next, which shows that a budget is inclusive: a
  // graph of exactly that size is still accepted.
  chain_graph(executor, 10);
  // A budget naming only nodes keeps the default edge limit, and the other way round.
  EXPECT_EQ(graph_data(executor, command("graph_wcc", R"(,"budget":{"max_nodes":10})"))["component_count"], 1);
  EXPECT_EQ(graph_data(executor, command("graph_wcc", R"(,"budget":{"max_edges":9})"))["component_count"], 1);
  // The eleventh node has no edges. The walks from "z" below would visit nothing else and are
  // refused all the same, because the budget measures the whole graph and not the part a command
  // reaches.
  run_ok(executor, batch_text({upsert_node_op("z")}));
  // A budget may be an object or an array. In array form the first number is the node limit, and
  // `[10]` leaves the edge limit at its default.
  const char* const over_nodes[] = {
      R"({"type":"graph_wcc","graph":"g","budget":{"max_nodes":10}})",
      R"({"type":"graph_lcc","graph":"g","budget":[10]})",
      R"({"type":"graph_cdlp","graph":"g","budget":{"max_nodes":10,"max_edges":100}})",
      R"({"type":"graph_pagerank","graph":"g","budget":{"max_nodes":10}})",
      R"({"type":"graph_bfs","graph":"g","start":"z","budget":{"max_nodes":10}})",
      R"({"type":"graph_sssp","graph":"g","source":"z","budget":{"max_nodes":10}})",
  };
  for (const char* text : over_nodes) {
    expect_graph_refusal(executor, text, "resource_exhausted.engine.graph_analytics_budget",
                         "graph exceeds the analytics budget of 10 nodes; retry with a larger GraphAnalyticsBudget");
  }
  // This tenth edge takes the graph one over a limit of nine, while its eleven nodes stay within
  // the default node limit, so the refusal names edges.
  run_ok(executor, batch_text({upsert_edge_op("z", "next", "n100000")}));
  expect_graph_refusal(executor, command("graph_wcc", R"(,"budget":{"max_edges":9})"),
                       "resource_exhausted.engine.graph_analytics_budget",
                       "graph exceeds the analytics budget of 9 edges; retry with a larger GraphAnalyticsBudget");
  // Over both limits, the nodes are counted first.
  expect_graph_refusal(executor, command("graph_wcc", R"(,"budget":[1,1])"),
                       "resource_exhausted.engine.graph_analytics_budget",
                       "graph exceeds the analytics budget of 1 nodes; retry with a larger GraphAnalyticsBudget");
}

TEST(GraphAnalyticsHandler, FaultsAreReportedInTheirOrder) {
  Executor executor = open();
  create_graph(executor, "g");
  // A negative weight is accepted when written. It becomes a fault when graph_sssp meets it, which
  // the last case in the table relies on.
  run_ok(executor, batch_text({upsert_node_op("a"), upsert_node_op("b"),
                               upsert_edge_op("a", "neg", "b", R"({"weight":-1})")}));
  const std::string long_id(1025, 'x');
  struct Case {
    std::string text;
    std::string code;
    std::string message;
  };
  // Several requests carry more than one fault, and the code that comes back shows which check ran
  // first. The first has an empty graph name, an empty start and two read points, and reports the
  // name. When adding a case, keep its later faults in place or it no longer proves the order.
  const std::vector<Case> cases{
      // The graph name comes first, then the command's own parameters, then the read point, then the scope.
      {R"({"type":"graph_bfs","graph":"","start":"","as_of":1,"as_of_time":1})", "invalid_argument.engine.graph_name",
       "graph name must not be empty"},
      {R"({"type":"graph_bfs","graph":"g","start":")" + long_id + R"(","as_of":1,"as_of_time":1})",
       "invalid_argument.engine.graph_node_id", "graph node id exceeds the maximum length"},
      {R"({"type":"graph_bfs","graph":"g","start":"a","edge_types":["e",""],"as_of":1,"as_of_time":1})",
       "invalid_argument.engine.graph_edge_type", "graph edge type must not be empty"},
      {R"({"type":"graph_sssp","graph":"g","source":"a","edge_types":["_e"],"as_of":1,"as_of_time":1})",
       "invalid_argument.engine.graph_edge_type_reserved", "graph edge type is reserved for engine internals"},
      {R"({"type":"graph_pagerank","graph":"missing","damping":1.5,"as_of":1,"as_of_time":1})",
       "invalid_argument.engine.graph_pagerank_options", "pagerank damping must be within [0, 1]"},
      {R"({"type":"graph_pagerank","graph":"missing","tolerance":-1})",
       "invalid_argument.engine.graph_pagerank_options", "pagerank tolerance must be non-negative and finite"},
      {R"({"type":"graph_cdlp","graph":"g","as_of":1,"as_of_time":1,"branch":"nope"})",
       "invalid_argument.executor.as_of_conflict", std::string(kConflict)},
      {R"({"type":"graph_wcc","graph":"missing"})", "not_found.engine.graph", "graph does not exist"},
      // The personalization's keys are looked at only once the graph is loaded.
      {R"({"type":"graph_pagerank","graph":"missing","personalization":{}})", "not_found.engine.graph",
       "graph does not exist"},
      {R"({"type":"graph_pagerank","graph":"missing","personalization":{"":1}})", "not_found.engine.graph",
       "graph does not exist"},
      {R"({"type":"graph_pagerank","graph":"g","personalization":{"":1,"a":-1}})",
       "invalid_argument.engine.graph_node_id", "graph node id must not be empty"},
      {R"({"type":"graph_pagerank","graph":"g","personalization":{}})", "invalid_argument.engine.graph_personalization",
       "personalization is empty"},
      {R"({"type":"graph_pagerank","graph":"g","personalization":{"zz":1}})",
       "invalid_argument.engine.graph_personalization",
       "personalization has no positive weight on any node in this graph"},
      {R"({"type":"graph_bfs","graph":"g","start":"zz"})", "not_found.engine.graph_node",
       "graph node was not found in this snapshot"},
      {R"({"type":"graph_sssp","graph":"g","source":"a"})", "failed_precondition.engine.graph_negative_weight",
       "shortest-path distances require non-negative edge weights"},
  };
  for (const Case& c : cases) expect_graph_refusal(executor, c.text, c.code, c.message);
  // The scope is resolved before the graph is looked for.
  auto missing_branch = testing::run(executor, R"({"type":"graph_lcc","graph":"missing","branch":"nope"})");
  // A fatal check, because error() may not be read from a result that holds a value.
  ASSERT_FALSE(missing_branch.has_value());
  EXPECT_EQ(missing_branch.error().code(), "not_found.engine.branch");
  // Edges of other types only: the negative weight is never met.
  EXPECT_EQ(graph_data(executor, command("graph_sssp", R"(,"source":"a","edge_types":["pos"])"))["distances"],
            (nlohmann::json{{"a", 0.0}}));
}

}  // namespace graph_analytics_test
}  // namespace morvex::executor::executor
