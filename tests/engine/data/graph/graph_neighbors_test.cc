// Neighbors: pages chained by cursor agree with a model of the graph for
// every node, direction, edge-type filter and page size, at the latest state
// and as of earlier versions; cursor refusals, cursors carried across legs and
// edge types, and damaged adjacency data.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

// Joins the four cursor components. It is a control byte, so printed cursors in failure messages
// run their parts together.
constexpr std::string_view kNeighborSep = "\x1f";

// Stamp of the commit that last wrote a row. Hits report it, so the model must restamp on an
// overwrite as well as on a first write.
struct NeighborModelRow {
  uint64_t version = 0;
  uint64_t timestamp = 0;
};

// Node contents paired with the stamp of their latest upsert; writing an edge at the node leaves
// this stamp alone.
struct NeighborModelNode {
  GraphNodeData data;
  NeighborModelRow row;
};

// Edge contents paired with the stamp of their latest upsert, which may be newer or older than the
// stamps of its two end nodes.
struct NeighborModelEdge {
  GraphEdgeData data;
  NeighborModelRow row;
};

using NeighborModelTriple = std::tuple<std::string, std::string, std::string>;

// The whole graph at one version, with edges keyed by source, type and destination. Both ends of
// each edge must be present in `nodes`, because `expected` looks the neighbor up with `at`. It is
// a plain value, so a copy taken as a snapshot is untouched by later steps.
struct NeighborModelState {
  std::map<std::string, NeighborModelNode> nodes;
  std::map<NeighborModelTriple, NeighborModelEdge> edges;
};

// Several ids are prefixes of others (a, ab, abc and b, ba), so a listing that let one node's rows
// run into those of a longer id would return extra hits.
const std::vector<std::string> kNeighborModelIds = {"a", "ab", "abc", "b", "ba", "c", "q"};
// "a" < "ab" < "b" in text order, though the keys store shorter texts first.
const std::vector<std::string> kNeighborModelTypes = {"a", "ab", "b"};

