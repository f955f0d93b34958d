// GraphCatalog: the graphs of one space on one branch: creating one, deleting
// one (a large one swept over several commits, marked deleting first, so
// whoever next creates or deletes that name finishes it), listing names and
// describing one with its counts. Owns nothing but its borrow of the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/version.h"
#include "engine/data/graph/graph_store.h"

namespace morvex::engine::data::graph {

class GraphCatalog {
 public:
  // Row deletions per commit of a swept graph deletion; a graph with fewer
  // rows than this (besides its metadata row) goes in one commit.
  static constexpr size_t kSweepChunkRows = 2048;

  explicit GraphCatalog(const GraphStore& store) : store_(store) {}

  // --- graph lifecycle and listing (graph_catalog.cc) ---
  EngineResult<GraphCreated> create_graph(const GraphName& graph) const;
  EngineResult<GraphDeleteOutcome> delete_graph(const GraphName& graph, bool force) const;
  // One delete per live row of the graph but its metadata row: bindings,
  // type index, reverse edges, forward edges, nodes, ontology.
  EngineResult<std::vector<RowMutation>> graph_row_tombstones(const branch::BranchCatalogRecord& record,
                                                              const GraphName& graph) const;
  // The deletions in chunks of kSweepChunkRows, then the metadata row's delete.
  EngineResult<DataCommitReceipt> sweep_deleted_graph_rows(const branch::BranchCatalogRecord& record,
                                                           const GraphName& graph,
                                                           std::vector<RowMutation> deletions) const;
  EngineResult<GraphNamePage> list_graphs(const std::optional<GraphName>& cursor, uint64_t limit) const;
  EngineResult<GraphNamePage> list_graphs_at(const std::optional<GraphName>& cursor, uint64_t limit,
                                             core::CommitVersion version) const;
  EngineResult<GraphNamePage> list_graphs_with_selector(const std::optional<GraphName>& cursor, uint64_t limit,
                                                        const ReadSelector& selector) const;
  EngineResult<std::optional<GraphInfo>> graph_info(const GraphName& graph) const;
  EngineResult<std::optional<GraphInfo>> graph_info_at(const GraphName& graph, core::CommitVersion version) const;
  EngineResult<std::optional<GraphInfo>> graph_info_with_selector(const GraphName& graph,
                                                                  const ReadSelector& selector) const;

 private:
  const GraphStore& store_;
};

}  // namespace morvex::engine::data::graph
