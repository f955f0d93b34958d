// AdminHandler: the system and admin commands (admin_system.cc): ping,
// info, health, metrics, describe, configuration, the IPC host's status and
// stop, and the database's hub provenance.
//
// API:
//   AdminHandler(context).execute_*(...)
#pragma once

#include <optional>
#include <string>

#include "executor/handler/family_handler.h"
#include "executor/ipc/ipc_host_state.h"

namespace morvex::executor::executor {

class AdminHandler : public FamilyHandler {
 public:
  explicit AdminHandler(const HandlerContext& context) : FamilyHandler(context), ipc_host_(context.ipc_host) {}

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
  // The database's hub provenance, null when it was never cloned.
  ExecutorResult<Output> execute_remote_get();

 private:
  // "ipc_stop" takes the host out of the executor, so the reference is mutable.
  std::optional<ipc::IpcHostState>& ipc_host_;
};

}  // namespace morvex::executor::executor