// Gives each test its own store holding one empty graph, "g". Tests fill it through `node`, `edge`
// or the service, then compare pages either with short labels or with the hits computed from a
// model.
class GraphServiceNeighborsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can rely on the graph being
  // there.
  void SetUp() override { ASSERT_OK(service_.catalog().create_graph(g_)); }

  // Spells out the cursor text expected after a given hit. The destination is that of the edge:
  // listing x, the incoming edge a -t-> x gives i, t, a, x, while the outgoing edge x -a-> c gives
  // o, a, c, c, with neighbor and destination equal.
  std::string cursor_of(std::string_view leg, std::string_view type, std::string_view neighbor,
                        std::string_view destination) {
    return std::string(leg) + std::string(kNeighborSep) + std::string(type) + std::string(kNeighborSep) +
           std::string(neighbor) + std::string(kNeighborSep) + std::string(destination);
  }

  // "<i|o>:<type>:<neighbor>" of each hit.
  static std::vector<std::string> labels(const GraphNeighborPage& page) {
    // A self-loop yields two labels when both legs are listed: the edge x -a-> x becomes "i:a:x"
    // and "o:a:x".
    std::vector<std::string> out;
    for (const auto& hit : page.neighbors) {
      out.push_back(std::string(hit.direction == GraphDirection::Outgoing ? "o" : "i") + ":" +
                    hit.edge.edge_type.as_str() + ":" + hit.node.node_id.as_str());
    }
    return out;
  }

  // The assertion returns from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well.
  void node(std::string id) { ASSERT_OK(service_.nodes().upsert_node(g_, node_id(std::move(id)), node_data())); }
  // Writes the edge with default data, for tests that look at order and cursors rather than at
  // contents. Wrap calls as for `node`.
  void edge(std::string src, std::string type, std::string dst) {
    ASSERT_OK(service_.edges().upsert_edge(g_, node_id(std::move(src)), edge_type(std::move(type)), node_id(std::move(dst)),
                                   edge_data()));
  }

  // The hits the model says `id` has, incoming (by type, then source) before
  // outgoing (by type, then destination).
  std::vector<GraphNeighbor> expected(const NeighborModelState& state, const std::string& id,
                                      GraphDirection direction, const std::optional<std::string>& type) {
    std::vector<GraphNeighbor> out;
    // An absent node has no hits, which matches the service answering with an empty page instead
    // of an error.
    if (!state.nodes.contains(id)) return out;
    for (GraphDirection leg : {GraphDirection::Incoming, GraphDirection::Outgoing}) {
      if (direction != GraphDirection::Both && direction != leg) continue;
      // The model's edges are sorted by source first, which is the wrong order for the incoming
      // leg. For x, the edges (a, b, x) and (b, a, x) are visited in that order, yet type a must
      // be listed before type b; keying by type and neighbor puts them right.
      std::map<std::pair<std::string, std::string>, GraphNeighbor> ordered;
      for (const auto& [triple, edge] : state.edges) {
        const auto& [src, t, dst] = triple;
        // A self-loop passes this test on both legs, since its source and its destination both
        // equal `id`.
        if ((leg == GraphDirection::Outgoing ? src : dst) != id || (type && t != *type)) continue;
        const std::string& other = leg == GraphDirection::Outgoing ? dst : src;
        const NeighborModelNode& n = state.nodes.at(other);
        // Keys cannot collide within a leg: one end is fixed to `id`, so type and neighbor
        // identify the edge. The last field stays empty, so the listing must return these hits
        // without a target status.
        ordered.emplace(std::pair{t, other},
                        GraphNeighbor{GraphNode{g_, node_id(other), n.data, n.row.version, n.row.timestamp},
                                      GraphEdge{g_, node_id(src), edge_type(t), node_id(dst), edge.data,
                                                edge.row.version, edge.row.timestamp},
                                      leg, std::nullopt});
      }
      for (auto& [key, hit] : ordered) out.push_back(std::move(hit));
    }
    return out;
  }

  // Every page of one listing, chained by cursor.
  void expect_chained(const NeighborModelState& state, const ReadSelector& selector, const std::string& id,
                      GraphDirection direction, const std::optional<std::string>& type, uint64_t limit) {
    SCOPED_TRACE(id + " direction " + std::string(name(direction)) + " type " + type.value_or("*") + " limit " +
                 std::to_string(limit));
    const auto want = expected(state, id, direction, type);
    std::optional<GraphEdgeType> filter;
    if (type) filter = edge_type(*type);
    std::vector<GraphNeighbor> got;
    std::optional<std::string> cursor;
    size_t pages = 0;
    while (true) {
      // The selector is the same for each page, so the whole chain reads one state of the graph;
      // what moves between calls is the cursor.
      auto page = service_.edges().neighbors_with_selector(g_, node_id(id), direction, filter, cursor, limit, selector);
      ASSERT_TRUE(page.has_value()) << page.error().debug_string();
      ++pages;
      ASSERT_LE(page->neighbors.size(), limit);
      ASSERT_EQ(page->has_more, page->next_cursor.has_value());
      // A page may come up short when it is the last one. A short page that still promised more
      // would hide a hit dropped at the boundary.
      if (page->has_more) {
        ASSERT_EQ(page->neighbors.size(), limit);
      }
      for (auto& hit : page->neighbors) got.push_back(std::move(hit));
      if (!page->has_more) break;
      // Ends the loop if a cursor stops advancing. Pages that promise more are full and limits
      // here are at least 1, so a correct chain still has a hit left after this many pages.
      ASSERT_LE(pages, want.size()) << "more pages than hits";
      cursor = page->next_cursor;
    }
    // Compares whole hits in order, so a lost, repeated or misplaced hit fails, and so does a
    // wrong version, timestamp or payload.
    EXPECT_EQ(got, want);
    // Rounds up: 7 hits at limit 3 give (7 + 2) / 3 = 3 pages. Six hits give 2, so a last page
    // that is exactly full must not lead to an empty one. No hits still cost one call.
    EXPECT_EQ(pages, want.empty() ? 1 : (want.size() + limit - 1) / limit);
  }

  // Must be declared before `service_`, which is built from it; members are initialized in
  // declaration order.
  GraphStore store_{false};
  GraphService service_ = store_.service();
  GraphName g_ = graph_name("g");
};

