// IpcServer: lets other local processes run commands in this owner's
// executor. It binds the directory's Unix socket (never visible with a mode
// wider than 0600: bound inside a private 0700 directory, then renamed into
// place), writes the pointer and owner files the same way, and runs one
// "ipc-listener" thread that accepts connections and one "ipc-handler"
// thread per client, at most 128 at a time. The listener drains its backlog
// in batches, and closes a peer that is already gone before sending a whole
// frame (nothing, or a few bytes of one) on the spot, without a thread, so a
// local process connecting, perhaps writing a little, and closing in a loop
// keeps no new client waiting. When all 128 slots are taken, a new peer
// takes the slot of the connection quiet longest (idle, or holding a frame
// it stopped sending; subscribers last) unless every one is working: running
// a command, or with one answered within the working window. Only then is
// the peer refused with the capacity code. A dropped connection is shut for
// reading (connection_slot.h): a request it had sent is still answered, and
// its client reconnects with its next one. The listener says once in each
// burst that it sheds gone peers, drops quiet ones or refuses. Each handler
// serves one connection's frames in order: an optional hello, subscriptions
// and requests, with version notifications pushed to subscribed clients.
//
// A peer is dropped when it overstays the server's limits: idle past the idle
// time-out, a frame still arriving past the frame time-out, or a frame larger
// than what the partial-frame budget has left (see ipc_server_limits.h). The
// budget is shared by every handler of the server.
//
// Shutdown raises the stop flag, joins the listener (which joins every
// handler) and removes the socket, pointer and owner files; releasing the
// server does the same. Shutdown does not hold the executor mutex while it
// waits, so a handler waiting for that mutex can finish.
//
// API:
//   IpcServer::start(database_path, shared_executor[, limits])
//                                                      running server or IpcStartError
//   server.shutdown()                                  idempotent
//   server.socket_path() / stop_flag() / registry() / frame_budget()
//   kIpcConnectionCapacity (128)
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "executor/error/error_codes.h"
#include "executor/ipc/frame_budget.h"
#include "executor/ipc/ipc_client_registry.h"
#include "executor/ipc/ipc_server_limits.h"
#include "executor/ipc/shared_executor.h"

namespace morvex::executor::ipc {

inline constexpr size_t kIpcConnectionCapacity = 128;
inline constexpr std::string_view kIpcConnectionsCode = executor_codes::kResourceExhaustedIpcConnections;

struct IpcStartError {
  std::string message;
};

class IpcServer {
 public:
  static Result<std::unique_ptr<IpcServer>, IpcStartError> start(const std::filesystem::path& database_path,
                                                                 std::shared_ptr<SharedExecutor> shared,
                                                                 const IpcServerLimits& limits = {});
  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  void shutdown();

  const std::filesystem::path& socket_path() const { return socket_path_; }
  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_flag_; }
  const std::shared_ptr<IpcClientRegistry>& registry() const { return registry_; }
  const std::shared_ptr<const FrameBudget>& frame_budget() const { return frame_budget_; }

 private:
  IpcServer() = default;
  void cleanup_files() const;

  std::filesystem::path socket_path_;
  std::filesystem::path pid_path_;
  std::optional<std::filesystem::path> pointer_path_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::shared_ptr<IpcClientRegistry> registry_;
  std::shared_ptr<const FrameBudget> frame_budget_;
  std::thread listener_;
  bool stopped_ = false;
};

}  // namespace morvex::executor::ipc
