// IpcHostState: what an owner's executor knows of the IPC server it hosts,
// installed by the session layer once the server runs: the socket path, the
// shared registry of connected clients, the listener's shared stop flag and
// the owner's process id. "ipc_status" reads it; "ipc_stop" takes it out and
// raises the flag, which makes the listener stop accepting and close. The
// registry and flag are shared with the server threads (mutex and atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "executor/ipc/ipc_client_registry.h"

namespace morvex::executor::ipc {

struct IpcHostState {
  std::filesystem::path socket_path;
  std::shared_ptr<IpcClientRegistry> registry;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  uint32_t owner_pid = 0;
};

}  // namespace morvex::executor::ipc
