// BFS and SSSP over adjacency indexes: the worked small cases with their
// exact visiting order, tree edges, limits and refusals, and seeded random
// graphs checked against a plain breadth-first queue and a plain Dijkstra
// that work on node ids, not on the index.
#include "engine/data/graph/graph_traversal.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

#include "graph_adjacency_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

using TraversalPositions = std::vector<uint64_t>;
using TraversalDepths = std::vector<std::optional<uint64_t>>;

// Full messages, compared exactly. BFS and SSSP share the first, and only SSSP gives the second.
constexpr std::string_view kTraversalNotFound = "graph node was not found in this snapshot";
constexpr std::string_view kTraversalNegative = "shortest-path distances require non-negative edge weights";

// Puts the options tests change most often first, an order that differs from the fields of
// GraphBfsOptions. By default there is no node limit and no type filter.
GraphBfsOptions bfs_options(uint64_t max_depth, GraphDirection direction = GraphDirection::Outgoing,
                            std::optional<uint64_t> max_nodes = std::nullopt,
                            GraphEdgeTypeFilter types = std::nullopt) {
  return GraphBfsOptions{max_depth, max_nodes, std::move(types), direction};
}

// An empty list makes a filter that lets no edge through. That differs from a filter of nullopt,
// which lets every edge through.
std::vector<GraphEdgeType> traversal_types(std::initializer_list<const char*> names) {
  std::vector<GraphEdgeType> out;
  for (const char* name : names) out.push_back(edge_type(name));
  return out;
}

