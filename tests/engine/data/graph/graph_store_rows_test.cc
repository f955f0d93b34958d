// The shared row readers: node and edge rows decoded against their keys,
// forward and reverse rows giving one record, incident edges, the ontology
// row and the counting scan.
#include <gtest/gtest.h>

#include "engine/data/graph/graph_stored_ontology.h"
#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

// Every test starts from graph g holding nodes a, b and c and no edges. store_ is declared before
// service_ because members are initialised in declaration order and service_ is built from store_.
class GraphServiceRowsTest : public ::testing::Test {
 protected:
  // The graph comes first because a node write into a graph that does not exist is refused. A
  // fatal failure here makes gtest skip the test body, so no test runs on a half-built graph.
  void SetUp() override {
    ASSERT_OK(service_.catalog().create_graph(g_));
    for (const char* id : {"a", "b", "c"}) ASSERT_OK(service_.nodes().upsert_node(g_, node_id(id), node_data()));
  }
  RowBytes forward_key(std::string_view src, std::string_view type, std::string_view dst) const {
    return persistence::encode_graph_edge_key(service_.space(), g_, node_id(std::string(src)),
                                              edge_type(std::string(type)), node_id(std::string(dst)));
  }
  // Takes src, type, dst in the same order as forward_key and swaps the two ends for the encoder,
  // which wants dst first. A test can therefore name one edge the same way for both of its rows.
  RowBytes reverse_key(std::string_view src, std::string_view type, std::string_view dst) const {
    return persistence::encode_graph_reverse_edge_key(service_.space(), g_, node_id(std::string(dst)),
                                                      edge_type(std::string(type)), node_id(std::string(src)));
  }
  // Reads the latest stored row straight from persistence, past the graph readers under test.
  // Callers must name a row that exists, since the result is dereferenced to return it by value.
  PersistenceReadRow read(RowBytes key, RowClass row_class) const {
    auto row = store_.persistence().read_row(store_.address(std::move(key), row_class), std::nullopt);
    EXPECT_TRUE(row.has_value() && row->has_value());
    return **row;
  }

  GraphStore store_{false};
  GraphService service_ = store_.service();
  GraphName g_ = graph_name("g");
};

TEST_F(GraphServiceRowsTest, ForwardAndReverseRowsDecodeToTheSameRecordAndRefuseEachOthersKeys) {
  // The weight and properties are given explicitly so that comparing the two decoded records also
  // covers the edge's data, not just its ends.
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("a"), edge_type("knows"), node_id("b"), edge_data(2.5, R"({"w":1})")));
  auto forward = read(forward_key("a", "knows", "b"), RowClass::GraphEdge);
  auto reverse = read(reverse_key("a", "knows", "b"), RowClass::GraphReverseEdge);
  // Both rows store the same value bytes and differ only in their keys, so src and dst must come
  // out as a and b whichever row is read.
  EXPECT_EQ(forward.value, reverse.value);
  ASSERT_OK_AND_ASSIGN(auto from_forward, service_.store().edge_record_from_forward_row(forward));
  ASSERT_OK_AND_ASSIGN(auto from_reverse, service_.store().edge_record_from_reverse_row(reverse));
  EXPECT_EQ(from_forward, from_reverse);
  EXPECT_EQ(from_forward.src.as_str(), "a");
  EXPECT_EQ(from_forward.dst.as_str(), "b");
  EXPECT_EQ(from_forward.data.weight(), 2.5);

  // Each row here is intact and is merely handed to the wrong reader. The refusal carries a key
  // error code, distinct from the record code used below for bad values.
  test::expect_error(service_.store().edge_record_from_forward_row(reverse), "data_loss.engine.graph_edge_key",
                     "stored graph edge row key is not valid for the selected product space");
  test::expect_error(service_.store().edge_record_from_reverse_row(forward), "data_loss.engine.graph_reverse_edge_key",
                     "stored graph reverse edge row key is not valid for the selected product space");

  struct MissingValueCase {
    PersistenceReadRow row;
    // Chooses the reader: true sends the row to the reverse reader, false to the forward one.
    bool reverse;
    std::string_view code;
    std::string_view message;
  };
  // Works on a copy, so forward and reverse keep their values, and forward can be copied again for
  // the swapped case below.
  auto stripped = [](PersistenceReadRow row) {
    row.value.reset();
    return row;
  };
  auto node_row = read(persistence::encode_graph_node_key(service_.space(), g_, node_id("a")), RowClass::GraphNode);
  for (const auto& c : std::vector<MissingValueCase>{
           {stripped(forward), false, "data_loss.engine.graph_edge_record", "stored graph edge row is missing a value"},
           {stripped(reverse), true, "data_loss.engine.graph_edge_record",
            "stored graph reverse edge row is missing a value"}}) {
    if (c.reverse) {
      test::expect_error(service_.store().edge_record_from_reverse_row(c.row), c.code, c.message);
    } else {
      test::expect_error(service_.store().edge_record_from_forward_row(c.row), c.code, c.message);
    }
  }
  test::expect_error(service_.store().node_record_from_row(stripped(node_row)), "data_loss.engine.graph_node_record",
                     "stored graph node row is missing a value");
  // A forward row whose value names another edge is refused, never returned as that edge.
  auto swapped = forward;
  // The key now says b to a while the value still says a to b. Each half is valid alone, so only
  // comparing them finds the mismatch, and the code is the record's rather than the key's.
  swapped.key = forward_key("b", "knows", "a");
  EXPECT_ERROR_CODE(service_.store().edge_record_from_forward_row(swapped), "data_loss.engine.graph_edge_record");
}

