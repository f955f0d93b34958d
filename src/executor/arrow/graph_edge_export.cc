/*
 * Builds one batch of a graph's edges in two passes: it lists all node ids page by page, then
 * reads each node's outgoing neighbours and appends a row for each edge not yet written. The ids,
 * the keys of written edges and the rows all stay in memory until the end. A failed read at any
 * point returns its error, never a partial batch.
 */
#include <limits>
#include <unordered_set>

#include "executor/arrow/export_helpers.h"
#include "executor/arrow/export_sources.h"
#include "executor/arrow/import_batches.h"

namespace morvex::executor::arrow {

namespace {

namespace gc = types::graph_commands;

// Every node id of the graph in listing order, whatever the limit: the
// listing is complete before the first edge is read.
Result<std::vector<std::string>, error::ExecutorError> graph_node_ids(executor::Executor& executor,
                                                                      const std::optional<std::string>& branch,
                                                                      const std::optional<std::string>& space,
                                                                      const std::string& graph) {
  std::vector<std::string> ids;
  std::optional<std::string> cursor;
  while (true) {
    gc::GraphListNodes list;
    list.branch = branch;
    list.space = space;
    list.graph = graph;
    list.cursor = cursor;
    // A fixed page size, independent of the export's limit, which counts edges and not nodes.
    list.limit = 1000;
    MORVEX_ASSIGN_OR_RETURN(auto page, (run_expecting<output::GraphNodePage>(
                                           executor, command::CommandKind::graph_list_nodes, std::move(list),
                                           "graph_list_nodes")));
    if (page.items.empty()) break;
    for (auto& node : page.items) ids.push_back(std::move(node.node_id));
    // Both conditions are needed: without a cursor the next request would start again at the first
    // page and the loop would not end.
    if (!page.page.has_more() || !page.page.cursor()) break;
    cursor = page.page.cursor();
  }
  return ids;
}

// The four texts of an edge's key, joined by NUL, which no name can hold.
std::string edge_key(const types::graph::GraphEdgeDataOutput& edge) {
  std::string key;
  key.reserve(edge.graph.size() + edge.src.size() + edge.edge_type.size() + edge.dst.size() + 3);
  // A NUL follows each part, so neighbouring parts cannot run together: "ab", "c" and "a", "bc"
  // would otherwise both give "abc" and one edge would be dropped as a repeat.
  for (const std::string* part : {&edge.graph, &edge.src, &edge.edge_type, &edge.dst}) {
    key.append(*part);
    key.push_back('\0');
  }
  return key;
}

}  // namespace

Result<columnar::RecordBatch, error::ExecutorError> export_graph_edges(executor::Executor& executor,
                                                                       const std::optional<std::string>& branch,
                                                                       const std::optional<std::string>& space,
                                                                       const std::string& graph,
                                                                       std::optional<uint64_t> limit_given) {
  // The order here fixes the column numbers 0 to 7 used below, so a change must be made in both
  // places.
  ExportColumns columns({text_field("graph"), text_field("src"), text_field("edge_type"), text_field("dst"),
                         {"weight", columnar::DataType::of(columnar::TypeId::float64), false},
                         text_field("properties", true), u64_field("version"), u64_field("timestamp")});
  MORVEX_ASSIGN_OR_RETURN(std::vector<std::string> nodes, graph_node_ids(executor, branch, space, graph));
  // No limit becomes the largest value, so the comparisons and the page size need no special case.
  const uint64_t limit = limit_given.value_or(std::numeric_limits<uint64_t>::max());
  uint64_t count = 0;
  // Shared by all nodes and pages, so a repeat is caught wherever it turns up.
  std::unordered_set<std::string> written;
  for (const std::string& node : nodes) {
    // Also keeps `limit - count` from reaching 0 in the page size. With a limit of 0 the nodes are
    // listed, but no neighbours are read.
    if (count >= limit) break;
    // Starts empty for each node, since a cursor continues one node's listing.
    std::optional<std::string> cursor;
    while (true) {
      gc::GraphNeighbors read;
      read.branch = branch;
      read.space = space;
      read.graph = graph;
      read.node_id = node;
      read.direction = types::graph_input::GraphDirection::outgoing;
      read.cursor = cursor;
      // With a limit of 1,500, the first read asks for 1,000 hits; if 10 of them are repeats,
      // count is 990 and the next read asks for 510.
      read.limit = export_page_size(limit, count);
      MORVEX_ASSIGN_OR_RETURN(auto page, (run_expecting<output::GraphNeighborPage>(
                                             executor, command::CommandKind::graph_neighbors, std::move(read),
                                             "graph_neighbors")));
      if (page.items.empty()) break;
      for (const auto& hit : page.items) {
        // Holds the limit even if a page brings more hits than were asked for.
        if (count >= limit) break;
        const auto& edge = hit.edge;
        // A repeat gives no row and does not count toward the limit.
        if (!written.insert(edge_key(edge)).second) continue;
        // Each row must append exactly one value to all eight columns, or their lengths no longer
        // match when the batch is built.
        columns[0].append_bytes(edge.graph);
        columns[1].append_bytes(edge.src);
        columns[2].append_bytes(edge.edge_type);
        columns[3].append_bytes(edge.dst);
        columns[4].append_float64(edge.weight);
        if (edge.properties) {
          columns[5].append_bytes(json_to_string(*edge.properties));
        } else {
          // A null keeps this column in step with the others when the edge has no properties.
          columns[5].append_null();
        }
        columns[6].append_uint(edge.version);
        columns[7].append_uint(edge.timestamp);
        ++count;
      }
      // The limit is tested before the next read, since a full count would make the next page size
      // 0.
      if (!page.page.has_more() || !page.page.cursor() || count >= limit) break;
      cursor = page.page.cursor();
    }
  }
  // A graph without edges still gives a batch, with all eight columns and no rows.
  return columns.finish("graph_edges");
}

}  // namespace morvex::executor::arrow
