// Executor: runs one Command at a time against one open engine Database and
// answers one Output or one ExecutorError. The session layer creates one per
// opened database, keeps it behind its own mutex and calls `execute` with one
// command at a time; the executor has no lock of its own. Only the shared
// write counter is read from other threads (atomically, without the mutex).
//
// API (what a session calls):
//   Executor::open_cache()                               in-memory database
//   Executor::open_durable_local_with_options(path, s)   durable directory; engine failures as ExecutorError
//   Executor::open_durable_local_quiet(path, s)          the same open, engine failures left as EngineError
//   Executor::from_database(database)                    wrap a Database opened elsewhere
//   executor.execute(command)                            dispatch, then count a write command (even a failed one)
//   executor.set_default_branch(name) / set_default_space(name)   validated; the old value stays on failure
//   executor.default_branch() / default_space()
//   executor.write_counter()                             the shared counter (number of write commands run)
//   executor.set_inference_service(service)              the runtime text embedding goes through
//   executor.set_ipc_host(state)                        the IPC server this owner hosts (ipc_status, ipc_stop)
//   executor.close()                                     closes the database; retryable after a failure
//
// Handlers and scope resolution (dispatch.cc, services.cc, kv*.cc,
// admin_branch.cc, vector_*.cc, graph_*.cc) are members
// so that every command family reaches the engine the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/api/database.h"
#include "engine/data/json/json_service.h"
#include "engine/data/kv/kv_service.h"
#include "engine/data/event/event_service.h"
#include "engine/data/graph/graph_adjacency_index.h"
#include "engine/data/graph/graph_service.h"
#include "engine/data/read_selector.h"
#include "engine/data/vector/vector_service.h"
#include "executor/command/command.h"
#include "executor/error/executor_error.h"
#include "executor/executor/inference_service.h"
#include "executor/ipc/ipc_host_state.h"
#include "executor/output/output.h"

namespace morvex::executor::executor {

using error::ExecutorError;
using error::ExecutorResult;
using output::Output;
using WriteCounter = std::shared_ptr<std::atomic<uint64_t>>;

class Executor {
 public:
  static ExecutorResult<Executor> open_cache();
  static ExecutorResult<Executor> open_durable_local_with_options(const std::string& path,
                                                                  const engine::api::DatabaseOpenSettings& settings);
  static engine::diagnostics::EngineResult<Executor> open_durable_local_quiet(
      const std::string& path, const engine::api::DatabaseOpenSettings& settings);
  static Executor from_database(std::unique_ptr<engine::api::Database> database);

  Executor(Executor&&) noexcept = default;
  Executor& operator=(Executor&&) noexcept = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // The one entry point per command.
  ExecutorResult<Output> execute(command::Command command);
  // Runs the handler of the command's kind; does not count writes.
  ExecutorResult<Output> dispatch_command(command::Command command);

  ExecutorResult<void> close();
  ExecutorResult<void> set_default_branch(std::string name);
  ExecutorResult<void> set_default_space(std::string name);
  const std::string& default_branch() const { return default_branch_; }
  const std::string& default_space() const { return default_space_; }
  const WriteCounter& write_counter() const { return write_counter_; }
  void set_ipc_host(ipc::IpcHostState state) { ipc_host_ = std::move(state); }
  // Replaces the unavailable service every executor starts with.
  void set_inference_service(std::shared_ptr<const InferenceService> service) { inference_ = std::move(service); }

  // Scope: branch and space (defaults when absent) validated, the database
  // open, its control plane healthy and the branch present, in that order.
  ExecutorResult<engine::data::kv::KvService> kv_service(const std::optional<std::string>& branch,
                                                         const std::optional<std::string>& space);
  // The read version of `as_of` / `as_of_time`; absent means the latest state.
  ExecutorResult<std::optional<uint64_t>> resolve_as_of(const std::optional<std::string>& branch,
                                                        std::optional<uint64_t> as_of,
                                                        std::optional<uint64_t> as_of_time);

  // KV point handlers (kv.cc).
  ExecutorResult<Output> execute_kv_put(types::kv_branch::KvPut command);
  ExecutorResult<Output> execute_kv_get(const types::kv_branch::KvGet& command);
  ExecutorResult<Output> execute_kv_delete(const types::kv_branch::KvDelete& command);
  ExecutorResult<Output> execute_kv_exists(const types::kv_branch::KvExists& command);
  ExecutorResult<Output> execute_kv_history(const types::kv_branch::KvHistory& command);

  // The JSON-document view of the same scope, resolved like kv_service.
  ExecutorResult<engine::data::json::JsonService> json_service(const std::optional<std::string>& branch,
                                                               const std::optional<std::string>& space);

