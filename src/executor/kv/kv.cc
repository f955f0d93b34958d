// KV point handlers. Each runs the same stages, stopping at the first
// failure: validate the key, resolve the read version (kv_get only), resolve
// the scope, make one KvService call (for a get, put or delete, one database
// call that makes it), convert its result into one Output.
#include "engine/api/database.h"
#include "engine/branch/branch_name.h"
#include "engine/data/kv/kv_key.h"
#include "engine/data/kv/product_space.h"
#include "engine/data/read_selector.h"
#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"
#include "executor/kv/kv_handler.h"

namespace morvex::executor::executor {

namespace {

using types::common::MutationEffect;
using types::common::MutationEffectKind;

ExecutorResult<engine::data::kv::KvKey> kv_key(const types::common::Bytes& key) {
  return from_engine(engine::data::kv::KvKey::create(std::span<const uint8_t>(key.data)));
}

}  // namespace

ExecutorResult<engine::data::kv::KvService> KvHandler::kv_service(const std::optional<std::string>& branch,
                                                                  const std::optional<std::string>& space) {
  MORVEX_ASSIGN_OR_RETURN(auto branch_name, scope_branch(branch));
  MORVEX_ASSIGN_OR_RETURN(auto product_space, scope_space(space));
  // The database checks open, control-plane health and the branch, in that
  // order; the space is only validated: its use decides whether it exists.
  return from_engine(database_->kv(branch_name, product_space));
}

ExecutorResult<Output> KvHandler::execute_kv_get(const types::kv_branch::KvGet& command) {
  MORVEX_ASSIGN_OR_RETURN(auto key, kv_key(command.key));
  MORVEX_ASSIGN_OR_RETURN(auto version, resolve_as_of(command.branch, command.as_of, command.as_of_time));
  // The scope is resolved as kv_service resolves it, in the same order, and
  // the read goes to the database in one call instead of through a service
  // handed out; so do a point write's and a point delete's.
  ScopeNames scope;
  MORVEX_TRY(borrow_scope(command.branch, command.space, scope));
  const engine::data::ReadSelector selector =
      version ? engine::data::read_at_version(core::CommitVersion(*version)) : engine::data::read_latest();
  MORVEX_ASSIGN_OR_RETURN(auto value, from_engine(database_->kv_get(scope.branch(), scope.space(), key, selector)));
  using Maybe = types::common::Maybe<types::kv_branch::VersionedValue>;
  return Output(output::KvVersionedValue{value ? Maybe::hit(versioned_value(std::move(*value))) : Maybe::miss()});
}

ExecutorResult<Output> KvHandler::execute_kv_put(types::kv_branch::KvPut command) {
  MORVEX_ASSIGN_OR_RETURN(auto key, kv_key(command.key));
  ScopeNames scope;
  MORVEX_TRY(borrow_scope(command.branch, command.space, scope));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(database_->kv_put(scope.branch(), scope.space(), std::move(key),
                                                                      std::move(command.value.data))));
  MutationEffect effect{true, outcome.created ? MutationEffectKind::created : MutationEffectKind::updated,
                        !outcome.created, 1};
  return Output(output::WriteResult{std::move(command.key), effect, commit_receipt(outcome.commit)});
}

ExecutorResult<Output> KvHandler::execute_kv_delete(const types::kv_branch::KvDelete& command) {
  MORVEX_ASSIGN_OR_RETURN(auto key, kv_key(command.key));
  ScopeNames scope;
  MORVEX_TRY(borrow_scope(command.branch, command.space, scope));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(database_->kv_delete(scope.branch(), scope.space(), std::move(key))));
  MutationEffect effect = outcome.deleted ? MutationEffect{true, MutationEffectKind::deleted, true, 1}
                                          : MutationEffect{false, MutationEffectKind::not_found, false, 0};
  std::optional<types::common::CommitReceipt> commit;
  if (outcome.commit) commit = commit_receipt(*outcome.commit);
  return Output(output::DeleteResult{command.key, effect, std::move(commit)});
}

ExecutorResult<Output> KvHandler::execute_kv_exists(const types::kv_branch::KvExists& command) {
  MORVEX_ASSIGN_OR_RETURN(auto key, kv_key(command.key));
  MORVEX_ASSIGN_OR_RETURN(auto service, kv_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto exists, from_engine(service.exists(key)));
  return Output(output::BoolValue{exists});
}

ExecutorResult<Output> KvHandler::execute_kv_history(const types::kv_branch::KvHistory& command) {
  MORVEX_ASSIGN_OR_RETURN(auto key, kv_key(command.key));
  MORVEX_ASSIGN_OR_RETURN(auto service, kv_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto rows, from_engine(service.get_versions(key)));
  std::optional<types::kv_branch::HistoryResult> history;
  if (rows) history = history_result(*rows);
  return Output(output::VersionHistory{std::move(history)});
}

}  // namespace morvex::executor::executor
