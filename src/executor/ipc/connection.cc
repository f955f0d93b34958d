#include "executor/ipc/connection.h"

#include "executor/error/error_log.h"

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
                                     SessionAccess access) {
  Connection connection = local(std::move(executor), access);
  if (!host) return connection;
  LocalOwner& owner = std::get<LocalOwner>(connection.inner_);
  auto server = IpcServer::start(path, owner.shared);
  if (!server) {
    error::log_event(error::LogEvent{error::LogLevel::Warn, "morvex_executor::ipc::connection",
                                     "IPC server not started (store usable in-process only): " + server.error().message,
                                     {}});
    return connection;
  }
  owner.server = std::move(*server);
  return connection;
}

bool Connection::hosting() const { return std::get<LocalOwner>(inner_).server != nullptr; }

error::ExecutorResult<output::Output> Connection::execute(command::Command command) const {
  // A refused write never reaches the executor, so its write counter does
  // not move.
  MORVEX_TRY(permit(access_, command));
  std::string branch;
  std::string space;
  {
    std::lock_guard lock(scope_->mutex);
    branch = scope_->branch;
    space = scope_->space;
  }
  const LocalOwner& owner = std::get<LocalOwner>(inner_);
  std::lock_guard lock(owner.shared->mutex);
  Executor& executor = owner.shared->executor;
  MORVEX_TRY(executor.set_default_branch(std::move(branch)));
  MORVEX_TRY(executor.set_default_space(std::move(space)));
  return executor.execute(std::move(command));
}

error::ExecutorResult<void> Connection::close() && {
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