TEST(GraphTraversalTest, BfsRecordsByDepthAndReportsWhatItsLimitsCutOff) {
  // Positions: a 0, b 1, c 2, d 3.
  const auto chain = adjacency_index_of(GraphTestGraph{{"a", "b", "c"}, {{"a", "t", "b"}, {"b", "t", "c"}}});
  // The star has three nodes at one depth, which lets a node limit cut in the middle of a level.
  const auto star =
      adjacency_index_of(GraphTestGraph{{"a", "b", "c", "d"}, {{"a", "t", "b"}, {"a", "t", "c"}, {"a", "t", "d"}}});
  const auto loop = adjacency_index_of(GraphTestGraph{{"a"}, {{"a", "t", "a"}}});
  // b's outgoing neighbor is c; its incoming one is a.
  const auto both = adjacency_index_of(GraphTestGraph{{"a", "b", "c"}, {{"b", "t", "c"}, {"a", "t", "b"}}});
  struct BfsCase {
    std::string name;
    // Points at one of the indexes above, which outlive the table, so cases can share an index.
    const GraphAdjacencyIndex* index;
    std::string start;
    GraphBfsOptions options;
    // Node positions in the order they were visited.
    TraversalPositions visited;
    // Indexed by position, not by visiting order, with nullopt for a node that was not reached.
    TraversalDepths depths;
    // Each edge is source, destination, type index and weight. The source is the node the search
    // came from, so following chain backwards gives {2, 1, ...} for the stored edge b to c.
    std::vector<GraphTraversalEdge> edges;
    // True only when a limit kept out a node that would otherwise have been visited. Reaching a
    // limit is not enough.
    bool truncated;
  };
  // Depth 1 on the chain leaves c one step too far, so it is truncated. Depth 0 from c is not,
  // since c has no outgoing edge. On the star a limit of 2 keeps a and b and cuts the rest, a
  // limit of exactly 4 cuts nothing, and a limit of 0 drops even the start node. Edges removed by
  // the type filter and self-loops lead to no new node, so they never cause truncation, even at
  // depth 0.
  const std::vector<BfsCase> cases = {
      {"depth one", &chain, "a", bfs_options(1), {0, 1}, {0, 1, std::nullopt}, {{0, 1, 0, 1.0}}, true},
      {"depth two", &chain, "a", bfs_options(2), {0, 1, 2}, {0, 1, 2}, {{0, 1, 0, 1.0}, {1, 2, 0, 1.0}}, false},
      {"depth zero", &chain, "a", bfs_options(0), {0}, {0, std::nullopt, std::nullopt}, {}, true},
      {"depth zero at the end", &chain, "c", bfs_options(0), {2}, {std::nullopt, std::nullopt, 0}, {}, false},
      {"two nodes of a star",
       &star,
       "a",
       bfs_options(5, GraphDirection::Outgoing, 2),
       {0, 1},
       {0, 1, std::nullopt, std::nullopt},
       {{0, 1, 0, 1.0}},
       true},
      {"every node of a star exactly",
       &star,
       "a",
       bfs_options(5, GraphDirection::Outgoing, 4),
       {0, 1, 2, 3},
       {0, 1, 1, 1},
       {{0, 1, 0, 1.0}, {0, 2, 0, 1.0}, {0, 3, 0, 1.0}},
       false},
      {"no node at all",
       &star,
       "a",
       bfs_options(5, GraphDirection::Outgoing, 0),
       {},
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       {},
       true},
      {"incoming chain",
       &chain,
       "c",
       bfs_options(9, GraphDirection::Incoming),
       {2, 1, 0},
       {2, 1, 0},
       {{2, 1, 0, 1.0}, {1, 0, 0, 1.0}},
       false},
      {"outgoing before incoming",
       &both,
       "b",
       bfs_options(9, GraphDirection::Both),
       {1, 2, 0},
       {1, 0, 1},
       {{1, 2, 0, 1.0}, {1, 0, 0, 1.0}},
       false},
      {"a type no edge carries",
       &chain,
       "a",
       bfs_options(9, GraphDirection::Both, std::nullopt, traversal_types({"nope"})),
       {0},
       {0, std::nullopt, std::nullopt},
       {},
       false},
      {"an empty type list",
       &chain,
       "a",
       bfs_options(0, GraphDirection::Both, std::nullopt, traversal_types({})),
       {0},
       {0, std::nullopt, std::nullopt},
       {},
       false},
      {"a self-loop", &loop, "a", bfs_options(9), {0}, {0}, {}, false},
      {"a self-loop at the depth limit", &loop, "a", bfs_options(0), {0}, {0}, {}, false},
  };
  for (const auto& c : cases) {
    ASSERT_OK_AND_ASSIGN(auto result, bfs(*c.index, node_id(c.start), c.options));
    EXPECT_EQ(result.visited, c.visited) << c.name;
    EXPECT_EQ(result.depths, c.depths) << c.name;
    EXPECT_EQ(result.edges, c.edges) << c.name;
    EXPECT_EQ(result.truncated, c.truncated) << c.name;
  }

  // Of several edges discovering one node in one step, the first in list
  // order (type index, then neighbor) is its tree edge; an already queued
  // node sets no truncation at the depth limit.
  const auto parallel = adjacency_index_of(
      GraphTestGraph{{"a", "b", "c"}, {{"a", "z", "b", 3.0}, {"a", "k", "b", 2.0}, {"a", "m", "c"}, {"b", "k", "c"}}});
  // The types sort as k 0, m 1, z 2, so a's list reads k to b (2.0), m to c, z to b (3.0). b is
  // discovered through k with weight 2.0, although the z edge was given first. At the limit b
  // still has an edge to c, but c is already queued and nothing is cut.
  ASSERT_OK_AND_ASSIGN(auto result, bfs(parallel, node_id("a"), bfs_options(1)));
  EXPECT_EQ(result.visited, (TraversalPositions{0, 1, 2}));
  EXPECT_EQ(result.edges, (std::vector<GraphTraversalEdge>{{0, 1, 0, 2.0}, {0, 2, 1, 1.0}}));
  EXPECT_FALSE(result.truncated);

  test::expect_error(bfs(chain, node_id("x"), bfs_options(1)), "not_found.engine.graph_node", kTraversalNotFound);
  // An index without nodes gives the same refusal as an unknown name.
  test::expect_error(bfs(adjacency_index_of(GraphTestGraph{}), node_id("a"), bfs_options(1)),
                     "not_found.engine.graph_node", kTraversalNotFound);
}

