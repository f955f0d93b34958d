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
//   executor.set_inference_service(service)              the service text embedding goes through (default: the runtime)
//   executor.set_ipc_host(state)                        the IPC server this owner hosts (ipc_status, ipc_stop)
//   executor.close()                                     closes the database; retryable after a failure
//   executor.execute_hub_clone_with_progress(dataset, branch, dest, hub_url, sink)
//                                                        the "hub_clone" command reporting each step to
//                                                        a HubCloneProgressSink (null: none)
//   executor.kv_service(branch, space) / resolve_as_of(branch, as_of, as_of_time)   the scope a command resolves
//
// The handlers live in one unit per command family (KvHandler, JsonHandler,
// EventHandler, GraphHandler, VectorHandler, BranchHandler, SpaceHandler,
// AdminHandler, InferenceHandler, and the arrow file import and export), each built for one
// command on the HandlerContext the dispatch table lends it, so that a
// family's files include only that family's headers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/api/database.h"
#include "engine/data/event/event_service.h"
#include "engine/data/graph/graph_adjacency_index.h"
#include "engine/data/graph/graph_service.h"
#include "engine/data/json/json_service.h"
#include "engine/data/kv/kv_service.h"
#include "engine/data/read_selector.h"
#include "engine/data/vector/vector_service.h"
#include "executor/command/command.h"
#include "executor/error/executor_error.h"
#include "executor/handler/family_handler.h"
#include "executor/hub/hub_clone_progress_sink.h"
#include "executor/inference/inference_service.h"
#include "executor/ipc/ipc_host_state.h"
#include "executor/output/output.h"

namespace morvex::executor::executor {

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
  // Taken by reference: a command is moved once, into its handler.
  ExecutorResult<Output> execute(command::Command&& command);
  // Runs the handler of the command's kind; does not count writes.
  ExecutorResult<Output> dispatch_command(command::Command&& command);

  ExecutorResult<void> close();
  // Never touches this executor's database: `dest` is the new database,
  // resolved against this process's working directory.
  ExecutorResult<Output> execute_hub_clone_with_progress(std::string dataset, std::optional<std::string> branch,
                                                         std::string dest, std::optional<std::string> hub_url,
                                                         HubCloneProgressSink* progress);
  ExecutorResult<void> set_default_branch(std::string name);
  ExecutorResult<void> set_default_space(std::string name);
  const std::string& default_branch() const { return default_branch_; }
  const std::string& default_space() const { return default_space_; }
  const WriteCounter& write_counter() const { return write_counter_; }
  void set_ipc_host(ipc::IpcHostState state) { ipc_host_ = std::move(state); }
  // Replaces the runtime's embeddings every executor starts with.
  void set_inference_service(std::shared_ptr<const InferenceService> service) { inference_ = std::move(service); }

  // Scope: branch and space (defaults when absent) validated, the database
  // open, its control plane healthy and the branch present, in that order.
  ExecutorResult<engine::data::kv::KvService> kv_service(const std::optional<std::string>& branch,
                                                         const std::optional<std::string>& space);
  // The read version of `as_of` / `as_of_time`; absent means the latest state.
  ExecutorResult<std::optional<uint64_t>> resolve_as_of(const std::optional<std::string>& branch,
                                                        std::optional<uint64_t> as_of,
                                                        std::optional<uint64_t> as_of_time);

 private:
  // Lends the handlers of one command this executor's state.
  friend class ExecutorAccess;

  explicit Executor(std::unique_ptr<engine::api::Database> database);

  std::unique_ptr<engine::api::Database> database_;
  std::string default_branch_;
  std::string default_space_;
  // The defaults validated once, when they are set; a command naming no
  // branch or space uses these without validating the names again.
  engine::branch::BranchName default_branch_name_;
  engine::data::kv::ProductSpace default_space_name_;
  WriteCounter write_counter_;
  // Shared with the runtime embedding service, which may outlive a move.
  std::shared_ptr<const InferenceRuntimeSlot> inference_runtime_;
  std::shared_ptr<const InferenceService> inference_;
  std::optional<ipc::IpcHostState> ipc_host_;
};

}  // namespace morvex::executor::executor