  // JSON-document handlers (json.cc).
  ExecutorResult<Output> execute_json_get(types::json::JsonGet command);
  ExecutorResult<Output> execute_json_set(types::json::JsonSet command);
  ExecutorResult<Output> execute_json_delete(types::json::JsonDelete command);
  ExecutorResult<Output> execute_json_exists(types::json::JsonExists command);
  ExecutorResult<Output> execute_json_history(types::json::JsonHistory command);
  ExecutorResult<Output> execute_json_list(types::json::JsonList command);
  ExecutorResult<Output> execute_json_scan(types::json::JsonScan command);
  ExecutorResult<Output> execute_json_count(types::json::JsonCount command);
  ExecutorResult<Output> execute_json_sample(types::json::JsonSample command);
  ExecutorResult<Output> execute_json_create_index(types::json::JsonCreateIndex command);
  ExecutorResult<Output> execute_json_drop_index(types::json::JsonDropIndex command);
  ExecutorResult<Output> execute_json_list_indexes(types::json::JsonListIndexes command);
  // JSON-document batch handlers (json_batch.cc).
  ExecutorResult<Output> execute_json_batch_get(types::json::JsonBatchGet command);
  ExecutorResult<Output> execute_json_batch_exists(types::json::JsonBatchExists command);
  ExecutorResult<Output> execute_json_batch_set(types::json::JsonBatchSet command);
  ExecutorResult<Output> execute_json_batch_delete(types::json::JsonBatchDelete command);
  // KV listing handlers (kv_listing.cc).
  ExecutorResult<Output> execute_kv_list(const types::kv_branch::KvList& command);
  ExecutorResult<Output> execute_kv_scan(const types::kv_branch::KvScan& command);
  ExecutorResult<Output> execute_kv_count(const types::kv_branch::KvCount& command);
  ExecutorResult<Output> execute_kv_sample(const types::kv_branch::KvSample& command);

  // KV batch handlers (kv_batch.cc).
  ExecutorResult<Output> execute_kv_batch_get(const types::kv_branch::KvBatchGet& command);
  ExecutorResult<Output> execute_kv_batch_exists(const types::kv_branch::KvBatchExists& command);
  ExecutorResult<Output> execute_kv_batch_put(types::kv_branch::KvBatchPut command);
  ExecutorResult<Output> execute_kv_batch_delete(const types::kv_branch::KvBatchDelete& command);
  // Space and branch handlers (admin_branch.cc).
  ExecutorResult<engine::api::SpaceService> space_service(const std::optional<std::string>& branch);
  ExecutorResult<Output> execute_space_list(const command::SpaceList& command);
  ExecutorResult<Output> execute_space_create(command::SpaceCreate command);
  ExecutorResult<Output> execute_space_exists(command::SpaceExists command);
  ExecutorResult<Output> execute_space_delete(command::SpaceDelete command);
  ExecutorResult<Output> execute_branch_list();
  ExecutorResult<Output> execute_branch_get(command::BranchGet command);
  ExecutorResult<Output> execute_branch_create(command::BranchCreate command);
  ExecutorResult<Output> execute_branch_fork_current(command::BranchForkCurrent command);
  ExecutorResult<Output> execute_branch_fork_at_version(command::BranchForkAtVersion command);
  ExecutorResult<Output> execute_branch_fork_at_timestamp(command::BranchForkAtTimestamp command);
  ExecutorResult<Output> execute_branch_delete(command::BranchDelete command);
  ExecutorResult<Output> execute_branch_diff(command::BranchDiff command);
  ExecutorResult<Output> execute_branch_preview(command::BranchPreview command);
  ExecutorResult<Output> execute_branch_merge(command::BranchMerge command);

  // The scope of kv_service, as the event log of that space (event.cc).
  ExecutorResult<engine::data::event::EventService> event_service(const std::optional<std::string>& branch,
                                                                  const std::optional<std::string>& space);
  // Event log handlers (event.cc, event_batch.cc).
  // System and admin handlers (admin_system.cc).
  ExecutorResult<Output> execute_ping();
  ExecutorResult<Output> execute_info(const std::optional<std::string>& branch);
  ExecutorResult<Output> execute_health(const std::optional<std::string>& branch);
  ExecutorResult<Output> execute_metrics(const std::optional<std::string>& branch);
  ExecutorResult<Output> execute_describe(const std::optional<std::string>& branch,
                                          const std::optional<std::string>& space);
  ExecutorResult<Output> execute_config_get();
  ExecutorResult<Output> execute_configure_get_key(const std::string& key);
  ExecutorResult<Output> execute_ipc_status();
  ExecutorResult<Output> execute_ipc_stop();
  // The database's hub provenance, null when it was never cloned (admin_system.cc).
  ExecutorResult<Output> execute_remote_get();

