// GraphHandler: the graph family's commands (lifecycle, nodes, edges,
// queries, batch and bulk writes, analytics, ontology: graph_*.cc) over the
// scope the executor lends it for one command.
//
// What every graph handler shares beyond the converters: the read point of a
// reading command. `as_of` is a commit version and `as_of_time` a wall-clock
// instant resolved to the version visible then on the branch; both together
// are refused, neither reads the latest state. Resolved after the command's
// texts are converted and before the scope, so a conflict is reported even
// when the branch does not exist.
//
// API:
//   GraphHandler(context).graph_service(branch, space)    resolved like KvHandler::kv_service
//   GraphHandler(context).execute_graph_*(command)
//   graph_read_selector(handler, branch, as_of, as_of_time)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/data/graph/graph_adjacency_index.h"
#include "engine/data/graph/graph_service.h"
#include "engine/data/read_selector.h"
#include "executor/handler/family_handler.h"
#include "executor/types/graph_commands/graph_batch_write_command.h"
#include "executor/types/graph_commands/graph_bulk_commands.h"
#include "executor/types/graph_commands/graph_component_commands.h"
#include "executor/types/graph_commands/graph_edge_commands.h"
#include "executor/types/graph_commands/graph_lifecycle_commands.h"
#include "executor/types/graph_commands/graph_node_commands.h"
#include "executor/types/graph_commands/graph_ontology_commands.h"
#include "executor/types/graph_commands/graph_ontology_state_commands.h"
#include "executor/types/graph_commands/graph_path_commands.h"
#include "executor/types/graph_commands/graph_query_commands.h"
#include "executor/types/graph_input/graph_analytics_budget.h"

namespace morvex::executor::executor {

class GraphHandler : public FamilyHandler {
 public:
  using FamilyHandler::FamilyHandler;

  ExecutorResult<engine::data::graph::GraphService> graph_service(const std::optional<std::string>& branch,
                                                                  const std::optional<std::string>& space);
  // Graph lifecycle handlers (graph_lifecycle.cc).
  ExecutorResult<Output> execute_graph_create(types::graph_commands::GraphCreate command);
  ExecutorResult<Output> execute_graph_delete(types::graph_commands::GraphDelete command);
  ExecutorResult<Output> execute_graph_list(types::graph_commands::GraphList command);
  ExecutorResult<Output> execute_graph_get_meta(types::graph_commands::GraphGetMeta command);
  // Graph node handlers (graph_node.cc).
  ExecutorResult<Output> execute_graph_add_node(types::graph_commands::GraphAddNode command);
  ExecutorResult<Output> execute_graph_get_node(types::graph_commands::GraphGetNode command);
  ExecutorResult<Output> execute_graph_remove_node(types::graph_commands::GraphRemoveNode command);
  ExecutorResult<Output> execute_graph_list_nodes(types::graph_commands::GraphListNodes command);
  ExecutorResult<Output> execute_graph_sample(types::graph_commands::GraphSample command);
  // Graph edge handlers (graph_edge.cc).
  ExecutorResult<Output> execute_graph_add_edge(types::graph_commands::GraphAddEdge command);
  ExecutorResult<Output> execute_graph_get_edge(types::graph_commands::GraphGetEdge command);
  ExecutorResult<Output> execute_graph_remove_edge(types::graph_commands::GraphRemoveEdge command);
  // Graph neighbour and binding listings (graph_query.cc).
  ExecutorResult<Output> execute_graph_neighbors(types::graph_commands::GraphNeighbors command);
  ExecutorResult<Output> execute_graph_bindings_for_entity(types::graph_commands::GraphBindingsForEntity command);
  // Graph batch write (graph_batch.cc).
  ExecutorResult<Output> execute_graph_batch_write(types::graph_commands::GraphBatchWrite command);
  // Graph bulk insert and binding delete policy (graph_bulk.cc).
  ExecutorResult<Output> execute_graph_bulk_insert(types::graph_commands::GraphBulkInsert command);
  ExecutorResult<Output> execute_graph_apply_delete_policy(types::graph_commands::GraphApplyDeletePolicy command);
  // Graph analytics handlers and the in-memory index each one builds (graph_analytics.cc).
  ExecutorResult<std::shared_ptr<const engine::data::graph::GraphAdjacencyIndex>> graph_analytics_index(
      const std::optional<std::string>& branch, const std::optional<std::string>& space,
      const engine::data::graph::GraphName& graph,
      const std::optional<types::graph_input::GraphAnalyticsBudget>& budget, std::optional<uint64_t> as_of,
      std::optional<uint64_t> as_of_time);
  ExecutorResult<Output> execute_graph_bfs(types::graph_commands::GraphBfs command);
  ExecutorResult<Output> execute_graph_sssp(types::graph_commands::GraphSssp command);
  ExecutorResult<Output> execute_graph_wcc(types::graph_commands::GraphWcc command);
  ExecutorResult<Output> execute_graph_lcc(types::graph_commands::GraphLcc command);
  ExecutorResult<Output> execute_graph_cdlp(types::graph_commands::GraphCdlp command);
  ExecutorResult<Output> execute_graph_pagerank(types::graph_commands::GraphPagerank command);
  // Graph ontology handlers (graph_ontology.cc).
  ExecutorResult<Output> execute_graph_define_object_type(types::graph_commands::GraphDefineObjectType command);
  ExecutorResult<Output> execute_graph_define_link_type(types::graph_commands::GraphDefineLinkType command);
  ExecutorResult<Output> execute_graph_delete_object_type(types::graph_commands::GraphDeleteObjectType command);
  ExecutorResult<Output> execute_graph_delete_link_type(types::graph_commands::GraphDeleteLinkType command);
  ExecutorResult<Output> execute_graph_freeze_ontology(types::graph_commands::GraphFreezeOntology command);
  ExecutorResult<Output> execute_graph_get_ontology(types::graph_commands::GraphGetOntology command);
  ExecutorResult<Output> execute_graph_ontology_summary(types::graph_commands::GraphOntologySummary command);
  ExecutorResult<Output> execute_graph_nodes_by_type(types::graph_commands::GraphNodesByType command);
};

ExecutorResult<engine::data::ReadSelector> graph_read_selector(FamilyHandler& handler,
                                                                    const std::optional<std::string>& branch,
                                                                    std::optional<uint64_t> as_of,
                                                                    std::optional<uint64_t> as_of_time);

}  // namespace morvex::executor::executor