TEST_F(GraphServiceNeighborsTest, PagesChainWithoutLossOrRepeatAgainstTheModelAtEveryVersion) {
  // The seed is fixed and the standard defines this engine's output. Choices are made with %
  // instead of a library distribution, whose results may differ between implementations, so a
  // failing step can be reproduced.
  std::mt19937_64 rng{32105};
  auto pick = [&rng](const std::vector<std::string>& items) { return items[rng() % items.size()]; };
  NeighborModelState model;
  // Commit version and the complete model right after that commit, in commit order.
  std::vector<std::pair<uint64_t, NeighborModelState>> snapshots;
  auto noted = [](const DataCommitReceipt& commit) {
    return NeighborModelRow{commit.version.get(), commit.timestamp.get()};
  };
  for (int step = 0; step < 140; ++step) {
    // Out of 100: 0 to 24 upserts a node, 25 to 27 deletes one, 28 to 87 upserts an edge and 88 to
    // 99 deletes an edge. Node deletions are kept rare because each also removes the node's edges.
    const int op = static_cast<int>(rng() % 100);
    // With fewer than three live nodes the step writes a node whatever was drawn. This also keeps
    // `rng() % model.nodes.size()` in the edge branch from dividing by zero.
    if (op < 25 || model.nodes.size() < 3) {
      const std::string id = pick(kNeighborModelIds);
      auto data = node_data(rng() % 2 ? std::optional<std::string_view>(R"({"s":1})") : std::nullopt);
      ASSERT_OK_AND_ASSIGN(auto written, service_.nodes().upsert_node(g_, node_id(id), data));
      // An id already present gets new data and a new stamp, while its edges stay as they were.
      model.nodes[id] = NeighborModelNode{data, noted(written.commit)};
      snapshots.emplace_back(written.commit.version.get(), model);
    } else if (op < 28) {
      const std::string id = pick(kNeighborModelIds);
      ASSERT_OK_AND_ASSIGN(auto deleted, service_.nodes().delete_node(g_, node_id(id)));
      // Deleting an absent id changes nothing, so there is no state to record. `deleted.commit` is
      // read only after this check.
      if (!deleted.deleted) continue;
      model.nodes.erase(id);
      // Deleting a node takes its edges with it in both directions, under the same version.
      // Leaving them in the model would also break the `at` lookup in `expected`.
      std::erase_if(model.edges, [&](const auto& entry) {
        return std::get<0>(entry.first) == id || std::get<2>(entry.first) == id;
      });
      snapshots.emplace_back(deleted.commit->version.get(), model);
    } else if (op < 88) {
      // Between live nodes; self-loops and parallel edges of several types come up often.
      auto it = model.nodes.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(rng() % model.nodes.size()));
      auto jt = model.nodes.begin();
      std::advance(jt, static_cast<std::ptrdiff_t>(rng() % model.nodes.size()));
      NeighborModelTriple triple{it->first, pick(kNeighborModelTypes), jt->first};
      auto data = edge_data(static_cast<double>(rng() % 8));
      ASSERT_OK_AND_ASSIGN(auto written, service_.edges().upsert_edge(g_, node_id(std::get<0>(triple)),
                                                              edge_type(std::get<1>(triple)),
                                                              node_id(std::get<2>(triple)), data));
      // Writing an existing triple again replaces its weight and stamp; it does not add a second
      // edge.
      model.edges.insert_or_assign(triple, NeighborModelEdge{data, noted(written.commit)});
      snapshots.emplace_back(written.commit.version.get(), model);
    } else if (!model.edges.empty()) {
      // Reached when there is an edge to remove; otherwise the step does nothing and records no
      // snapshot.
      auto it = model.edges.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(rng() % model.edges.size()));
      const auto [src, type, dst] = it->first;
      ASSERT_OK_AND_ASSIGN(auto deleted, service_.edges().delete_edge(g_, node_id(src), edge_type(type), node_id(dst)));
      // The triple came from the model, so the store must have it too. A false here means the two
      // drifted apart before any listing was compared.
      ASSERT_TRUE(deleted.deleted);
      model.edges.erase(it);
      snapshots.emplace_back(deleted.commit->version.get(), model);
    }
  }
  // The workload reaches the shapes that matter.
  size_t self_loops = 0;
  for (const auto& [triple, e] : model.edges) self_loops += std::get<0>(triple) == std::get<2>(triple) ? 1 : 0;
  // These guards look at the final graph. If a change to the draws thinned it out, the comparisons
  // below could pass while checking next to nothing.
  ASSERT_GT(self_loops, 0u);
  ASSERT_GT(model.edges.size(), 15u);

  // No value means no filter, and "zz" is a type that is never written, so it must give one empty
  // page.
  std::vector<std::optional<std::string>> filters = {std::nullopt, "zz"};
  for (const auto& type : kNeighborModelTypes) filters.push_back(type);
  // Per state this runs 7 ids, 3 directions, 5 filters and 3 limits, or 315 chained listings.
  auto check_all = [&](const NeighborModelState& state, const ReadSelector& selector) {
    for (const auto& id : kNeighborModelIds) {
      for (auto direction : {GraphDirection::Outgoing, GraphDirection::Incoming, GraphDirection::Both}) {
        for (const auto& filter : filters) {
          // Limit 1 puts a page boundary after each hit. Limit 1000 fits everything in one page,
          // as a node has at most 3 types times 7 neighbors on each of 2 legs, or 42 hits.
          for (uint64_t limit : {1, 3, 1000}) {
            ASSERT_NO_FATAL_FAILURE(expect_chained(state, selector, id, direction, filter, limit));
          }
        }
      }
    }
  };
  ASSERT_NO_FATAL_FAILURE(check_all(model, read_latest()));
  // Takes every twentieth snapshot, starting from the first commit, which holds a single node. The
  // reads run after all the writes, so later overwrites and deletions must not show in them.
  for (size_t i = 0; i < snapshots.size(); i += 20) {
    SCOPED_TRACE("as of version " + std::to_string(snapshots[i].first));
    ASSERT_NO_FATAL_FAILURE(check_all(snapshots[i].second, read_at_version(core::CommitVersion(snapshots[i].first))));
  }
}

