// The analytics converters: positions of one adjacency index back to node
// ids, every map built in the index's node order (which is byte order, the
// order the result maps keep), so each is filled at its end in one array.
#include "executor/graph/graph_analytics_convert.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "executor/graph/graph_convert.h"

namespace morvex::executor::executor {

namespace graph_analytics_convert {

// The id at `position`, or none when the index does not hold it.
const std::string* node_text(const engine_graph::GraphAdjacencyIndex& index, uint64_t position) {
  // Positions count from 0, so with five nodes position 4 is the last one held and 5 gives null.
  // The returned pointer refers to the index's own text, so it must be used or copied while the
  // index is alive.
  if (position >= index.node_count()) return nullptr;
  return &index.nodes()[position].as_str();
}

// For lists that must keep one entry per input position, such as visited nodes and edge ends. An
// unknown position becomes an empty string here, so a caller that has to tell the two apart calls
// node_text instead.
std::string node_text_or_empty(const engine_graph::GraphAdjacencyIndex& index, uint64_t position) {
  const std::string* text = node_text(index, position);
  return text == nullptr ? std::string() : *text;
}

// Walk orders (visited, tree edges) reach ids anywhere in the index: asking
// for the id a few steps ahead keeps the copy from waiting on memory.
constexpr size_t kIdPrefetchDistance = 16;

// Only a hint to the processor: no result depends on it. The bounds test is still needed, because
// forming the element's address from a position past the end would be undefined.
void prefetch_node_text(const engine_graph::GraphAdjacencyIndex& index, uint64_t position) {
  if (position < index.node_count()) __builtin_prefetch(&index.nodes()[position]);
}

// Edge types have their own numbering, so the bound is the number of types and not the number of
// nodes.
std::string edge_type_text(const engine_graph::GraphAdjacencyIndex& index, uint64_t type_index) {
  if (type_index >= index.edge_types().size()) return {};
  return index.edge_types()[type_index].as_str();
}

// One entry per node for a per-position list, as many as the shorter of the two.
template <class Value>
types::graph::NodeMap<Value> per_node_map(const engine_graph::GraphAdjacencyIndex& index,
                                          const std::vector<Value>& values) {
  types::graph::NodeMap<Value> out;
  // Three values for five nodes give entries for positions 0, 1 and 2 only; values beyond the last
  // node are dropped, as they have no id to stand under.
  const size_t count = std::min<size_t>(values.size(), index.node_count());
  out.reserve(count);
  for (size_t position = 0; position < count; ++position) {
    // append_ordered counts on ascending keys, which the position loop supplies. Filling the map
    // in another order would break its ordering.
    out.append_ordered(index.nodes()[position].as_str(), values[position]);
  }
  return out;
}

}  // namespace graph_analytics_convert

namespace gac = graph_analytics_convert;

error::ExecutorResult<engine_graph::GraphPersonalization> engine_graph_personalization(
    std::map<std::string, double> personalization) {
  engine_graph::GraphPersonalization weights;
  for (auto& [key, weight] : personalization) {
    // Map keys are const, so graph_node_id gets a copy of the text. A refused key returns at once
    // and the weights gathered so far are discarded.
    MORVEX_ASSIGN_OR_RETURN(auto node_id, graph_node_id(key));
    weights.emplace(std::move(node_id), weight);
  }
  return weights;
}

// A label is itself a node position, not a free group number. With nodes a, b, c and labels 0, 0,
// 2 the map reads a to a, b to a, c to c; with labels 0, 9, 2 node b falls back to itself.
types::graph::NodeTextMap representative_map(const engine_graph::GraphAdjacencyIndex& index,
                                             const std::vector<uint64_t>& labels) {
  types::graph::NodeTextMap out;
  const size_t count = std::min<size_t>(labels.size(), index.node_count());
  out.reserve(count);
  for (size_t position = 0; position < count; ++position) {
    const std::string& own = index.nodes()[position].as_str();
    const std::string* representative = gac::node_text(index, labels[position]);
    // The key is the node's own id, so keys keep ascending however far the representatives jump
    // about.
    out.append_ordered(own, representative == nullptr ? own : *representative);
  }
  return out;
}

output::Output graph_bfs_output(const engine_graph::GraphAdjacencyIndex& index, const engine_graph::GraphNodeId& start,
                                const engine_graph::GraphBfsResult& result) {
  types::graph::GraphBfsData data;
  data.graph = index.graph().as_str();
  data.start = start.as_str();
  const auto& visited = result.visited;
  data.visited.reserve(visited.size());
  for (size_t i = 0; i < visited.size(); ++i) {
    // Written as an addition because the size is unsigned: subtracting 16 from a shorter list
    // would wrap round to a huge number. With 20 visited nodes, steps 0 to 3 ask for entries 16 to
    // 19 and the rest ask for nothing.
    if (i + gac::kIdPrefetchDistance < visited.size()) gac::prefetch_node_text(index, visited[i + gac::kIdPrefetchDistance]);
    // Visit order is kept, and an unknown position still takes its place as an empty id, so the
    // list stays as long as the engine's.
    data.visited.push_back(gac::node_text_or_empty(index, visited[i]));
  }
  // Depths are present exactly for the visited positions; walked in position
  // order they fill the map in byte order.
  data.depths.reserve(result.visited.size());
  const size_t with_depth = std::min<size_t>(result.depths.size(), index.node_count());
  for (size_t position = 0; position < with_depth; ++position) {
    // The test asks whether a depth is present, not whether it is nonzero, so a depth of 0 gets
    // its entry.
    if (result.depths[position]) data.depths.append_ordered(index.nodes()[position].as_str(), *result.depths[position]);
  }
  const auto& edges = result.edges;
  data.edges.reserve(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    if (i + gac::kIdPrefetchDistance < edges.size()) {
      // Both ends are requested, since the two nodes of an edge can lie far apart in the index.
      gac::prefetch_node_text(index, edges[i + gac::kIdPrefetchDistance].src);
      gac::prefetch_node_text(index, edges[i + gac::kIdPrefetchDistance].dst);
    }
    const auto& edge = edges[i];
    data.edges.emplace_back(gac::node_text_or_empty(index, edge.src), gac::node_text_or_empty(index, edge.dst),
                            gac::edge_type_text(index, edge.edge_type), edge.weight);
  }
  data.truncated = result.truncated;
  return output::Output(output::GraphBfsResult{std::move(data)});
}

output::Output graph_sssp_output(const engine_graph::GraphAdjacencyIndex& index,
                                 engine_graph::GraphDirection direction, const engine_graph::GraphSsspResult& result) {
  types::graph::GraphSsspData data;
  data.graph = index.graph().as_str();
  // Here the result carries the source as a position, whereas the BFS answer is handed the start
  // id directly.
  data.source = gac::node_text_or_empty(index, result.source);
  data.direction = output_graph_direction(direction);
  const size_t count = std::min<size_t>(result.distances.size(), index.node_count());
  for (size_t position = 0; position < count; ++position) {
    // A node without a distance gets no entry at all, rather than a zero or an infinite value.
    if (result.distances[position]) {
      data.distances.append_ordered(index.nodes()[position].as_str(), *result.distances[position]);
    }
  }
  // The predecessor list is bounded by its own length, so it need not match the distance list.
  const size_t with_predecessor = std::min<size_t>(result.predecessors.size(), index.node_count());
  for (size_t position = 0; position < with_predecessor; ++position) {
    // A node is left out in two cases: it has no predecessor, or its predecessor's position is not
    // in the index. Skipping leaves the remaining keys in ascending order.
    if (!result.predecessors[position]) continue;
    const std::string* predecessor = gac::node_text(index, *result.predecessors[position]);
    if (predecessor == nullptr) continue;
    data.predecessors.append_ordered(index.nodes()[position].as_str(), *predecessor);
  }
  return output::Output(output::GraphSsspResult{std::move(data)});
}

output::Output graph_wcc_output(const engine_graph::GraphAdjacencyIndex& index,
                                const engine_graph::GraphComponents& components) {
  // The component count is taken from the engine's answer and not counted from the map.
  return output::Output(output::GraphWccResult{
      types::graph::GraphWccData{index.graph().as_str(), representative_map(index, components.labels),
                                 components.component_count}});
}

output::Output graph_lcc_output(const engine_graph::GraphAdjacencyIndex& index,
                                const std::vector<double>& coefficients) {
  return output::Output(output::GraphLccResult{
      types::graph::GraphLccData{index.graph().as_str(), gac::per_node_map(index, coefficients)}});
}

output::Output graph_cdlp_output(const engine_graph::GraphAdjacencyIndex& index, const std::vector<uint64_t>& labels) {
  return output::Output(
      output::GraphCdlpResult{types::graph::GraphCdlpData{index.graph().as_str(), representative_map(index, labels)}});
}

output::Output graph_pagerank_output(const engine_graph::GraphAdjacencyIndex& index,
                                     const engine_graph::GraphPageRankResult& result, bool personalized) {
  // Whether the ranks were personalized comes from the caller's flag; it is not read from the
  // result.
  return output::Output(output::GraphPagerankResult{types::graph::GraphPagerankData{
      index.graph().as_str(), gac::per_node_map(index, result.ranks), result.iterations, personalized}});
}

}  // namespace morvex::executor::executor