TEST(GraphTraversalTest, SsspFindsLeastDistancesKeepsTheFirstPredecessorAndRefusesNegativeWeights) {
  // Positions: a 0, b 1, c 2, d 3.
  const auto triangle = adjacency_index_of(
      GraphTestGraph{{"a", "b", "c"}, {{"a", "t", "b", 1.0}, {"a", "t", "c", 4.0}, {"b", "t", "c", 1.0}}});
  // c is first reached from a at 4. Settling b at 1 then offers 1 + 1 = 2, which replaces the
  // distance and moves the predecessor from a to b.
  ASSERT_OK_AND_ASSIGN(auto result, sssp_with(triangle, node_id("a"), GraphSsspOptions{}));
  EXPECT_EQ(result.source, 0u);
  EXPECT_EQ(result.distances, (std::vector<std::optional<double>>{0.0, 1.0, 2.0}));
  EXPECT_EQ(result.predecessors, (TraversalDepths{std::nullopt, 0, 1}));

  // Two paths of length 2 to d: through b (settled first, the smaller
  // position) and through c; b's relaxation comes first and stays.
  const auto diamond = adjacency_index_of(GraphTestGraph{
      {"a", "b", "c", "d"}, {{"a", "t", "c", 1.0}, {"a", "t", "b", 1.0}, {"c", "t", "d", 1.0}, {"b", "t", "d", 1.0}}});
  ASSERT_OK_AND_ASSIGN(result, sssp_with(diamond, node_id("a"), GraphSsspOptions{}));
  // Both routes cost 1 + 1 = 2. The second offer is equal, not smaller, so the predecessor stays
  // at position 1. The edge through c was given first, which shows that input order does not
  // decide.
  EXPECT_EQ(result.distances[3], 2.0);
  EXPECT_EQ(result.predecessors[3], 1u);
  // Incoming from d: both b and c at 1, a at 2 reached first through b.
  ASSERT_OK_AND_ASSIGN(result,
                       sssp_with(diamond, node_id("d"), GraphSsspOptions{std::nullopt, GraphDirection::Incoming}));
  EXPECT_EQ(result.distances, (std::vector<std::optional<double>>{2.0, 1.0, 1.0, 0.0}));
  EXPECT_EQ(result.predecessors, (TraversalDepths{1, 3, 3, std::nullopt}));

  const auto chain = adjacency_index_of(GraphTestGraph{{"a", "b", "c"}, {{"a", "t", "b", 2.0}, {"b", "t", "c", 3.0}}});
  ASSERT_OK_AND_ASSIGN(result,
                       sssp_with(chain, node_id("c"), GraphSsspOptions{std::nullopt, GraphDirection::Incoming}));
  // Walking backwards from c reaches b at 3 and then a at 3 + 2 = 5.
  EXPECT_EQ(result.distances, (std::vector<std::optional<double>>{5.0, 3.0, 0.0}));
  ASSERT_OK_AND_ASSIGN(result, sssp_with(chain, node_id("c"), GraphSsspOptions{}));
  // An unreachable node has no distance at all, rather than an infinite or very large one.
  EXPECT_EQ(result.distances, (std::vector<std::optional<double>>{std::nullopt, std::nullopt, 0.0}));
  // The source and unreachable nodes both lack a predecessor. Only the distance tells them apart.
  EXPECT_EQ(result.predecessors, (TraversalDepths{std::nullopt, std::nullopt, std::nullopt}));

  // Zero weights keep the predecessor's distance; a zero self-loop changes nothing.
  const auto zero = adjacency_index_of(
      GraphTestGraph{{"a", "b", "c"}, {{"a", "t", "b", 0.0}, {"b", "t", "c", 0.0}, {"a", "t", "a", 0.0}}});
  ASSERT_OK_AND_ASSIGN(result, sssp_with(zero, node_id("a"), GraphSsspOptions{}));
  EXPECT_EQ(result.distances, (std::vector<std::optional<double>>{0.0, 0.0, 0.0}));
  // The self-loop offers a a distance of 0, equal to the one it has. If equal offers were taken, a
  // would become its own predecessor.
  EXPECT_EQ(result.predecessors, (TraversalDepths{std::nullopt, 0, 1}));

  // A negative edge anywhere, even unreachable, refuses unless the filter
  // leaves its type out; an unknown source is reported first.
  const auto negative = adjacency_index_of(
      GraphTestGraph{{"a", "b", "x", "y"}, {{"a", "t", "b", 1.0}, {"x", "neg", "y", -1.0}, {"x", "t", "y", -0.0}}});
  struct NegativeCase {
    std::string source;
    GraphSsspOptions options;
    std::string_view code;  // empty: runs
  };
  // The only negative edge runs from x to y, out of reach of a, and still refuses the run in both
  // directions and when the filter names its type. Filtering to t lets it run: the weight -0.0
  // left there compares equal to zero and does not count as negative. Source q is unknown in the
  // same graph, so its not-found error shows that the source is checked before the weights.
  for (const auto& c : std::vector<NegativeCase>{
           {"a", GraphSsspOptions{}, "failed_precondition.engine.graph_negative_weight"},
           {"a", GraphSsspOptions{std::nullopt, GraphDirection::Incoming},
            "failed_precondition.engine.graph_negative_weight"},
           {"a", GraphSsspOptions{traversal_types({"t", "neg"}), GraphDirection::Outgoing},
            "failed_precondition.engine.graph_negative_weight"},
           {"a", GraphSsspOptions{traversal_types({"t"}), GraphDirection::Outgoing}, ""},
           {"a", GraphSsspOptions{traversal_types({}), GraphDirection::Outgoing}, ""},
           {"q", GraphSsspOptions{}, "not_found.engine.graph_node"},
       }) {
    auto ran = sssp_with(negative, node_id(c.source), c.options);
    if (c.code.empty()) {
      ASSERT_OK(ran);
    } else {
      test::expect_error(ran, c.code,
                         c.code == "not_found.engine.graph_node" ? kTraversalNotFound : kTraversalNegative);
    }
  }
  ASSERT_OK_AND_ASSIGN(result, sssp_with(negative, node_id("x"), GraphSsspOptions{traversal_types({"t"})}));
  // Positions are a 0, b 1, x 2, y 3. The edge of weight -0.0 is followed and gives y a distance
  // of zero.
  EXPECT_EQ(result.distances, (std::vector<std::optional<double>>{std::nullopt, std::nullopt, 0.0, 0.0}));
  ASSERT_OK_AND_ASSIGN(result, sssp_with(negative, node_id("x"), GraphSsspOptions{traversal_types({})}));
  // With an empty type list no edge is followed, so y is unreachable here and only the source has
  // a distance.
  EXPECT_EQ(result.distances, (std::vector<std::optional<double>>{std::nullopt, std::nullopt, 0.0, std::nullopt}));
  test::expect_error(sssp_with(adjacency_index_of(GraphTestGraph{}), node_id("a"), GraphSsspOptions{}),
                     "not_found.engine.graph_node", kTraversalNotFound);
}

