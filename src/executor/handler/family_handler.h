// FamilyHandler: what every command family's handler unit starts from. The
// executor lends each command's handler a HandlerContext (its database, its
// default branch and space, its inference service and runtime, and IPC host) for the one
// call; the family class built on it keeps the references for that call
// only and is dropped when the command's answer is made. The handler runs
// on the command's thread, under the session's lock that guards the
// executor; it has no lock of its own.
//
// The read point of a reading command is resolved here once for every
// family, so that `as_of` / `as_of_time` conflicts and wall-clock lookups
// fail the same way whichever family the command belongs to.
//
// API:
//   HandlerContext                           borrowed from the executor for one command
//   ExecutorAccess::context(executor)        the context of an executor (dispatch, tests)
//   FamilyHandler(context).resolve_as_of(branch, as_of, as_of_time)
//   scope_branch(branch) / scope_space(space)   (to the families) the command's name, else the validated default
//   borrow_scope(branch, space, names)          (to the families) both, a default borrowed rather than copied
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/branch/branch_name.h"
#include "engine/data/kv/product_space.h"
#include "executor/error/executor_error.h"

namespace morvex::engine::api {
class Database;
}  // namespace morvex::engine::api

namespace morvex::executor::ipc {
struct IpcHostState;
}  // namespace morvex::executor::ipc

// Handlers are declared with the result they answer; its definition, and
// every payload it can hold, is needed only where an answer is made.
namespace morvex::executor::output {
class Output;
}  // namespace morvex::executor::output

namespace morvex::executor::executor {

using error::ExecutorError;
using error::ExecutorResult;
using output::Output;

class Executor;
class InferenceService;
class InferenceRuntimeSlot;

// The executor's state one command may use; every reference points into the
// executor, which outlives the command.
struct HandlerContext {
  engine::api::Database& database;
  const std::string& default_branch;
  const std::string& default_space;
  const engine::branch::BranchName& default_branch_name;
  const engine::data::kv::ProductSpace& default_space_name;
  const std::shared_ptr<const InferenceService>& inference;
  const InferenceRuntimeSlot& inference_runtime;
  std::optional<ipc::IpcHostState>& ipc_host;
};

// The one way in from outside the executor's own members: the dispatch
// table and the functions that take a whole Executor build their handlers
// through it.
class ExecutorAccess {
 public:
  static HandlerContext context(Executor& executor);
};

// A command's branch and space as one call borrows them: its own validated
// name where it gave one, else the executor's default, which is not copied.
// Filled by FamilyHandler::borrow_scope; it must not outlive the handler.
class ScopeNames {
 public:
  const engine::branch::BranchName& branch() const { return named_branch_ ? *named_branch_ : *default_branch_; }
  const engine::data::kv::ProductSpace& space() const { return named_space_ ? *named_space_ : *default_space_; }

 private:
  friend class FamilyHandler;
  std::optional<engine::branch::BranchName> named_branch_;
  std::optional<engine::data::kv::ProductSpace> named_space_;
  const engine::branch::BranchName* default_branch_ = nullptr;
  const engine::data::kv::ProductSpace* default_space_ = nullptr;
};

class FamilyHandler {
 public:
  explicit FamilyHandler(const HandlerContext& context)
      : database_(&context.database),
        default_branch_(context.default_branch),
        default_space_(context.default_space),
        default_branch_name_(context.default_branch_name),
        default_space_name_(context.default_space_name) {}

  // The read version of `as_of` / `as_of_time`; absent means the latest state.
  ExecutorResult<std::optional<uint64_t>> resolve_as_of(const std::optional<std::string>& branch,
                                                        std::optional<uint64_t> as_of,
                                                        std::optional<uint64_t> as_of_time);

 protected:
  // The command's branch and space, validated: a command's own name, else
  // the default, which was validated when it was set.
  ExecutorResult<engine::branch::BranchName> scope_branch(const std::optional<std::string>& branch) const;
  ExecutorResult<engine::data::kv::ProductSpace> scope_space(const std::optional<std::string>& space) const;
  // Both names validated as scope_branch then scope_space validate them, with
  // the same errors, into `names`.
  ExecutorResult<void> borrow_scope(const std::optional<std::string>& branch, const std::optional<std::string>& space,
                                    ScopeNames& names) const;

  engine::api::Database* database_;
  const std::string& default_branch_;
  const std::string& default_space_;
  const engine::branch::BranchName& default_branch_name_;
  const engine::data::kv::ProductSpace& default_space_name_;
};

}  // namespace morvex::executor::executor
