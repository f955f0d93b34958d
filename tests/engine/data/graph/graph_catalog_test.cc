// Graph lifecycle and listing: create, delete at once or swept in chunks,
// a swept deletion interrupted after any chunk and finished by the next
// create or delete of the name, listings in text order and graph_info.
#include <gtest/gtest.h>

#include "engine/data/graph/graph_stored_ontology.h"
#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

class GraphServiceLifecycleTest : public ::testing::Test {
 protected:
  // A graph holding exactly `rows` rows besides its metadata row: an ontology
  // row, two edges (forward and reverse rows) and nodes, written raw in
  // commits the storage accepts, with matching stored counts.
  void stage_graph(const GraphName& graph, size_t rows) {
    // Creating the graph through the service gives it a real metadata row, which the last raw
    // commit replaces with one holding the matching counts.
    ASSERT_OK(service_->catalog().create_graph(graph));
    // Five rows are fixed: two for each of the two edges and one for the ontology. The rest are
    // nodes, so six rows leave one node, and fewer than five would wrap the unsigned subtraction.
    ASSERT_GE(rows, 6u);
    const size_t nodes = rows - 5;
    std::vector<RowMutation> batch;
    // A vector that was moved from is valid but its content is unspecified, so it is cleared
    // before it is filled again.
    auto flush = [&] {
      if (!batch.empty()) owned_->commit_raw(std::move(batch));
      batch.clear();
    };
    for (size_t i = 0; i < nodes; ++i) {
      GraphNodeRecord node{graph, node_id("n" + std::to_string(i)), node_data()};
      batch.push_back(persistence::RowPut{
          owned_->address(persistence::encode_graph_node_key(service_->space(), graph, node.node_id),
                          RowClass::GraphNode),
          encode_graph_node_record(node)});
      // Leaves room for what follows the nodes. At most 3,999 nodes can be waiting when the loop
      // ends, and four edge rows, the ontology and the metadata make 4,005, still under the 4,096
      // mutations a commit can take.
      if (batch.size() == 4000) flush();
    }
    // The first edge runs from n0 to itself, so the sweep also meets a node that is both source
    // and destination. Forward and reverse rows hold the same value.
    for (const char* dst : {"n0", "n1"}) {
      GraphEdgeRecord edge{graph, node_id("n0"), edge_type("t"), node_id(dst), edge_data()};
      auto value = encode_graph_edge_record(edge);
      batch.push_back(persistence::RowPut{
          owned_->address(
              persistence::encode_graph_edge_key(service_->space(), graph, edge.src, edge.edge_type, edge.dst),
              RowClass::GraphEdge),
          value});
      batch.push_back(persistence::RowPut{
          owned_->address(
              persistence::encode_graph_reverse_edge_key(service_->space(), graph, edge.dst, edge.edge_type, edge.src),
              RowClass::GraphReverseEdge),
          value});
    }
    batch.push_back(persistence::RowPut{
        owned_->address(persistence::encode_graph_ontology_key(service_->space(), graph), RowClass::GraphOntology),
        encode_graph_ontology_record(GraphOntologyRecord(graph))});
    batch.push_back(persistence::RowPut{
        owned_->address(persistence::encode_graph_metadata_key(service_->space(), graph), RowClass::GraphMetadata),
        encode_graph_metadata_record(StoredGraphMetadata{graph, std::nullopt, GraphCounts{nodes, 2}})});
    flush();
    // The extra one is the metadata row. A wrong total here would make the commit counts of the
    // sweep tests meaningless.
    ASSERT_EQ(owned_->live_rows_of(graph, space_name_), rows + 1);
  }
  // Learns the version by committing the deletion of an unrelated key. That commit has a version
  // of its own, so the difference to a later version counts just the commits made after this call.
  uint64_t latest_version() {
    return owned_->commit_raw({persistence::RowDelete{owned_->address({'x'}, RowClass::Kv)}});
  }

  // A fresh space, so each case scans only its own rows (deleted rows of
  // earlier cases would still be read by the prefix scans).
  void use_space(std::string space_name) {
    // The name is copied before the parameter is moved from. It must match the service's space,
    // because the row counts are taken with it.
    space_name_ = space_name;
    service_.emplace(owned_->service("default", std::move(space_name)));
  }

