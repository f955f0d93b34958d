// Connection: one open database session as the host sees it. It keeps the
// session's default branch and space (reinstalled on the executor before
// every command, because an owner's executor may serve other sessions too)
// and its access level, and hides where commands run. The in-process forms
// are built here: a local owner holding the executor behind the executor
// mutex in a shared pointer, and a hosting owner that also runs the IPC
// server sharing that executor; and the remote form, an IPC client behind
// its own mutex (the client mutex), for a directory another process owns.
//
// A durable open takes one of three IPC modes. "host" and "client" broker:
// when the directory's writer lock is held elsewhere they retry up to 20
// cycles, for at most 2 s (connect to the owner's socket, else open locally
// again, else sleep 25 ms) and one final local open, all on the calling
// thread; "off" fails at once with the writer-lock error. Only "host" serves
// IPC once it owns. When the lock is still held at the end, what the last
// attempt to reach the owner met is reported instead of the lock: the owner's
// capacity refusal, or `unavailable.executor.ipc_owner` "the owner of <dir>
// did not answer: <detail>" when its socket was there but the connect or the
// hello failed. The writer-lock error remains for an owner with no socket.
//
// Any thread may call `execute`, the accessors and the setters at once; the
// scope mutex is held only to read, copy or replace the two names; a local
// `execute` takes it inside the executor mutex (which serialises all
// commands on one database) to compare them with the executor's, and nothing
// takes the two the other way round. `close` consumes the connection.
//
// API:
//   Connection::local(executor, access)     local owner, no server
//   Connection::cache(executor)             local owner at ReadWrite
//   Connection::local_hosting(path, executor, host, access[, limits])
//                                           local owner; with `host`, also serving IPC
//   Connection::open_durable_local_brokered(path, settings, mode, access[, limits])
//   Connection::open_brokered(path, settings, host, access[, limits])
//                                           owner of the directory, or a remote client of its owner
//   hosting() / remote()                    whether an IPC server runs / commands go to another process
//   connection.execute(command)             access rule, scope, then the executor
//   std::move(connection).close()           closes the database when this is its last holder
//   default_branch() / default_space() / set_default_branch(n) / set_default_space(n)
//   access()
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "engine/diagnostics/error_codes.h"
#include "executor/command/command.h"
#include "executor/error/error_codes.h"
#include "executor/error/executor_error.h"
#include "executor/executor.h"
#include "executor/ipc/ipc_client.h"
#include "executor/ipc/ipc_server.h"
#include "executor/ipc/ipc_server_limits.h"
#include "executor/ipc/session_access.h"
#include "executor/ipc/shared_executor.h"
#include "executor/output/output.h"

namespace morvex::executor::ipc {

using executor::Executor;

enum class IpcMode : uint8_t { host, client, off };

inline constexpr std::string_view kWriterLockCode = engine_codes::kFailedPreconditionWriterLock;
inline constexpr int kBrokeredOpenCycles = 20;
inline constexpr auto kBrokeredOpenSleep = std::chrono::milliseconds(25);
// An owner that has not answered for this long is not waited for: each
// silent cycle costs a connect or hello time-out, and 20 of them kept an
// open waiting for seconds.
inline constexpr auto kBrokeredOpenPatience = std::chrono::seconds(2);

class Connection {
 public:
  static Connection local(Executor executor, SessionAccess access);
  static Connection cache(Executor executor) { return local(std::move(executor), SessionAccess::ReadWrite); }
  // A server that cannot start is reported as a warning: the database stays
  // usable in this process, other processes just cannot reach it.
  // `limits` apply to the server a hosting owner runs.
  static Connection local_hosting(const std::filesystem::path& path, Executor executor, bool host,
                                  SessionAccess access, const IpcServerLimits& limits = {});
  static error::ExecutorResult<Connection> open_durable_local_brokered(const std::filesystem::path& path,
                                                                       const engine::api::DatabaseOpenSettings& settings,
                                                                       IpcMode mode, SessionAccess access,
                                                                       const IpcServerLimits& limits = {});
  static error::ExecutorResult<Connection> open_brokered(const std::filesystem::path& path,
                                                         const engine::api::DatabaseOpenSettings& settings, bool host,
                                                         SessionAccess access, const IpcServerLimits& limits = {});

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  error::ExecutorResult<output::Output> execute(command::Command&& command) const;
  // Releasing a connection without `close` drops the executor without the
  // close protocol; `close` runs it when no one else holds the executor.
  error::ExecutorResult<void> close() &&;

  std::string default_branch() const;
  std::string default_space() const;
  // Not checked here: a bad name fails the next command that applies it.
  void set_default_branch(std::string name) const;
  void set_default_space(std::string name) const;

  SessionAccess access() const { return access_; }
  bool hosting() const;
  bool remote() const;

 private:
  struct LocalOwner {
    std::shared_ptr<SharedExecutor> shared;
    // Stopped (threads joined, files removed) before the database closes.
    std::unique_ptr<IpcServer> server;
  };
  struct RemoteClient {
    // Behind a pointer so the connection can move while the mutex stays put.
    struct Guarded {
      explicit Guarded(IpcClient client) : client(std::move(client)) {}
      std::mutex mutex;
      IpcClient client;
    };
    std::unique_ptr<Guarded> guarded;
  };
  using Inner = std::variant<LocalOwner, RemoteClient>;

  struct Scope {
    std::mutex mutex;
    std::string branch;
    std::string space;
  };

  Connection(Inner inner, std::string branch, std::string space, SessionAccess access);

  Inner inner_;
  // Behind a pointer so the connection can move while the mutex stays put.
  std::unique_ptr<Scope> scope_;
  SessionAccess access_;
};

}  // namespace morvex::executor::ipc