TEST_F(GraphServiceNeighborsTest, PageBoundariesFallInsideLegsAndTypesAndBetweenLegs) {
  for (const char* id : {"x", "a", "b", "c"}) ASSERT_NO_FATAL_FAILURE(node(id));
  ASSERT_NO_FATAL_FAILURE(edge("a", "t", "x"));
  ASSERT_NO_FATAL_FAILURE(edge("b", "t", "x"));
  // Types are written as ab, a, b, so the order of the listing cannot come from the order of the
  // writes.
  ASSERT_NO_FATAL_FAILURE(edge("x", "ab", "c"));
  ASSERT_NO_FATAL_FAILURE(edge("x", "a", "c"));
  ASSERT_NO_FATAL_FAILURE(edge("x", "b", "a"));
  ASSERT_NO_FATAL_FAILURE(edge("x", "a", "x"));

  ASSERT_OK_AND_ASSIGN(auto all, service_.edges().neighbors(g_, node_id("x"), GraphDirection::Both, std::nullopt,
                                                    std::nullopt, 100));
  // The self-loop shows on both legs; types a, ab, b in text order.
  EXPECT_EQ(labels(all),
            (std::vector<std::string>{"i:a:x", "i:t:a", "i:t:b", "o:a:c", "o:a:x", "o:ab:c", "o:b:a"}));
  EXPECT_FALSE(all.has_more);
  EXPECT_FALSE(all.next_cursor);

  // Two per page: the first boundary inside the incoming "t" type, the next between the legs.
  ASSERT_OK_AND_ASSIGN(auto first, service_.edges().neighbors(g_, node_id("x"), GraphDirection::Both, std::nullopt,
                                                      std::nullopt, 2));
  // The cursor names the last hit returned, "i:t:a", and the next page starts just past it.
  EXPECT_EQ(*first.next_cursor, cursor_of("i", "t", "a", "x"));
  // Limit 1 ends this page on the last incoming hit, which puts the next boundary exactly between
  // the legs.
  ASSERT_OK_AND_ASSIGN(auto second, service_.edges().neighbors(g_, node_id("x"), GraphDirection::Both, std::nullopt,
                                                       first.next_cursor, 1));
  EXPECT_EQ(labels(second), (std::vector<std::string>{"i:t:b"}));
  // The cursor still names the incoming leg although that leg is used up; the following page has
  // to cross over by itself.
  EXPECT_EQ(*second.next_cursor, cursor_of("i", "t", "b", "x"));
  ASSERT_OK_AND_ASSIGN(auto third, service_.edges().neighbors(g_, node_id("x"), GraphDirection::Both, std::nullopt,
                                                      second.next_cursor, 2));
  EXPECT_EQ(labels(third), (std::vector<std::string>{"o:a:c", "o:a:x"}));
  // On the outgoing leg the destination is the neighbor itself.
  EXPECT_EQ(*third.next_cursor, cursor_of("o", "a", "x", "x"));

  // Exactly limit remaining: no cursor; limit + 1: a cursor and then one hit.
  const std::string before_last = cursor_of("o", "a", "x", "x");
  // Two hits remain after "o:a:x", so limit 2 takes them all and must not promise another page.
  ASSERT_OK_AND_ASSIGN(auto exact, service_.edges().neighbors(g_, node_id("x"), GraphDirection::Both, std::nullopt,
                                                      before_last, 2));
  EXPECT_EQ(labels(exact), (std::vector<std::string>{"o:ab:c", "o:b:a"}));
  EXPECT_FALSE(exact.has_more);
  ASSERT_OK_AND_ASSIGN(auto short_by_one, service_.edges().neighbors(g_, node_id("x"), GraphDirection::Both, std::nullopt,
                                                             before_last, 1));
  EXPECT_TRUE(short_by_one.has_more);
  ASSERT_OK_AND_ASSIGN(auto last, service_.edges().neighbors(g_, node_id("x"), GraphDirection::Both, std::nullopt,
                                                     short_by_one.next_cursor, 1));
  EXPECT_EQ(labels(last), (std::vector<std::string>{"o:b:a"}));
  EXPECT_FALSE(last.next_cursor);

  // Pairs a request with a cursor that another direction or filter could have produced. `want`
  // holds the labels of everything left.
  struct CarriedCursorCase {
    GraphDirection direction;
    std::optional<std::string> type;
    std::string cursor;
    std::vector<std::string> want;
  };
  // A cursor acts as a position in the order of leg, type and neighbor, not as a reference to a
  // stored edge. For instance "aa" sorts between "a" and "ab", so the listing resumes at "ab"
  // although x has no edge of type "aa".
  const std::vector<CarriedCursorCase> cases = {
      // An incoming cursor asked for outgoing hits: the outgoing leg from its start.
      {GraphDirection::Outgoing, std::nullopt, cursor_of("i", "t", "b", "x"),
       {"o:a:c", "o:a:x", "o:ab:c", "o:b:a"}},
      // An outgoing cursor asked for incoming hits: that leg was finished.
      {GraphDirection::Incoming, std::nullopt, cursor_of("o", "a", "c", "c"), {}},
      // With a type: a cursor type after it finishes the leg, one before it restarts it.
      {GraphDirection::Outgoing, "ab", cursor_of("o", "b", "a", "a"), {}},
      {GraphDirection::Outgoing, "ab", cursor_of("o", "a", "x", "x"), {"o:ab:c"}},
      {GraphDirection::Outgoing, "a", cursor_of("o", "a", "c", "c"), {"o:a:x"}},
      // Without a type, a cursor naming a type the leg lacks resumes at the next type.
      {GraphDirection::Outgoing, std::nullopt, cursor_of("o", "aa", "zzz", "zzz"), {"o:ab:c", "o:b:a"}},
      {GraphDirection::Both, "t", cursor_of("i", "t", "a", "x"), {"i:t:b"}},
  };
  for (const auto& c : cases) {
    std::optional<GraphEdgeType> filter;
    if (c.type) filter = edge_type(*c.type);
    // Limit 10 exceeds the 7 hits x has in all, so each case must finish in one page.
    ASSERT_OK_AND_ASSIGN(auto page, service_.edges().neighbors(g_, node_id("x"), c.direction, filter, c.cursor, 10));
    EXPECT_EQ(labels(page), c.want) << c.cursor;
    EXPECT_FALSE(page.has_more);
    EXPECT_FALSE(page.next_cursor);
  }
}

