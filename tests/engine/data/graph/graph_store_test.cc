// The write frame: one commit per write that rewrites the metadata row with
// adjusted counts, the graph counting rule of commit receipts, the mutation
// map, and graphs that exist only while their metadata row says so.
#include <gtest/gtest.h>

#include "engine/control/space_catalog.h"
#include "engine/data/graph/graph_mutation_map.h"
#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

// Creates no graph up front, because tests here observe creation itself, space registration and
// missing branches. store_ must stay declared before service_, which is initialised from it.
class GraphServiceFrameTest : public ::testing::Test {
 protected:
  GraphStore store_{false};
  GraphService service_ = store_.service();
  GraphName g_ = graph_name("g");
};

// Nine calls touch five different rows, so five mutations must come out, each carrying the last
// change made to its row.
TEST_F(GraphServiceFrameTest, MutationMapKeepsTheLastChangePerRowInClassThenKeyOrder) {
  auto record = store_.record();
  // Uses the text itself as the key bytes instead of an encoded graph key, which keeps the
  // expected order easy to read.
  auto at = [&](RowClass row_class, std::string key) {
    return store_.address(RowBytes(key.begin(), key.end()), row_class);
  };
  MutationMap map;
  map.put(at(RowClass::GraphNode, "bb"), {1});
  map.remove(at(RowClass::GraphNode, "bb"));  // put then delete: the delete stays
  map.remove(at(RowClass::GraphNode, "b"));
  map.put(at(RowClass::GraphNode, "b"), {2});  // delete then put: the put stays
  map.put(at(RowClass::GraphNode, "a"), {3});
  map.put(at(RowClass::GraphMetadata, "z"), {4});
  map.put(at(RowClass::GraphNode, "c"), {5});
  map.remove(at(RowClass::GraphNode, "c"));
  map.put(at(RowClass::GraphNode, "c"), {6});  // three changes: the last stays, with its value
  // Consumes the map, hence the move. It must not be used afterwards.
  auto mutations = std::move(map).into_mutations();
  ASSERT_EQ(mutations.size(), 5u);
  auto describe = [](const RowMutation& m) {
    // The explicit reference return type makes the visit hand back the address inside m. Without
    // it the lambda would return a copy.
    const auto& address = std::visit([](const auto& v) -> const persistence::RowAddress& { return v.address; }, m);
    return std::string(persistence::name(address.row_class)) + ":" +
           std::string(address.key.begin(), address.key.end()) +
           (std::holds_alternative<persistence::RowPut>(m) ? "=put" : "=delete");
  };
  std::vector<std::string> got;
  for (const auto& m : mutations) got.push_back(describe(m));
  // The metadata row leads although it was put sixth, since row class is compared before key.
  // Within GraphNode, b precedes bb because a prefix sorts before the longer key.
  EXPECT_EQ(got, (std::vector<std::string>{"GraphMetadata:z=put", "GraphNode:a=put", "GraphNode:b=put",
                                           "GraphNode:bb=delete", "GraphNode:c=put"}));
  // Index 2 is b and index 4 is c. Checking the bytes shows that the later put's value was kept,
  // not just its kind.
  EXPECT_EQ(std::get<persistence::RowPut>(mutations[2]).value, RowBytes{2});
  EXPECT_EQ(std::get<persistence::RowPut>(mutations[4]).value, RowBytes{6});
  (void)record;
}

