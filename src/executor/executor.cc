/*
 * Opens or wraps a database, keeps the session's default branch and space, and lends this state to
 * the handlers. The open functions all end in the private constructor, so they start from the same
 * defaults. Scope lookups build a handler for the one call, so direct callers and commands resolve
 * scope through the same code. Each default is held twice, as text and as a validated engine name,
 * and the setters must keep the two in step.
 */
#include "executor/executor.h"

#include "engine/branch/branch_name.h"
#include "engine/data/kv/product_space.h"
#include "executor/handler/engine_call.h"
#include "executor/kv/kv_handler.h"

namespace morvex::executor::executor {

// The database must not be null, as its control plane is read at once. Members are initialised in
// the order the class declares them, and this list depends on it: database_ comes before the
// branch defaults, default_space_ before the name made from it, and inference_runtime_ before the
// service that shares it.
Executor::Executor(std::unique_ptr<engine::api::Database> database)
    : database_(std::move(database)),
      default_branch_(database_->control_plane().default_branch().as_str()),
      default_space_("default"),
      default_branch_name_(database_->control_plane().default_branch()),
      default_space_name_(engine::data::kv::ProductSpace::create(default_space_).value()),
      write_counter_(std::make_shared<std::atomic<uint64_t>>(0)),
      inference_runtime_(std::make_shared<const InferenceRuntimeSlot>()),
      inference_(std::make_shared<const RuntimeInferenceService>(inference_runtime_)) {}

Executor Executor::from_database(std::unique_ptr<engine::api::Database> database) {
  return Executor(std::move(database));
}

ExecutorResult<Executor> Executor::open_cache() {
  MORVEX_ASSIGN_OR_RETURN(auto database, from_engine(engine::api::Database::open_cache({})));
  return from_database(std::move(database));
}

ExecutorResult<Executor> Executor::open_durable_local_with_options(const std::string& path,
                                                                   const engine::api::DatabaseOpenSettings& settings) {
  MORVEX_ASSIGN_OR_RETURN(auto database, from_engine(engine::api::Database::open_local(path, settings)));
  return from_database(std::move(database));
}

engine::diagnostics::EngineResult<Executor> Executor::open_durable_local_quiet(
    const std::string& path, const engine::api::DatabaseOpenSettings& settings) {
  MORVEX_ASSIGN_OR_RETURN(auto database, engine::api::Database::open_local(path, settings));
  return from_database(std::move(database));
}

// database_ is kept whatever the outcome, so a second call after a failure still has an object to
// close.
ExecutorResult<void> Executor::close() {
  // The engine's close report is of no use to a session.
  MORVEX_TRY(from_engine(database_->close()));
  return {};
}

ExecutorResult<void> Executor::set_default_branch(std::string name) {
  // Validation only: the name is kept exactly as given and need not exist.
  // The same name again (each command of a session sets it) passed already.
  if (name == default_branch_) return {};
  // A refused name returns here, before the text changes. The move comes last because create still
  // has to read the name.
  MORVEX_ASSIGN_OR_RETURN(default_branch_name_, from_engine(engine::branch::BranchName::create(name)));
  default_branch_ = std::move(name);
  return {};
}

ExecutorResult<void> Executor::set_default_space(std::string name) {
  // The shortcut holds from the start, since the constructor put the initial "default" through
  // create as well.
  if (name == default_space_) return {};
  MORVEX_ASSIGN_OR_RETURN(default_space_name_, from_engine(engine::data::kv::ProductSpace::create(name)));
  default_space_ = std::move(name);
  return {};
}

ExecutorResult<engine::data::kv::KvService> Executor::kv_service(const std::optional<std::string>& branch,
                                                                 const std::optional<std::string>& space) {
  return KvHandler(ExecutorAccess::context(*this)).kv_service(branch, space);
}

ExecutorResult<std::optional<uint64_t>> Executor::resolve_as_of(const std::optional<std::string>& branch,
                                                                std::optional<uint64_t> as_of,
                                                                std::optional<uint64_t> as_of_time) {
  return FamilyHandler(ExecutorAccess::context(*this)).resolve_as_of(branch, as_of, as_of_time);
}

// Both pointers are dereferenced, so a moved-from Executor, whose pointers are left null, must not
// be passed in.
HandlerContext ExecutorAccess::context(Executor& executor) {
  return HandlerContext{*executor.database_,         executor.default_branch_,
                        executor.default_space_,       executor.default_branch_name_,
                        executor.default_space_name_,  executor.inference_,
                        *executor.inference_runtime_,  executor.ipc_host_};
}

}  // namespace morvex::executor::executor