TEST_F(GraphServiceNeighborsTest, CursorsAreRefusedExactlyAndBeforeAnythingElse) {
  ASSERT_NO_FATAL_FAILURE(node("a"));
  // A malformed cursor with the exact code and text it must produce, since callers can see both.
  struct RefusedCursorCase {
    std::string cursor;
    std::string_view code;
    std::string_view message;
  };
  constexpr std::string_view kComponents =
      "graph neighbor cursor does not have the four components this listing produces";
  constexpr std::string_view kLeg = "graph neighbor cursor names a direction this listing never produces";
  // Literals are split after \x1f because a hex escape takes in any hex digits that follow, such
  // as the "a" of a node id. The last three cases fix the order of the checks: the first has an
  // empty destination, a reserved type and an empty neighbor, and reports the destination. A blank
  // id is refused as empty.
  const std::vector<RefusedCursorCase> cases = {
      {"", "invalid_argument.engine.graph_cursor", kComponents},
      {"o\x1f" "t\x1f" "a", "invalid_argument.engine.graph_cursor", kComponents},
      {"o\x1f" "t\x1f" "a\x1f" "a\x1f" "a", "invalid_argument.engine.graph_cursor", kComponents},
      {"b\x1f" "t\x1f" "a\x1f" "a", "invalid_argument.engine.graph_cursor", kLeg},
      {"O\x1f" "t\x1f" "a\x1f" "a", "invalid_argument.engine.graph_cursor", kLeg},
      {"out\x1f" "t\x1f" "a\x1f" "a", "invalid_argument.engine.graph_cursor", kLeg},
      {"\x1f" "t\x1f" "a\x1f" "a", "invalid_argument.engine.graph_cursor", kLeg},
      // The destination is checked first, then the edge type, then the neighbor.
      {"o\x1f" "_t\x1f" "\x1f", "invalid_argument.engine.graph_node_id", "graph node id must not be empty"},
      {"i\x1f" "_t\x1f" "\x1f" "a", "invalid_argument.engine.graph_edge_type_reserved",
       "graph edge type is reserved for engine internals"},
      {"i\x1f" "t\x1f" " \x1f" "a", "invalid_argument.engine.graph_node_id", "graph node id must not be empty"},
  };
  for (const auto& c : cases) {
    // Limit 0 would give an empty page with a good cursor, so it shows that the cursor is checked
    // before the limit can end the call early.
    for (uint64_t limit : {0, 5}) {
      test::expect_error(service_.edges().neighbors(g_, node_id("a"), GraphDirection::Both, std::nullopt, c.cursor, limit),
                         c.code, c.message);
    }
  }
  // The graph is checked before the cursor.
  EXPECT_ERROR_CODE(service_.edges().neighbors(graph_name("nope"), node_id("a"), GraphDirection::Both, std::nullopt,
                                       std::string("bad"), 5),
                    "not_found.engine.graph");
  // Limit 0 and a node that does not exist are empty pages, not errors.
  for (const char* id : {"a", "ghost"}) {
    // Node a has no edges yet, and the cursor names one that was not written. It has to be well
    // formed, not to match a stored edge.
    for (uint64_t limit : {0, 7}) {
      ASSERT_OK_AND_ASSIGN(auto page, service_.edges().neighbors(g_, node_id(id), GraphDirection::Both, std::nullopt,
                                                         cursor_of("o", "t", "a", "a"), limit));
      EXPECT_TRUE(page.neighbors.empty());
      EXPECT_FALSE(page.has_more);
      EXPECT_FALSE(page.next_cursor);
    }
  }
  // The largest limit cannot overflow the extra hit.
  ASSERT_NO_FATAL_FAILURE(edge("a", "t", "a"));
  // Fetching limit + 1 hits in 64 bits would wrap to 0 here and lose both hits of the self-loop.
  ASSERT_OK_AND_ASSIGN(auto unbounded, service_.edges().neighbors(g_, node_id("a"), GraphDirection::Both, std::nullopt,
                                                          std::nullopt, UINT64_MAX));
  EXPECT_EQ(labels(unbounded), (std::vector<std::string>{"i:t:a", "o:t:a"}));
  EXPECT_FALSE(unbounded.has_more);
}