TEST_F(GraphServiceFrameTest, ReceiptsCountOnlyWhatTheCallerWroteAndTheFirstWriteRegistersTheSpace) {
  // A second space in the same store, so its registration can be observed apart from the fixture's
  // own service.
  auto fresh = store_.service("default", "fresh");
  auto record = store_.record();
  // Taken after the service object exists, so the growth by one below belongs to create_graph and
  // not to building the service.
  ASSERT_OK_AND_ASSIGN(auto before, control::registered_spaces(store_.persistence(), record));
  ASSERT_OK_AND_ASSIGN(auto created, fresh.catalog().create_graph(g_));
  // One put is reported although the same call also registers the space.
  EXPECT_EQ(created.second.put_count, 1u);
  EXPECT_EQ(created.second.delete_count, 0u);
  ASSERT_OK_AND_ASSIGN(auto after, control::registered_spaces(store_.persistence(), record));
  EXPECT_EQ(after.size(), before.size() + 1);

  // The lambda is called on the spot because the binding has to be set on data that node_data has
  // already built. A type and a binding make this one upsert write several rows.
  ASSERT_OK_AND_ASSIGN(auto typed_bound, fresh.nodes().upsert_node(g_, node_id("a"), [] {
    auto data = node_data(R"({"p":1})", "T");
    data.binding = binding_to(GraphBindingPrimitive::Kv, "k");
    return data;
  }()));
  EXPECT_EQ(typed_bound.commit.put_count, 1u);  // type-index, binding and metadata rows are not counted
  EXPECT_EQ(typed_bound.commit.delete_count, 0u);
  ASSERT_OK(fresh.nodes().upsert_node(g_, node_id("b"), node_data()));
  ASSERT_OK_AND_ASSIGN(auto edge, fresh.edges().upsert_edge(g_, node_id("a"), edge_type("t"), node_id("b"), edge_data()));
  // An edge is stored as a forward and a reverse row, yet the receipt reports one put. Its
  // deletion likewise reports one delete, and the metadata rewrite does not appear as a put.
  EXPECT_EQ(edge.commit.put_count, 1u);
  EXPECT_EQ(edge.commit.delete_count, 0u);
  ASSERT_OK_AND_ASSIGN(auto edge_gone, fresh.edges().delete_edge(g_, node_id("a"), edge_type("t"), node_id("b")));
  EXPECT_EQ(edge_gone.commit->put_count, 0u);
  EXPECT_EQ(edge_gone.commit->delete_count, 1u);
  // Only the metadata put, subtracted again.
  ASSERT_OK_AND_ASSIGN(auto only_metadata, fresh.store().metadata_mutation_marking(record, g_, 0, 0, std::nullopt));
  // The batch holds a single put, and the final argument is the number of puts to leave out of the
  // receipt: 1 - 1 = 0.
  ASSERT_OK_AND_ASSIGN(auto receipt, fresh.store().commit_batch_maintaining(record, {only_metadata}, 1));
  EXPECT_EQ(receipt.put_count, 0u);
  EXPECT_EQ(receipt.delete_count, 0u);
}

TEST_F(GraphServiceFrameTest, CountsThatWouldGoNegativeAreDataLossAndCommitNothing) {
  ASSERT_OK(service_.catalog().create_graph(g_));
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("a"), node_data()));
  // Stored counts that disagree with the rows: zero nodes.
  auto key = persistence::encode_graph_metadata_key(service_.space(), g_);
  // Written past the service, so the row for a stays while the stored node count says 0. Deleting
  // a would then need 0 - 1.
  store_.put_raw(key, RowClass::GraphMetadata,
                 encode_graph_metadata_record(StoredGraphMetadata{g_, GraphCommitPoint{1, 1}, GraphCounts{0, 0}}));
  test::expect_error(service_.nodes().delete_node(g_, node_id("a")), "data_loss.engine.graph_metadata",
                     "stored graph metadata counts fewer nodes than this commit removes");
  // The node is still readable because its removal and the count change belong to one commit, and
  // refusing the count drops both.
  ASSERT_OK_AND_ASSIGN(auto still, service_.nodes().get_node(g_, node_id("a")));
  EXPECT_TRUE(still.has_value());
}

TEST_F(GraphServiceFrameTest, MetadataWithoutCountsOrCreationPointIsCompletedOnItsFirstRewrite) {
  ASSERT_OK(service_.catalog().create_graph(g_));
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("a"), node_data()));
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("b"), node_data()));
  auto key = persistence::encode_graph_metadata_key(service_.space(), g_);
  // Replaces the metadata with a row that has neither a creation point nor counts, leaving the two
  // node rows as they are.
  store_.put_raw(key, RowClass::GraphMetadata, encode_graph_metadata_record(
                                   StoredGraphMetadata{.graph = g_, .created = std::nullopt, .counts = std::nullopt}));
  // Must be read before the next upsert rewrites the row. The commit of this bare row is what
  // later stands in for the missing creation point.
  ASSERT_OK_AND_ASSIGN(auto bare_row, store_.persistence().read_row(store_.address(key, RowClass::GraphMetadata), {}));
  // Without counts, graph_info scans and the rows' newest commit is older than the metadata row.
  ASSERT_OK_AND_ASSIGN(auto scanned, service_.catalog().graph_info(g_));
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->node_count, 2u);
  EXPECT_EQ(scanned->created.version, bare_row->commit_version);
  // updated is the later of the metadata row's commit and the newest commit the scan finds. Both
  // nodes were written earlier, so the metadata row wins.
  EXPECT_EQ(scanned->updated.version, bare_row->commit_version);

  ASSERT_OK_AND_ASSIGN(auto third, service_.nodes().upsert_node(g_, node_id("c"), node_data()));
  ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info(g_));
  // The 2 nodes found by scanning plus the new one. If the missing counts were taken as zero, this
  // would be 1.
  EXPECT_EQ(info->node_count, 3u);
  // The creation point stays at the bare row's commit even though the upsert has rewritten that
  // row. Only updated moves on.
  EXPECT_EQ(info->created.version, bare_row->commit_version);
  EXPECT_EQ(info->updated.version, third.commit.version.get());
  // Read in place: g++ 12 took a moved-out copy of the optional row for a read
  // of uninitialised bytes when the unity batch held more tests.
  const auto read = store_.persistence().read_row(store_.address(key, RowClass::GraphMetadata), {});
  ASSERT_TRUE(read.has_value() && read->has_value() && (*read)->value.has_value());
  ASSERT_OK_AND_ASSIGN(auto stored, decode_graph_metadata_record(g_, *(*read)->value));
  // The rewrite has stored the counts, so later reads of this graph no longer depend on a scan.
  EXPECT_EQ(stored.counts, (GraphCounts{3, 0}));
  EXPECT_EQ(stored.created, (GraphCommitPoint{bare_row->commit_version, bare_row->commit_timestamp}));
}