  // The service is optional so that it can be built anew for another space over the same store. It
  // is declared after the store it is made from.
  std::unique_ptr<GraphStore> owned_ = std::make_unique<GraphStore>(false);
  std::optional<GraphService> service_{owned_->service()};
  GraphName g_ = graph_name("g");
  std::string space_name_ = "default";
};

TEST_F(GraphServiceLifecycleTest, CreateReportsAnEmptyGraphAndRefusesAnExistingOne) {
  ASSERT_OK_AND_ASSIGN(auto created, service_->catalog().create_graph(g_));
  // Creation and last update are the same point for a new graph, namely the commit that created
  // it.
  const GraphCommitPoint point{created.second.version.get(), created.second.timestamp.get()};
  EXPECT_EQ(created.first, (GraphInfo{g_, 0, 0, point, point, false}));
  EXPECT_EQ(created.second.put_count, 1u);
  EXPECT_EQ(created.second.delete_count, 0u);
  ASSERT_OK_AND_ASSIGN(auto info, service_->catalog().graph_info(g_));
  EXPECT_EQ(info, created.first);
  test::expect_error(service_->catalog().create_graph(g_), "already_exists.engine.graph", "graph already exists");
  // A deleted name can be created again, empty.
  ASSERT_OK(service_->nodes().upsert_node(g_, node_id("a"), node_data()));
  ASSERT_OK(service_->catalog().delete_graph(g_, true));
  ASSERT_OK_AND_ASSIGN(auto again, service_->catalog().create_graph(g_));
  EXPECT_EQ(again.first.node_count, 0u);
  // The old node must not come back with the new graph of the same name.
  ASSERT_OK_AND_ASSIGN(auto gone, service_->nodes().get_node(g_, node_id("a")));
  EXPECT_FALSE(gone.has_value());
}

TEST_F(GraphServiceLifecycleTest, DeleteWithoutForceNeedsNoLiveNodeAndADeleteOfNothingCommitsNothing) {
  // Deleting a graph that does not exist is not an error; the result says that nothing was deleted
  // and holds no commit.
  ASSERT_OK_AND_ASSIGN(auto nothing, service_->catalog().delete_graph(g_, false));
  EXPECT_FALSE(nothing.deleted);
  EXPECT_FALSE(nothing.commit.has_value());
  ASSERT_OK(service_->catalog().create_graph(g_));
  ASSERT_OK(service_->nodes().upsert_node(g_, node_id("a"), node_data()));
  test::expect_error(service_->catalog().delete_graph(g_, false), "failed_precondition.engine.graph_not_empty",
                     "graph `g` contains visible data; retry with force=true to delete it");
  ASSERT_OK_AND_ASSIGN(auto info, service_->catalog().graph_info(g_));
  EXPECT_TRUE(info.has_value());
  ASSERT_OK(service_->nodes().delete_node(g_, node_id("a")));
  ASSERT_OK_AND_ASSIGN(auto deleted, service_->catalog().delete_graph(g_, false));
  EXPECT_TRUE(deleted.deleted);
  // One deletion, for the metadata row. The node removed just before is no longer live and neither
  // blocks the deletion nor counts in it.
  EXPECT_EQ(deleted.commit->delete_count, 1u);
  EXPECT_EQ(owned_->live_rows_of(g_), 0u);
}

TEST_F(GraphServiceLifecycleTest, LargeGraphsAreSweptInChunksAndCountOnlyUserRows) {
  struct SweepCase {
    size_t rows;
    uint64_t commits;
  };
  int round = 0;
  // The rows exclude metadata. With it, 2,047 make 2,048 and go in one commit. One row more needs
  // a sweep: the mark, one chunk of 2,048 and the removal of the metadata, three commits. For
  // 4,097 rows the chunks are 2,048, 2,048 and 1, which makes five.
  for (const auto& c : {SweepCase{2047, 1}, SweepCase{2048, 3}, SweepCase{4097, 5}}) {
    SCOPED_TRACE(c.rows);
    auto graph = graph_name("big" + std::to_string(round++));
    stage_graph(graph, c.rows);
    // Created before the version is taken, so its commit is not counted as part of the sweep. It
    // must still be there afterwards.
    ASSERT_OK(service_->catalog().create_graph(graph_name("bystander" + std::to_string(round))));
    const uint64_t before = latest_version();
    ASSERT_OK_AND_ASSIGN(auto deleted, service_->catalog().delete_graph(graph, true));
    ASSERT_TRUE(deleted.deleted);
    EXPECT_EQ(deleted.commit->version.get() - before, c.commits);
    // Metadata, nodes, two forward edges and the ontology; reverse rows go uncounted.
    EXPECT_EQ(deleted.commit->delete_count, 1 + (c.rows - 5) + 2 + 1);
    // A sweep starts by writing the mark, which is a put, yet the reported result leaves it out.
    // The result describes the deletion as a whole and not its last commit.
    EXPECT_EQ(deleted.commit->put_count, 0u);
    EXPECT_EQ(owned_->live_rows_of(graph, space_name_), 0u);
    ASSERT_OK_AND_ASSIGN(auto info, service_->catalog().graph_info(graph_name("bystander" + std::to_string(round))));
    EXPECT_TRUE(info.has_value());
  }
}

