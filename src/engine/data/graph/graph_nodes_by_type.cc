// Nodes by type: a page of the nodes carrying one object type, found through
// the graph's type index (one row per typed node under its current type) and
// then read from their own rows, so a page never touches nodes of other
// types. A type-index row is trusted as the node writes keep it in step; one
// whose node row is gone is damage and fails the whole call.
#include "engine/data/graph/graph_nodes.h"
#include "engine/data/graph/graph_type_index_record.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/ordered_text_scan.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;
using persistence::RowClass;

EngineResult<GraphNodePage> GraphNodes::nodes_by_type(const GraphName& graph, const GraphTypeName& object_type,
                                                        const std::optional<std::string>& cursor,
                                                        uint64_t limit) const {
  return nodes_by_type_with_selector(graph, object_type, cursor, limit, read_latest());
}

EngineResult<GraphNodePage> GraphNodes::nodes_by_type_at(const GraphName& graph, const GraphTypeName& object_type,
                                                           const std::optional<std::string>& cursor, uint64_t limit,
                                                           core::CommitVersion version) const {
  return nodes_by_type_with_selector(graph, object_type, cursor, limit, read_at_version(version));
}

EngineResult<GraphNodePage> GraphNodes::nodes_by_type_with_selector(const GraphName& graph,
                                                                      const GraphTypeName& object_type,
                                                                      const std::optional<std::string>& cursor,
                                                                      uint64_t limit,
                                                                      const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, selector));
  GraphNodePage page;
  if (limit == 0) return page;
  persistence::OrderedTextScan scan{
      selector,
      persistence::encode_graph_type_index_type_prefix(store_.space(), graph, object_type),
      &store_.view().persistence(),
      engine_codes::kDataLossGraphTypeIndexKey,
      record.storage_branch_id,
      RowClass::GraphTypeIndex};
  std::optional<std::string_view> after;
  if (cursor) after = *cursor;
  // One row past the page decides whether a cursor is handed out.
  MORVEX_ASSIGN_OR_RETURN(auto rows, scan.rows_after(after, std::nullopt, one_more(limit)));
  std::vector<GraphNodeId> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    MORVEX_ASSIGN_OR_RETURN(auto key, persistence::decode_graph_type_index_key(store_.space(), row.key));
    if (!row.value) {
      return std::unexpected(EngineError::build(engine_codes::kDataLossGraphTypeIndexRecord,
                                                "stored graph type index row is missing a value"));
    }
    MORVEX_TRY(decode_graph_type_index_record(key.graph, key.object_type, key.node, *row.value));
    ids.push_back(std::move(key.node));
  }
  const bool more = ids.size() > limit;
  if (more) ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(limit), ids.end());
  page.nodes.reserve(ids.size());
  for (const auto& id : ids) {
    MORVEX_ASSIGN_OR_RETURN(auto node_row, store_.read_row(record, persistence::encode_graph_node_key(store_.space(), graph, id),
                                                    RowClass::GraphNode, selector));
    if (!node_row || node_row->tombstone) {
      return std::unexpected(
          EngineError::build(engine_codes::kDataLossGraphIndex, "graph type index names a node with no visible row"));
    }
    MORVEX_ASSIGN_OR_RETURN(auto node, store_.node_from_row(*node_row));
    page.nodes.push_back(std::move(node));
  }
  if (more) {
    page.next_cursor = page.nodes.back().node_id.as_str();
    page.has_more = true;
  }
  return page;
}

}  // namespace morvex::engine::data::graph