TEST_F(GraphServiceFrameTest, AGraphExistsOnlyBetweenCreationAndDeletionAndNeverWhileMarkedDeleting) {
  ASSERT_OK_AND_ASSIGN(auto earlier, service_.catalog().create_graph(graph_name("earlier")));
  ASSERT_OK_AND_ASSIGN(auto created, service_.catalog().create_graph(g_));
  const uint64_t v = created.second.version.get();
  // The two creations are consecutive commits. Version v - 1 therefore really exists, and the
  // refusal below comes from g being absent then, not from an unknown version.
  ASSERT_EQ(earlier.second.version.get(), v - 1);
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("a"), node_data()));
  test::expect_error(service_.nodes().get_node_at(g_, node_id("a"), core::CommitVersion(v - 1)), "not_found.engine.graph",
                     "graph does not exist");
  // At v the graph exists but a has not been written, so the read succeeds with an empty result
  // instead of the not-found error.
  ASSERT_OK_AND_ASSIGN(auto at_creation, service_.nodes().get_node_at(g_, node_id("a"), core::CommitVersion(v)));
  EXPECT_FALSE(at_creation.has_value());

  auto key = persistence::encode_graph_metadata_key(service_.space(), g_);
  // The first of the two flags marks the graph as being deleted. The row for a stays stored, so
  // the refusals that follow come from the metadata row alone.
  StoredGraphMetadata marked{g_, GraphCommitPoint{v, 0}, GraphCounts{1, 0}, true, false};
  store_.put_raw(key, RowClass::GraphMetadata, encode_graph_metadata_record(marked));
  auto a = node_id("a");
  test::expect_error(service_.nodes().get_node(g_, a), "not_found.engine.graph", "graph does not exist");
  test::expect_error(service_.nodes().upsert_node(g_, a, node_data()), "not_found.engine.graph", "graph does not exist");
  test::expect_error(service_.nodes().delete_node(g_, a), "not_found.engine.graph", "graph does not exist");
  test::expect_error(service_.edges().upsert_edge(g_, a, edge_type("t"), a, edge_data()), "not_found.engine.graph",
                     "graph does not exist");
  test::expect_error(service_.nodes().list_nodes(g_, std::nullopt, std::nullopt, 10), "not_found.engine.graph",
                     "graph does not exist");
  // graph_info answers with an empty value and list_graphs leaves g out, whereas the node and edge
  // calls above fail with an error.
  ASSERT_OK_AND_ASSIGN(auto info, service_.catalog().graph_info(g_));
  EXPECT_FALSE(info.has_value());
  ASSERT_OK_AND_ASSIGN(auto page, service_.catalog().list_graphs(std::nullopt, 10));
  ASSERT_EQ(page.names.size(), 1u);
  EXPECT_EQ(page.names[0].as_str(), "earlier");

  ASSERT_OK_AND_ASSIGN(auto row, store_.persistence().read_row(store_.address(key, RowClass::GraphMetadata), {}));
  ASSERT_TRUE(row.has_value());
  // Clears the value in the local copy only. The stored row keeps its value.
  row->value.reset();
  test::expect_error(service_.store().graph_metadata_from_row(g_, *row), "data_loss.engine.graph_metadata",
                     "stored graph metadata row is missing a value");
}

TEST_F(GraphServiceFrameTest, AMissingBranchIsReportedBeforeAnyGraphCheck) {
  // The first argument names the branch. Obtaining a service for an unknown branch succeeds, and
  // the error appears with the first call. Graph g does not exist either, so getting the branch
  // error shows which check runs first.
  auto gone = store_.service("nowhere");
  test::expect_error(gone.catalog().create_graph(g_), "not_found.engine.branch", "branch `nowhere` does not exist");
  test::expect_error(gone.nodes().get_node(g_, node_id("a")), "not_found.engine.branch", "branch `nowhere` does not exist");
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