// The graph as id-keyed neighbor lists for one direction and type filter,
// built from the raw edge list.
using ReferenceAdjacency = std::map<std::string, std::vector<std::pair<std::string, double>>>;

// Nodes with no followed edge get no entry, so a lookup may find nothing and users of the map must
// allow for that.
ReferenceAdjacency reference_adjacency(const GraphTestGraph& graph, GraphDirection direction,
                                       const std::optional<std::set<std::string>>& types) {
  ReferenceAdjacency adjacency;
  for (const auto& edge : graph.edges) {
    if (types && !types->contains(edge.type)) continue;
    // For Both, each edge is entered from either end. A self-loop then appears twice in its node's
    // list, which changes neither depths nor distances.
    if (direction != GraphDirection::Incoming) adjacency[edge.src].emplace_back(edge.dst, edge.weight);
    if (direction != GraphDirection::Outgoing) adjacency[edge.dst].emplace_back(edge.src, edge.weight);
  }
  return adjacency;
}

// The result holds only the nodes that were reached, so a missing id means unreachable.
std::map<std::string, uint64_t> reference_bfs_depths(const ReferenceAdjacency& adjacency, const std::string& start) {
  std::map<std::string, uint64_t> depth{{start, 0}};
  std::deque<std::string> queue{start};
  while (!queue.empty()) {
    const std::string node = queue.front();
    queue.pop_front();
    auto found = adjacency.find(node);
    if (found == adjacency.end()) continue;
    for (const auto& [next, weight] : found->second) {
      // emplace fails for a node that already has a depth, so the first and smallest depth stays
      // and each node is queued once. Every queued node already has its own depth recorded, which
      // is why depth[node] can be read here.
      if (depth.emplace(next, depth[node] + 1).second) queue.push_back(next);
    }
  }
  return depth;
}