TEST_F(GraphServiceLifecycleTest, AnInterruptedSweepIsFinishedByTheNextCreateOrDelete) {
  struct CutCase {
    size_t chunks_done;
    bool finish_by_create;
  };
  // 2,050 rows sweep as a chunk of 2,048 and one of 2; after 2 chunks only
  // the marked metadata row is left.
  int round = 0;
  // The cuts are after the mark alone, after the first chunk, and after both chunks with the
  // metadata still to be removed.
  for (const auto& cut : {CutCase{0, false}, CutCase{1, true}, CutCase{1, false}, CutCase{2, true}}) {
    const size_t chunks_done = cut.chunks_done;
    const bool finish_by_create = cut.finish_by_create;
    use_space("cut" + std::to_string(round++));
    {
      SCOPED_TRACE(std::to_string(chunks_done) + (finish_by_create ? " create" : " delete"));
      auto graph = graph_name("cut" + std::to_string(chunks_done) + (finish_by_create ? "c" : "d"));
      stage_graph(graph, 2050);
      auto record = owned_->record();
      // Lists the rows to delete without the metadata row. It is taken once, before anything is
      // removed, because the chunks below are cut from it by position.
      ASSERT_OK_AND_ASSIGN(auto deletions, service_->catalog().graph_row_tombstones(record, graph));
      ASSERT_EQ(deletions.size(), 2050u);
      // The mark, then the first chunks, as the sweep commits them.
      auto key = persistence::encode_graph_metadata_key(service_->space(), graph);
      StoredGraphMetadata marked{graph, std::nullopt, GraphCounts{2045, 2}, true, false};
      // The mark has to come before the first chunk. Otherwise readers would see a graph that
      // still looks alive while part of its rows is gone.
      owned_->put_raw(key, RowClass::GraphMetadata, encode_graph_metadata_record(marked));
      for (size_t chunk = 0; chunk < chunks_done; ++chunk) {
        const size_t start = chunk * GraphCatalog::kSweepChunkRows;
        // The last chunk is cut short at the end of the list: chunk 0 covers rows 0 to 2,048 and
        // chunk 1 covers 2,048 to 2,050.
        const size_t end = std::min(deletions.size(), start + GraphCatalog::kSweepChunkRows);
        owned_->commit_raw(std::vector<RowMutation>(deletions.begin() + static_cast<std::ptrdiff_t>(start),
                                                    deletions.begin() + static_cast<std::ptrdiff_t>(end)));
      }
      ASSERT_OK_AND_ASSIGN(auto hidden, service_->catalog().graph_info(graph));
      EXPECT_FALSE(hidden.has_value());
      // A marked graph takes no writes either. A node added now could land behind the part already
      // swept and survive the deletion.
      test::expect_error(service_->nodes().upsert_node(graph, node_id("late"), node_data()), "not_found.engine.graph",
                         "graph does not exist");
      if (finish_by_create) {
        // The remaining rows have to be removed before the new metadata row is written. If they
        // were not, nodes of the old graph would appear in the new one, which the empty page below
        // rules out.
        ASSERT_OK_AND_ASSIGN(auto created, service_->catalog().create_graph(graph));
        EXPECT_EQ(created.first.node_count, 0u);
        EXPECT_EQ(owned_->live_rows_of(graph, space_name_), 1u);  // only the new metadata row
        ASSERT_OK_AND_ASSIGN(auto page, service_->nodes().list_nodes(graph, std::nullopt, std::nullopt, 10));
        EXPECT_TRUE(page.nodes.empty());
      } else {
        // The force flag plays no part in finishing.
        ASSERT_OK_AND_ASSIGN(auto finished, service_->catalog().delete_graph(graph, false));
        EXPECT_TRUE(finished.deleted);
        EXPECT_EQ(owned_->live_rows_of(graph, space_name_), 0u);
        // Once finished, the name is free, and another deletion finds nothing.
        ASSERT_OK_AND_ASSIGN(auto again, service_->catalog().delete_graph(graph, true));
        EXPECT_FALSE(again.deleted);
      }
    }
  }
}