  ExecutorResult<Output> execute_event_append(types::event::EventAppend command);
  ExecutorResult<Output> execute_event_get(const types::event::EventGet& command);
  ExecutorResult<Output> execute_event_exists(const types::event::EventExists& command);
  ExecutorResult<Output> execute_event_count(const types::event::EventCount& command);
  ExecutorResult<Output> execute_event_list(const types::event::EventList& command);
  ExecutorResult<Output> execute_event_range(const types::event::EventRange& command);
  ExecutorResult<Output> execute_event_range_by_time(const types::event::EventRangeByTime& command);
  ExecutorResult<Output> execute_event_list_types(const types::event::EventListTypes& command);
  ExecutorResult<Output> execute_event_verify_chain(const types::event::EventVerifyChain& command);
  ExecutorResult<Output> execute_event_batch_append(types::event::EventBatchAppend command);

  // The scope of kv_service, as the vector collections of that space (vector_handler.cc).
  ExecutorResult<engine::data::vector::VectorService> vector_service(const std::optional<std::string>& branch,
                                                                     const std::optional<std::string>& space);
  // The text's vector from the inference service, embedded by the model the
  // collection records at `as_of` (the latest state when none); `role` is the
  // request's input type (query for searches, document for writes).
  ExecutorResult<std::vector<double>> embed_with_collection_model(
      const std::optional<std::string>& branch, const std::optional<std::string>& space,
      const engine::data::vector::VectorCollectionName& collection, const std::string& text,
      inference::wire::InputType role, const engine::data::ReadSelector& as_of);
  // Vector collection handlers (vector_collection.cc).
  ExecutorResult<Output> execute_vector_create_collection(types::vector_commands::VectorCreateCollection command);
  ExecutorResult<Output> execute_vector_delete_collection(types::vector_commands::VectorDeleteCollection command);
  ExecutorResult<Output> execute_vector_list_collections(types::vector_commands::VectorListCollections command);
  ExecutorResult<Output> execute_vector_collection_stats(types::vector_commands::VectorCollectionStats command);
  ExecutorResult<Output> execute_vector_set_embedding_model(types::vector_commands::VectorSetEmbeddingModel command);
  // Vector similarity search handlers (vector_query.cc).
  ExecutorResult<Output> execute_vector_query(types::vector_commands::VectorQuery command);
  ExecutorResult<Output> execute_vector_index_query(types::vector_commands::VectorIndexQuery command);
  // Vector single-item handlers (vector_item.cc).
  ExecutorResult<Output> execute_vector_upsert(types::vector_commands::VectorUpsert command);
  ExecutorResult<Output> execute_vector_get(types::vector_commands::VectorGet command);
  ExecutorResult<Output> execute_vector_exists(types::vector_commands::VectorExists command);
  ExecutorResult<Output> execute_vector_history(types::vector_commands::VectorHistory command);
  ExecutorResult<Output> execute_vector_delete(types::vector_commands::VectorDelete command);
  ExecutorResult<Output> execute_vector_update_metadata(types::vector_commands::VectorUpdateMetadata command);
  ExecutorResult<Output> execute_vector_update_embedding(types::vector_commands::VectorUpdateEmbedding command);
  // Vector listing handlers (vector_listing.cc).
  ExecutorResult<Output> execute_vector_scan(types::vector_commands::VectorScan command);
  ExecutorResult<Output> execute_vector_count(types::vector_commands::VectorCount command);
  ExecutorResult<Output> execute_vector_sample(types::vector_commands::VectorSample command);
  ExecutorResult<Output> execute_vector_list_keys(types::vector_commands::VectorListKeys command);
  // Vector batch and bulk-delete handlers (vector_batch.cc).
  ExecutorResult<Output> execute_vector_batch_upsert(types::vector_commands::VectorBatchUpsert command);
  ExecutorResult<Output> execute_vector_batch_get(types::vector_commands::VectorBatchGet command);
  ExecutorResult<Output> execute_vector_batch_exists(types::vector_commands::VectorBatchExists command);
  ExecutorResult<Output> execute_vector_batch_delete(types::vector_commands::VectorBatchDelete command);
  ExecutorResult<Output> execute_vector_delete_by_filter(types::vector_commands::VectorDeleteByFilter command);
  ExecutorResult<Output> execute_vector_delete_all(types::vector_commands::VectorDeleteAll command);

  // The scope of kv_service, as the graphs of that space (graph_handler.cc).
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

 private:
  explicit Executor(std::unique_ptr<engine::api::Database> database);

  // The command's branch and space, validated: a command's own name, else
  // the default, which was validated when it was set.
  ExecutorResult<engine::branch::BranchName> scope_branch(const std::optional<std::string>& branch) const;
  ExecutorResult<engine::data::kv::ProductSpace> scope_space(const std::optional<std::string>& space) const;

  std::unique_ptr<engine::api::Database> database_;
  std::string default_branch_;
  std::string default_space_;
  engine::branch::BranchName default_branch_name_;
  engine::data::kv::ProductSpace default_space_name_;
  WriteCounter write_counter_;
  std::shared_ptr<const InferenceService> inference_;
  std::optional<ipc::IpcHostState> ipc_host_;
};

}  // namespace morvex::executor::executor