TEST_F(GraphServiceRowsTest, IncidentEdgesHoldSelfLoopsOnceAndFindOrphanedReverseRows) {
  auto knows = edge_type("knows");
  // Of the four edges, a>a, a>b and c>a touch a. The last one, b>c, must stay out of the result.
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("a"), knows, node_id("a"), edge_data()));
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("a"), knows, node_id("b"), edge_data()));
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("c"), knows, node_id("a"), edge_data()));
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("b"), knows, node_id("c"), edge_data()));
  auto record = store_.record();
  // The self-loop a>a has a forward row leaving a and a reverse row arriving at a, yet it must be
  // listed once. With one edge type throughout, the expected order is by source and then by
  // destination.
  ASSERT_OK_AND_ASSIGN(auto incident, service_.store().stored_incident_edges(record, g_, node_id("a")));
  std::vector<std::string> got;
  for (const auto& [triple, edge] : incident) got.push_back(edge.src.as_str() + ">" + edge.dst.as_str());
  EXPECT_EQ(got, (std::vector<std::string>{"a>a", "a>b", "c>a"}));

  // A reverse row without its forward row: invisible to point reads, found here.
  store_.commit_raw({persistence::RowDelete{store_.address(forward_key("c", "knows", "a"), RowClass::GraphEdge)}});
  // record was taken before the raw delete and still sees it, so it does not pin reads to the
  // moment it was made.
  ASSERT_OK_AND_ASSIGN(auto point, service_.store().edge_record(record, g_, node_id("c"), knows, node_id("a")));
  EXPECT_FALSE(point.has_value());
  ASSERT_OK_AND_ASSIGN(auto again, service_.store().stored_incident_edges(record, g_, node_id("a")));
  // Still three: c>a is now known only from its reverse row, which the delete above left in place.
  EXPECT_EQ(again.size(), 3u);
}

