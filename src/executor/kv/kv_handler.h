// KvHandler: the key-value family's commands (point, listing and batch
// handlers in kv.cc, kv_listing.cc and kv_batch.cc) over the scope the
// executor lends it for one command.
//
// API:
//   KvHandler(context).kv_service(branch, space)    the scope, defaults when absent
//   KvHandler(context).execute_kv_*(command)
#pragma once

#include <optional>
#include <string>

#include "engine/data/kv/kv_service.h"
#include "executor/handler/family_handler.h"
#include "executor/types/kv_branch/kv_batch_commands.h"
#include "executor/types/kv_branch/kv_key_commands.h"
#include "executor/types/kv_branch/kv_listing_commands.h"

namespace morvex::executor::executor {

class KvHandler : public FamilyHandler {
 public:
  using FamilyHandler::FamilyHandler;

  // Scope: branch and space (defaults when absent) validated, the database
  // open, its control plane healthy and the branch present, in that order.
  ExecutorResult<engine::data::kv::KvService> kv_service(const std::optional<std::string>& branch,
                                                         const std::optional<std::string>& space);

  // Point handlers (kv.cc).
  ExecutorResult<Output> execute_kv_put(types::kv_branch::KvPut command);
  ExecutorResult<Output> execute_kv_get(const types::kv_branch::KvGet& command);
  ExecutorResult<Output> execute_kv_delete(const types::kv_branch::KvDelete& command);
  ExecutorResult<Output> execute_kv_exists(const types::kv_branch::KvExists& command);
  ExecutorResult<Output> execute_kv_history(const types::kv_branch::KvHistory& command);
  // Listing handlers (kv_listing.cc).
  ExecutorResult<Output> execute_kv_list(const types::kv_branch::KvList& command);
  ExecutorResult<Output> execute_kv_scan(const types::kv_branch::KvScan& command);
  ExecutorResult<Output> execute_kv_count(const types::kv_branch::KvCount& command);
  ExecutorResult<Output> execute_kv_sample(const types::kv_branch::KvSample& command);
  // Batch handlers (kv_batch.cc).
  ExecutorResult<Output> execute_kv_batch_get(const types::kv_branch::KvBatchGet& command);
  ExecutorResult<Output> execute_kv_batch_exists(const types::kv_branch::KvBatchExists& command);
  ExecutorResult<Output> execute_kv_batch_put(types::kv_branch::KvBatchPut command);
  ExecutorResult<Output> execute_kv_batch_delete(const types::kv_branch::KvBatchDelete& command);
};

}  // namespace morvex::executor::executor
