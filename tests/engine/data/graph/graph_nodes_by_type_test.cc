// Nodes by type: pages walk the type index in node-id text order and follow
// retyping and deletion at the latest state and as of every version (checked
// against a model), and a damaged index fails the whole call.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/data/graph/graph_type_index_record.h"
#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

// Gives each test its own store, service and graph `g`. The tests write through the service and
// read back by type; only the damage test puts raw index rows straight into the store.
class GraphServiceTypesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(service_.catalog().create_graph(g_)); }

  // Every id the pages of one listing hold, chained by cursor.
  std::vector<std::string> listed(std::string type, uint64_t limit, const ReadSelector& selector = read_latest()) {
    std::vector<std::string> ids;
    std::optional<std::string> cursor;
    // The guard stops a cursor that never advances from looping for ever. A hundred pages are
    // ample, since the tests that chain pages hold at most seven ids, even at one id a page.
    for (int guard = 0; guard < 100; ++guard) {
      auto page = service_.nodes().nodes_by_type_with_selector(g_, type_name(type), cursor, limit, selector);
      EXPECT_TRUE(page.has_value()) << page.error().debug_string();
      if (!page) break;
      // These checks run on every page of every listing: a page may be shorter than the limit but
      // not longer, and a cursor is present exactly when more nodes follow.
      EXPECT_LE(page->nodes.size(), limit);
      EXPECT_EQ(page->has_more, page->next_cursor.has_value());
      for (const auto& node : page->nodes) ids.push_back(node.node_id.as_str());
      if (!page->has_more) break;
      EXPECT_EQ(*page->next_cursor, ids.back());
      cursor = page->next_cursor;
    }
    return ids;
  }
  // Writes a node whose properties are constant, so only its type varies, and returns the commit
  // version for later reads as of that point. A failed write gives 0, which is also recorded as a
  // test failure.
  uint64_t typed(std::string id, std::optional<std::string> type) {
    auto written = service_.nodes().upsert_node(g_, node_id(std::move(id)), node_data(R"({"p":1})", std::move(type)));
    EXPECT_TRUE(written.has_value());
    return written ? written->commit.version.get() : 0;
  }

  // Members are initialised in declaration order, and `service_` is obtained from `store_`, so the
  // store has to stay declared first.
  GraphStore store_{false};
  GraphService service_ = store_.service();
  GraphName g_ = graph_name("g");
};

using GraphTypesIds = std::vector<std::string>;

TEST_F(GraphServiceTypesTest, ListsFollowTheIndexThroughRetypingDeletionAndVersions) {
  const uint64_t untyped = typed("b", std::nullopt);
  const uint64_t typed_b = typed("b", "Person");
  typed("a", "Person");
  typed("c", "Place");
  typed("ab", "Personal");  // a type whose name extends another's
  EXPECT_EQ(listed("Person", 10), (GraphTypesIds{"a", "b"}));
  EXPECT_EQ(listed("Place", 10), (GraphTypesIds{"c"}));
  EXPECT_EQ(listed("Robot", 10), GraphTypesIds{});
  // Here the node id `b` is passed as a type name: an untyped node must not show up under any
  // type, not even its own id.
  EXPECT_EQ(listed("b", 10, read_at_version(core::CommitVersion(untyped))), GraphTypesIds{});
  EXPECT_EQ(listed("Person", 10, read_at_version(core::CommitVersion(untyped))), GraphTypesIds{});
  EXPECT_EQ(listed("Person", 10, read_at_version(core::CommitVersion(typed_b))), (GraphTypesIds{"b"}));

  // The page holds the nodes as a point read sees them.
  ASSERT_OK_AND_ASSIGN(auto page, service_.nodes().nodes_by_type(g_, type_name("Person"), std::nullopt, 10));
  ASSERT_OK_AND_ASSIGN(auto a, service_.nodes().get_node(g_, node_id("a")));
  EXPECT_EQ(page.nodes.front(), *a);

  // This version falls between the retyping of `a` and the deletion of `c`, so a read there sees
  // both under `Place`, while the latest state has only `a`.
  const uint64_t retyped = typed("a", "Place");
  ASSERT_OK(service_.nodes().delete_node(g_, node_id("c")));
  EXPECT_EQ(listed("Person", 10), (GraphTypesIds{"b"}));
  EXPECT_EQ(listed("Place", 10), (GraphTypesIds{"a"}));
  EXPECT_EQ(listed("Place", 10, read_at_version(core::CommitVersion(retyped))), (GraphTypesIds{"a", "c"}));

  // One per page: cursors are the first and second id; any text may resume.
  typed("d", "Person");
  // Node `c` was deleted as a `Place` and returns as a `Person`, so the type now holds b, c, d and
  // pages of one need three calls.
  typed("c", "Person");
  ASSERT_OK_AND_ASSIGN(auto first, service_.nodes().nodes_by_type(g_, type_name("Person"), std::nullopt, 1));
  EXPECT_EQ(first.next_cursor, "b");
  ASSERT_OK_AND_ASSIGN(auto second, service_.nodes().nodes_by_type(g_, type_name("Person"), first.next_cursor, 1));
  EXPECT_EQ(second.next_cursor, "c");
  ASSERT_OK_AND_ASSIGN(auto third, service_.nodes().nodes_by_type(g_, type_name("Person"), second.next_cursor, 1));
  EXPECT_EQ(third.nodes.size(), 1u);
  // The last page is full, yet nothing follows it: `has_more` depends on a further node, not on
  // the page reaching its limit.
  EXPECT_FALSE(third.has_more);
  EXPECT_FALSE(third.next_cursor);
  // The escape ends before `z`, which is no hex digit, so the cursor is `b`, byte 1, `z`. It names
  // no node and sorts after `b` and before `c`, leaving c and d.
  ASSERT_OK_AND_ASSIGN(auto between, service_.nodes().nodes_by_type(g_, type_name("Person"), std::string("b\x01z"), 5));
  ASSERT_EQ(between.nodes.size(), 2u);
  EXPECT_EQ(between.nodes[0].node_id.as_str(), "c");
}

