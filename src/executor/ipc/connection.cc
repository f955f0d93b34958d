#include "executor/ipc/connection.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "executor/error/error_log.h"
#include "executor/error/executor_error.h"
#include "executor/ipc/socket_location.h"

namespace morvex::executor::ipc {

Connection::Connection(Inner inner, std::string branch, std::string space, SessionAccess access)
    : inner_(std::move(inner)), scope_(std::make_unique<Scope>()), access_(access) {
  scope_->branch = std::move(branch);
  scope_->space = std::move(space);
}

Connection Connection::local(Executor executor, SessionAccess access) {
  std::string branch = executor.default_branch();
  std::string space = executor.default_space();
  auto shared = std::make_shared<SharedExecutor>(std::move(executor));
  return Connection(LocalOwner{std::move(shared), nullptr}, std::move(branch), std::move(space), access);
}

Connection Connection::local_hosting(const std::filesystem::path& path, Executor executor, bool host,
                                     SessionAccess access, const IpcServerLimits& limits) {
  Connection connection = local(std::move(executor), access);
  if (!host) return connection;
  LocalOwner& owner = std::get<LocalOwner>(connection.inner_);
  auto server = IpcServer::start(path, owner.shared, limits);
  if (!server) {
    error::log_event(error::LogEvent{error::LogLevel::Warn, "morvex_executor::ipc::connection",
                                     "IPC server not started (store usable in-process only): " + server.error().message,
                                     {}});
    return connection;
  }
  {
    std::lock_guard lock(owner.shared->mutex);
    owner.shared->executor.set_ipc_host(IpcHostState{(*server)->socket_path(), (*server)->registry(),
                                                     (*server)->stop_flag(), static_cast<uint32_t>(::getpid())});
  }
  owner.server = std::move(*server);
  return connection;
}

error::ExecutorResult<Connection> Connection::open_durable_local_brokered(
    const std::filesystem::path& path, const engine::api::DatabaseOpenSettings& settings, IpcMode mode,
    SessionAccess access, const IpcServerLimits& limits) {
  if (mode != IpcMode::off) return open_brokered(path, settings, mode == IpcMode::host, access, limits);
  MORVEX_ASSIGN_OR_RETURN(Executor executor, Executor::open_durable_local_with_options(path.native(), settings));
  return local(std::move(executor), access);
}

error::ExecutorResult<Connection> Connection::open_brokered(const std::filesystem::path& path,
                                                           const engine::api::DatabaseOpenSettings& settings,
                                                           bool host, SessionAccess access,
                                                           const IpcServerLimits& limits) {
  // Anything but "another process holds the writer lock" ends the open.
  auto attempt = Executor::open_durable_local_quiet(path.native(), settings);
  if (attempt) return local_hosting(path, std::move(*attempt), host, access, limits);
  if (attempt.error().code() != kWriterLockCode) return std::unexpected(error::ExecutorError::from(attempt.error()));
  // What the last attempt to reach the owner met. An owner that is there but
  // full, or there but silent, is what the user needs to hear: the writer
  // lock would send them to the very owner just tried.
  std::optional<error::ExecutorError> unreached;
  const auto give_up_at = std::chrono::steady_clock::now() + kBrokeredOpenPatience;
  for (int cycle = 0; cycle < kBrokeredOpenCycles && std::chrono::steady_clock::now() < give_up_at; ++cycle) {
    unreached.reset();
    if (auto socket = resolve_connect(path)) {
      auto client = IpcClient::connect(*socket, access);
      if (client) {
        auto guarded = std::make_unique<RemoteClient::Guarded>(std::move(*client));
        return Connection(RemoteClient{std::move(guarded)}, "default", "default", access);
      }
      if (client.error().kind == IpcConnectError::Kind::refused) {
        unreached = std::move(client.error().refusal);
      } else {
        error::log_event(error::LogEvent{error::LogLevel::Debug, "morvex_executor::ipc::connection",
                                         "IPC connect probe failed; still riding: " + client.error().message,
                                         {}});
        unreached = error::render_status(kIpcOwnerCode,
                                         "the owner of " + path.string() + " did not answer: " + client.error().message);
      }
    }
    // The owner may have gone since the first attempt.
    auto reopened = Executor::open_durable_local_quiet(path.native(), settings);
    if (reopened) return local_hosting(path, std::move(*reopened), host, access, limits);
    if (reopened.error().code() != kWriterLockCode)
      return std::unexpected(error::ExecutorError::from(reopened.error()));
    std::this_thread::sleep_for(kBrokeredOpenSleep);
  }
  auto last = Executor::open_durable_local_quiet(path.native(), settings);
  if (last) return local_hosting(path, std::move(*last), host, access, limits);
  if (last.error().code() == kWriterLockCode && unreached) return std::unexpected(std::move(*unreached));
  return std::unexpected(error::ExecutorError::from(last.error()));
}

bool Connection::hosting() const {
  const auto* owner = std::get_if<LocalOwner>(&inner_);
  return owner != nullptr && owner->server != nullptr;
}

bool Connection::remote() const { return std::holds_alternative<RemoteClient>(inner_); }

error::ExecutorResult<output::Output> Connection::execute(command::Command&& command) const {
  // A refused write never reaches the executor, so its write counter does
  // not move.
  MORVEX_TRY(permit(access_, command));
  if (const auto* remote = std::get_if<RemoteClient>(&inner_)) {
    std::string branch;
    std::string space;
    {
      std::lock_guard lock(scope_->mutex);
      branch = scope_->branch;
      space = scope_->space;
    }
    // A write refused above never reaches the owner.
    std::lock_guard lock(remote->guarded->mutex);
    return remote->guarded->client.execute(branch, space, command);
  }
  const LocalOwner& owner = std::get<LocalOwner>(inner_);
  std::lock_guard lock(owner.shared->mutex);
  Executor& executor = owner.shared->executor;
  // A session mostly runs every command in the scope the executor already
  // has, and setting a name equal to the executor's is a no-op: only a name
  // that differs is copied out (under the scope mutex, taken inside the
  // executor mutex and never the other way round) and set, in the same order
  // and with the same checks as always.
  std::optional<std::string> branch;
  std::optional<std::string> space;
  {
    std::lock_guard scope_lock(scope_->mutex);
    if (scope_->branch != executor.default_branch()) branch = scope_->branch;
    if (scope_->space != executor.default_space()) space = scope_->space;
  }
  if (branch) MORVEX_TRY(executor.set_default_branch(std::move(*branch)));
  if (space) MORVEX_TRY(executor.set_default_space(std::move(*space)));
  return executor.execute(std::move(command));
}

error::ExecutorResult<void> Connection::close() && {
  // A remote session only drops its socket; the owner and its database stay.
  if (auto* remote = std::get_if<RemoteClient>(&inner_)) {
    remote->guarded.reset();
    return {};
  }
  LocalOwner owner = std::move(std::get<LocalOwner>(inner_));
  // The server's handlers hold the executor too: stop them first.
  if (owner.server) owner.server->shutdown();
  owner.server.reset();
  if (owner.shared.use_count() != 1) return {};
  // The last holder: nobody else can lock the mutex any more.
  return owner.shared->executor.close();
}

std::string Connection::default_branch() const {
  std::lock_guard lock(scope_->mutex);
  return scope_->branch;
}

std::string Connection::default_space() const {
  std::lock_guard lock(scope_->mutex);
  return scope_->space;
}

void Connection::set_default_branch(std::string name) const {
  std::lock_guard lock(scope_->mutex);
  scope_->branch = std::move(name);
}

void Connection::set_default_space(std::string name) const {
  std::lock_guard lock(scope_->mutex);
  scope_->space = std::move(name);
}

}  // namespace morvex::executor::ipc