TEST_F(GraphServiceRowsTest, OntologyRowIsFrozenOnlyWhenFrozenAndATombstoneIsNone) {
  auto record = store_.record();
  // Creating a graph does not give it a frozen ontology, so the answer is empty rather than an
  // error.
  ASSERT_OK_AND_ASSIGN(auto none, service_.store().frozen_ontology(record, g_));
  EXPECT_FALSE(none.has_value());
  auto key = persistence::encode_graph_ontology_key(service_.space(), g_);
  GraphOntologyRecord ontology(g_);
  // A newly built record has draft status. The two reads that follow tell a filtered row from an
  // absent one: frozen_ontology gives nothing, while ontology_row finds the row.
  store_.put_raw(key, RowClass::GraphOntology, encode_graph_ontology_record(ontology));
  ASSERT_OK_AND_ASSIGN(auto draft, service_.store().frozen_ontology(record, g_));
  EXPECT_FALSE(draft.has_value());
  ASSERT_OK_AND_ASSIGN(auto draft_row, service_.store().ontology_row(record, g_));
  EXPECT_TRUE(draft_row.has_value());
  ontology.status = GraphOntologyStatus::Frozen;
  store_.put_raw(key, RowClass::GraphOntology, encode_graph_ontology_record(ontology));
  ASSERT_OK_AND_ASSIGN(auto frozen, service_.store().frozen_ontology(record, g_));
  ASSERT_TRUE(frozen.has_value());
  EXPECT_EQ(*frozen, ontology);
  // Has to be read before the delete below. A live row without a value is data loss, whereas a
  // deleted row simply counts as no ontology.
  auto row = read(key, RowClass::GraphOntology);
  row.value.reset();
  test::expect_error(service_.store().ontology_record_from_row(g_, row), "data_loss.engine.graph_ontology_record",
                     "stored graph ontology row is missing a value");
  store_.commit_raw({persistence::RowDelete{store_.address(key, RowClass::GraphOntology)}});
  ASSERT_OK_AND_ASSIGN(auto tombstone, service_.store().ontology_row(record, g_));
  EXPECT_FALSE(tombstone.has_value());
}

TEST_F(GraphServiceRowsTest, CountingScanSkipsDeletionsButTakesTheirCommitAsNewest) {
  auto record = store_.record();
  // No graph named other was created, and the scan still succeeds with zero counts and no newest
  // commit. It leaves the existence check to its callers.
  ASSERT_OK_AND_ASSIGN(auto empty, service_.store().scan_graph_state(record, graph_name("other"), read_latest()));
  EXPECT_EQ(empty, (GraphState{0, 0, std::nullopt}));
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("a"), edge_type("t"), node_id("b"), edge_data()));
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("b"), edge_type("t"), node_id("c"), edge_data()));
  // The last commit to touch the graph's rows, so it is the one the scan must report as newest.
  ASSERT_OK_AND_ASSIGN(auto removed, service_.edges().delete_edge(g_, node_id("b"), edge_type("t"), node_id("c")));
  // Two edges written and one deleted leave 1, beside the 3 nodes from SetUp. The deleted edge
  // adds nothing to the count, but its commit still decides newest.
  ASSERT_OK_AND_ASSIGN(auto state, service_.store().scan_graph_state(record, g_, read_latest()));
  EXPECT_EQ(state.node_count, 3u);
  EXPECT_EQ(state.edge_count, 1u);
  ASSERT_TRUE(state.newest.has_value());
  EXPECT_EQ(state.newest->version, removed.commit->version.get());
  EXPECT_EQ(state.newest->timestamp, removed.commit->timestamp.get());
  // As of a version before the deletion the edge still counts.
  ASSERT_OK_AND_ASSIGN(
      auto before,
      service_.store().scan_graph_state(record, g_, read_at_version(core::CommitVersion(removed.commit->version.get() - 1))));
  // One version below the deletion both upserts are already in place, so the count is 2.
  EXPECT_EQ(before.edge_count, 2u);
}

TEST_F(GraphServiceRowsTest, NodeRecordAsOfAVersionSeesTheRowThatVersionLeft) {
  auto record = store_.record();
  ASSERT_OK_AND_ASSIGN(auto written, service_.nodes().upsert_node(g_, node_id("x"), node_data(R"({"v":1})")));
  ASSERT_OK_AND_ASSIGN(auto removed, service_.nodes().delete_node(g_, node_id("x")));
  const uint64_t v = written.commit.version.get();
  struct Case {
    uint64_t version;
    bool present;
  };
  // Versions are inclusive: a read at v sees what commit v wrote, and a read at the deletion's
  // version already sees the node gone. At v - 1 the node had not been written yet.
  for (const auto& c : {Case{v - 1, false}, Case{v, true}, Case{removed.commit->version.get(), false}}) {
    ASSERT_OK_AND_ASSIGN(auto node, service_.store().node_record_with_selector(
                                        record, g_, node_id("x"), read_at_version(core::CommitVersion(c.version))));
    EXPECT_EQ(node.has_value(), c.present) << c.version;
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