TEST_F(GraphServiceTypesTest, PagesAgreeWithTheModelAtEveryVersion) {
  const std::vector<std::string> ids = {"a", "ab", "abc", "b", "ba", "c", "zz"};
  const std::vector<std::optional<std::string>> types = {std::nullopt, "A", "B", "AB"};
  // The fixed seed replays the same sequence of writes on each run, so a failure can be
  // reproduced.
  std::mt19937_64 rng{32110};
  std::map<std::string, std::optional<std::string>> model;
  std::vector<std::pair<uint64_t, std::map<std::string, std::optional<std::string>>>> snapshots;
  for (int step = 0; step < 60; ++step) {
    const std::string& id = ids[rng() % ids.size()];
    if (rng() % 5 == 0) {
      ASSERT_OK_AND_ASSIGN(auto deleted, service_.nodes().delete_node(g_, node_id(id)));
      // Deleting an absent node makes no commit, so there is no version to record and the model
      // has not changed.
      if (!deleted.deleted) continue;
      model.erase(id);
      snapshots.emplace_back(deleted.commit->version.get(), model);
    } else {
      const auto& type = types[rng() % types.size()];
      model[id] = type;
      // The model is updated before this line, so the copy stored beside the version is the state
      // that commit produced.
      snapshots.emplace_back(typed(id, type), model);
    }
  }
  // Version 0 stands for the latest state, which the loop below reads with the latest selector
  // instead of a version.
  snapshots.emplace_back(0, model);
  for (const auto& [version, state] : snapshots) {
    const ReadSelector selector = version ? read_at_version(core::CommitVersion(version)) : read_latest();
    // `AB` extends `A`, so a scan that matched type names by prefix would mix their nodes and miss
    // the model.
    for (const char* type : {"A", "B", "AB"}) {
      GraphTypesIds want;
      for (const auto& [id, t] : state) {
        // An empty optional equals no string, so untyped nodes drop out. The map iterates in text
        // order, which is the order the pages must have.
        if (t == type) want.push_back(id);
      }
      for (uint64_t limit : {1, 2, 100}) {
        EXPECT_EQ(listed(type, limit, selector), want) << type << " limit " << limit << " version " << version;
      }
    }
  }
}

TEST_F(GraphServiceTypesTest, UnknownGraphsAndDamagedIndexRowsFail) {
  // Limit 0 asks for no nodes but must still report the missing graph rather than return an empty
  // page.
  for (uint64_t limit : {0, 5}) {
    test::expect_error(service_.nodes().nodes_by_type(graph_name("nope"), type_name("A"), std::nullopt, limit),
                       "not_found.engine.graph", "graph does not exist");
  }
  typed("a", "A");
  // An index row left behind for a node that has no row.
  store_.put_raw(persistence::encode_graph_type_index_key(service_.space(), g_, type_name("A"), node_id("b")),
                 RowClass::GraphTypeIndex, encode_graph_type_index_record(g_, type_name("A"), node_id("b")));
  // Limit 0 reads no index row; a page that stops before the orphan is whole.
  ASSERT_OK_AND_ASSIGN(auto empty, service_.nodes().nodes_by_type(g_, type_name("A"), std::nullopt, 0));
  EXPECT_TRUE(empty.nodes.empty());
  EXPECT_FALSE(empty.has_more);
  // The page holds `a` and knows that another index row follows, but it does not need the node
  // behind that row, so the orphan goes unreported.
  ASSERT_OK_AND_ASSIGN(auto before, service_.nodes().nodes_by_type(g_, type_name("A"), std::nullopt, 1));
  EXPECT_EQ(before.next_cursor, "a");
  test::expect_error(service_.nodes().nodes_by_type(g_, type_name("A"), std::nullopt, 2), "data_loss.engine.graph_index",
                     "graph type index names a node with no visible row");

  // An index row whose value names another node.
  typed("c", "C");
  // Replaces the good row that writing `c` produced: the key still says `c`, the value says `d`.
  // Node `c` exists, so the failure comes from the mismatch and not from a missing node.
  store_.put_raw(persistence::encode_graph_type_index_key(service_.space(), g_, type_name("C"), node_id("c")),
                 RowClass::GraphTypeIndex, encode_graph_type_index_record(g_, type_name("C"), node_id("d")));
  EXPECT_ERROR_CODE(service_.nodes().nodes_by_type(g_, type_name("C"), std::nullopt, 5),
                    "data_loss.engine.graph_type_index_record");
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