// Keeps the frontier as an ordered set of distance and id, so its first element is always the
// nearest open node. Weights must not be negative, as a node taken from the frontier is treated as
// final.
std::map<std::string, double> reference_dijkstra(const ReferenceAdjacency& adjacency, const std::string& source) {
  std::map<std::string, double> distance{{source, 0.0}};
  std::set<std::pair<double, std::string>> frontier{{0.0, source}};
  while (!frontier.empty()) {
    // Copied out, not bound by reference, because the next line erases the element.
    auto [d, node] = *frontier.begin();
    frontier.erase(frontier.begin());
    auto found = adjacency.find(node);
    if (found == adjacency.end()) continue;
    for (const auto& [next, weight] : found->second) {
      auto known = distance.find(next);
      // Equal offers are dropped too, so a settled node cannot return to the frontier over a
      // zero-weight edge.
      if (known != distance.end() && known->second <= d + weight) continue;
      // The old entry can only be found by its old distance, so it has to go before distance[next]
      // is overwritten. If c stood at 4 and is now offered 2, {4, c} is erased and {2, c} added,
      // leaving one entry per node.
      if (known != distance.end()) frontier.erase({known->second, next});
      distance[next] = d + weight;
      frontier.emplace(d + weight, next);
    }
  }
  return distance;
}