TEST_F(GraphServiceLifecycleTest, ListingsAreInTextOrderWithExclusiveCursors) {
  for (const char* name : {"b", "aa", "ab", "a"}) ASSERT_OK(service_->catalog().create_graph(graph_name(name)));
  auto names = [](const GraphNamePage& page) {
    std::vector<std::string> out;
    for (const auto& name : page.names) out.push_back(name.as_str());
    return out;
  };
  ASSERT_OK_AND_ASSIGN(auto all, service_->catalog().list_graphs(std::nullopt, 100));
  EXPECT_EQ(names(all), (std::vector<std::string>{"a", "aa", "ab", "b"}));
  EXPECT_FALSE(all.has_more);
  EXPECT_FALSE(all.next_cursor.has_value());
  ASSERT_OK_AND_ASSIGN(auto first, service_->catalog().list_graphs(std::nullopt, 2));
  EXPECT_EQ(names(first), (std::vector<std::string>{"a", "aa"}));
  EXPECT_TRUE(first.has_more);
  ASSERT_OK_AND_ASSIGN(auto second, service_->catalog().list_graphs(first.next_cursor, 2));
  // The second page is exactly full and still reports no more, so a full page alone does not mean
  // that another one follows.
  EXPECT_EQ(names(second), (std::vector<std::string>{"ab", "b"}));
  EXPECT_FALSE(second.has_more);
  // The cursor is a lower bound in text order and need not name an existing graph.
  ASSERT_OK_AND_ASSIGN(auto after_all, service_->catalog().list_graphs(graph_name("zz"), 2));
  EXPECT_TRUE(after_all.names.empty());
  EXPECT_FALSE(after_all.has_more);
  ASSERT_OK_AND_ASSIGN(auto zero, service_->catalog().list_graphs(std::nullopt, 0));
  EXPECT_TRUE(zero.names.empty());
  // A limit of zero reports no more although four graphs exist, so a caller cannot use it to ask
  // whether there are graphs.
  EXPECT_FALSE(zero.has_more);
}

TEST_F(GraphServiceLifecycleTest, GraphInfoAsOfAVersionSeesThatVersionsCountsAndUpdate) {
  // Another graph comes first, so that the version just before the creation of g is one where the
  // store already held a graph.
  ASSERT_OK(service_->catalog().create_graph(graph_name("first")));
  ASSERT_OK_AND_ASSIGN(auto created, service_->catalog().create_graph(g_));
  const uint64_t v = created.second.version.get();
  ASSERT_OK_AND_ASSIGN(auto none, service_->catalog().graph_info_at(g_, core::CommitVersion(v - 1)));
  EXPECT_FALSE(none.has_value());
  ASSERT_OK_AND_ASSIGN(auto node, service_->nodes().upsert_node(g_, node_id("a"), node_data()));
  ASSERT_OK_AND_ASSIGN(auto at_node, service_->catalog().graph_info_at(g_, node.commit.version));
  ASSERT_TRUE(at_node.has_value());
  EXPECT_EQ(at_node->node_count, 1u);
  // Adding a node moves the update point but leaves the creation point where it was.
  EXPECT_EQ(at_node->created.version, v);
  EXPECT_EQ(at_node->updated, (GraphCommitPoint{node.commit.version.get(), node.commit.timestamp.get()}));
  // Read after the node was added, yet as of the creation, so the count must come from the
  // metadata of that version and not from the latest one.
  ASSERT_OK_AND_ASSIGN(auto at_create, service_->catalog().graph_info_at(g_, core::CommitVersion(v)));
  EXPECT_EQ(at_create->node_count, 0u);
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