TEST_F(GraphServiceNeighborsTest, HitsCarryBoundTargetStatusAndAMissingNeighborFailsTheCall) {
  ASSERT_NO_FATAL_FAILURE(node("a"));
  // Builds node data that has a binding and nothing else.
  auto bound = [](GraphBindingPrimitive primitive, std::string key) {
    GraphNodeData data;
    data.binding = binding_to(primitive, std::move(key));
    return data;
  };
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("kv_present"), bound(GraphBindingPrimitive::Kv, "k")));
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("kv_missing"), bound(GraphBindingPrimitive::Kv, "gone")));
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("vector"), bound(GraphBindingPrimitive::Vector, "v")));
  // Writes the key-value row "k" that kv_present points at. No row is written for "gone", and that
  // is the sole difference between the two Kv nodes.
  store_.put_raw(persistence::encode_user_key(persistence::RowTag::Kv, "default", RowBytes{'k'}), RowClass::Kv, {1});
  for (const char* other : {"kv_missing", "kv_present", "vector"}) ASSERT_NO_FATAL_FAILURE(edge("a", "t", other));
  // Type u sorts after t, so the unbound node a comes last and the indexes below follow as
  // kv_missing, kv_present, vector, a.
  ASSERT_NO_FATAL_FAILURE(edge("a", "u", "a"));
  ASSERT_OK_AND_ASSIGN(auto page, service_.edges().neighbors(g_, node_id("a"), GraphDirection::Outgoing, std::nullopt,
                                                     std::nullopt, 10));
  ASSERT_EQ(page.neighbors.size(), 4u);
  EXPECT_EQ(page.neighbors[0].target_status, GraphBindingTargetStatus::Missing);
  EXPECT_EQ(page.neighbors[1].target_status, GraphBindingTargetStatus::Present);
  // The vector binding reports Unsupported, not Missing, although no row was written for its key
  // either.
  EXPECT_EQ(page.neighbors[2].target_status, GraphBindingTargetStatus::Unsupported);
  EXPECT_EQ(page.neighbors[3].target_status, std::nullopt);

  // The neighbor's node row vanishes behind the service's back: no partial page.
  store_.commit_raw({persistence::RowDelete{store_.address(
      persistence::encode_graph_node_key(service_.space(), g_, node_id("vector")), RowClass::GraphNode)}});
  for (uint64_t limit : {1, 10}) {
    auto damaged = service_.edges().neighbors(g_, node_id("a"), GraphDirection::Both, std::nullopt, std::nullopt, limit);
    // In order the hits are i:u:a, o:t:kv_missing, o:t:kv_present, o:t:vector and o:u:a. Limit 1
    // reads the first two and succeeds; limit 10 reaches vector, and the whole call fails.
    if (limit == 1) {
      EXPECT_OK(damaged);  // the damage lies beyond the page and its extra hit
      continue;
    }
    test::expect_error(damaged, "data_loss.engine.graph_index", "stored graph edge index points at a missing node");
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