TEST(GraphTraversalTest, RandomGraphsAgreeWithAPlainQueueAndAPlainDijkstra) {
  struct RandomTraversalCase {
    // Only labels the case in failure output. The graph and the start nodes come from the fixed
    // seeds below.
    uint64_t seed;
    GraphDirection direction;
    std::optional<std::set<std::string>> types;
  };
  GraphTestShape shape;
  shape.nodes = 3000;
  shape.edges = 24000;
  shape.types = 3;
  shape.parts = 3;
  shape.isolated = 30;
  // Built once and shared by all cases. With fixed seeds for the graph and for the start nodes, a
  // failure can be repeated.
  const auto graph = random_test_graph(42, shape);
  const auto index = adjacency_index_of(graph);
  std::mt19937_64 rng(9);
  for (const auto& c : std::vector<RandomTraversalCase>{
           {1, GraphDirection::Outgoing, std::nullopt},
           {2, GraphDirection::Incoming, std::nullopt},
           {3, GraphDirection::Both, std::nullopt},
           {4, GraphDirection::Outgoing, std::set<std::string>{"t1"}},
           {5, GraphDirection::Both, std::set<std::string>{"t0", "t2"}},
       }) {
    const auto adjacency = reference_adjacency(graph, c.direction, c.types);
    // Stays nullopt when the case names no types, which means every type is followed.
    GraphEdgeTypeFilter filter;
    if (c.types) {
      filter.emplace();
      for (const auto& name : *c.types) filter->push_back(edge_type(name));
      filter->push_back(edge_type(*c.types->begin()));  // a repeat counts once
      // The reference lists know nothing of this name, so it must make no difference to the
      // result.
      filter->push_back(edge_type("absent"));
    }
    // A few starts per case, one of them isolated.
    for (int round = 0; round < 4; ++round) {
      // The first round starts at the last node, an isolated one: only the start itself is
      // reached, deepest stays 0 and the limit checks below are skipped.
      const std::string& start = round == 0 ? graph.nodes.back() : graph.nodes[rng() % graph.nodes.size()];
      const auto depths = reference_bfs_depths(adjacency, start);
      // max_depth is not optional, so the largest value serves as no limit, and nothing may then
      // be reported as cut off.
      ASSERT_OK_AND_ASSIGN(auto unlimited,
                           bfs(index, node_id(start), bfs_options(UINT64_MAX, c.direction, std::nullopt, filter)));
      EXPECT_FALSE(unlimited.truncated);
      // Fatal, since the checks below compare the two results node by node.
      ASSERT_EQ(unlimited.visited.size(), depths.size()) << c.seed;
      uint64_t deepest = 0;
      for (uint64_t p = 0; p < index.node_count(); ++p) {
        // The index works with positions and the reference with ids. The node list of the index
        // translates between them.
        auto expected = depths.find(index.nodes()[p].as_str());
        ASSERT_EQ(unlimited.depths[p], expected == depths.end() ? std::nullopt : std::optional(expected->second))
            << c.seed << " " << index.nodes()[p].as_str();
        if (expected != depths.end()) deepest = std::max(deepest, expected->second);
      }
      // Visiting order is by depth; every tree edge goes one level down.
      for (size_t i = 1; i < unlimited.visited.size(); ++i) {
        EXPECT_LE(unlimited.depths[unlimited.visited[i - 1]], unlimited.depths[unlimited.visited[i]]);
      }
      // Every visited node except the start was discovered through exactly one tree edge.
      ASSERT_EQ(unlimited.edges.size() + 1, unlimited.visited.size());
      for (const auto& edge : unlimited.edges) EXPECT_EQ(*unlimited.depths[edge.dst], *unlimited.depths[edge.src] + 1);

      // A depth limit keeps the nodes up to it and is truncated exactly when
      // a node lies one level further; a node limit keeps a prefix.
      if (deepest > 1) {
        const uint64_t limit = deepest / 2;
        ASSERT_OK_AND_ASSIGN(auto shallow,
                             bfs(index, node_id(start), bfs_options(limit, c.direction, std::nullopt, filter)));
        uint64_t within = 0;
        for (const auto& [id, depth] : depths) within += depth <= limit ? 1 : 0;
        EXPECT_EQ(shallow.visited.size(), within);
        EXPECT_TRUE(shallow.truncated);
        // Depths 0, 1 and 2 are all present here, so at least three nodes were visited and keep is
        // at least 1. That keeps keep - 1 below from wrapping, and since keep is less than the
        // full count, the result must be truncated.
        const uint64_t keep = unlimited.visited.size() / 3;
        ASSERT_OK_AND_ASSIGN(auto few, bfs(index, node_id(start), bfs_options(UINT64_MAX, c.direction, keep, filter)));
        EXPECT_EQ(few.visited, TraversalPositions(unlimited.visited.begin(), unlimited.visited.begin() + keep));
        // The start has no tree edge, so keep nodes come with keep - 1 edges, again a prefix of
        // the unlimited run.
        EXPECT_EQ(few.edges,
                  std::vector<GraphTraversalEdge>(unlimited.edges.begin(), unlimited.edges.begin() + keep - 1));
        EXPECT_TRUE(few.truncated);
      }

      const auto distances = reference_dijkstra(adjacency, start);
      ASSERT_OK_AND_ASSIGN(auto paths, sssp_with(index, node_id(start), GraphSsspOptions{filter, c.direction}));
      for (uint64_t p = 0; p < index.node_count(); ++p) {
        auto expected = distances.find(index.nodes()[p].as_str());
        // Compared without a tolerance: the distance must equal the reference's sum to the last
        // bit.
        ASSERT_EQ(paths.distances[p], expected == distances.end() ? std::nullopt : std::optional(expected->second))
            << c.seed << " " << index.nodes()[p].as_str();
        // A predecessor exists exactly for the nodes that were reached, other than the source.
        ASSERT_EQ(paths.predecessors[p].has_value(), paths.distances[p].has_value() && p != paths.source);
        if (!paths.predecessors[p]) continue;
        // Some followed edge from the predecessor accounts for the distance exactly.
        const auto& from = adjacency.at(index.nodes()[*paths.predecessors[p]].as_str());
        // Predecessors are not compared with a reference, because several may be equally good.
        // Parallel edges with different weights may also join the two nodes, so one edge that fits
        // is enough.
        bool accounted = false;
        for (const auto& [next, weight] : from) {
          accounted = accounted || (next == index.nodes()[p].as_str() &&
                                    weight + *paths.distances[*paths.predecessors[p]] == *paths.distances[p]);
        }
        EXPECT_TRUE(accounted) << index.nodes()[p].as_str();
      }
    }
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
